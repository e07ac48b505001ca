#include "launch/SelfReplace.h"

#include <windows.h>

#include <cstring>

#include "launch/InstanceBlock.h"
#include "launch/Launcher.h"
#include "launch/Process.h"
#include "config/FileTree.h"
#include "engine/Engine.h"
#include "engine/EngineApi.h"

namespace {

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void ShowGiveUp(const std::string& text) {
  MessageBoxA(nullptr, text.c_str(), "错误", MB_OK | MB_ICONERROR);
}

// Retries ReplaceFileAtomically every 100 ms within the bound; a source that is not there will
// not appear, so that ends the attempts at once.
bool ReplaceWithRetries(const std::string& source, const std::string& target) {
  for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
    if (!Exists(source)) return false;
    if (ReplaceFileAtomically(source, target)) return true;
    Sleep(100);
  }
  return false;
}

bool DeleteWithRetries(const std::string& path) {
  for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
    if (DeleteFileA(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    Sleep(100);
  }
  return false;
}

}  // namespace

void HaltPoint(const char* name) {
  char wanted[64] = {};
  if (GetEnvironmentVariableA("LAUNCHER_TEST_HALT", wanted, sizeof wanted) == 0) return;
  if (std::strcmp(wanted, name) == 0) TerminateProcess(GetCurrentProcess(), 3);
}

bool ReplaceFileAtomically(const std::string& source, const std::string& target) {
  const std::string temp = target + ".tmp~";
  if (!CopyFileA(source.c_str(), temp.c_str(), FALSE)) {
    DeleteFileA(temp.c_str());
    return false;
  }
  HaltPoint(("copied " + target.substr(target.rfind('\\') + 1)).c_str());
  if (!MoveFileExA(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileA(temp.c_str());
    return false;
  }
  return true;
}

void RunStagingStep(const ReplacementFiles& files, const std::string& updateDir, const std::string& gameArgs) {
  const DWORD self = GetCurrentProcessId();
  int rounds = 0;
  while (DWORD other = FindOtherProcessByName(files.exeName.c_str(), self)) {
    if (++rounds > kEndLauncherAttempts) {
      ShowGiveUp("无法结束正在运行的" + files.exeName + "，更新后的启动程序可能无法替换。");
      break;
    }
    if (HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, other)) {
      TerminateProcess(process, 0xFFFFFFFF);
      CloseHandle(process);
    }
    Sleep(100);
  }

  const std::string dir = files.launcherDir + "\\";
  const std::string newEngine = updateDir + "\\" UPDEXIS_DLL_NAME;
  const std::string newLauncher = updateDir + "\\" + files.exeName;
  const bool engineStaged = ReplaceFileAtomically(newEngine, dir + UPDEXIS_STAGED_DLL_NAME);
  HaltPoint("staged engine");
  const bool launcherStaged = engineStaged && ReplaceFileAtomically(newLauncher, dir + files.newExeName);
  HaltPoint("staged launcher");
  if (!engineStaged || !launcherStaged) {
    // The live files are untouched; the player keeps the launcher that is installed.
    ShowGiveUp("无法准备更新文件：" + (engineStaged ? newLauncher : newEngine));
    ExitLauncher();
  }
  // The staged copies stand in for these two now; a later tree copy must not write them over
  // the live files in place.
  DeleteFileA(newEngine.c_str());
  DeleteFileA(newLauncher.c_str());

  if (updateDir.size() > dir.size() && _strnicmp(updateDir.c_str(), dir.c_str(), dir.size()) == 0 &&
      SetCurrentDirectoryA(files.launcherDir.c_str())) {
    launcher::CopyTree(updateDir.c_str() + dir.size(), nullptr);
  }
  HaltPoint("copied update");
  StartProgram(dir + files.newExeName, "$1 " + gameArgs, dir);
  ExitLauncher();
}

void RunReplaceStep(const ReplacementFiles& files, const std::string& gameArgs) {
  const std::string dir = files.launcherDir + "\\";
  if (!ReplaceWithRetries(dir + files.newExeName, dir + files.exeName))
    ShowGiveUp("无法替换启动程序：" + dir + files.exeName);
  HaltPoint("replaced launcher");
  if (!ReplaceWithRetries(dir + UPDEXIS_STAGED_DLL_NAME, dir + UPDEXIS_DLL_NAME))
    ShowGiveUp("无法替换更新引擎：" + dir + UPDEXIS_DLL_NAME);
  HaltPoint("replaced engine");
  // Whatever happened, both live files are complete, so the live launcher can run.
  StartProgram(dir + files.exeName, "$2 " + gameArgs, files.launcherDir);
}

void RunCleanupStep(const ReplacementFiles& files) {
  const std::string dir = files.launcherDir + "\\";
  if (!DeleteWithRetries(dir + files.newExeName)) ShowGiveUp("无法删除临时文件：" + dir + files.newExeName);
  HaltPoint("removed staged launcher");
  if (!DeleteWithRetries(dir + UPDEXIS_STAGED_DLL_NAME))
    ShowGiveUp(std::string("无法删除临时文件：") + dir + UPDEXIS_STAGED_DLL_NAME);
}

void StartRestartedLauncher(const ReplacementFiles& files, const std::string& gameArgs) {
  StartProgram(files.launcherDir + "\\" + files.exeName, "$4 " + gameArgs, files.launcherDir + "\\");
}

ReplacementFiles ReplacementFilesOf(const LaunchState& launch) {
  return ReplacementFiles{launch.LauncherDirectory, launch.GameExeName, launch.GameNewExeName};
}

void StartSelfReplacement(const LaunchState& launch, const std::string& updateDir, const std::string& launcherDir) {
  ReplacementFiles files = ReplacementFilesOf(launch);
  files.launcherDir = launcherDir;
  RunStagingStep(files, updateDir, launch.GameArgs);
}

void RestartLauncher(const LaunchState& launch) {
  engine::WriteRegInfo();
  // The restarted launcher runs from this same file and so sees this process's registration;
  // it is handed back first, or the new process would give way to this ending one.
  InstanceBlock.MainWindowReady = 0;
  InterlockedCompareExchange(&InstanceBlock.OwnerProcessId, 0, static_cast<LONG>(GetCurrentProcessId()));
  StartRestartedLauncher(ReplacementFilesOf(launch), launch.GameArgs);
  ExitLauncher();
}
