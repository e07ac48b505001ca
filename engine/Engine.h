// Loading the update engine library and calling its operations.
// Every call looks its operation up by name first; when the library or the operation is
// missing the call does nothing, output buffers keep their contents and the result is a failure
// (0, null or false).
#pragma once

#include <windows.h>

#include "engine/EngineApi.h"

// The loaded engine library; null when none is loaded.
extern HMODULE EngineModule;
// Caption of the engine's message boxes, filled by InitPatch; always NUL-terminated.
extern char EngineCaption[kEngineCaptionSize];

// Takes the current directory out of the DLL search path and, where the system supports it,
// limits the default search to the system directory. Call once, before any library is loaded.
void RestrictDllSearchPath();

// Loads launcherDir\Updexis.dll by full path (one trailing '\' or '/' of launcherDir is dropped)
// and calls InitPatch. True when the engine reports ready; on any failure nothing stays loaded.
bool LoadEngine(const char* gameName, const char* launcherDir, const char* gameCoreExeName,
                int hasUpdateCommand);

// Calls ExitPatch when the library has it and unloads the library. Harmless when none is loaded.
void ReleaseEngine();

namespace engine {

// True when the loaded engine exports the operation.
bool Provides(const char* operation);

void ExitPatch();
bool SetExp(int mode);
int GetPatchIniData(const char* section, const char* key, int index, const char* defaultValue,
                    char* buffer, int size);
char* GetMsgText(const char* section, const char* key, const char* secondKey, char* buffer,
                 int size);
int SetPatchParameter(int needConfirm, const char* server, int port, const char* versionServer,
                      int versionPort, const char* downType);
int GetPatchParameter(int* needConfirm, char* server, int serverSize, int* port,
                      char* versionServer, int versionServerSize, int* versionPort,
                      char* downType, int downTypeSize);
int DownFileFromVersion(const char* remoteName, const char* localPath);
int StartUpdateVersion(int count, const char** remoteNames, const char** localNames);
int ExecuteUpdate(int command, const char* argument);
int StartGameEx(const char* arguments);
int SetNullPackage();
int CancelPatch();
int UpdateVersionInfo();
int WriteRegInfo();
int SetMainHwnd(HWND window);

}  // namespace engine
