/*
 * Threads share one counter in a Batch and claim indexes from it until none are left, so faster
 * threads simply take more.
 */
#include "config/SideBySide.h"

#include <windows.h>

#include <algorithm>

namespace launcher {
namespace {

struct Batch {
  std::size_t count;
  const std::function<void(std::size_t)>* task;
  volatile LONG next;
};

DWORD WINAPI TakeTasks(void* context) {
  auto* batch = static_cast<Batch*>(context);
  for (;;) {
    // The increment is atomic and returns the new value, so no two threads get the same index.
    const LONG index = InterlockedIncrement(&batch->next) - 1;
    if (index < 0 || static_cast<std::size_t>(index) >= batch->count) return 0;
    (*batch->task)(static_cast<std::size_t>(index));
  }
}

}  // namespace

void ForEachSideBySide(std::size_t count, const std::function<void(std::size_t)>& task, std::size_t minPerThread) {
  constexpr std::size_t kThreads = 4;
  Batch batch{count, &task, 0};
  const std::size_t per = std::max<std::size_t>(1, minPerThread);
  // Rounds up: 5 tasks at 4 per thread want 2 threads, 52 want 13 and get 4.
  const std::size_t wanted = std::min(kThreads, (count + per - 1) / per);
  HANDLE helpers[kThreads - 1];
  DWORD started = 0;
  for (std::size_t i = 1; i < wanted; ++i)
    if (HANDLE helper = CreateThread(nullptr, 0, TakeTasks, &batch, 0, nullptr)) helpers[started++] = helper;
  TakeTasks(&batch);
  // The helpers use batch on this stack frame, so returning earlier would leave them a dangling
  // pointer.
  if (started > 0) WaitForMultipleObjects(started, helpers, TRUE, INFINITE);
  for (DWORD i = 0; i < started; ++i) CloseHandle(helpers[i]);
}

}  // namespace launcher
