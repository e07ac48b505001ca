#include "updater/Apply.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "config/FileTree.h"
#include "config/RemoveTree.h"
#include "config/SkinArchive.h"
#include "framework/FileRename.h"
#include "framework/Handles.h"
#include "framework/Thread.h"
#include "updater/ApplyFiles.h"
#include "updater/HaltPoint.h"
#include "updater/StageCopier.h"

// How a switch interrupted at any moment is finished or undone: updater/ApplyRecovery.cpp.

namespace updater {
namespace {

using namespace apply;

using framework::UniqueFileHandle;

constexpr int kCopyThreads = 4;
constexpr int kFlushThreads = 16;

bool FreeBytes(const ApplyOptions& options, const std::string& directory, std::uint64_t& free) {
  if (options.freeSpace) return options.freeSpace(directory, free);
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExA(directory.c_str(), &available, nullptr, nullptr)) return false;
  free = available.QuadPart;
  return true;
}

// The journal of one switch: the plan and every step it will take, written whole and flushed
// before the first step; then the end line, flushed before the backups go.
class Journal {
 public:
  bool Begin(const std::string& path, const SwitchPlan& plan, const std::string& steps) {
    if (!WriteWhole(path, FormatPlan(plan, "switch", "begin") + steps)) return false;
    file_.Reset(CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    return file_.IsValid();
  }
  bool Append(const std::string& line) { return file_ && WriteAll(file_.Get(), line + "\n"); }
  void Close() { file_.Reset(); }

 private:
  UniqueFileHandle file_;
};

// Moves each file of plan that the stage took from its source back there (ApplyFile::move).
// anyStage: the stage may have been built for another plan, by an earlier run (another version
// under the same path, a copy cut off): then only a staged file that is the plan's content (its
// size, and its hash when hash is given) goes back, whether that stage moved or copied it, and
// nothing else takes its object's name.
void ReturnMoved(const Paths& paths, const ApplyPlan& plan, bool anyStage,
                 const std::function<std::string(const std::string&)>& hash) {
  for (const ApplyFile& file : plan.files) {
    const std::string staged = paths.stageFiles + file.path;
    if (!(anyStage ? !file.source.empty() : file.move) || Exists(file.source) || !Exists(staged)) continue;
    std::uint64_t size = 0;
    if (anyStage && (!SizeOf(staged, size) || size != file.size || (hash && hash(staged) != file.sha256))) continue;
    MoveFileExA(staged.c_str(), file.source.c_str(), MOVEFILE_WRITE_THROUGH);
  }
}

}  // namespace

void ReturnMovedSources(const std::string& installDir, const ApplyPlan& plan,
                        const std::function<std::string(const std::string&)>& hash) {
  const Paths paths(installDir);
  // A journal's switch needs its staged files where they are, for its recovery.
  if (IsDirectory(paths.stage.substr(0, paths.stage.size() - 1)) && !Exists(paths.journal))
    ReturnMoved(paths, plan, static_cast<bool>(hash), hash);
}

std::uint64_t RequiredFreeBytes(std::uint64_t bytesToPlace) {
  return bytesToPlace + bytesToPlace / 16 + (std::uint64_t{16} << 20);
}

ApplyResult StageVersion(const std::string& installDir, const ApplyPlan& plan, const ApplyOptions& options) {
  const Paths paths(installDir);
  if (!IsHash(plan.manifestHash)) return Failure(ApplyCode::kBadPlan, "", 0, "更新清单无效。");
  std::set<std::string> seen;
  for (const ApplyFile& file : plan.files) {
    if (!IsPlanPath(file.path) || !seen.insert(Lower(file.path)).second) {
      return Failure(ApplyCode::kBadPlan, file.path, 0, "更新清单中的路径无效：" + file.path);
    }
  }
  for (const std::string& path : plan.deletes) {
    if (!IsPlanPath(path) || !seen.insert(Lower(path)).second) {
      return Failure(ApplyCode::kBadPlan, path, 0, "更新清单中的路径无效：" + path);
    }
  }
  // One version cannot hold a file and a folder under one name.
  {
    std::set<std::string> files;
    for (const ApplyFile& file : plan.files) files.insert(Lower(file.path));
    for (const ApplyFile& file : plan.files) {
      for (const std::string& folder : FoldersOf(file.path)) {
        if (files.count(Lower(folder)) != 0) {
          return Failure(ApplyCode::kBadPlan, folder, 0, "更新清单中的路径无效：" + folder);
        }
      }
    }
  }
  if (Exists(paths.journal)) return Failure(ApplyCode::kRecoveryPending, "", 0, "上次更新尚未完成，请重新启动。");
  // A file an earlier attempt moved into its stage goes back to its source: that stage is not
  // used, and the file is read again for its hash when it comes back in. That attempt may have
  // staged another version: a file goes back when it hashes to this plan's content.
  ReturnMoved(paths, plan, true, options.hash);

  // Which files change, and whether each target can be changed at all, before anything is written.
  SwitchPlan switchPlan;
  switchPlan.manifestHash = plan.manifestHash;
  std::vector<const ApplyFile*> toStage;
  std::uint64_t bytes = 0;
  LiveTree tree(paths.root);
  for (const ApplyFile& file : plan.files) {
    const std::string live = paths.root + file.path;
    std::uint64_t size = 0;
    const bool present = tree.ParentMayHold(file.path) && SizeOf(live, size);
    // Without a source the engine knows the live file is this content: it is not read again.
    bool unchanged = present && size == file.size && !file.liveDiffers;
    if (unchanged && !file.source.empty()) {
      unchanged = options.hash ? options.hash(live) == file.sha256 : SameBytes(file.source, live);
    }
    if (unchanged) continue;
    if (file.source.empty() || !Exists(file.source)) {
      return Failure(ApplyCode::kSourceMissing, file.path, ERROR_FILE_NOT_FOUND, "缺少更新文件：" + file.path);
    }
    if (present && IsReadOnly(live)) return ReadOnlyFailure(file.path, ERROR_ACCESS_DENIED);
    toStage.push_back(&file);
    switchPlan.files.push_back(file.path);
    if (!file.move) bytes += file.size;  // a move takes no space of its own on the volume
  }
  for (const std::string& path : plan.deletes) {
    if (tree.IsFolder(path)) return Failure(ApplyCode::kBadPlan, path, 0, "更新清单中的路径无效：" + path);
    if (tree.IsReadOnly(path)) return ReadOnlyFailure(path, ERROR_ACCESS_DENIED);
    switchPlan.deletes.push_back(path);
  }
  // A path that is a folder now and a file in the new version, or the other way round.
  {
    std::set<std::string> wholeFolders, filesInTheWay;
    ApplyResult result = CheckKindChanges(paths.root, tree, switchPlan.files, switchPlan.deletes, wholeFolders, filesInTheWay);
    if (!result.ok()) return result;
  }
  std::uint64_t free = 0;
  const std::uint64_t needed = RequiredFreeBytes(bytes);
  if (!FreeBytes(options, paths.root, free) || free < needed) {
    ApplyResult noSpace = Failure(ApplyCode::kNoSpace, "", ERROR_DISK_FULL,
                                  "磁盘空间不足：更新需要 " + std::to_string(needed >> 20) + " MB，可用 " +
                                      std::to_string(free >> 20) + " MB。");
    noSpace.neededBytes = needed > free ? needed - free : 0;
    return noSpace;
  }

  // A stage of an earlier attempt is not trusted: it is built afresh.
  if (!launcher::RemoveTree(paths.stage)) return WriteFailure("updater\\stage", GetLastError());
  if ((!IsDirectory(paths.updater) && !CreateDirectoryA(paths.updater.c_str(), nullptr)) ||
      !CreateDirectoryA(paths.stage.c_str(), nullptr) || !CreateDirectoryA(paths.stageFiles.c_str(), nullptr)) {
    const DWORD error = GetLastError();
    launcher::RemoveTree(paths.stage);
    return WriteFailure("updater\\stage", error);
  }
  Halter halt("stage");
  StageCopier copier(kCopyThreads, kFlushThreads, options.flushBatch, options.hasher, options.stallMs);
  auto fail = [&](ApplyResult result) {
    copier.Stop();
    ReturnMoved(paths, plan, false, {});  // the stage just built for plan
    launcher::RemoveTree(paths.stage);
    return result;
  };
  auto copyFailure = [](const std::string& path, const StagedCopy& copy) {
    const DWORD error = copy.error;
    const bool unreadable = copy.sourceUnreadable && error != ERROR_TOO_MANY_OPEN_FILES;
    if (unreadable || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return Failure(ApplyCode::kSourceMissing, path, error, "缺少更新文件：" + path);
    }
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL
               ? Failure(ApplyCode::kNoSpace, path, error, "磁盘空间不足，无法准备更新文件：" + path)
               : WriteFailure(path, error);
  };
  // The folders first, then every file is copied, hashed and flushed on the threads while this
  // one checks them in order.
  std::set<std::string> folders;
  for (const ApplyFile* file : toStage) {
    const std::string parent = ParentOf(file->path);
    if (folders.insert(parent).second && !MakeFoldersOf(paths.stageFiles, file->path)) {
      return fail(WriteFailure(file->path, GetLastError()));
    }
  }
  // A moved file already hashed and flushed is only renamed; the rest is copied, or moved and
  // read for its hash, and flushed on the threads.
  std::vector<const ApplyFile*> toMove;
  toStage.erase(std::remove_if(toStage.begin(), toStage.end(),
                               [&](const ApplyFile* file) {
                                 const bool renamedOnly = file->move && file->verified;
                                 if (renamedOnly) toMove.push_back(file);
                                 return renamedOnly;
                               }),
                toStage.end());
  std::vector<StageJob> jobs;
  jobs.reserve(toStage.size());
  for (const ApplyFile* file : toStage) jobs.push_back({file->source, paths.stageFiles + file->path, file->move});
  copier.Add(jobs);
  for (std::size_t i = 0; i < toStage.size(); ++i) {
    const ApplyFile* file = toStage[i];
    const std::string staged = paths.stageFiles + file->path;
    const StagedCopy copy = copier.Wait(i);
    if (!copy.ok) return fail(copyFailure(file->path, copy));
    const bool hashed = options.hasher != nullptr;
    if (copy.size != file->size || (hashed && copy.hash != file->sha256) ||
        (!hashed && options.hash && options.hash(staged) != file->sha256)) {
      return fail(Failure(ApplyCode::kVerifyFailed, file->path, 0, "更新文件校验失败：" + file->path));
    }
    halt();
  }
  // Renamed last, once every copy is in: the copies may read the same content from the cache.
  for (const ApplyFile* file : toMove) {
    const std::string staged = paths.stageFiles + file->path;
    if (!MoveFileExA(file->source.c_str(), staged.c_str(), MOVEFILE_WRITE_THROUGH)) {
      const DWORD error = GetLastError();
      return fail(error == ERROR_FILE_NOT_FOUND ? Failure(ApplyCode::kSourceMissing, file->path, error, "缺少更新文件：" + file->path)
                                                : WriteFailure(file->path, error));
    }
    std::uint64_t size = 0;
    if (!SizeOf(staged, size) || size != file->size) {
      return fail(Failure(ApplyCode::kVerifyFailed, file->path, 0, "更新文件校验失败：" + file->path));
    }
    halt();
  }
  if (!WriteWhole(paths.ready, FormatPlan(switchPlan, "ready", "end"))) {
    return fail(WriteFailure("updater\\stage\\ready.txt", GetLastError()));
  }
  halt();
  return {};
}

bool IsStageReady(const std::string& installDir, const std::string& manifestHash) {
  SwitchPlan plan;
  return ReadReadyStage(Paths(installDir), manifestHash, plan);
}

ApplyResult SwitchVersion(const std::string& installDir, const std::string& manifestHash, const ApplyOptions& options) {
  const Paths paths(installDir);
  if (Exists(paths.journal)) return Failure(ApplyCode::kRecoveryPending, "", 0, "上次更新尚未完成，请重新启动。");
  SwitchPlan plan;
  if (!ReadReadyStage(paths, manifestHash, plan)) {
    return Failure(ApplyCode::kNotStaged, "", 0, "更新文件尚未准备好。");
  }
  LiveTree tree(paths.root);  // up to the first step
  for (const std::vector<std::string>* list : {&plan.files, &plan.deletes}) {
    for (const std::string& path : *list) {
      // A folder's read-only mark does not keep it from being renamed (Windows sets it on
      // customised folders); the files in one that goes whole are deletes, checked here too.
      if (!tree.IsFolder(path) && tree.IsReadOnly(path)) return ReadOnlyFailure(path, ERROR_ACCESS_DENIED);
    }
  }
  // Checked again here: the player may have put a file into such a folder since the stage.
  std::set<std::string> wholeFolders, filesInTheWay;
  {
    ApplyResult result = CheckKindChanges(paths.root, tree, plan.files, plan.deletes, wholeFolders, filesInTheWay);
    if (!result.ok()) return result;
  }
  // Without a journal no switch needs what is in backup\ (a finished switch removes it).
  if (!launcher::RemoveTree(paths.backup) || !CreateDirectoryA(paths.backup.c_str(), nullptr)) {
    return WriteFailure("updater\\backup", GetLastError());
  }

  // Every step the switch will take, in order, for the journal: the file system shows each
  // path's state, so the recovery needs no record of which steps were taken.
  // A folder the game does not have yet ("mkdir") comes in whole: its staged folder holds only
  // the plan's files below it, so one rename places them all, and the recovery sees each of
  // them placed as if it had been renamed alone. A file of the old version where such a folder
  // goes is removed just before it. A folder that becomes a file goes to the backup whole
  // ("backup" of a folder), with the deleted files in it, which the recovery then sees gone.
  std::string steps;
  std::vector<std::string> newDirectories;  // in the order they appear, parents first
  {
    std::set<std::string> listed;
    for (const std::string& path : plan.files) {
      if (tree.Exists(path)) steps += "backup " + path + "\n";
      for (const std::string& dir : FoldersOf(path)) {
        if (!tree.IsFolder(dir) && listed.insert(Lower(dir)).second) {
          if (filesInTheWay.count(Lower(dir)) != 0) steps += "remove " + dir + "\n";
          steps += "mkdir " + dir + "\n";
          newDirectories.push_back(dir);
        }
      }
      steps += "place " + path + "\n";
    }
    for (const std::string& path : plan.deletes) {
      if (filesInTheWay.count(Lower(path)) == 0 && !BelowAny(path, wholeFolders) && tree.Exists(path)) {
        steps += "remove " + path + "\n";
      }
    }
  }

  Halter halt("switch");
  Journal journal;
  if (!journal.Begin(paths.journal, plan, steps)) {
    const DWORD error = GetLastError();
    journal.Close();
    DeleteFileA(paths.journal.c_str());
    return WriteFailure("updater\\journal.txt", error);
  }
  halt();  // the plan is journaled, nothing moved yet

  ApplyResult failure;
  DWORD error = 0;
  // Takes a step the journal lists; false (with failure set) when it fails.
  auto step = [&](const std::function<bool()>& action, const std::string& path) {
    if (!action()) {
      failure = RenameFailure(path, error);
      return false;
    }
    halt();  // taken
    return true;
  };
  // Each path is looked up once where the switch can know the answer: the folders it made in
  // backup\ and the folders known to be in the game folder stay so until the switch ends (a
  // folder that goes whole is a file's path of the plan, never a folder on another's way).
  std::set<std::string> backupFolders, liveFolders;  // lower case
  auto makeBackupFoldersOf = [&](const std::string& path) {
    for (const std::string& folder : FoldersOf(path)) {
      const std::string dir = paths.backup + folder;
      if (backupFolders.count(Lower(folder)) != 0) continue;
      if (!IsDirectory(dir) && !CreateDirectoryA(dir.c_str(), nullptr)) return false;
      backupFolders.insert(Lower(folder));
    }
    return true;
  };
  // A live file, or a folder that goes whole once no file in it is held.
  auto moveToBackup = [&](const std::string& path) {
    const DWORD attributes = GetFileAttributesA((paths.root + path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    Retries retries(options.lockAttempts);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      for (const std::string& deleted : plan.deletes) {
        if (!BelowAny(deleted, {Lower(path)}) || !IsFile(paths.root + deleted)) continue;
        failure = WaitUntilFree(paths.root + deleted, deleted, retries);
        if (!failure.ok()) return false;
      }
    }
    UniqueFileHandle held;  // a file is renamed through the handle that found it free
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      failure = WaitUntilFree(paths.root + path, path, retries, &held);
      if (!failure.ok()) return false;
    }
    if (!makeBackupFoldersOf(path)) {
      failure = WriteFailure("updater\\backup", GetLastError());
      return false;
    }
    return step([&] {
      const bool renamed = held && framework::RenameOpenFile(held.Get(), paths.backup + path, false);
      held.Reset();
      return renamed || Move(paths.root + path, paths.backup + path, error, retries);
    }, path);
  };
  std::vector<std::string> movedDirectories;  // lower case, with a trailing "\"
  auto cameWithFolder = [&](const std::string& path) {
    const std::string lower = Lower(path);
    for (const std::string& moved : movedDirectories) {
      if (lower.compare(0, moved.size(), moved) == 0) return true;
    }
    return false;
  };
  auto place = [&](const std::string& path) {
    Retries retries(options.lockAttempts);
    for (const std::string& dir : FoldersOf(path)) {
      if (liveFolders.count(Lower(dir)) != 0) continue;
      const DWORD attributes = GetFileAttributesA((paths.root + dir).c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        liveFolders.insert(Lower(dir));
        continue;
      }
      // A file of the old version in the way goes to the backup first.
      if (attributes != INVALID_FILE_ATTRIBUTES && !moveToBackup(dir)) return false;
      movedDirectories.push_back(Lower(dir) + "\\");
      return step([&] { return Move(paths.stageFiles + dir, paths.root + dir, error, retries); }, dir);
    }
    return step([&] { return Move(paths.stageFiles + path, paths.root + path, error, retries); }, path);
  };
  bool switched = true;
  for (const std::string& path : plan.files) {
    if (cameWithFolder(path)) continue;  // placed already, by the rename of a new folder
    if (!moveToBackup(path) || !place(path)) {
      switched = false;
      break;
    }
  }
  // Only files: a deleted file moved out of the way of a new folder, or gone with a folder that
  // became a file, is not there any more, and a new folder under its name is the new version's.
  for (std::size_t i = 0; switched && i < plan.deletes.size(); ++i) {
    if (IsFile(paths.root + plan.deletes[i])) switched = moveToBackup(plan.deletes[i]);
  }
  if (switched && !journal.Append("switched")) {
    failure = WriteFailure("updater\\journal.txt", GetLastError());
    switched = false;
  }
  if (!switched) {
    journal.Close();
    ApplyResult undone = RollBack(paths, plan, newDirectories);
    if (!undone.ok()) return undone;  // the journal stays for the recovery at the next start
    DeleteFileA(paths.journal.c_str());
    return failure;
  }
  halt();  // past the point of no return
  journal.Close();
  if (options.switched) options.switched(plan.manifestHash, plan.files);
  Finish(paths, halt);
  return {};
}

}  // namespace updater
