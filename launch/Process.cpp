#include "launch/Process.h"

#include <mbstring.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <string>

#include "launch/InstanceBlock.h"
#include "framework/Handles.h"

namespace {

using framework::UniqueFileHandle;    // the snapshot: INVALID_HANDLE_VALUE when it failed
using framework::UniqueKernelHandle;  // processes and tokens: null when they failed

bool SameNameIgnoringCase(const char* a, const char* b) {
  return _mbsicmp(reinterpret_cast<const unsigned char*>(a), reinterpret_cast<const unsigned char*>(b)) == 0;
}

// Calls visit(entry) for every process of a fresh snapshot until it returns true; returns the id
// of that entry, 0 when none matched or the snapshot failed.
template <typename Visit>
DWORD FindInSnapshot(Visit visit) {
  UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return 0;
  PROCESSENTRY32 entry;
  entry.dwSize = sizeof entry;
  static_assert(sizeof(PROCESSENTRY32) == 296, "the platform's process entry record");
  for (BOOL more = Process32First(snapshot.Get(), &entry); more; more = Process32Next(snapshot.Get(), &entry)) {
    if (visit(entry)) return entry.th32ProcessID;
  }
  return 0;
}

}  // namespace

bool EnablePrivilege(HANDLE token, const char* name, bool enable) {
  TOKEN_PRIVILEGES privileges = {};
  if (!LookupPrivilegeValueA(nullptr, name, &privileges.Privileges[0].Luid)) return false;
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  SetLastError(0);
  AdjustTokenPrivileges(token, FALSE, &privileges, sizeof privileges, nullptr, nullptr);
  // ERROR_NOT_ALL_ASSIGNED: the account does not hold the privilege.
  return GetLastError() == 0;
}

bool KillProcess(DWORD processId) {
  UniqueKernelHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, token.Put())) return false;
  if (!EnablePrivilege(token.Get(), "SeDebugPrivilege", true)) return false;
  UniqueKernelHandle process(OpenProcess(PROCESS_ALL_ACCESS, FALSE, processId));
  if (!process) return false;
  return TerminateProcess(process.Get(), 1) != FALSE;
}

DWORD FindProcessByImagePath(const char* fileName, const char* fullPath, DWORD exceptProcessId) {
  return FindInSnapshot([&](const PROCESSENTRY32& entry) {
    if (entry.th32ProcessID == exceptProcessId || !SameNameIgnoringCase(entry.szExeFile, fileName)) return false;
    UniqueKernelHandle process(
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, entry.th32ProcessID));
    if (!process) return false;  // for example a process of another user
    // A process that has ended can stay listed for a while (under Wine for seconds after it was
    // ended): it runs no more.
    if (WaitForSingleObject(process.Get(), 0) == WAIT_OBJECT_0) return false;
    char path[MAX_PATH] = {};
    if (GetModuleFileNameExA(process.Get(), nullptr, path, MAX_PATH) == 0) return false;
    return SameNameIgnoringCase(path, fullPath);
  });
}

bool KillProcessesByImagePath(const char* fileName, const char* fullPath) {
  // Bounded: a process that stays listed after it was ended, or one that keeps being started
  // again, must not hold the launcher here.
  constexpr int kAttempts = 50;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const DWORD id = FindProcessByImagePath(fileName, fullPath);
    if (id == 0) return true;
    if (!KillProcess(id)) return false;
    Sleep(100);
  }
  return FindProcessByImagePath(fileName, fullPath) == 0;
}

DWORD FindGameProcess(const LaunchState& launch) {
  return FindProcessByImagePath(launch.GameCoreExeName.c_str(), launch.GameCoreExePath().c_str());
}

bool KillGameProcesses(const LaunchState& launch) {
  return KillProcessesByImagePath(launch.GameCoreExeName.c_str(), launch.GameCoreExePath().c_str());
}

DWORD FindOtherProcessByName(const char* fileName, DWORD exceptProcessId) {
  return FindInSnapshot([&](const PROCESSENTRY32& entry) {
    return entry.th32ProcessID != exceptProcessId && SameNameIgnoringCase(entry.szExeFile, fileName);
  });
}

BOOL CALLBACK ActivateOwnerWindows(HWND window, LPARAM) {
  char currentDir[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, currentDir);
  const std::string ini = std::string(currentDir) + "\\Updexis.ini";
  char title[260] = {};
  GetPrivateProfileStringA("info", "title", "game", title, sizeof title, ini.c_str());

  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == 0 || owner != static_cast<DWORD>(InstanceBlock.OwnerProcessId)) return TRUE;

  char caption[1024] = {};
  GetWindowTextA(window, caption, sizeof caption);
  if (_mbsstr(reinterpret_cast<const unsigned char*>(caption), reinterpret_cast<const unsigned char*>(title)) == nullptr)
    return TRUE;
  FlashWindow(window, TRUE);
  if (InstanceBlock.MainWindowReady != 0) {
    SetForegroundWindow(window);
    ShowWindow(window, SW_SHOWNORMAL);
  }
  return TRUE;
}
