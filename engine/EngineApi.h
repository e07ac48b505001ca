// The update engine's exported operations and the window messages it sends back.
// Both the launcher (which only calls the engine) and the reference engine build from this
// header, so an operator's engine can be matched by changing UPDEXIS_CALL in one place.
#pragma once

#include <windows.h>

// Calling convention of every engine operation.
#ifndef UPDEXIS_CALL
#define UPDEXIS_CALL __cdecl
#endif

// File names of the engine inside the launcher directory.
#define UPDEXIS_DLL_NAME "Updexis.dll"
#define UPDEXIS_STAGED_DLL_NAME "__Updexis__.dll"

// Sizes the launcher hands to the engine.
enum {
  kEnginePathBufferSize = 260,  // game directory name and core executable name buffers
  kEngineCaptionSize = 104,     // caption buffer filled by InitPatch
  kEngineServerSize = 256,      // GetPatchParameter: server and version server
  kEngineDownTypeSize = 101,    // GetPatchParameter: download type
  kEngineVersionFiles = 10,     // StartUpdateVersion: entries of each name array
};

extern "C" {

// gameName and gameCoreExeName are writable buffers of kEnginePathBufferSize bytes; caption has
// kEngineCaptionSize bytes. The low byte of the result is 1 when the engine is ready.
typedef unsigned char(UPDEXIS_CALL* InitPatchFn)(char* gameName, const char* launcherDir,
                                                 char* gameCoreExeName, char* caption,
                                                 int hasUpdateCommand);
typedef void(UPDEXIS_CALL* ExitPatchFn)(void);
// mode: 0 for "$5", 1 for "$6".
typedef void(UPDEXIS_CALL* SetExpFn)(int mode);
// index -1 reads a plain key, 0..n-1 an entry of a numbered list. The buffer receives the value
// or the default.
typedef int(UPDEXIS_CALL* GetPatchIniDataFn)(const char* section, const char* key, int index,
                                             const char* defaultValue, char* buffer, int size);
// Returns buffer holding the text, or null when the engine has none.
typedef char*(UPDEXIS_CALL* GetMsgTextFn)(const char* section, const char* key,
                                          const char* secondKey, char* buffer, int size);
typedef int(UPDEXIS_CALL* SetPatchParameterFn)(int needConfirm, const char* server, int port,
                                               const char* versionServer, int versionPort,
                                               const char* downType);
// Any pointer may be null; each text pointer is followed by its buffer size.
typedef int(UPDEXIS_CALL* GetPatchParameterFn)(int* needConfirm, char* server, int serverSize,
                                               int* port, char* versionServer,
                                               int versionServerSize, int* versionPort,
                                               char* downType, int downTypeSize);
// Non-zero when the remote file was fetched into localPath.
typedef int(UPDEXIS_CALL* DownFileFromVersionFn)(const char* remoteName, const char* localPath);
// Arrays of kEngineVersionFiles entries; entries past count are null.
typedef int(UPDEXIS_CALL* StartUpdateVersionFn)(int count, const char** remoteNames,
                                                const char** localNames);
// argument is a text for commands 3, 4 and 5 and a small integer (cast to a pointer) otherwise:
// 2,0 update; 2,2 update before a game start; 3,name full update; 5,name switch version;
// 4,text the "$3" command; 7,0 and 8,0 the compact modes.
typedef int(UPDEXIS_CALL* ExecuteUpdateFn)(int command, const char* argument);
// arguments: the game arguments with blanks replaced by ';', or null.
typedef int(UPDEXIS_CALL* StartGameExFn)(const char* arguments);
typedef int(UPDEXIS_CALL* SetNullPackageFn)(void);
typedef int(UPDEXIS_CALL* CancelPatchFn)(void);
typedef int(UPDEXIS_CALL* UpdateVersionInfoFn)(void);
typedef int(UPDEXIS_CALL* WriteRegInfoFn)(void);
typedef int(UPDEXIS_CALL* SetMainHwndFn)(HWND window);

}  // extern "C"

// Every operation by name, for the loader's lookups and the reference engine's exports.
#define UPDEXIS_OPERATIONS(X) \
  X(InitPatch)                \
  X(ExitPatch)                \
  X(SetExp)                   \
  X(GetPatchIniData)          \
  X(GetMsgText)               \
  X(SetPatchParameter)        \
  X(GetPatchParameter)        \
  X(DownFileFromVersion)      \
  X(StartUpdateVersion)       \
  X(ExecuteUpdate)            \
  X(StartGameEx)              \
  X(SetNullPackage)           \
  X(CancelPatch)              \
  X(UpdateVersionInfo)        \
  X(WriteRegInfo)             \
  X(SetMainHwnd)

// Messages the engine sends (with SendMessage, from its own thread) to the SetMainHwnd window.
// Pointers in them are valid only while the message is handled.
enum : UINT {
  WM_ENGINE_STATUS_TEXT = WM_USER + 2,  // wParam: const char* item in progress
  WM_ENGINE_STATE = WM_USER + 3,        // wParam: stage 1..9, lParam: outcome code
  WM_ENGINE_PROGRESS = WM_USER + 4,     // lParam: kind; kind 1: wParam integer,
                                        //          kind 2: wParam const float* fraction 0..1
  WM_ENGINE_FILE_READY = 0x732,         // wParam: const char* file name, lParam: flag
};

enum { kEngineProgressInteger = 1, kEngineProgressFraction = 2 };

// What the launcher asks of ExecuteUpdate (its command argument).
enum EngineCommand : int {
  kEngineUpdate = 2,         // argument 0: update; 2: update before a game start
  kEngineFullUpdate = 3,     // argument: the version name; verify every file
  kEngineUpdateCommand = 4,  // argument: the "$3" text
  kEngineSwitchVersion = 5,  // argument: the version name to switch to
  kEngineCompactUpdate = 7,  // "$5"
  kEngineCompactTrial = 8,   // "$6"
};

// The stages the engine reports with WM_ENGINE_STATE (wParam) and their outcomes (lParam).
enum EngineStage : int {
  kStageVersionCheck = 1,
  kStageUpdate = 2,
  kStageFullUpdate = 3,
  kStageUpdateCommand = 4,
  kStageVersionSwitch = 5,
  kStageNoFullUpdate = 6,     // any outcome: the full update is not offered
  kStagePreDownloadEnd = 7,
  kStagePreDownloadStart = 8,  // any outcome
  kStageWorking = 9,
};

enum EngineOutcome : int {
  // kStageVersionCheck
  kCheckUpToDate = 0,
  kCheckUpdateFound = 1,  // the launcher asks for the update
  kCheckNewLauncher = 2,  // a new launcher and engine wait in UpdatePatch\ .
  // kStageUpdate
  kUpdateStopped = 0,
  kUpdateDone = 1,       // the game is up to date (and may start)
  kUpdateNeedsFull = 2,  // the launcher asks for a full update
  // kStageFullUpdate
  kFullUpdateStopped = 0,
  kFullUpdateDone = 1,
  kFullUpdateRunning = 2,
  // kStageUpdateCommand
  kCommandDone = 0,
  kCommandRestart = 1,  // the launcher restarts itself with "$4"
  // kStageVersionSwitch
  kSwitchDone = 0,
  kSwitchNeedsUpdate = 1,
  kSwitchOpened = 2,
  kSwitchNeedsFull = 3,
  kSwitchKept = 4,
  kSwitchStopped = 5,
  kSwitchReset = 6,  // back to the first entry of the version list
  // kStagePreDownloadEnd
  kPreDownloadFinished = 1,  // anything else: stopped or failed
  // kStageWorking
  kWorkingBusy = 0,
};
