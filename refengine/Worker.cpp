#include "refengine/Worker.h"

#include <windows.h>

#include <cstdio>
#include <deque>

#include "config/EntryName.h"
#include "engine/EngineApi.h"
#include "framework/Handles.h"
#include "framework/Lock.h"
#include "refengine/CallLog.h"
#include "refengine/Engine.h"
#include "refengine/EngineFiles.h"

namespace refengine {

namespace {

struct Job {
  std::vector<Action> actions;
  std::string origin;
  unsigned generation = 0;
};

// All below is guarded by g_lock.
framework::CriticalSection g_lock;
std::deque<Job>* g_queue = nullptr;
framework::UniqueKernelHandle g_thread;
framework::UniqueKernelHandle g_queued;       // auto-reset: work was queued
framework::UniqueKernelHandle g_stopEvent;    // manual-reset: the thread is to end
framework::UniqueKernelHandle g_cancelEvent;  // manual-reset: running work is to end
bool g_stopping = false;
DWORD g_sendingTo = 0;  // thread of the window the worker's SendMessage waits for, or 0
unsigned g_generation = 0;  // raised by every cancel; work of an older generation ends

bool Aborted(const Job& job) {
  framework::Locked lock(g_lock);
  return g_stopping || job.generation != g_generation;
}

enum class WaitResult { kTimeout, kSignalled, kAborted };

// Waits up to ms for extra (or only for the time when extra is null); stop and cancel end
// the wait early.
WaitResult WaitFor(const Job& job, DWORD ms, HANDLE extra) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (Aborted(job)) return WaitResult::kAborted;
    const DWORD spent = GetTickCount() - start;
    if (spent >= ms) return WaitResult::kTimeout;
    HANDLE handles[3] = {g_stopEvent.Get(), g_cancelEvent.Get(), extra};
    const DWORD count = extra ? 3 : 2;
    const DWORD r = WaitForMultipleObjects(count, handles, FALSE, ms - spent);
    if (r == WAIT_TIMEOUT) return WaitResult::kTimeout;
    if (r == WAIT_OBJECT_0 + 2) return WaitResult::kSignalled;
    if (r == WAIT_OBJECT_0 + 1 && !Aborted(job)) {
      // A cancel that belongs to older work: keep waiting, in short slices.
      const DWORD left = ms - (GetTickCount() - start);
      HANDLE rest[2] = {g_stopEvent.Get(), extra};
      const DWORD r2 = WaitForMultipleObjects(extra ? 2 : 1, rest, FALSE, left < 20 ? left : 20);
      if (r2 == WAIT_OBJECT_0 + 1) return WaitResult::kSignalled;
      continue;
    }
    if (r == WAIT_FAILED) Sleep(10);
  }
}

void Send(UINT message, WPARAM wParam, LPARAM lParam, const std::string& what) {
  HWND window = CurrentWindow();
  if (!window) {
    LogLine("send " + what + " (no window)");
    return;
  }
  LogLine("send " + what);
  const DWORD receiver = GetWindowThreadProcessId(window, nullptr);
  {
    framework::Locked lock(g_lock);
    g_sendingTo = receiver;
  }
  SendMessageA(window, message, wParam, lParam);
  framework::Locked lock(g_lock);
  g_sendingTo = 0;
}

std::string Hex(unsigned long value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%lX", value);
  return text;
}

void SendText(const std::string& text) {
  Send(WM_ENGINE_STATUS_TEXT, reinterpret_cast<WPARAM>(text.c_str()), 0,
       Hex(WM_ENGINE_STATUS_TEXT) + " text " + Quote(text));
}

void SendFraction(float fraction) {
  char text[48];
  std::snprintf(text, sizeof text, " fraction %.6g", static_cast<double>(fraction));
  // The pointer stays valid while the receiver handles the message: SendMessage returns after.
  const float value = fraction;
  Send(WM_ENGINE_PROGRESS, reinterpret_cast<WPARAM>(&value), kEngineProgressFraction,
       Hex(WM_ENGINE_PROGRESS) + text);
}

// Copies a mirror file into the installation in chunks, with a fraction message after each.
// False when a stop or cancel cut it short.
bool RunCopy(const Job& job, const Action& action) {
  std::string source, why;
  if (!MirrorPath(action.text, &source, &why)) {
    LogLine("copy " + Quote(action.text) + " failed: " + why);
    return true;
  }
  if (!launcher::IsSafeEntryName(action.text2)) {
    LogLine("copy " + Quote(action.text) + " failed: target " + Quote(action.text2) +
            " leaves the installation");
    return true;
  }
  const std::string target = JoinPath(InstallDir(), action.text2);
  const std::string partial = target + ".part";
  HANDLE in = CreateFileA(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == INVALID_HANDLE_VALUE) {
    LogLine("copy " + Quote(source) + " failed: cannot open, error " + std::to_string(GetLastError()));
    return true;
  }
  MakeParentDirectories(target);
  HANDLE out = CreateFileA(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    LogLine("copy " + Quote(target) + " failed: cannot create, error " + std::to_string(GetLastError()));
    CloseHandle(in);
    return true;
  }
  LARGE_INTEGER size = {};
  GetFileSizeEx(in, &size);
  const double total = static_cast<double>(size.QuadPart);
  double done = 0;
  bool ok = true;
  static char chunk[64 * 1024];  // only the worker thread copies
  for (;;) {
    DWORD got = 0, put = 0;
    if (!ReadFile(in, chunk, sizeof chunk, &got, nullptr)) { ok = false; break; }
    if (got == 0) break;
    if (!WriteFile(out, chunk, got, &put, nullptr) || put != got) { ok = false; break; }
    done += got;
    SendFraction(static_cast<float>(done / total));
    if (action.a > 0 && WaitFor(job, static_cast<DWORD>(action.a), nullptr) == WaitResult::kAborted) {
      ok = false;
      break;
    }
    if (Aborted(job)) { ok = false; break; }
  }
  CloseHandle(in);
  CloseHandle(out);
  if (ok && total == 0) SendFraction(1.0f);
  if (ok && MoveFileExA(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    LogLine("copy " + Quote(source) + " to " + Quote(target) + " done, " +
            std::to_string(static_cast<unsigned long long>(done)) + " bytes");
    return true;
  }
  DeleteFileA(partial.c_str());
  LogLine("copy " + Quote(source) + " to " + Quote(target) + (Aborted(job) ? " stopped" : " failed"));
  return !Aborted(job);
}

// False when a stop or cancel cut the action short.
bool RunAction(const Job& job, const Action& a) {
  switch (a.kind) {
    case ActionKind::kSleep:
      return WaitFor(job, static_cast<DWORD>(a.a), nullptr) != WaitResult::kAborted;
    case ActionKind::kBlock:
      break;  // waited by the call itself, never queued
    case ActionKind::kText:
      SendText(a.text);
      break;
    case ActionKind::kNullText:
      Send(WM_ENGINE_STATUS_TEXT, 0, 0, Hex(WM_ENGINE_STATUS_TEXT) + " text (null)");
      break;
    case ActionKind::kState:
      Send(WM_ENGINE_STATE, static_cast<WPARAM>(a.a), static_cast<LPARAM>(a.b),
           Hex(WM_ENGINE_STATE) + " state " + std::to_string(a.a) + " " + std::to_string(a.b));
      break;
    case ActionKind::kProgressInt:
      Send(WM_ENGINE_PROGRESS, static_cast<WPARAM>(a.a), kEngineProgressInteger,
           Hex(WM_ENGINE_PROGRESS) + " int " + std::to_string(a.a));
      break;
    case ActionKind::kProgressFraction:
      SendFraction(a.f);
      break;
    case ActionKind::kFileReady:
      Send(WM_ENGINE_FILE_READY, reinterpret_cast<WPARAM>(a.text.c_str()), static_cast<LPARAM>(a.a),
           Hex(WM_ENGINE_FILE_READY) + " file " + Quote(a.text) + " " + std::to_string(a.a));
      break;
    case ActionKind::kSend:
      Send(static_cast<UINT>(a.a), static_cast<WPARAM>(a.b), static_cast<LPARAM>(a.c),
           Hex(static_cast<unsigned long>(a.a)) + " raw " + std::to_string(a.b) + " " + std::to_string(a.c));
      break;
    case ActionKind::kCopy:
      return RunCopy(job, a);
    case ActionKind::kWaitFile: {
      if (!launcher::IsSafeEntryName(a.text)) {
        LogLine("wait-file " + Quote(a.text) + " refused: not a file beside the engine");
        break;
      }
      const std::string path = DataPath(a.text.c_str());
      LogLine("wait-file " + Quote(a.text));
      const DWORD start = GetTickCount();
      WaitResult r = WaitResult::kTimeout;
      while (!FileExists(path)) {
        const DWORD spent = GetTickCount() - start;
        if (spent >= static_cast<DWORD>(a.a)) { r = WaitResult::kTimeout; break; }
        const DWORD left = static_cast<DWORD>(a.a) - spent;
        r = WaitFor(job, left < 20 ? left : 20, nullptr);
        if (r == WaitResult::kAborted) break;
        r = WaitResult::kSignalled;
      }
      if (FileExists(path)) r = WaitResult::kSignalled;
      LogLine("wait-file " + Quote(a.text) +
              (r == WaitResult::kSignalled ? " found" : r == WaitResult::kAborted ? " stopped" : " timed out"));
      return r != WaitResult::kAborted;
    }
    case ActionKind::kWaitEvent: {
      HANDLE event = CreateEventA(nullptr, TRUE, FALSE, a.text.c_str());
      if (!event) {
        LogLine("wait-event " + Quote(a.text) + " failed, error " + std::to_string(GetLastError()));
        break;
      }
      LogLine("wait-event " + Quote(a.text));
      const WaitResult r = WaitFor(job, static_cast<DWORD>(a.a), event);
      CloseHandle(event);
      LogLine("wait-event " + Quote(a.text) +
              (r == WaitResult::kSignalled ? " set" : r == WaitResult::kAborted ? " stopped" : " timed out"));
      return r != WaitResult::kAborted;
    }
    case ActionKind::kNote:
      LogLine("note " + Quote(a.text));
      break;
  }
  return true;
}

DWORD WINAPI WorkerMain(LPVOID module) {
  LogLine("worker started");
  for (;;) {
    Job job;
    bool picked = false;
    {
      framework::Locked lock(g_lock);
      if (g_stopping) break;
      if (!g_queue->empty()) {
        picked = true;
        job = g_queue->front();
        g_queue->pop_front();
        ResetEvent(g_cancelEvent.Get());
      }
    }
    if (!picked) {
      HANDLE handles[2] = {g_stopEvent.Get(), g_queued.Get()};
      WaitForMultipleObjects(2, handles, FALSE, INFINITE);
      continue;
    }
    bool completed = true;
    for (const Action& action : job.actions) {
      if (Aborted(job) || !RunAction(job, action)) {
        completed = false;
        break;
      }
    }
    LogLine("worker: " + job.origin + (completed ? " done" : " stopped"));
  }
  LogLine("worker ended");
  // The thread holds its own reference to the DLL, so an unload without ExitPatch cannot
  // pull the code from under it; it drops that reference as it ends.
  FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
  return 0;
}

}  // namespace

void WorkerAttach() {
  g_queue = new std::deque<Job>();
  g_queued.Reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  g_stopEvent.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  g_cancelEvent.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
}

void WorkerDetach() {
  // Only reached once no worker runs (it keeps the DLL loaded) or at process end, where the
  // thread is already gone: nothing here may wait.
  if (g_thread) return;
  g_queued.Reset();
  g_stopEvent.Reset();
  g_cancelEvent.Reset();
  delete g_queue;
  g_queue = nullptr;
}

void QueueActions(const std::vector<Action>& actions, const std::string& origin) {
  if (actions.empty()) return;
  framework::Locked lock(g_lock);
  if (g_stopping) {
    LogLine("worker: " + origin + " not run, the engine is shutting down");
    return;
  }
  if (!g_thread) {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&WorkerMain),
                       &module);
    g_thread.Reset(CreateThread(nullptr, 0, WorkerMain, module, 0, nullptr));
    if (!g_thread) {
      LogLine("worker: cannot start, error " + std::to_string(GetLastError()));
      FreeLibrary(module);
      return;
    }
  }
  Job job;
  job.actions = actions;
  job.origin = origin;
  job.generation = g_generation;
  g_queue->push_back(job);
  SetEvent(g_queued.Get());
}

void CancelWork() {
  framework::Locked lock(g_lock);
  const size_t dropped = g_queue->size();
  g_queue->clear();
  ++g_generation;
  SetEvent(g_cancelEvent.Get());
  if (dropped) LogLine("worker: " + std::to_string(dropped) + " queued calls dropped");
}

namespace {

// Tells the worker to end; its thread, or null when none runs.
HANDLE SignalStop(bool answerSentMessage) {
  framework::Locked lock(g_lock);
  if (!g_thread) return nullptr;
  g_stopping = true;
  g_queue->clear();
  SetEvent(g_stopEvent.Get());
  // Called from the handler of a message the worker sent (the launcher ends itself from its
  // state handler): the worker cannot go on before that message is answered, so it is answered
  // now and the handler goes on.
  if (answerSentMessage && g_sendingTo == GetCurrentThreadId() && InSendMessage()) ReplyMessage(0);
  return g_thread.Get();
}

bool FinishStop(bool ended, unsigned long timeoutMs) {
  framework::Locked lock(g_lock);
  if (ended) {
    g_thread.Reset();
    g_stopping = false;
    ResetEvent(g_stopEvent.Get());
  } else {
    // The thread keeps its reference to the DLL and ends when its SendMessage returns.
    LogLine("worker did not end within " + std::to_string(timeoutMs) + " ms");
  }
  return ended;
}

}  // namespace

bool JoinWorkerPlainly(unsigned long timeoutMs) {
  HANDLE thread = SignalStop(false);
  if (!thread) return true;
  return FinishStop(WaitForSingleObject(thread, timeoutMs) == WAIT_OBJECT_0, timeoutMs);
}

bool StopWorker(unsigned long timeoutMs) {
  HANDLE thread = SignalStop(true);
  if (!thread) return true;
  const DWORD start = GetTickCount();
  bool ended = false;
  for (;;) {
    const DWORD spent = GetTickCount() - start;
    if (spent >= timeoutMs) break;
    const DWORD r = MsgWaitForMultipleObjects(1, &thread, FALSE, timeoutMs - spent, QS_SENDMESSAGE);
    if (r == WAIT_OBJECT_0) { ended = true; break; }
    if (r == WAIT_OBJECT_0 + 1) {
      // Lets a SendMessage of the worker to this thread's windows through.
      MSG msg;
      PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
      continue;
    }
    if (r == WAIT_TIMEOUT) break;
    Sleep(10);
  }
  return FinishStop(ended, timeoutMs);
}

}  // namespace refengine
