// The file-system pieces the stage, the switch and the recovery share: the installation's
// paths, file and folder lookups, renames that never replace, small text files written whole,
// the switch's plan as its ready mark and journal hold it, and the failures of each step.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/Handles.h"
#include "updater/Apply.h"
#include "updater/HaltPoint.h"

namespace updater {
namespace apply {

constexpr int kRollbackRenameAttempts = 20;  // 100 ms apart, for a short-lived hold (a scanner)

// The tries, 100 ms apart, of what another process stops while it holds a file. One bound serves
// a whole step of the switch: the wait until a live file is free and its rename after it draw on
// it together, so ApplyOptions::lockAttempts bounds how long a step waits.
class Retries {
 public:
  explicit Retries(int tries) : left_(std::max(tries, 1)) {}
  // After a failed try: false when none is left, else true when it is time for the next.
  bool Next() {
    if (--left_ <= 0) return false;
    Sleep(100);
    return true;
  }

 private:
  int left_;
};

struct Paths {
  std::string root;     // installation + "\"
  std::string updater;  // updater\ folder
  std::string stage;
  std::string stageFiles;
  std::string ready;
  std::string backup;
  std::string journal;
  explicit Paths(const std::string& installDir)
      : root(installDir + "\\"),
        updater(root + "updater\\"),
        stage(updater + "stage\\"),
        stageFiles(stage + "files\\"),
        ready(stage + "ready.txt"),
        backup(updater + "backup\\"),
        journal(updater + "journal.txt") {}
};

bool Exists(const std::string& path);

bool IsDirectory(const std::string& path);

bool IsFile(const std::string& path);

bool IsReadOnly(const std::string& path);

bool SizeOf(const std::string& path, std::uint64_t& size);

std::string Lower(std::string text);

// A relative path cut at its separators, each piece with the folders before it: "a\b\c.dat" gives
// "a", "a\b" (the folders on its way), then "a\b\c.dat". The path is read as characters of code
// page 936 (launcher::SplitPath), so the second byte of a double-byte character is never a
// separator: "淺\a.dat" (0x9C 0x5C 0x5C 0x61 ...) is the file a.dat in the folder "淺". Empty
// when a piece would be empty (a separator at either end or two in a row).
std::vector<std::string> PrefixesOf(const std::string& path);

// The folders on the way to a relative path, outermost first.
std::vector<std::string> FoldersOf(const std::string& path);

std::string ParentOf(const std::string& path);

// What the game folder holds, for the checks made before anything in it changes: each path is
// looked up once, and a path in a folder already known to be missing is answered without a
// lookup (under Wine a missing name costs a scan of its folder, and a release with new folders
// names thousands of such paths).
class LiveTree {
 public:
  explicit LiveTree(const std::string& root) : root_(root) {}
  bool IsFolder(const std::string& relative) {
    const DWORD attributes = Attributes(relative);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  // False when a folder on the way to relative is missing, so nothing is there.
  bool ParentMayHold(const std::string& relative) {
    const std::string parent = ParentOf(relative);
    return parent.empty() || IsFolder(parent);
  }
  bool Exists(const std::string& relative) { return Attributes(relative) != INVALID_FILE_ATTRIBUTES; }
  // The live file that stands where the path needs a folder (the outermost one), "" when none.
  std::string FileInTheWay(const std::string& relative) {
    for (const std::string& folder : FoldersOf(relative)) {
      if (IsFolder(folder)) continue;
      return Exists(folder) ? folder : std::string();
    }
    return {};
  }
  bool IsReadOnly(const std::string& relative) {
    const DWORD attributes = Attributes(relative);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
  }

 private:
  DWORD Attributes(const std::string& relative) {
    const std::string key = Lower(relative);
    const auto found = attributes_.find(key);
    if (found != attributes_.end()) return found->second;
    const DWORD attributes =
        ParentMayHold(relative) ? GetFileAttributesA((root_ + relative).c_str()) : INVALID_FILE_ATTRIBUTES;
    attributes_.emplace(key, attributes);
    return attributes;
  }

  std::string root_;
  std::map<std::string, DWORD> attributes_;  // lower-case relative path -> its attributes
};

bool IsHash(const std::string& text);

// A relative path the switch may touch: safe below the installation, "\" separators only, and
// outside the engine's own updater\ folder.
bool IsPlanPath(const std::string& path);

// Creates every missing folder on the way to base + path (path relative, with its file name).
bool MakeFoldersOf(const std::string& base, const std::string& path);

// Removes the directories of a tree that hold no file, and the tree itself when it ends empty.
// Files are never deleted here.
void RemoveEmptyDirectories(const std::string& directory);

// Renames without ever replacing a file, written through to the disk; retried within retries
// while another process holds the file.
bool Move(const std::string& from, const std::string& to, DWORD& error, Retries& retries);

// A rename of a rollback (of a failed switch or in the recovery), with a bound of its own: giving
// up there leaves the journal for the next start.
bool Move(const std::string& from, const std::string& to, DWORD& error);

bool WriteAll(HANDLE file, const std::string& text);

// Writes a small text file whole: beside its final name first, then renamed over it. On failure
// the last error is the failing call's, not that of the clean-up after it.
bool WriteWhole(const std::string& path, const std::string& text);

bool ReadWhole(const std::string& path, std::string& text);

// The complete lines of a text (a last line without its line feed was cut off and is dropped).
std::vector<std::string> LinesOf(const std::string& text);

bool SplitLine(const std::string& line, std::string& keyword, std::string& rest);

// What a switch works through: the ready mark and the journal's header both hold it.
struct SwitchPlan {
  std::string manifestHash;
  std::vector<std::string> files;    // staged files, in switch order
  std::vector<std::string> deletes;  // files to move out of the game folder
};

// "<first> 1 <hash>", then "file <path>" and "delete <path>" lines, then "<last> <count>".
std::string FormatPlan(const SwitchPlan& plan, const char* first, const char* last);

// Parses the plan at the start of lines; returns the index of the line after it, 0 when the plan
// is not there whole and well-formed.
std::size_t ParsePlan(const std::vector<std::string>& lines, const char* first, const char* last, SwitchPlan& plan);

bool ReadPlan(const std::string& path, const char* first, const char* last, SwitchPlan& plan,
              std::vector<std::string>* rest = nullptr);

// Reads the plan of a complete stage of manifestHash from its ready mark; false when there is none.
bool ReadReadyStage(const Paths& paths, const std::string& manifestHash, SwitchPlan& plan);

ApplyResult Failure(ApplyCode code, const std::string& path, DWORD error, const std::string& message);

ApplyResult WriteFailure(const std::string& path, DWORD error);

ApplyResult LockedFailure(const std::string& path, DWORD error);

ApplyResult ReadOnlyFailure(const std::string& path, DWORD error);

ApplyResult RenameFailure(const std::string& path, DWORD error);

// Waits within retries until no other process holds path, which the switch is about to rename.
// Opening for writing and deleting without sharing fails while the game has the file open or
// runs it as its program. held: given the open handle, which keeps the file free for a rename
// through it (framework/FileRename.h).
ApplyResult WaitUntilFree(const std::string& path, const std::string& relative, Retries& retries,
                          framework::UniqueFileHandle* held = nullptr);

// A file of the new version takes the place of a folder only when everything in that folder is a
// file the plan deletes: the folder then goes to the backup whole, and nothing of the player's
// goes with it. The first file below it that the plan does not delete is the failure's path.
ApplyResult CheckFolderGoes(const std::string& root, const std::string& folder, const std::set<std::string>& deletes);

// A file of the previous version that stands where the new one has a folder goes to the backup
// before the folder comes; one the plan does not delete is not the engine's to move.
ApplyResult FileInTheWayFailure(const std::string& path);

// The paths of plan that change between a file and a folder, checked against the live tree:
// each folder that becomes a file goes whole, each file that becomes a folder is deleted by the
// plan. Fills the folders that go whole and the files moved out of the way (lower case).
ApplyResult CheckKindChanges(const std::string& root, LiveTree& tree, const std::vector<std::string>& files,
                             const std::vector<std::string>& deletes, std::set<std::string>& wholeFolders,
                             std::set<std::string>& filesInTheWay);

// True when path lies below one of folders (lower case, without a trailing separator).
bool BelowAny(const std::string& path, const std::set<std::string>& folders);

bool SameBytes(const std::string& a, const std::string& b);

// Puts back what a switch of plan changed, by the recovery rule (updater/ApplyRecovery.cpp): the
// placed files to the stage, the backups to their live names, the folders the switch made
// removed when empty, the deleted files back. Never deletes a file.
ApplyResult RollBack(const Paths& paths, const SwitchPlan& plan, const std::vector<std::string>& madeDirectories);

// The step past the point of no return: the backups, the stage and the journal go.
void Finish(const Paths& paths, Halter& halt);

}  // namespace apply
}  // namespace updater
