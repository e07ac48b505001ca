// Finding, ending and activating processes of the launcher and of the game.
#pragma once

#include <windows.h>

#include "launch/LaunchState.h"

// Enables or disables one privilege on a token. False when the name is unknown or the account
// does not hold the privilege.
bool EnablePrivilege(HANDLE token, const char* name, bool enable);

// Ends a process with exit code 1 after enabling the debug privilege. True when it was ended.
bool KillProcess(DWORD processId);

// Id of a running process other than exceptProcessId whose executable file is named fileName and
// whose full image path is fullPath (both compared ignoring case); 0 when there is none.
DWORD FindProcessByImagePath(const char* fileName, const char* fullPath, DWORD exceptProcessId = 0);

// Ends every process FindProcessByImagePath finds. True when none is left; false as soon as one
// cannot be ended.
bool KillProcessesByImagePath(const char* fileName, const char* fullPath);

// The same two for the game core executable of this installation.
DWORD FindGameProcess(const LaunchState& launch);
bool KillGameProcesses(const LaunchState& launch);

// Id of a process other than exceptProcessId whose executable file is named fileName (ignoring
// case and directory); 0 when there is none.
DWORD FindOtherProcessByName(const char* fileName, DWORD exceptProcessId);

// EnumWindows callback: flashes every top-level window of the registered launcher whose caption
// holds the game title, and brings it forward once that launcher's main window is ready.
BOOL CALLBACK ActivateOwnerWindows(HWND window, LPARAM parameter);
