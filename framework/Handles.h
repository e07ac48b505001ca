// Owning holders for Win32 handles, one per kind, all on one small template.
// Each kind's traits name the call that releases it and the value that means "no handle";
// holders are move-only and release exactly once. BorrowedHandle is the non-owning twin.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <ole2.h>

#include <utility>

namespace framework {

template <class Traits>
class HandleHolder {
 public:
  using Type = typename Traits::Type;

  HandleHolder() noexcept = default;
  explicit HandleHolder(Type h) noexcept : m_h(h) {}
  ~HandleHolder() { Reset(); }

  HandleHolder(HandleHolder&& other) noexcept : m_h(other.Release()) {}
  HandleHolder& operator=(HandleHolder&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  HandleHolder(const HandleHolder&) = delete;
  HandleHolder& operator=(const HandleHolder&) = delete;

  Type Get() const noexcept { return m_h; }
  bool IsValid() const noexcept { return m_h != Traits::Invalid(); }
  explicit operator bool() const noexcept { return IsValid(); }

  // Gives up ownership without releasing.
  Type Release() noexcept {
    Type h = m_h;
    m_h = Traits::Invalid();
    return h;
  }
  // Releases the held handle (if any) and takes h.
  void Reset(Type h = Traits::Invalid()) noexcept {
    if (h == m_h) return;
    Type old = m_h;
    m_h = h;
    if (old == Traits::Invalid()) return;
    // A caller that reads GetLastError after its holders' clean-up still sees its own failure.
    const DWORD lastError = ::GetLastError();
    Traits::Close(old);
    ::SetLastError(lastError);
  }
  // For out-parameters: releases the held handle and returns the slot to fill.
  Type* Put() noexcept {
    Reset();
    return &m_h;
  }

 private:
  Type m_h = Traits::Invalid();
};

// A handle owned elsewhere, typed like its owner so it cannot be mixed with other kinds.
template <class Traits>
class BorrowedHandle {
 public:
  using Type = typename Traits::Type;

  BorrowedHandle() noexcept = default;
  explicit BorrowedHandle(Type h) noexcept : m_h(h) {}
  BorrowedHandle(const HandleHolder<Traits>& owner) noexcept : m_h(owner.Get()) {}

  Type Get() const noexcept { return m_h; }
  bool IsValid() const noexcept { return m_h != Traits::Invalid(); }
  explicit operator bool() const noexcept { return IsValid(); }

 private:
  Type m_h = Traits::Invalid();
};

template <class H>
struct DeleteObjectTraits {
  using Type = H;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { ::DeleteObject(h); }
};
struct DeleteDCTraits {
  using Type = HDC;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { ::DeleteDC(h); }
};
struct FreeLibraryTraits {
  using Type = HMODULE;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { ::FreeLibrary(h); }
};
// Kernel handles whose creating call returns NULL on failure (threads, events, processes).
struct CloseHandleTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { ::CloseHandle(h); }
};
// Kernel handles whose creating call returns INVALID_HANDLE_VALUE on failure (CreateFile,
// CreateToolhelp32Snapshot).
struct CloseFileHandleTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) noexcept { ::CloseHandle(h); }
};
struct FindCloseTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) noexcept { ::FindClose(h); }
};
struct DestroyIconTraits {
  using Type = HICON;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { ::DestroyIcon(h); }
};
struct DestroyCursorTraits {
  using Type = HCURSOR;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { ::DestroyCursor(h); }
};
struct DestroyMenuTraits {
  using Type = HMENU;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { ::DestroyMenu(h); }
};

using UniqueGdiObject = HandleHolder<DeleteObjectTraits<HGDIOBJ>>;
using UniqueBitmap = HandleHolder<DeleteObjectTraits<HBITMAP>>;
using UniqueFont = HandleHolder<DeleteObjectTraits<HFONT>>;
using UniqueBrush = HandleHolder<DeleteObjectTraits<HBRUSH>>;
using UniquePen = HandleHolder<DeleteObjectTraits<HPEN>>;
using UniqueRegion = HandleHolder<DeleteObjectTraits<HRGN>>;
using UniqueMemoryDC = HandleHolder<DeleteDCTraits>;
using UniqueModule = HandleHolder<FreeLibraryTraits>;
using UniqueKernelHandle = HandleHolder<CloseHandleTraits>;
using UniqueFileHandle = HandleHolder<CloseFileHandleTraits>;
using UniqueFindHandle = HandleHolder<FindCloseTraits>;
using UniqueIcon = HandleHolder<DestroyIconTraits>;
using UniqueCursor = HandleHolder<DestroyCursorTraits>;
using UniqueMenu = HandleHolder<DestroyMenuTraits>;

using BorrowedBitmap = BorrowedHandle<DeleteObjectTraits<HBITMAP>>;
using BorrowedFont = BorrowedHandle<DeleteObjectTraits<HFONT>>;
using BorrowedBrush = BorrowedHandle<DeleteObjectTraits<HBRUSH>>;

// An owned COM interface pointer, released once.
template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  // Takes over a reference the caller already holds.
  explicit ComPtr(T* p) noexcept : m_p(p) {}
  ~ComPtr() { Reset(); }
  ComPtr(const ComPtr& other) noexcept : m_p(other.m_p) {
    if (m_p) m_p->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : m_p(other.Detach()) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(m_p, other.m_p);
    return *this;
  }

  T* Get() const noexcept { return m_p; }
  T* operator->() const noexcept { return m_p; }
  explicit operator bool() const noexcept { return m_p != nullptr; }

  T* Detach() noexcept {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }
  void Reset(T* p = nullptr) noexcept {
    T* old = m_p;
    m_p = p;
    if (old) old->Release();
  }
  // For out-parameters (QueryInterface, CoCreateInstance).
  T** Put() noexcept {
    Reset();
    return &m_p;
  }
  void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }

 private:
  T* m_p = nullptr;
};

// COM initialisation of the calling thread, undone only when it succeeded (S_FALSE counts:
// it still takes a reference that CoUninitialize must give back).
class ScopedComInit {
 public:
  explicit ScopedComInit(DWORD flags = COINIT_APARTMENTTHREADED) noexcept
      : m_hr(::CoInitializeEx(nullptr, flags)) {}
  ~ScopedComInit() {
    if (SUCCEEDED(m_hr)) ::CoUninitialize();
  }
  ScopedComInit(const ScopedComInit&) = delete;
  ScopedComInit& operator=(const ScopedComInit&) = delete;

  bool Succeeded() const noexcept { return SUCCEEDED(m_hr); }
  HRESULT Result() const noexcept { return m_hr; }

 private:
  HRESULT m_hr;
};

// OLE initialisation (COM plus clipboard, drag and drop and in-place activation).
class ScopedOleInit {
 public:
  ScopedOleInit() noexcept : m_hr(::OleInitialize(nullptr)) {}
  ~ScopedOleInit() {
    if (SUCCEEDED(m_hr)) ::OleUninitialize();
  }
  ScopedOleInit(const ScopedOleInit&) = delete;
  ScopedOleInit& operator=(const ScopedOleInit&) = delete;

  bool Succeeded() const noexcept { return SUCCEEDED(m_hr); }
  HRESULT Result() const noexcept { return m_hr; }

 private:
  HRESULT m_hr;
};

}  // namespace framework
