// The stage's copy and flush threads: each file of the new version copied (or moved) to its
// staged name and hashed on the way, then flushed in batches, while the stage checks them in order.
#pragma once

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/FileRename.h"
#include "framework/Handles.h"
#include "framework/Thread.h"
#include "updater/Apply.h"

namespace updater {
namespace apply {

using framework::UniqueFileHandle;

// What the copy of one staged file found.
struct StagedCopy {
  bool ok = false;
  DWORD error = 0;         // GetLastError of the failing call
  std::uint64_t size = 0;  // bytes written
  bool sourceUnreadable = false;  // the failing call was the open or a read of the source
  std::string hash;        // of the bytes written, when a hasher was given
};

constexpr DWORD kCopyBlock = 256 * 1024;

// Copies a file of the new version straight to its staged name, hashing its bytes on the way
// when a hasher is given. The staged file is a new file of its own (the object's attributes and
// times are not carried over: a live file must not come out read-only). A read shorter than the
// block is the end of the source (a file on a disk gives no short read before its end; a file
// that grew meanwhile is caught by the size check): the read that would find nothing is saved.
// progressed gets the tick count after every block. On success the staged file is left open
// for writing in written, for its flush.
inline StagedCopy CopyToStage(const std::string& source, const std::string& target, ContentHasher* hasher,
                       std::vector<char>& buffer, UniqueFileHandle& written, std::atomic<DWORD>& progressed) {
  StagedCopy copy;
  UniqueFileHandle in(CreateFileA(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in) {
    copy.error = GetLastError();
    copy.sourceUnreadable = true;
    return copy;
  }
  UniqueFileHandle out(CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) {
    copy.error = GetLastError();
    return copy;
  }
  buffer.resize(kCopyBlock);
  copy.ok = true;
  for (;;) {
    DWORD read = 0, done = 0;
    if (!ReadFile(in.Get(), buffer.data(), kCopyBlock, &read, nullptr)) {
      copy.ok = false;
      copy.sourceUnreadable = true;
      break;
    }
    if (read == 0) break;
    if (hasher != nullptr) hasher->Add(buffer.data(), read);
    if (!WriteFile(out.Get(), buffer.data(), read, &done, nullptr) || done != read) {
      copy.ok = false;
      break;
    }
    copy.size += done;
    progressed = GetTickCount();
    if (read < kCopyBlock) break;
  }
  if (!copy.ok) {
    copy.error = GetLastError();
    out.Reset();
    DeleteFileA(target.c_str());
    if (copy.error == 0) copy.error = ERROR_WRITE_FAULT;
    return copy;
  }
  if (hasher != nullptr) copy.hash = hasher->Hex();
  written = std::move(out);
  return copy;
}

// Moves a file of the cache to its staged name (ApplyFile::move) and reads it for its hash when
// a hasher is given, as CopyToStage does a copy, leaving it open in written for its flush. A
// file that fails here stays where it is for the stage to move it back: it is the cache's copy.
inline StagedCopy MoveToStage(const std::string& source, const std::string& target, ContentHasher* hasher,
                              std::vector<char>& buffer, UniqueFileHandle& written, std::atomic<DWORD>& progressed) {
  StagedCopy copy;
  const auto open = [](const std::string& path) {
    return UniqueFileHandle(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  };
  // Renamed through the handle that then reads and flushes it. A move made again (the first try
  // found no handle left for its open) finds the file moved.
  UniqueFileHandle file = open(source);
  if (file) {
    if (!framework::RenameOpenFile(file.Get(), target, false)) {
      file.Reset();
      if (!MoveFileExA(source.c_str(), target.c_str(), 0)) {
        copy.error = GetLastError();
        copy.sourceUnreadable = true;
        return copy;
      }
      file = open(target);
    }
  } else {
    copy.error = GetLastError();
    const bool movedBefore = GetFileAttributesA(source.c_str()) == INVALID_FILE_ATTRIBUTES &&
                             GetFileAttributesA(target.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (!movedBefore) {
      copy.sourceUnreadable = true;
      return copy;
    }
    file = open(target);
  }
  LARGE_INTEGER size;
  if (!file || !GetFileSizeEx(file.Get(), &size)) {
    copy.error = GetLastError();
    return copy;
  }
  copy.size = static_cast<std::uint64_t>(size.QuadPart);
  if (hasher != nullptr) {
    buffer.resize(kCopyBlock);
    for (std::uint64_t hashed = 0; hashed < copy.size;) {
      DWORD read = 0;
      if (!ReadFile(file.Get(), buffer.data(), kCopyBlock, &read, nullptr) || read == 0) {
        copy.error = read == 0 ? ERROR_HANDLE_EOF : GetLastError();
        copy.sourceUnreadable = true;
        return copy;
      }
      hasher->Add(buffer.data(), read);
      hashed += read;
      progressed = GetTickCount();
    }
    copy.hash = hasher->Hex();
  }
  copy.ok = true;
  written = std::move(file);
  return copy;
}

// Flushes and closes a staged file CopyToStage or MoveToStage left open; a copy that cannot be
// flushed is removed (a moved file goes back to the cache with the stage's failure).
inline void FlushStaged(UniqueFileHandle file, const std::string& target, bool moved, StagedCopy& copy) {
  if (!FlushFileBuffers(file.Get())) {
    copy.ok = false;
    copy.error = GetLastError();
  }
  file.Reset();
  if (!copy.ok && !moved) DeleteFileA(target.c_str());
}

// A file for the stage: copied from source to target, or moved there (ApplyFile::move).
struct StageJob {
  std::string source;
  std::string target;
  bool move = false;
};

// A worker of the stage with nothing to do looks at its state again this often; every wait of
// the stage is bounded by it or by the stall bound.
constexpr DWORD kStageSliceMs = 1000;
// The longest the stage waits for its threads to end once it stops them.
constexpr DWORD kStageEndBoundMs = 30000;

// Copies, hashes and flushes the staged files on a few threads. A stage counts only once its
// ready mark is written, after every staged file is flushed and checked, so a copy cut off by a
// crash is never taken for a whole one and needs no temporary name.
//
// Copy threads read, hash and write; flush threads wait for the disk. The two take turns: the
// copies run until they have caught up with the files added, or until a batch of copied files
// wait for their flush, each holding its handle (ApplyOptions::flushBatch; a copy that finds no
// handle left ends the batch early and is made again); then the flush threads flush that batch,
// all at once, while the copies wait. Flushes of several files at once share the file system's
// journal commits (one after the other, each pays for its own: measured, 2,000 files flushed in
// turn took most of a 200 MB stage), and a flush beside the copies makes their writes wait for
// its commit (measured, copies and flushes side by side took about 1.5 times as long as one
// after the other). The handle a copy leaves open is the one flushed: opening each file again
// for its flush cost as much again. The caller checks every file in order, on its own thread.
//
// The caller's wait for a file is bounded by the stall bound (ApplyOptions::stallMs): when no
// block was copied and no file finished for that long (a disk that stopped answering), the file
// counts as failed with ERROR_TIMEOUT and the stage ends. The threads share their state with
// the copier, so one still held in a call when the stage gives up on it ends later on its own,
// touching nothing but the file it holds; it keeps the engine library loaded until then.
class StageCopier {
 public:
  StageCopier(int copyThreads, int flushThreads, std::size_t batch,
              const std::function<std::unique_ptr<ContentHasher>()>& hasher, DWORD stallMs)
      : state_(std::make_shared<State>(hasher, batch)), stallMs_(std::max<DWORD>(stallMs, 1)) {
    int copiers = 0, flushers = 0;
    for (int i = 0; i < copyThreads + flushThreads; ++i) {
      const bool copies = i < copyThreads;
      auto thread = std::make_unique<framework::Thread>();
      const std::shared_ptr<State> state = state_;
      std::function<void()> body = [state, copies] { copies ? state->Copies() : state->Flushes(); };
      if (!thread->Start(std::move(body), 64 * 1024, kStageEndBoundMs, framework::Thread::Module::kHeld)) continue;
      threads_.push_back(std::move(thread));
      (copies ? copiers : flushers) += 1;
    }
    if (copiers == 0 || flushers == 0) Stop();  // the caller's thread does the work
  }
  ~StageCopier() { Stop(); }
  StageCopier(const StageCopier&) = delete;
  StageCopier& operator=(const StageCopier&) = delete;

  // Adds the files at once, so that the copies never catch up with a list half added and flush
  // a batch early.
  void Add(const std::vector<StageJob>& files) {
    State& s = *state_;
    AcquireSRWLockExclusive(&s.lock);
    for (const StageJob& file : files) {
      s.items.emplace_back();
      s.items.back().job = file;
    }
    s.progressed = GetTickCount();
    ReleaseSRWLockExclusive(&s.lock);
    WakeAllConditionVariable(&s.work);
  }

  // Waits for the i-th file added and tells what its copy and flush found; ERROR_TIMEOUT when
  // the stage made no progress for the stall bound.
  StagedCopy Wait(std::size_t i) {
    State& s = *state_;
    if (threads_.empty()) {
      UniqueFileHandle written;
      const StageJob& job = s.items[i].job;
      StagedCopy copy = s.Copy(job, callerBuffer_, written);
      if (copy.ok) FlushStaged(std::move(written), job.target, job.move, copy);
      return copy;
    }
    AcquireSRWLockExclusive(&s.lock);
    StagedCopy result;
    for (;;) {
      if (s.items[i].done) {
        result = s.items[i].result;
        break;
      }
      const DWORD idle = GetTickCount() - s.progressed.load();
      if (idle >= stallMs_) {
        result.error = ERROR_TIMEOUT;
        break;
      }
      SleepConditionVariableSRW(&s.finished, &s.lock, std::min(stallMs_ - idle, kStageSliceMs), 0);
    }
    ReleaseSRWLockExclusive(&s.lock);
    return result;
  }

  // Ends the threads after the files they are working on; files not begun are left as they
  // are, and copied files still waiting for their flush are closed unflushed. A thread that does
  // not end within kStageEndBoundMs is left to end by itself.
  void Stop() {
    State& s = *state_;
    AcquireSRWLockExclusive(&s.lock);
    s.stopping = true;
    ReleaseSRWLockExclusive(&s.lock);
    WakeAllConditionVariable(&s.work);
    WakeAllConditionVariable(&s.flushes);
    for (auto& thread : threads_) thread->Signal();
    const DWORD bound = std::min(stallMs_, kStageEndBoundMs), started = GetTickCount();
    for (auto& thread : threads_) {
      const DWORD spent = GetTickCount() - started;
      if (thread->Join(spent < bound ? bound - spent : 0) == framework::Thread::Joined::kTimedOut)
        static_cast<void>(thread.release());  // its owner goes with it: the thread keeps what it uses
    }
    threads_.clear();
    AcquireSRWLockExclusive(&s.lock);
    for (std::size_t index : s.unflushed) s.items[index].written.Reset();
    s.unflushed.clear();
    ReleaseSRWLockExclusive(&s.lock);
  }

 private:
  struct Item {
    StageJob job;
    bool done = false;
    StagedCopy result;
    UniqueFileHandle written;  // open until flushed
  };

  // What the threads share with the copier; the last of them to let go frees it.
  struct State {
    State(const std::function<std::unique_ptr<ContentHasher>()>& h, std::size_t b)
        : hasher(h), batch(std::max<std::size_t>(1, b)), progressed(GetTickCount()) {}

    StagedCopy Copy(const StageJob& job, std::vector<char>& buffer, UniqueFileHandle& written) {
      std::unique_ptr<ContentHasher> hash = hasher ? hasher() : nullptr;
      return job.move ? MoveToStage(job.source, job.target, hash.get(), buffer, written, progressed)
                      : CopyToStage(job.source, job.target, hash.get(), buffer, written, progressed);
    }

    // Under the lock: a batch is flushed when it is full, when the copies have caught up with
    // the files added, or when a copy found no handle left.
    void StartFlushesIfDue(bool outOfHandles = false) {
      if (flushing || unflushed.empty()) return;
      const bool caughtUp = copying == 0 && next == items.size() && retries.empty();
      if (!outOfHandles && !caughtUp && unflushed.size() < batch) return;
      flushing = true;
      WakeAllConditionVariable(&flushes);
    }

    void Copies() {
      std::vector<char> buffer;
      AcquireSRWLockExclusive(&lock);
      for (;;) {
        while (!stopping && (flushing || (next == items.size() && retries.empty())))
          SleepConditionVariableSRW(&work, &lock, kStageSliceMs, 0);
        if (stopping) break;
        std::size_t index = next;
        if (retries.empty()) {
          ++next;
        } else {
          index = retries.front();
          retries.pop_front();
        }
        ++copying;
        const StageJob job = items[index].job;  // a deque keeps the items in place
        ReleaseSRWLockExclusive(&lock);
        UniqueFileHandle written;
        StagedCopy result = Copy(job, buffer, written);
        AcquireSRWLockExclusive(&lock);
        --copying;
        if (stopping) break;  // the copy's file is closed here; the stage is not used any more
        // Out of handles while copied files are held for their flush (or are being flushed):
        // those are flushed and closed first, and this file is copied again (a copy that fails
        // leaves no file). Once none is held, the same failure ends the stage.
        if (!result.ok && result.error == ERROR_TOO_MANY_OPEN_FILES && (flushing || !unflushed.empty())) {
          retries.push_back(index);
          StartFlushesIfDue(true);
          continue;
        }
        Item& item = items[index];
        item.result = std::move(result);
        progressed = GetTickCount();
        if (item.result.ok) {
          item.written = std::move(written);
          unflushed.push_back(index);  // closed by Stop when the flush threads have ended
        } else {
          item.done = true;
          WakeAllConditionVariable(&finished);
        }
        StartFlushesIfDue();
      }
      ReleaseSRWLockExclusive(&lock);
    }

    void Flushes() {
      AcquireSRWLockExclusive(&lock);
      for (;;) {
        while (!stopping && (!flushing || unflushed.empty())) SleepConditionVariableSRW(&flushes, &lock, kStageSliceMs, 0);
        if (stopping) break;
        const std::size_t index = unflushed.front();
        unflushed.pop_front();
        ++flushingNow;
        UniqueFileHandle written = std::move(items[index].written);
        const StageJob job = items[index].job;
        StagedCopy result = items[index].result;
        ReleaseSRWLockExclusive(&lock);
        FlushStaged(std::move(written), job.target, job.move, result);
        AcquireSRWLockExclusive(&lock);
        --flushingNow;
        items[index].result = std::move(result);
        items[index].done = true;
        progressed = GetTickCount();
        WakeAllConditionVariable(&finished);
        if (unflushed.empty() && flushingNow == 0) {
          flushing = false;  // the batch is on the disk: the copies go on
          WakeAllConditionVariable(&work);
        }
      }
      ReleaseSRWLockExclusive(&lock);
    }

    std::function<std::unique_ptr<ContentHasher>()> hasher;
    std::deque<Item> items;
    std::size_t next = 0;
    std::deque<std::size_t> unflushed;
    std::deque<std::size_t> retries;  // copies that found no handle left, to be made again
    std::size_t batch;
    std::size_t copying = 0;      // copies begun and not ended
    std::size_t flushingNow = 0;  // flushes begun and not ended
    bool flushing = false;        // a batch is being flushed; the copies wait
    bool stopping = false;
    std::atomic<DWORD> progressed;  // tick count of the last block copied or file finished
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE work = CONDITION_VARIABLE_INIT;
    CONDITION_VARIABLE flushes = CONDITION_VARIABLE_INIT;
    CONDITION_VARIABLE finished = CONDITION_VARIABLE_INIT;
  };

  std::shared_ptr<State> state_;
  DWORD stallMs_;
  std::vector<std::unique_ptr<framework::Thread>> threads_;
  std::vector<char> callerBuffer_;
};

}  // namespace apply
}  // namespace updater
