// The streams a chunked file's build reads and writes (updater/ChunkBuild.cpp): positioned
// reads, a range read in blocks, and the whole file's hash taken beside the writes.
#pragma once

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "framework/Handles.h"
#include "framework/Thread.h"
#include "updater/Crypto.h"

namespace updater {

// Reads of the live copy and writes of the build are of about this size.
inline constexpr std::size_t kBlock = 1u << 20;

// An allocator that leaves the bytes a resize adds as they are: a block read into is not
// cleared first (a gibibyte of memset for a gibibyte copied).
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    if constexpr (sizeof...(Args) == 0)
      ::new (static_cast<void*>(at)) U;
    else
      ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

// A block of the build: read into, written, then hashed, and used again.
using BuildBlock = std::vector<unsigned char, UninitializedAllocator<unsigned char>>;

inline bool ReadAt(HANDLE file, std::uint64_t offset, void* data, std::uint32_t size) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  DWORD got = 0;
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ReadFile(file, data, size, &got, nullptr) && got == size;
}

inline bool WriteAll(HANDLE file, const void* data, std::uint32_t size) {
  DWORD put = 0;
  return WriteFile(file, data, size, &put, nullptr) && put == size;
}

// A file read front to back in blocks of about kBlock bytes, handed out in pieces of any size up
// to the largest stored piece: few reads, and no more memory than a block and a piece.
class PieceReader {
 public:
  PieceReader(HANDLE file, std::vector<unsigned char>& buffer) : file_(file), buffer_(buffer) {}
  // The next size bytes, valid until the next call; nullptr when the file ends before them.
  const unsigned char* Next(std::size_t size) {
    if (end_ - at_ < size) {
      std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(at_), buffer_.begin() + static_cast<std::ptrdiff_t>(end_),
                buffer_.begin());
      end_ -= at_;
      at_ = 0;
      if (buffer_.size() < size + kBlock) buffer_.resize(size + kBlock);
      while (end_ < size) {
        DWORD got = 0;
        if (!ReadFile(file_, buffer_.data() + end_, static_cast<DWORD>(buffer_.size() - end_), &got, nullptr) || got == 0)
          return nullptr;
        end_ += got;
      }
    }
    const unsigned char* piece = buffer_.data() + at_;
    at_ += size;
    return piece;
  }

 private:
  HANDLE file_;
  std::vector<unsigned char>& buffer_;
  std::size_t at_ = 0, end_ = 0;
};

// The whole file's SHA-256, taken on a thread of its own from the blocks the build writes, in
// their order: the hash costs about as much as the copy itself, and this way the two overlap.
// Without the thread (none could be started) the blocks are hashed as they come.
class HashPipe {
 public:
  HashPipe() : shared_(std::make_shared<Shared>()) {
    const std::shared_ptr<Shared> shared = shared_;
    started_ = shared->free && shared->filled &&
               thread_.Start([shared] { shared->Run(); }, 64 * 1024, kBoundMs, framework::Thread::Module::kHeld);
  }
  ~HashPipe() {
    if (started_ && !ended_) Put(nullptr, kEnd);  // the thread's destructor joins it
  }
  HashPipe(const HashPipe&) = delete;
  HashPipe& operator=(const HashPipe&) = delete;

  // False when the hash thread took no block for kBoundMs.
  bool Add(const unsigned char* data, std::size_t size) {
    if (!started_) {
      shared_->hash.Update(data, size);
      return true;
    }
    return size == 0 || Put(data, size);
  }

  // Hands block over whole, without a copy (the caller has written it), and gives back the
  // emptied block of an earlier hand-over, its memory kept for the next.
  bool Give(BuildBlock& block) {
    if (block.empty()) return true;
    if (!started_) {
      shared_->hash.Update(block.data(), block.size());
      block.clear();
      return true;
    }
    if (WaitForSingleObject(shared_->free.Get(), kBoundMs) != WAIT_OBJECT_0) return false;
    BuildBlock& slot = shared_->slots[next_];
    slot.swap(block);
    block.clear();
    shared_->sizes[next_] = slot.size();
    next_ = (next_ + 1) % kDepth;
    return ReleaseSemaphore(shared_->filled.Get(), 1, nullptr) != FALSE;
  }

  std::optional<Sha256Digest> Finish() {
    if (!started_) return shared_->hash.Finish();
    ended_ = true;
    if (!Put(nullptr, kEnd) || thread_.Join(kBoundMs) != framework::Thread::Joined::kEnded || shared_->failed) return std::nullopt;
    return shared_->digest;
  }

 private:
  static constexpr std::size_t kDepth = 4;
  static constexpr std::size_t kEnd = static_cast<std::size_t>(-1);
  static constexpr DWORD kBoundMs = 120000;

  // What the thread shares with its owner; it outlives an owner that gave up waiting.
  struct Shared {
    framework::UniqueKernelHandle free{CreateSemaphoreA(nullptr, kDepth, kDepth, nullptr)};
    framework::UniqueKernelHandle filled{CreateSemaphoreA(nullptr, 0, kDepth, nullptr)};
    BuildBlock slots[kDepth];
    std::size_t sizes[kDepth] = {};
    Sha256Stream hash;
    std::optional<Sha256Digest> digest;
    bool failed = false;

    void Run() {
      for (std::size_t at = 0;; at = (at + 1) % kDepth) {
        if (WaitForSingleObject(filled.Get(), kBoundMs) != WAIT_OBJECT_0) {
          failed = true;
          return;
        }
        if (sizes[at] == kEnd) {
          digest = hash.Finish();
          return;
        }
        hash.Update(slots[at].data(), sizes[at]);
        ReleaseSemaphore(free.Get(), 1, nullptr);
      }
    }
  };

  bool Put(const unsigned char* data, std::size_t size) {
    if (WaitForSingleObject(shared_->free.Get(), kBoundMs) != WAIT_OBJECT_0) return false;
    BuildBlock& slot = shared_->slots[next_];
    if (size != kEnd) slot.assign(data, data + size);
    shared_->sizes[next_] = size;
    next_ = (next_ + 1) % kDepth;
    return ReleaseSemaphore(shared_->filled.Get(), 1, nullptr) != FALSE;
  }

  std::shared_ptr<Shared> shared_;
  framework::Thread thread_;
  bool started_ = false;
  bool ended_ = false;
  std::size_t next_ = 0;
};

// Flushes the build to the disk behind its writes, on a thread of its own, each time kEvery more
// bytes were written: the disk writes while the build reads, fetches and hashes, and the flush
// that must come before the file counts finds little left (a 1 GiB pack: 0.2-0.3 s flushed at
// the end, 0.01 s behind the writes; bench/chunked). Without the thread the final flush does it all.
class FlushBehind {
 public:
  static constexpr std::uint64_t kEvery = 64u << 20;

  explicit FlushBehind(HANDLE file) : shared_(std::make_shared<Shared>()) {
    HANDLE copy = nullptr;
    // The thread's own handle: one that outlives a join given up on still names this file.
    if (!DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) return;
    shared_->file.Reset(copy);
    const std::shared_ptr<Shared> shared = shared_;
    started_ = shared->wake && thread_.Start([shared](const framework::Thread::StopToken& stop) { shared->Run(stop); },
                                             64 * 1024, kBoundMs, framework::Thread::Module::kHeld);
  }
  FlushBehind(const FlushBehind&) = delete;
  FlushBehind& operator=(const FlushBehind&) = delete;

  void Written(std::size_t bytes) {
    since_ += bytes;
    if (since_ < kEvery || !started_) return;
    since_ = 0;
    SetEvent(shared_->wake.Get());
  }

  // Ends the thread; false (the flush's error as the last error) when one of its flushes failed
  // or it did not end within its bound.
  bool Finish() {
    if (!started_) return true;
    started_ = false;
    thread_.Signal();
    if (thread_.Join(kBoundMs) != framework::Thread::Joined::kEnded) {
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
    if (shared_->error == ERROR_SUCCESS) return true;
    SetLastError(shared_->error);
    return false;
  }

 private:
  static constexpr DWORD kBoundMs = 120000;

  struct Shared {
    framework::UniqueFileHandle file;
    framework::UniqueKernelHandle wake{CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    std::atomic<DWORD> error{ERROR_SUCCESS};

    // A flush each time it is woken, until told to end; a thread left idle for its bound ends
    // too, and the final flush does the rest.
    void Run(const framework::Thread::StopToken& stop) {
      const HANDLE waits[] = {stop.Event(), wake.Get()};
      while (WaitForMultipleObjects(2, waits, FALSE, kBoundMs) == WAIT_OBJECT_0 + 1) {
        if (!FlushFileBuffers(file.Get())) {
          error = GetLastError();
          return;
        }
      }
    }
  };

  std::shared_ptr<Shared> shared_;
  framework::Thread thread_;
  bool started_ = false;
  std::uint64_t since_ = 0;
};

}  // namespace updater
