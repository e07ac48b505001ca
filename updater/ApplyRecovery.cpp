#include "updater/Apply.h"

#include <windows.h>

#include <string>
#include <vector>

#include "config/RemoveTree.h"
#include "updater/ApplyFiles.h"
#include "updater/HaltPoint.h"

// The recovery rule.
//
// A switch only ever renames: a live file to its backup, a staged file to its live name, a
// deleted file to its backup (a folder that becomes a file goes to its backup whole, with the
// deleted files in it; a deleted file where a new folder goes is moved just before it). So each path of the plan is, at any moment, in one of a few
// states the file system shows exactly, and the journal's header (the plan, flushed before the
// first step) says which paths to look at. The step lines after it are written with it, before
// the first step: they are the plan of the switch, not a record of its progress, and the
// decision depends only on the file system's state of each path (the mkdir lines name folders
// to remove when empty on a rollback). So a journal torn anywhere after its header still leads
// to the right outcome, given that the file system keeps the switch's renames in their order.
//
// The point of no return is reached when every staged file has been renamed into place and
// every deleted file has left the game folder (no file under its name; a new folder may be
// there): then the new version is complete, and recovery
// completes the switch (removes the backups, the stage and the journal). The journal's last
// line, "switched", stands for that point too, but only while no staged file is left (so a
// live file lost after the switch does not bring the old version back). Before that point
// recovery rolls back, path by path in reverse order: a placed file (its staged copy gone, a
// file under its live name) goes back into the stage, then a backup goes back to its live name;
// then the folders the switch made are removed when empty, and the deleted files come back. A
// backup and a live file under the same name are never resolved by deleting either: recovery
// stops and keeps the journal. Rollback never deletes a file, and completion deletes only the
// previous version's backups once the new one is live, so no file is ever lost.
//
// The journal appears whole (written beside and renamed into place); if its header cannot be
// read anyway, the stage's ready mark, which lists the same plan and is not changed during a
// switch, stands in for it. If neither can be read, nothing in the game folder is touched: the
// journal and the backups are set aside (journal.bad, backup.bad) and the engine is told to
// check every file against the manifest.

namespace updater {
namespace apply {

// Puts back what a switch of plan changed; see the rule at the top. Never deletes a file. The
// placed files go first, then the folders the switch made, then the deleted files: a deleted
// file may have stood where a new folder went, and a folder that became a file comes back whole
// with the deleted files in it.
ApplyResult RollBack(const Paths& paths, const SwitchPlan& plan, const std::vector<std::string>& madeDirectories) {
  Halter halt("recover");
  DWORD error = 0;
  auto restoreBackup = [&](const std::string& path) -> ApplyResult {
    const std::string live = paths.root + path, backup = paths.backup + path;
    if (!Exists(backup)) return {};
    // An empty folder where a file comes back is one the switch made, its mkdir line lost with
    // the end of a torn journal: removing it loses nothing.
    const bool emptyFolderInTheWay = IsDirectory(live) && IsFile(backup) && RemoveDirectoryA(live.c_str());
    if (!emptyFolderInTheWay && Exists(live)) {
      return Failure(ApplyCode::kRollbackFailed, path, 0, "无法恢复上次中断的更新（文件与备份并存）：" + path);
    }
    if (!MakeFoldersOf(paths.root, path) || !Move(backup, live, error)) {
      return Failure(ApplyCode::kRollbackFailed, path, error, "无法恢复上次中断的更新：" + path);
    }
    halt();
    return {};
  };
  for (std::size_t i = plan.files.size(); i-- > 0;) {
    const std::string& path = plan.files[i];
    const std::string live = paths.root + path, staged = paths.stageFiles + path;
    if (!Exists(staged) && IsFile(live)) {
      if (!MakeFoldersOf(paths.stageFiles, path) || !Move(live, staged, error)) {
        return Failure(ApplyCode::kRollbackFailed, path, error, "无法恢复上次中断的更新：" + path);
      }
      halt();
    }
    ApplyResult result = restoreBackup(path);
    if (!result.ok()) return result;
  }
  for (std::size_t i = madeDirectories.size(); i-- > 0;) RemoveDirectoryA((paths.root + madeDirectories[i]).c_str());
  for (std::size_t i = plan.deletes.size(); i-- > 0;) {
    ApplyResult result = restoreBackup(plan.deletes[i]);
    if (!result.ok()) return result;
  }
  RemoveEmptyDirectories(paths.backup);
  return {};
}

// The step past the point of no return: the new version is live, the old one's files go.
void Finish(const Paths& paths, Halter& halt) {
  launcher::RemoveTree(paths.backup);
  halt();
  launcher::RemoveTree(paths.stage);
  halt();
  DeleteFileA(paths.journal.c_str());
  halt();
}

}  // namespace apply

namespace {

using namespace apply;

// A deleted file is gone when no file is under its name: a folder there is a new one of the plan.
bool AllInPlace(const Paths& paths, const SwitchPlan& plan) {
  for (const std::string& path : plan.files) {
    if (Exists(paths.stageFiles + path) || !IsFile(paths.root + path)) return false;
  }
  for (const std::string& path : plan.deletes) {
    if (IsFile(paths.root + path)) return false;
  }
  return true;
}

// A journal's end line alone does not pass the point of no return: a damaged journal could
// show one. It counts when no file of the plan is left in the stage (a live file gone since).
bool NoneStaged(const Paths& paths, const SwitchPlan& plan) {
  for (const std::string& path : plan.files) {
    if (Exists(paths.stageFiles + path)) return false;
  }
  return true;
}

// Moves the unreadable journal and the backups aside without touching the game's files.
void SetAside(const Paths& paths) {
  MoveFileExA(paths.journal.c_str(), (paths.journal + ".bad").c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!Exists(paths.backup)) return;
  for (int n = 0; n < 100; ++n) {
    const std::string aside = paths.updater + "backup.bad" + (n == 0 ? std::string() : std::to_string(n));
    if (!Exists(aside)) {
      MoveFileExA(paths.backup.substr(0, paths.backup.size() - 1).c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH);
      return;
    }
  }
}

}  // namespace

RecoveryResult RecoverInterruptedSwitch(const std::string& installDir, const ApplyOptions& options) {
  const Paths paths(installDir);
  RecoveryResult result;
  if (!Exists(paths.journal)) return result;

  SwitchPlan plan;
  std::vector<std::string> progress;
  if (!ReadPlan(paths.journal, "switch", "begin", plan, &progress) && !ReadPlan(paths.ready, "ready", "end", plan)) {
    SetAside(paths);
    result.outcome = Recovery::kFailed;
    result.error = Failure(ApplyCode::kJournalDamaged, "updater\\journal.txt", 0, "更新记录已损坏，需要完整检查游戏文件。");
    return result;
  }
  result.manifestHash = plan.manifestHash;
  // The progress lines up to the first one that does not read as a step.
  bool switched = false;
  std::vector<std::string> madeDirectories;
  for (const std::string& line : progress) {
    std::string keyword, rest;
    SplitLine(line, keyword, rest);
    if (keyword == "switched" && rest.empty()) {
      switched = true;
      break;
    }
    if ((keyword != "backup" && keyword != "place" && keyword != "remove" && keyword != "mkdir") || !IsPlanPath(rest)) break;
    if (keyword == "mkdir") madeDirectories.push_back(rest);
  }

  if (AllInPlace(paths, plan) || (switched && NoneStaged(paths, plan))) {
    if (options.switched) options.switched(plan.manifestHash, plan.files);
    Halter halt("recover");
    Finish(paths, halt);
    result.outcome = Recovery::kCompleted;
    return result;
  }
  result.error = RollBack(paths, plan, madeDirectories);
  if (!result.error.ok()) {
    result.outcome = Recovery::kFailed;
    return result;
  }
  DeleteFileA(paths.journal.c_str());
  result.outcome = Recovery::kRolledBack;
  return result;
}

}  // namespace updater
