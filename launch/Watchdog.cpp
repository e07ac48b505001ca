#include "launch/Watchdog.h"

#include <cstdlib>

#include "config/LangTexts.h"
#include "config/SkinSettings.h"
#include "engine/Engine.h"

namespace {

// Which side decided: the owner, by calling the watch off in time, or the watch, by firing.
constexpr LONG kWatching = 0;
constexpr LONG kCalledOff = 1;
constexpr LONG kFired = 2;

// A watch that was called off only returns.
constexpr DWORD kCalledOffEndBoundMs = 5000;
// What the owner adds to the box's bound for the watch to end the process after it.
constexpr DWORD kFiredEndMarginMs = 5000;

// Not exit(): the thread that hangs in the engine may hold locks the normal exit needs.
void EndProcess() { TerminateProcess(GetCurrentProcess(), 0); }

void CALLBACK EndOnTimer(HWND, UINT, UINT_PTR, DWORD) { EndProcess(); }

}  // namespace

struct Watchdog::Watch {
  DWORD timeoutMs;
  DWORD boxBoundMs;
  std::string text;
  std::string caption;
  volatile LONG state = kWatching;
};

Watchdog::Watchdog(DWORD timeoutMs, std::string text, std::string caption, DWORD boxBoundMs)
    : m_watch(std::make_shared<Watch>(Watch{timeoutMs, boxBoundMs, std::move(text), std::move(caption)})) {
  m_thread.Start([watch = m_watch](const framework::Thread::StopToken& stop) {
    if (stop.WaitFor(watch->timeoutMs)) return;
    if (InterlockedCompareExchange(&watch->state, kFired, kWatching) != kWatching) return;
    if (!watch->text.empty()) {
      // A thread timer is dispatched by the box's own message loop: an unanswered box ends the
      // process as an answered one would, instead of keeping a launcher that can do nothing else.
      SetTimer(nullptr, 0, watch->boxBoundMs, &EndOnTimer);
      MessageBoxA(nullptr, watch->text.c_str(), watch->caption.c_str(), MB_OK | MB_SETFOREGROUND);
    }
    EndProcess();
  }, 0, kCalledOffEndBoundMs);
}

Watchdog::~Watchdog() {
  if (InterlockedCompareExchange(&m_watch->state, kCalledOff, kWatching) == kWatching) {
    // In time: the watch returns without acting, and m_thread's own bound covers its end.
    m_thread.Signal();
    return;
  }
  // The watch has fired: it shows its box or is ending the process. The watched call came back
  // too late, and the caller must not go on: whatever it started (the main window, the game,
  // a file write) would be cut off by the end at an arbitrary point. So this waits for the end
  // the watch brings, within the box's bound and a margin; should that pass too (a box whose
  // timer never came), it brings the same end itself rather than return into a launcher that is
  // about to vanish.
  m_thread.Join(m_watch->boxBoundMs + kFiredEndMarginMs);
  EndProcess();
}

DWORD BoundFromEnvironment(const char* name, DWORD fallback) {
  char value[32] = {};
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  // Zero means unset or empty; for a value too long for the buffer the call returns the size it
  // needs.
  if (length == 0 || length >= sizeof value) return fallback;
  char* end = nullptr;
  const unsigned long ms = std::strtoul(value, &end, 10);
  // "250" gives 250, while "250ms", "0", "-1" and "600001" give the fallback.
  return (end != value && *end == '\0' && ms > 0 && ms <= 600000) ? static_cast<DWORD>(ms) : fallback;
}

void ReleaseEngineWithinBound() {
  Watchdog watch(BoundFromEnvironment("LAUNCHER_TEST_EXIT_BOUND_MS", kEngineExitBoundMs), std::string());
  ReleaseEngine();
}

bool LoadEngineWithinBound(const char* gameName, const char* launcherDir, const char* gameCoreExeName,
                           int hasUpdateCommand) {
  Watchdog watch(BoundFromEnvironment("LAUNCHER_TEST_START_BOUND_MS", kEngineStartBoundMs),
                 launcher::GetLangText(launcher::lang::kSubsysInitFail),
                 launcher::GetLangText(launcher::lang::kCommonError),
                 BoundFromEnvironment("LAUNCHER_TEST_BOX_BOUND_MS", kWatchBoxBoundMs));
  return LoadEngine(gameName, launcherDir, gameCoreExeName, hasUpdateCommand);
}
