/*
 * Runs the engine's load and release under a time limit. Each wrapper builds a Watchdog on its
 * stack and then makes the engine call; the constructor starts a thread that waits on an event,
 * and the destructor sets the event and joins the thread. If the limit passes first, that thread
 * ends the whole process.
 */
#include "launch/Watchdog.h"

#include <cstdlib>

#include "config/LangTexts.h"
#include "config/SkinSettings.h"
#include "engine/Engine.h"

Watchdog::Watchdog(DWORD timeoutMs, std::string text, std::string caption)
    : m_timeoutMs(timeoutMs), m_text(std::move(text)), m_caption(std::move(caption)) {
  m_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Started last, since the thread reads the texts and the event through this; without an event no
  // watch runs.
  if (m_done != nullptr) m_thread = CreateThread(nullptr, 0, &Watchdog::Watch, this, 0, nullptr);
}

Watchdog::~Watchdog() {
  if (m_done != nullptr) SetEvent(m_done);
  if (m_thread != nullptr) {
    // When the bound has passed, the watch is showing its box or ending the process: this wait
    // lasts until the process is gone.
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
  }
  if (m_done != nullptr) CloseHandle(m_done);
}

DWORD WINAPI Watchdog::Watch(void* self) {
  auto* watchdog = static_cast<Watchdog*>(self);
  // A failed wait also ends the watch quietly; only a real timeout leads to the end of the
  // process.
  if (WaitForSingleObject(watchdog->m_done, watchdog->m_timeoutMs) != WAIT_TIMEOUT) return 0;
  if (!watchdog->m_text.empty())
    MessageBoxA(nullptr, watchdog->m_text.c_str(), watchdog->m_caption.c_str(), MB_OK | MB_SETFOREGROUND);
  // Not exit(): the thread that hangs in the engine may hold locks the normal exit needs.
  TerminateProcess(GetCurrentProcess(), 0);
  return 0;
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
                 launcher::GetLangText(launcher::lang::kCommonError));
  return LoadEngine(gameName, launcherDir, gameCoreExeName, hasUpdateCommand);
}
