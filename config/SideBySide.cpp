#include "config/SideBySide.h"

#include <windows.h>

#include <algorithm>

#include "framework/Thread.h"

namespace launcher {
namespace {

// Far beyond the file loads this runs (milliseconds each), even on a slow disk.
constexpr DWORD kHelperBoundMs = 60000;

struct Batch {
  std::size_t count;
  const std::function<void(std::size_t)>* task;
  volatile LONG next;
};

void TakeTasks(Batch* batch) {
  for (;;) {
    const LONG index = InterlockedIncrement(&batch->next) - 1;
    if (index < 0 || static_cast<std::size_t>(index) >= batch->count) return;
    (*batch->task)(static_cast<std::size_t>(index));
  }
}

}  // namespace

void ForEachSideBySide(std::size_t count, const std::function<void(std::size_t)>& task, std::size_t minPerThread) {
  constexpr std::size_t kThreads = 4;
  Batch batch{count, &task, 0};
  const std::size_t per = std::max<std::size_t>(1, minPerThread);
  const std::size_t wanted = std::min(kThreads, (count + per - 1) / per);
  framework::Thread helpers[kThreads - 1];
  for (std::size_t i = 1; i < wanted; ++i) helpers[i - 1].Start([&batch] { TakeTasks(&batch); });
  TakeTasks(&batch);
  // Every task has been taken by now; a helper still running is inside one. That task reads the
  // caller's frame and whatever the caller's task refers to: returning would let it write into
  // freed memory at some later moment, and waiting on would leave the player with a launcher that
  // never shows a window. Past the bound the process ends here, so the next start begins clean.
  for (framework::Thread& helper : helpers) {
    if (helper.Join(kHelperBoundMs) == framework::Thread::Joined::kTimedOut)
      TerminateProcess(GetCurrentProcess(), ERROR_TIMEOUT);
  }
}

}  // namespace launcher
