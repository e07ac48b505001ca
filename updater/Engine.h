// The open engine's work behind its exported operations: the installation's settings, the
// accepted release index, the update, full update, switch and pre-download runs on the engine's
// own thread, and the messages they send to the launcher's window.
#pragma once

#include <windows.h>

#include <string>

#include "engine/ServerChoice.h"

namespace updater {

// InitPatch: the installation, the caption, recovery of an interrupted switch, the worker.
bool StartEngine(const std::string& gameName, const std::string& launcherDir, const std::string& gameCoreExeName,
                 char* caption, int captionSize);
// ExitPatch: ends the worker within a bound.
void StopEngine();

void SetWindow(HWND window);
void SetTrialMode(int mode);

// The engine's settings (Updexis.ini beside it) and, for section "version", the release index.
int IniData(const char* section, const char* key, int index, const char* defaultValue, char* buffer, int size);
char* MessageText(const char* section, const char* key, const char* secondKey, char* buffer, int size);

// SetPatchParameter and GetPatchParameter: the server in force, kept in updater\state.ini.
engine::ServerChoice CurrentServer();
void ChooseServer(const engine::ServerChoice& choice);

// Fetches a file the release index lists by name (the skin files) into localPath. Blocks: it is
// called from the launcher's resource check thread.
bool FetchNamedFile(const std::string& remoteName, const std::string& localPath);

// Queue work on the engine's thread; each reports by message.
void QueueVersionCheck();
void QueueCommand(int command, const std::string& argument, bool hasArgument);
void CancelWork();

// Starts the game core executable with the arguments (';' turned into blanks).
bool StartGame(const char* arguments);

}  // namespace updater
