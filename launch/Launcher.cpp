/*
 * Wraps the Win32 and engine calls the launcher's windows share: ini lookup, engine texts, message
 * boxes, program start and exit. ReadInfoValue builds its path from LauncherDir on each call, so
 * that global must be set before the first lookup.
 */
#include "launch/Launcher.h"

#include <cstdlib>

#include "launch/CommandLine.h"
#include "launch/TextFormat.h"
#include "launch/Watchdog.h"
#include "engine/Engine.h"

std::string LauncherDir;

std::string ReadInfoValue(const char* key) {
  char value[260] = {};
  GetPrivateProfileStringA("info", key, "", value, sizeof value, (LauncherDir + "\\Updexis.ini").c_str());
  return value;
}

void ExitLauncher() {
  // Must precede std::exit, which runs static destructors and does not return.
  ReleaseEngineWithinBound();
  std::exit(0);
}

int EngineMessageBox(HWND owner, const char* section, const char* key, UINT type,
                     const char* secondKey, int argument) {
  if (owner == nullptr) return IDNO;
  char text[520] = {};
  const char* shown = key;
  if (section != nullptr) {
    shown = engine::GetMsgText(section, key, secondKey, text, sizeof text);
    text[sizeof text - 1] = '\0';
  }
  // Tests the pointer GetMsgText returned, not the buffer.
  if (shown == nullptr) return IDNO;
  std::string formatted;
  // Zero means no argument, so "%d files" stays as written; 3 gives "3 files".
  if (argument != 0) {
    // The engine's text is a format for exactly one integer; it is never handed to printf.
    formatted = FormatOneInteger(shown, argument, 519);
    shown = formatted.c_str();
  }
  return MessageBoxA(owner, shown, EngineCaption, type);
}

void StartProgram(const std::string& path, const std::string& parameters, const std::string& workingDir) {
  ShellExecuteA(nullptr, "open", path.c_str(), parameters.c_str(), workingDir.c_str(), SW_SHOW);
}

std::string EngineText(const char* section, const char* key, const char* secondKey) {
  // Zeroed, so a buffer the engine leaves untouched reads as "".
  char text[520] = {};
  engine::GetMsgText(section, key, secondKey, text, sizeof text);
  text[sizeof text - 1] = '\0';
  return text;
}

int StartGame(const LaunchState& launch) {
  if (launch.GameArgs.empty()) return engine::StartGameEx(nullptr);
  return engine::StartGameEx(launcher::GameStartArguments(launch.GameArgs).c_str());
}
