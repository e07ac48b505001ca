// Handle holders release exactly once, whatever happens to them.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "framework/DC.h"
#include "framework/Handles.h"

namespace {

// Proves ownership by recording it: a fake integer handle kind appends each closed value to this
// shared log, and a table of short scenarios compares the log with the expected closes, in order.
// The log is global because a traits Close is static and has no object to report to. Later tests
// use real system objects and ask, once the holder's scope has ended, whether the handle still
// names anything. The COM tests read a reference count directly, or infer the thread's state from
// S_OK and S_FALSE.
std::vector<int> g_closed;

// Minus one means empty here, so closing an empty holder by mistake would show up as -1 in the
// log.
struct CountingTraits {
  using Type = int;
  static Type Invalid() noexcept { return -1; }
  static void Close(Type h) noexcept { g_closed.push_back(h); }
};
using Counted = framework::HandleHolder<CountingTraits>;

TEST(HandleHolderTest, ReleasesEachHandleExactlyOnce) {
  struct Case {
    const char* what;
    std::function<void()> run;
    std::vector<int> closed;
  };
  const Case cases[] = {
      {"scope end", [] { Counted a(1); }, {1}},
      {"never held", [] { Counted a; }, {}},
      {"move construction",
       [] {
         Counted a(1);
         Counted b(std::move(a));
       },
       {1}},
      {"move assignment closes the target's old handle",
       [] {
         Counted a(1);
         Counted b(2);
         // b closes its own 2 when it takes over 1. At scope end b closes 1 and the emptied a
         // closes nothing, hence 2, 1.
         b = std::move(a);
       },
       {2, 1}},
      {"self move assignment",
       [] {
         Counted a(1);
         Counted& same = a;
         a = std::move(same);
       },
       {1}},
      {"reset to another",
       [] {
         Counted a(1);
         a.Reset(2);
       },
       {1, 2}},
      {"reset to the same handle",
       [] {
         Counted a(1);
         // Reset returns early for an unchanged handle. Without that it would close 1 while still
         // holding it, then close it again at scope end.
         a.Reset(1);
       },
       {1}},
      {"release gives up ownership",
       [] {
         Counted a(1);
         EXPECT_EQ(1, a.Release());
       },
       {}},
      {"put closes before refilling",
       [] {
         Counted a(1);
         *a.Put() = 3;
       },
       {1, 3}},
  };
  for (const Case& c : cases) {
    // The log outlives each case, so leftovers would be counted against the next one.
    g_closed.clear();
    c.run();
    EXPECT_EQ(c.closed, g_closed) << c.what;
  }
}

// A release call that fails or succeeds may set the thread's last error, as CloseHandle does;
// a caller that reads GetLastError after its holders let go must still see its own failure.
struct ErrorSettingTraits {
  using Type = int;
  static Type Invalid() noexcept { return -1; }
  static void Close(Type) noexcept { ::SetLastError(ERROR_INVALID_HANDLE); }
};
using ErrorSetting = framework::HandleHolder<ErrorSettingTraits>;

TEST(HandleHolderTest, ReleaseKeepsTheCallersLastError) {
  const struct {
    const char* what;
    std::function<void()> run;  // fails with ERROR_FILE_NOT_FOUND, then lets its holders go
  } cases[] = {
      {"scope end",
       [] {
         ErrorSetting a(1);
         ::SetLastError(ERROR_FILE_NOT_FOUND);
       }},
      {"reset",
       [] {
         ErrorSetting a(1);
         ::SetLastError(ERROR_FILE_NOT_FOUND);
         a.Reset();
       }},
      {"reset to another",
       [] {
         ErrorSetting a(1);
         ::SetLastError(ERROR_FILE_NOT_FOUND);
         a.Reset(2);
       }},
      {"move assignment",
       [] {
         ErrorSetting a(1), b(2);
         ::SetLastError(ERROR_FILE_NOT_FOUND);
         b = std::move(a);
       }},
      {"put",
       [] {
         ErrorSetting a(1);
         ::SetLastError(ERROR_FILE_NOT_FOUND);
         *a.Put() = 2;
         ::SetLastError(ERROR_FILE_NOT_FOUND);
       }},
      {"a real file handle",
       [] {
         char dir[MAX_PATH], path[MAX_PATH];
         ::GetTempPathA(MAX_PATH, dir);
         ::GetTempFileNameA(dir, "hh", 0, path);
         framework::UniqueFileHandle file(::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                         FILE_FLAG_DELETE_ON_CLOSE, nullptr));
         ASSERT_TRUE(file.IsValid());
         ::SetLastError(ERROR_FILE_NOT_FOUND);
       }},
  };
  for (const auto& c : cases) {
    ::SetLastError(ERROR_SUCCESS);
    c.run();
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), ::GetLastError()) << c.what;
  }
}


// What each kind's creating call returns on failure is no handle to its holder, which also
// starts out holding it; a real handle is held and closed at the scope's end.
TEST(HandleHolderTest, InvalidValueBelongsToTheKind) {
  framework::UniqueFileHandle file(::CreateFileA("Z:\\no\\such\\folder\\file.bin", GENERIC_READ, 0,
                                                 nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(file.IsValid());
  EXPECT_FALSE(framework::UniqueFileHandle());
  EXPECT_FALSE(framework::UniqueFindHandle(INVALID_HANDLE_VALUE));
  framework::UniqueKernelHandle none;
  EXPECT_EQ(nullptr, none.Get());
  EXPECT_FALSE(none);

  HANDLE event = nullptr;
  {
    framework::UniqueKernelHandle held(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(held);
    event = held.Get();
  }
  DWORD flags = 0;
  EXPECT_FALSE(::GetHandleInformation(event, &flags)) << "the kernel holder closed its event";
}

TEST(HandleHolderTest, GdiObjectsAreDeleted) {
  HBRUSH raw = nullptr;
  HDC memory = nullptr;
  {
    framework::UniqueBrush brush(::CreateSolidBrush(RGB(1, 2, 3)));
    raw = brush.Get();
    ASSERT_EQ(static_cast<DWORD>(OBJ_BRUSH), ::GetObjectType(raw));
    framework::UniqueMemoryDC dc(::CreateCompatibleDC(nullptr));
    memory = dc.Get();
    ASSERT_EQ(static_cast<DWORD>(OBJ_MEMDC), ::GetObjectType(memory));
    framework::BorrowedBrush borrowed(brush);
    EXPECT_EQ(raw, borrowed.Get());
  }
  // GetObjectType returns 0 for a handle that no longer names a GDI object, which is why raw
  // copies were kept outside the scope.
  EXPECT_EQ(0u, ::GetObjectType(raw));
  EXPECT_EQ(0u, ::GetObjectType(memory));
}

TEST(DeviceContextTest, OwnedDcIsDeletedAttachedDcIsNot) {
  HDC owned = nullptr;
  framework::UniqueMemoryDC outside(::CreateCompatibleDC(nullptr));
  {
    CDC mine;
    ASSERT_TRUE(mine.CreateCompatibleDC(nullptr));
    owned = mine.m_hDC;
    CDC borrowed;
    ASSERT_TRUE(borrowed.Attach(outside.Get()));
  }
  EXPECT_EQ(0u, ::GetObjectType(owned));
  EXPECT_EQ(static_cast<DWORD>(OBJ_MEMDC), ::GetObjectType(outside.Get()));
}

TEST(DeviceContextTest, ScopedSelectPutsThePreviousObjectBack) {
  framework::UniqueMemoryDC dc(::CreateCompatibleDC(nullptr));
  framework::UniqueBitmap bitmap(::CreateCompatibleBitmap(dc.Get(), 4, 4));
  const HGDIOBJ before = ::GetCurrentObject(dc.Get(), OBJ_BITMAP);
  {
    framework::ScopedSelect select(dc.Get(), bitmap.Get());
    EXPECT_EQ(bitmap.Get(), ::GetCurrentObject(dc.Get(), OBJ_BITMAP));
  }
  EXPECT_EQ(before, ::GetCurrentObject(dc.Get(), OBJ_BITMAP));
}

// Release only counts and never deletes, so the object can sit on the stack and be read after its
// last reference is gone.
class CountingUnknown : public IUnknown {
 public:
  ULONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

TEST(ComPtrTest, BalancesReferences) {
  CountingUnknown object;
  {
    framework::ComPtr<IUnknown> a(&object);  // takes the caller's reference
    framework::ComPtr<IUnknown> b(a);
    EXPECT_EQ(2u, object.refs);
    framework::ComPtr<IUnknown> c(std::move(b));
    EXPECT_EQ(2u, object.refs);
    // The by-value parameter copies a (count 3), the swap hands it c's old pointer, and its
    // destruction brings the count back to 2.
    c = a;
    EXPECT_EQ(2u, object.refs);
    c.Reset();
    EXPECT_EQ(1u, object.refs);
  }
  EXPECT_EQ(0u, object.refs);
}

TEST(ComInitTest, UninitialisesOnlyWhatSucceeded) {
  {
    framework::ScopedComInit outer(COINIT_APARTMENTTHREADED);
    ASSERT_TRUE(outer.Succeeded());
    {
      framework::ScopedComInit again(COINIT_APARTMENTTHREADED);
      EXPECT_EQ(S_FALSE, again.Result());  // counts, and is given back
    }
    {
      // A second, different threading model on one thread is refused and takes no reference, so
      // the destructor must not uninitialise.
      framework::ScopedComInit clash(COINIT_MULTITHREADED);
      EXPECT_FALSE(clash.Succeeded());
    }
    // Still initialised: neither inner holder took away the outer reference.
    const HRESULT probe = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    EXPECT_EQ(S_FALSE, probe);
    if (SUCCEEDED(probe)) ::CoUninitialize();
  }
  // Balanced: the next initialisation is the first again.
  const HRESULT fresh = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_OK rather than S_FALSE shows that the thread's count had returned to zero.
  EXPECT_EQ(S_OK, fresh);
  if (SUCCEEDED(fresh)) ::CoUninitialize();
}

}  // namespace
