#include "updater/Ownership.h"

#include "updater/Apply.h"
#include "updater/EngineState.h"
#include "updater/Installed.h"
#include "updater/LocalFiles.h"
#include "updater/Messages.h"
#include "updater/ObjectCache.h"

namespace updater {

namespace {

// What a killed engine left unfinished, done by the engine that owns the installation now: a
// switch is finished or undone, then a cache prune that was due is made.
void RecoverInstallation(const std::string& dir) {
  ApplyOptions options;
  options.hash = HashFile;
  options.switched = RecordRecoveredInstall;
  const RecoveryResult recovery = RecoverInterruptedSwitch(dir, options);
  if (recovery.outcome != Recovery::kNothing)
    Log(std::string("interrupted switch ") +
        (recovery.outcome == Recovery::kCompleted ? "completed" : recovery.outcome == Recovery::kRolledBack ? "rolled back" : "not recovered"));
  // A switch whose journal could not be read may have left files of either version: the next
  // update checks every file by its hash.
  if (recovery.outcome == Recovery::kFailed) SetStateValue("verify", "1");
  if (StateValue("prune") == "1") PruneObjects(StateValue("installed"));
}

}  // namespace

LockOutcome OwnInstallation(const Settings& settings, DWORD waitMs, const std::atomic<bool>* cancel,
                            Failure& failure) {
  EngineState& state = State();
  DWORD systemError = 0;
  LockOutcome outcome;
  {
    framework::Locked owning(state.owning);
    const bool owned = state.installLock.Held();
    outcome = owned ? LockOutcome::kTaken : state.installLock.Take(settings.launcherDir, waitMs, cancel, &systemError);
    if (outcome == LockOutcome::kTaken && !owned) RecoverInstallation(settings.launcherDir);
  }
  switch (outcome) {
    case LockOutcome::kTaken:
      break;
    case LockOutcome::kHeldElsewhere:
      failure = {FailureKind::kBusy, "another engine holds updater\\engine.lock"};
      break;
    case LockOutcome::kFailed:
      failure = {FailureKind::kNoWrite, "updater\\engine.lock cannot be taken (error " + std::to_string(systemError) + ")",
                 "updater\\engine.lock"};
      break;
    case LockOutcome::kCancelled:
      failure = {FailureKind::kOther, "cancelled while waiting for updater\\engine.lock"};
      break;
  }
  return outcome;
}

void ReleaseInstallation() {
  EngineState& state = State();
  framework::Locked owning(state.owning);
  state.installLock.Release();
}

bool OwnedForRun(const Settings& settings, int stage, int failure) {
  Failure notOwned;
  const LockOutcome outcome = OwnInstallation(settings, kOwnWaitMs, &State().cancel, notOwned);
  if (outcome == LockOutcome::kTaken) return true;
  if (outcome == LockOutcome::kCancelled) {
    SendText(settings.texts.cancelled);
  } else {
    ReportFailure(settings, notOwned);
  }
  SendState(stage, failure);
  return false;
}

// The runs the launcher asks for, each ending in the state its window reacts to. Each reads the
// settings once, at its start.

}  // namespace updater
