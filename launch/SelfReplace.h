// Replacing the launcher executable and the engine library by newer builds, handed on through
// three launcher processes (the old one stages the files, the staged one replaces the live
// files, the replaced one removes the staged copies).
#pragma once

#include <string>

#include "launch/LaunchState.h"

struct ReplacementFiles {
  std::string launcherDir;  // without a trailing backslash
  std::string exeName;      // the launcher's live file name
  std::string newExeName;   // the staged launcher's file name
};

// Tries for this many 100 ms rounds before a step gives up and says so.
constexpr int kReplaceAttempts = 150;
constexpr int kEndLauncherAttempts = 50;

// Copies source over target through a temporary file beside target and one rename, so target is
// at every moment either the old file or the complete new one. One attempt.
bool ReplaceFileAtomically(const std::string& source, const std::string& target);

// The old launcher: ends the other launcher processes, stages the new engine and launcher from
// updateDir, copies the rest of updateDir into the launcher directory and starts the staged
// launcher with "$1 " + gameArgs. Never returns.
[[noreturn]] void RunStagingStep(const ReplacementFiles& files, const std::string& updateDir,
                                 const std::string& gameArgs);

// The staged launcher ("$1"): puts the staged files under the live names and starts the live
// launcher with "$2 " + gameArgs. The caller's process is finished afterwards.
void RunReplaceStep(const ReplacementFiles& files, const std::string& gameArgs);

// The replaced launcher ("$2"): deletes the staged files; startup then goes on.
void RunCleanupStep(const ReplacementFiles& files);

// A replacement cut short (killed, or the machine went down) leaves the staged copies beside the
// live files, and possibly the new launcher beside the old engine. A later start finishes it or
// clears it away, before the engine is loaded.
enum class RecoveryScope {
  kNone,     // "$1", "$2", "$3": starts of the chain itself or for one command; they touch nothing
  kInPlace,  // compact starts: only what keeps this process in its own mode and asks nothing
  kFull,     // the player's ordinary start and "$4": also restart the chain and report failures
};
RecoveryScope RecoveryScopeOf(const char* commandLine);

enum class Recovery {
  kNothingStaged,
  kReplacementRuns,  // a process of the staged or the live launcher of this folder runs: its work
  kCleanedUp,        // what was staged was already live; the staged copies are removed
  kFinished,         // the live launcher was already the new one: the staged engine was put live
  kLeftForLater,     // needs a start with the full scope
  kAbandoned,        // cannot be finished (a copy missing, a bound reached): reported, removed
};

// Looks for a replacement cut short and finishes it within the steps' bounds. While the live
// launcher still is the old build only the staged launcher can go on: with the full scope this
// starts it with "$1 " + gameArgs, as the old launcher would have, and ends the process.
Recovery FinishInterruptedReplacement(const ReplacementFiles& files, const std::string& gameArgs,
                                      RecoveryScope scope);

// Starts the live launcher again with "$4 " + gameArgs (the engine asked for a restart).
void StartRestartedLauncher(const ReplacementFiles& files, const std::string& gameArgs);

// The files of this launch's replacement.
ReplacementFiles ReplacementFilesOf(const LaunchState& launch);

// Starts replacing the launcher and the engine by the builds in updateDir (the staging step,
// with the launch's game arguments). Never returns.
[[noreturn]] void StartSelfReplacement(const LaunchState& launch, const std::string& updateDir,
                                       const std::string& launcherDir);

// Has the engine write its registration, starts the launcher again with "$4" and the game
// arguments, then ends this process.
[[noreturn]] void RestartLauncher(const LaunchState& launch);

// Tests can end a replacement at a named point (environment variable LAUNCHER_TEST_HALT),
// as a crash or a kill would.
void HaltPoint(const char* name);
