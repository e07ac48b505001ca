#include "updater/Worker.h"

#include <windows.h>

#include "engine/EngineApi.h"
#include "updater/Engine.h"
#include "updater/EngineState.h"
#include "updater/Runs.h"

namespace updater {

namespace {

// ExitPatch's bound for the worker to end.
constexpr DWORD kStopBoundMs = 5000;

// How long the idle worker waits for a run before it looks at the stop flag again.
constexpr DWORD kIdleWaitMs = 1000;

void WorkerMain() {
  EngineState& state = State();
  HANDLE events[2] = {nullptr, nullptr};
  {
    // InitPatch starts the worker under this lock, so the owner knows its stop event by now.
    framework::Locked hold(state.lock);
    events[0] = state.worker.StopEvent();
    events[1] = state.queued.Get();
  }
  while (!state.stop.load()) {
    std::function<void()> job;
    {
      framework::Locked hold(state.lock);
      if (!state.queue.empty()) {
        job = std::move(state.queue.front());
        state.queue.pop_front();
      }
    }
    if (!job) {
      if (WaitForMultipleObjects(2, events, FALSE, kIdleWaitMs) == WAIT_OBJECT_0) break;
      continue;
    }
    state.cancel = false;
    job();
  }
}

}  // namespace

void Queue(std::function<void()> job) {
  EngineState& state = State();
  {
    framework::Locked hold(state.lock);
    if (!state.workerRunning) return;
    state.queue.push_back(std::move(job));
  }
  SetEvent(state.queued.Get());
}

void StartWorker() {
  EngineState& state = State();
  framework::Locked hold(state.lock);
  if (state.workerRunning) return;
  state.stop = false;
  if (!state.queued) state.queued.Reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  state.workerRunning = state.worker.Start(&WorkerMain);
}

bool StopWorker() {
  EngineState& state = State();
  {
    framework::Locked hold(state.lock);
    state.workerRunning = false;
    state.queue.clear();
  }
  if (!state.worker.Started()) return true;
  state.stop = true;
  state.cancel = true;
  state.worker.Signal();
  // Called from a message the worker sent: answer it, so the worker can end.
  if (InSendMessage()) ReplyMessage(0);
  const DWORD start = GetTickCount();
  HANDLE thread = state.worker.Handle();
  for (;;) {
    const DWORD spent = GetTickCount() - start;
    if (spent >= kStopBoundMs) break;
    // Messages the worker sends meanwhile are handled, so it never waits for this thread.
    const DWORD r = MsgWaitForMultipleObjects(1, &thread, FALSE, kStopBoundMs - spent, QS_SENDMESSAGE);
    if (r == WAIT_OBJECT_0) break;
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  }
  return state.worker.Join(0) == framework::Thread::Joined::kEnded;
}

void QueueVersionCheck() { Queue(&RunVersionCheck); }

void QueueCommand(int command, const std::string& argument, bool hasArgument) {
  bool gameStarted = false;
  {
    EngineState& state = State();
    framework::Locked hold(state.lock);
    gameStarted = state.gameStarted;
  }
  switch (command) {
    case kEngineUpdate:
      // After the game start an update request is the pre-download of the next version.
      if (gameStarted) return Queue(&RunPreDownload);
      return Queue([] { RunUpdate(kStageUpdate, kUpdateDone, kUpdateStopped, false); });
    case kEngineFullUpdate:
      return Queue([] { RunUpdate(kStageFullUpdate, kFullUpdateDone, kFullUpdateStopped, true); });
    case kEngineSwitchVersion:
      return Queue([argument] { RunSwitch(argument); });
    case kEngineUpdateCommand:
      return Queue([argument, hasArgument] {
        if (hasArgument && !argument.empty()) RunSwitch(argument);
        RunUpdate(kStageUpdateCommand, kCommandDone, kCommandDone, false);
      });
    case kEngineCompactUpdate:
    case kEngineCompactTrial:
      return Queue([] { RunUpdate(kStageUpdate, kUpdateDone, kUpdateStopped, false); });
    default:
      return;
  }
}

void CancelWork() {
  EngineState& state = State();
  framework::Locked hold(state.lock);
  state.queue.clear();
  state.cancel = true;
}

}  // namespace updater
