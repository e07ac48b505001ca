// Bounds on calls into the engine that the player would otherwise wait for forever: an engine
// whose start or shutdown never returns must not leave a launcher without a window running.
// The calls themselves stay on the calling thread (engines may rely on it); only the watch runs
// on a thread of its own.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "framework/Thread.h"

// How long the engine's start (InitPatch) and shutdown (ExitPatch) may take.
constexpr DWORD kEngineStartBoundMs = 60000;
constexpr DWORD kEngineExitBoundMs = 10000;
// How long the watch's box waits for the player before the process ends as if it was answered.
constexpr DWORD kWatchBoxBoundMs = 120000;

// While it lives, watches the calling code: when it is not destroyed within timeoutMs, it shows
// text in a message box (when text is not empty; for at most boxBoundMs) and then ends the
// process with exit code 0, whatever the watched call is doing. Destroying it in time ends the
// watch; destroying it later does not return: the process is ending.
class Watchdog {
 public:
  Watchdog(DWORD timeoutMs, std::string text, std::string caption = std::string(),
           DWORD boxBoundMs = kWatchBoxBoundMs);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  struct Watch;
  std::shared_ptr<Watch> m_watch;
  framework::Thread m_thread;
};

// A bound from the environment variable name (milliseconds) when it is set, for tests; else
// fallback.
DWORD BoundFromEnvironment(const char* name, DWORD fallback);

// ReleaseEngine under the exit bound.
void ReleaseEngineWithinBound();

// LoadEngine under the start bound; the startup error box and the end of the process when the
// engine's start does not return in time.
bool LoadEngineWithinBound(const char* gameName, const char* launcherDir, const char* gameCoreExeName,
                           int hasUpdateCommand);
