#include "launch/SelfReplace.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "framework/Handles.h"
#include "launch/CommandLine.h"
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

const char kTempSuffix[] = ".tmp~";  // ReplaceFileAtomically's file beside its target

// True when both files can be read and hold the same bytes.
bool SameContent(const std::string& a, const std::string& b) {
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  framework::UniqueFileHandle first(CreateFileA(a.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING, 0, nullptr));
  framework::UniqueFileHandle second(CreateFileA(b.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!first || !second) return false;
  LARGE_INTEGER firstSize = {}, secondSize = {};
  if (!GetFileSizeEx(first.Get(), &firstSize) || !GetFileSizeEx(second.Get(), &secondSize) ||
      firstSize.QuadPart != secondSize.QuadPart)
    return false;
  std::vector<char> firstBytes(1 << 16), secondBytes(1 << 16);
  for (;;) {
    DWORD firstRead = 0, secondRead = 0;
    if (!ReadFile(first.Get(), firstBytes.data(), static_cast<DWORD>(firstBytes.size()), &firstRead, nullptr) ||
        !ReadFile(second.Get(), secondBytes.data(), static_cast<DWORD>(secondBytes.size()), &secondRead, nullptr) ||
        firstRead != secondRead)
      return false;
    if (firstRead == 0) return true;
    if (std::memcmp(firstBytes.data(), secondBytes.data(), firstRead) != 0) return false;
  }
}

// The staged copies and every temporary file the steps write beside the four names.
std::vector<std::string> LeftoverPaths(const ReplacementFiles& files) {
  const std::string dir = files.launcherDir + "\\";
  std::vector<std::string> paths = {dir + files.newExeName, dir + UPDEXIS_STAGED_DLL_NAME};
  for (const std::string& name : {files.newExeName, std::string(UPDEXIS_STAGED_DLL_NAME), files.exeName,
                                  std::string(UPDEXIS_DLL_NAME)})
    paths.push_back(dir + name + kTempSuffix);
  return paths;
}

bool RemoveLeftovers(const ReplacementFiles& files) {
  bool removed = true;
  for (const std::string& path : LeftoverPaths(files)) removed = DeleteWithRetries(path) && removed;
  return removed;
}

// A process of this folder's staged or live launcher other than this one: a replacement may be
// under way (the live launcher stages and cleans up, the staged one replaces), and its files are
// its own. Launchers of other installations do not count.
bool ReplacementRuns(const ReplacementFiles& files) {
  const std::string dir = files.launcherDir + "\\";
  const DWORD self = GetCurrentProcessId();
  // A launcher of this folder that is just ending (a replacement step that was ended, a start
  // that gave way) still shows in the process list for a moment: wait for it within a bound.
  for (int round = 0; round < kEndLauncherAttempts; ++round) {
    if (FindProcessByImagePath(files.newExeName.c_str(), (dir + files.newExeName).c_str(), self) == 0 &&
        FindProcessByImagePath(files.exeName.c_str(), (dir + files.exeName).c_str(), self) == 0)
      return false;
    Sleep(100);
  }
  return true;
}

// Removed first, so the set is gone however the message ends: the player is told once, and the
// next start finds nothing to retry.
Recovery Abandon(const ReplacementFiles& files, const std::string& reason) {
  RemoveLeftovers(files);
  ShowGiveUp("上次的启动程序更新没有完成（" + reason + "），已放弃这次更新。");
  return Recovery::kAbandoned;
}

}  // namespace

void HaltPoint(const char* name) {
  char wanted[64] = {};
  if (GetEnvironmentVariableA("LAUNCHER_TEST_HALT", wanted, sizeof wanted) == 0) return;
  if (std::strcmp(wanted, name) == 0) TerminateProcess(GetCurrentProcess(), 3);
}

bool ReplaceFileAtomically(const std::string& source, const std::string& target) {
  const std::string temp = target + kTempSuffix;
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

RecoveryScope RecoveryScopeOf(const char* commandLine) {
  switch (launcher::ParseLaunchParameters(commandLine).marker) {
    case launcher::LaunchMarker::kNone:
    case launcher::LaunchMarker::kRestart:
      return RecoveryScope::kFull;
    case launcher::LaunchMarker::kCompact1:
    case launcher::LaunchMarker::kCompact2:
      return RecoveryScope::kInPlace;
    case launcher::LaunchMarker::kReplace1:
    case launcher::LaunchMarker::kReplace2:
    case launcher::LaunchMarker::kUpdateCommand:
      break;
  }
  return RecoveryScope::kNone;
}

Recovery FinishInterruptedReplacement(const ReplacementFiles& files, const std::string& gameArgs,
                                      RecoveryScope scope) {
  const std::string dir = files.launcherDir + "\\";
  const std::string stagedLauncher = dir + files.newExeName;
  const std::string stagedEngine = dir + UPDEXIS_STAGED_DLL_NAME;
  const std::string liveEngine = dir + UPDEXIS_DLL_NAME;
  bool anyLeft = false;
  for (const std::string& path : LeftoverPaths(files)) anyLeft = anyLeft || Exists(path);
  if (!anyLeft) return Recovery::kNothingStaged;
  if (scope == RecoveryScope::kNone) return Recovery::kLeftForLater;
  if (ReplacementRuns(files)) return Recovery::kReplacementRuns;

  const bool haveLauncher = Exists(stagedLauncher);
  const bool haveEngine = Exists(stagedEngine);
  const bool launcherLive = haveLauncher && SameContent(stagedLauncher, dir + files.exeName);
  const bool engineLive = haveEngine && SameContent(stagedEngine, liveEngine);

  // Only the clean-up was left (or a temporary file of a copy that never got its rename).
  if ((!haveLauncher && (!haveEngine || engineLive)) || (launcherLive && engineLive)) {
    if (!RemoveLeftovers(files)) ShowGiveUp("无法删除临时文件：" + dir);
    return Recovery::kCleanedUp;
  }
  // Cut short between the two renames: this process already runs the new launcher and has not
  // loaded the engine yet, so it puts the engine live itself and starts as it was asked to.
  if (launcherLive && haveEngine) {
    if (!ReplaceWithRetries(stagedEngine, liveEngine)) return Abandon(files, "无法替换更新引擎：" + liveEngine);
    if (!RemoveLeftovers(files)) ShowGiveUp("无法删除临时文件：" + dir);
    return Recovery::kFinished;
  }
  if (scope != RecoveryScope::kFull) return Recovery::kLeftForLater;
  if (haveLauncher && haveEngine) {
    // The live launcher is still the old build, the file this process runs from, which it cannot
    // replace: the staged launcher goes on from the replace step, as the old launcher had it.
    const auto started = reinterpret_cast<INT_PTR>(
        ShellExecuteA(nullptr, "open", stagedLauncher.c_str(), ("$1 " + gameArgs).c_str(), dir.c_str(), SW_SHOW));
    if (started > 32) ExitLauncher();
    return Abandon(files, "无法启动" + stagedLauncher);
  }
  return Abandon(files, "缺少" + (haveLauncher ? stagedEngine : stagedLauncher));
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
