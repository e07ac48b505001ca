// Process-wide values and operations of the launcher that every window may use.
#pragma once

#include <windows.h>

#include <string>

#include "launch/LaunchState.h"

// Directory of the running executable, without a trailing backslash.
extern std::string LauncherDir;

// [info] key of the launcher's Updexis.ini; "" when missing; at most 259 bytes.
std::string ReadInfoValue(const char* key);

// Releases the engine (ended within a bound whatever the engine does) and ends the process
// with exit code 0 through the normal exit.
[[noreturn]] void ExitLauncher();

// Shows an engine text in a message box owned by owner with the engine's caption. With a
// section the text is the engine's GetMsgText(section, key, secondKey); without one, key is the
// text. A non-zero argument is put in place of the text's one integer conversion. Returns the
// button pressed, or IDNO when nothing can be shown.
int EngineMessageBox(HWND owner, const char* section, const char* key, UINT type,
                     const char* secondKey, int argument);

// Starts a program with the shell's "open" verb, shown normally; the result is not looked at.
void StartProgram(const std::string& path, const std::string& parameters, const std::string& workingDir);

// The engine's text GetMsgText(section, key, secondKey) in a 520-byte buffer; "" when it has none.
std::string EngineText(const char* section, const char* key, const char* secondKey);

// Has the engine start the game with the launch's game arguments, blanks turned into ';' (null
// when there are none). The engine's result.
int StartGame(const LaunchState& launch);
