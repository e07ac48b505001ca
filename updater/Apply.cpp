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
#include "framework/Handles.h"
#include "framework/Thread.h"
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
namespace {

using framework::UniqueFileHandle;
using framework::UniqueFindHandle;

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

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsReadOnly(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

bool SizeOf(const std::string& path, std::uint64_t& size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  return true;
}

std::string Lower(std::string text) {
  if (!text.empty()) CharLowerBuffA(&text[0], static_cast<DWORD>(text.size()));
  return text;
}

// A relative path cut at its separators, each piece with the folders before it: "a\b\c.dat" gives
// "a", "a\b" (the folders on its way), then "a\b\c.dat". The path is read as characters of code
// page 936 (launcher::SplitPath), so the second byte of a double-byte character is never a
// separator: "淺\a.dat" (0x9C 0x5C 0x5C 0x61 ...) is the file a.dat in the folder "淺". Empty
// when a piece would be empty (a separator at either end or two in a row).
std::vector<std::string> PrefixesOf(const std::string& path) {
  std::vector<std::string> pieces, prefixes;
  launcher::SplitPath(path, '\\', pieces);
  for (const std::string& piece : pieces) prefixes.push_back(prefixes.empty() ? piece : prefixes.back() + '\\' + piece);
  if (prefixes.empty() || prefixes.back() != path) prefixes.clear();
  return prefixes;
}

// The folders on the way to a relative path, outermost first.
std::vector<std::string> FoldersOf(const std::string& path) {
  std::vector<std::string> folders = PrefixesOf(path);
  if (!folders.empty()) folders.pop_back();
  return folders;
}

std::string ParentOf(const std::string& path) {
  const std::vector<std::string> folders = FoldersOf(path);
  return folders.empty() ? std::string() : folders.back();
}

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

bool IsHash(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A relative path the switch may touch: safe below the installation, "\" separators only, and
// outside the engine's own updater\ folder.
bool IsPlanPath(const std::string& path) {
  if (!launcher::IsSafeEntryName(path) || path.find('/') != std::string::npos) return false;
  const std::vector<std::string> prefixes = PrefixesOf(path);
  return !prefixes.empty() && Lower(prefixes.front()) != "updater";
}

// Creates every missing folder on the way to base + path (path relative, with its file name).
bool MakeFoldersOf(const std::string& base, const std::string& path) {
  for (const std::string& folder : FoldersOf(path)) {
    const std::string dir = base + folder;
    if (!IsDirectory(dir) && !CreateDirectoryA(dir.c_str(), nullptr)) return false;
  }
  return true;
}

// Removes the directories of a tree that hold no file, and the tree itself when it ends empty.
// Files are never deleted here.
void RemoveEmptyDirectories(const std::string& directory) {
  WIN32_FIND_DATAA data;
  {
    UniqueFindHandle find(FindFirstFileA((directory + "*").c_str(), &data));
    if (find) {
      do {
        const std::string name = data.cFileName;
        if (name != "." && name != ".." && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
          RemoveEmptyDirectories(directory + name + "\\");
        }
      } while (FindNextFileA(find.Get(), &data));
    }
  }
  RemoveDirectoryA(directory.c_str());
}

// Renames without ever replacing a file, written through to the disk; retried within retries
// while another process holds the file.
bool Move(const std::string& from, const std::string& to, DWORD& error, Retries& retries) {
  for (;;) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    error = GetLastError();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) || !retries.Next()) return false;
  }
}

// A rename of a rollback (of a failed switch or in the recovery), with a bound of its own: giving
// up there leaves the journal for the next start.
bool Move(const std::string& from, const std::string& to, DWORD& error) {
  Retries retries(kRollbackRenameAttempts);
  return Move(from, to, error, retries);
}

bool WriteAll(HANDLE file, const std::string& text) {
  DWORD written = 0;
  return WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size() && FlushFileBuffers(file);
}

// Writes a small text file whole: beside its final name first, then renamed over it. On failure
// the last error is the failing call's, not that of the clean-up after it.
bool WriteWhole(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp~";
  bool written = false;
  {
    UniqueFileHandle file(CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    written = WriteAll(file.Get(), text);
  }
  if (!written ||
      !MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    DeleteFileA(temp.c_str());
    SetLastError(error);
    return false;
  }
  return true;
}

constexpr DWORD kMaxTextFile = 16 << 20;

bool ReadWhole(const std::string& path, std::string& text) {
  UniqueFileHandle file(
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return false;
  const DWORD size = GetFileSize(file.Get(), nullptr);
  if (size == INVALID_FILE_SIZE || size > kMaxTextFile) return false;
  text.resize(size);
  DWORD read = 0;
  return size == 0 || (ReadFile(file.Get(), &text[0], size, &read, nullptr) && read == size);
}

// The complete lines of a text (a last line without its line feed was cut off and is dropped).
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool SplitLine(const std::string& line, std::string& keyword, std::string& rest) {
  const std::size_t space = line.find(' ');
  if (space == std::string::npos) {
    keyword = line;
    rest.clear();
    return true;
  }
  keyword = line.substr(0, space);
  rest = line.substr(space + 1);
  return true;
}

// What a switch works through: the ready mark and the journal's header both hold it.
struct SwitchPlan {
  std::string manifestHash;
  std::vector<std::string> files;    // staged files, in switch order
  std::vector<std::string> deletes;  // files to move out of the game folder
};

// "<first> 1 <hash>", then "file <path>" and "delete <path>" lines, then "<last> <count>".
std::string FormatPlan(const SwitchPlan& plan, const char* first, const char* last) {
  std::string text = std::string(first) + " 1 " + plan.manifestHash + "\n";
  for (const std::string& path : plan.files) text += "file " + path + "\n";
  for (const std::string& path : plan.deletes) text += "delete " + path + "\n";
  text += std::string(last) + " " + std::to_string(plan.files.size() + plan.deletes.size()) + "\n";
  return text;
}

// Parses the plan at the start of lines; returns the index of the line after it, 0 when the plan
// is not there whole and well-formed.
std::size_t ParsePlan(const std::vector<std::string>& lines, const char* first, const char* last, SwitchPlan& plan) {
  plan = SwitchPlan{};
  const std::string head = std::string(first) + " 1 ";
  if (lines.empty() || lines[0].compare(0, head.size(), head) != 0) return 0;
  plan.manifestHash = lines[0].substr(head.size());
  if (!IsHash(plan.manifestHash)) return 0;
  std::set<std::string> seen;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string keyword, rest;
    SplitLine(lines[i], keyword, rest);
    if (keyword == last) {
      if (rest != std::to_string(plan.files.size() + plan.deletes.size())) return 0;
      return i + 1;
    }
    if ((keyword != "file" && keyword != "delete") || !IsPlanPath(rest) || !seen.insert(Lower(rest)).second) return 0;
    (keyword == "file" ? plan.files : plan.deletes).push_back(rest);
  }
  return 0;
}

bool ReadPlan(const std::string& path, const char* first, const char* last, SwitchPlan& plan,
              std::vector<std::string>* rest = nullptr) {
  std::string text;
  if (!ReadWhole(path, text)) return false;
  const std::vector<std::string> lines = LinesOf(text);
  const std::size_t next = ParsePlan(lines, first, last, plan);
  if (next == 0) return false;
  if (rest != nullptr) rest->assign(lines.begin() + static_cast<std::ptrdiff_t>(next), lines.end());
  return true;
}

// Reads the plan of a complete stage of manifestHash from its ready mark; false when there is none.
bool ReadReadyStage(const Paths& paths, const std::string& manifestHash, SwitchPlan& plan) {
  if (!ReadPlan(paths.ready, "ready", "end", plan) || plan.manifestHash != manifestHash) return false;
  for (const std::string& path : plan.files) {
    if (!Exists(paths.stageFiles + path)) return false;
  }
  return true;
}

ApplyResult Failure(ApplyCode code, const std::string& path, DWORD error, const std::string& message) {
  ApplyResult result;
  result.code = code;
  result.path = path;
  result.systemError = error;
  result.message = message;
  return result;
}

ApplyResult WriteFailure(const std::string& path, DWORD error) {
  return Failure(ApplyCode::kWriteFailed, path, error, "无法写入文件：" + path);
}

ApplyResult LockedFailure(const std::string& path, DWORD error) {
  return Failure(ApplyCode::kLocked, path, error, "文件正在使用中（游戏可能仍在运行），请关闭游戏后重试：" + path);
}

ApplyResult ReadOnlyFailure(const std::string& path, DWORD error) {
  return Failure(ApplyCode::kReadOnly, path, error, "文件为只读或无权修改，无法更新：" + path);
}

ApplyResult RenameFailure(const std::string& path, DWORD error) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return LockedFailure(path, error);
  if (error == ERROR_ACCESS_DENIED) return ReadOnlyFailure(path, error);
  return WriteFailure(path, error);
}

// Waits within retries until no other process holds path, which the switch is about to rename.
// Opening for writing and deleting without sharing fails while the game has the file open or
// runs it as its program.
ApplyResult WaitUntilFree(const std::string& path, const std::string& relative, Retries& retries) {
  for (;;) {
    if (UniqueFileHandle(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING, 0,
                                     nullptr)))
      return {};
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) return RenameFailure(relative, error);
    if (!retries.Next()) return LockedFailure(relative, error);
  }
}

// A file of the new version takes the place of a folder only when everything in that folder is a
// file the plan deletes: the folder then goes to the backup whole, and nothing of the player's
// goes with it. The first file below it that the plan does not delete is the failure's path.
ApplyResult CheckFolderGoes(const std::string& root, const std::string& folder, const std::set<std::string>& deletes) {
  std::vector<std::string> pending{folder};
  while (!pending.empty()) {
    const std::string relative = pending.back();
    pending.pop_back();
    WIN32_FIND_DATAA data;
    UniqueFindHandle find(FindFirstFileA((root + relative + "\\*").c_str(), &data));
    if (!find) continue;
    std::string kept;
    do {
      const std::string name = data.cFileName;
      if (name == "." || name == "..") continue;
      const std::string path = relative + "\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        pending.push_back(path);
      } else if (deletes.count(Lower(path)) == 0) {
        kept = path;
      }
    } while (kept.empty() && FindNextFileA(find.Get(), &data));
    if (!kept.empty()) {
      return Failure(ApplyCode::kPathInTheWay, kept, 0, "新版本的文件所在处的文件夹中有其他文件，请移走后重试：" + kept);
    }
  }
  return {};
}

// A file of the previous version that stands where the new one has a folder goes to the backup
// before the folder comes; one the plan does not delete is not the engine's to move.
ApplyResult FileInTheWayFailure(const std::string& path) {
  return Failure(ApplyCode::kPathInTheWay, path, 0, "新版本的文件夹所在处有其他文件，请移走后重试：" + path);
}

// The paths of plan that change between a file and a folder, checked against the live tree:
// each folder that becomes a file goes whole, each file that becomes a folder is deleted by the
// plan. Fills the folders that go whole and the files moved out of the way (lower case).
ApplyResult CheckKindChanges(const std::string& root, LiveTree& tree, const std::vector<std::string>& files,
                             const std::vector<std::string>& deletes, std::set<std::string>& wholeFolders,
                             std::set<std::string>& filesInTheWay) {
  std::set<std::string> deleted;
  for (const std::string& path : deletes) deleted.insert(Lower(path));
  for (const std::string& path : files) {
    if (tree.IsFolder(path)) {
      ApplyResult result = CheckFolderGoes(root, path, deleted);
      if (!result.ok()) return result;
      wholeFolders.insert(Lower(path));
    }
    const std::string inTheWay = tree.FileInTheWay(path);
    if (inTheWay.empty()) continue;
    if (deleted.count(Lower(inTheWay)) == 0) return FileInTheWayFailure(inTheWay);
    filesInTheWay.insert(Lower(inTheWay));
  }
  return {};
}

// True when path lies below one of folders (lower case, without a trailing separator).
bool BelowAny(const std::string& path, const std::set<std::string>& folders) {
  for (const std::string& folder : FoldersOf(path)) {
    if (folders.count(Lower(folder)) != 0) return true;
  }
  return false;
}

bool SameBytes(const std::string& a, const std::string& b) {
  UniqueFileHandle fa(
      CreateFileA(a.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!fa) return false;
  UniqueFileHandle fb(
      CreateFileA(b.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!fb) return false;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  for (;;) {
    DWORD ra = 0, rb = 0;
    if (!ReadFile(fa.Get(), ba.data(), static_cast<DWORD>(ba.size()), &ra, nullptr) ||
        !ReadFile(fb.Get(), bb.data(), static_cast<DWORD>(bb.size()), &rb, nullptr))
      return false;
    if (ra != rb || std::memcmp(ba.data(), bb.data(), ra) != 0) return false;
    if (ra == 0) return true;
  }
}

// What the copy of one staged file found.
struct StagedCopy {
  bool ok = false;
  DWORD error = 0;         // GetLastError of the failing call
  std::uint64_t size = 0;  // bytes written
  bool sourceUnreadable = false;  // the failing call was the open or a read of the source
  std::string hash;        // of the bytes written, when a hasher was given
};

constexpr DWORD kCopyBlock = 256 * 1024;

// Copies a file of the new version straight to its staged name, hashing its bytes on the way
// when a hasher is given. The staged file is a new file of its own (the object's attributes and
// times are not carried over: a live file must not come out read-only). A read shorter than the
// block is the end of the source (a file on a disk gives no short read before its end; a file
// that grew meanwhile is caught by the size check): the read that would find nothing is saved.
// progressed gets the tick count after every block. On success the staged file is left open
// for writing in written, for its flush.
StagedCopy CopyToStage(const std::string& source, const std::string& target, ContentHasher* hasher,
                       std::vector<char>& buffer, UniqueFileHandle& written, std::atomic<DWORD>& progressed) {
  StagedCopy copy;
  UniqueFileHandle in(CreateFileA(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in) {
    copy.error = GetLastError();
    copy.sourceUnreadable = true;
    return copy;
  }
  UniqueFileHandle out(CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) {
    copy.error = GetLastError();
    return copy;
  }
  buffer.resize(kCopyBlock);
  copy.ok = true;
  for (;;) {
    DWORD read = 0, done = 0;
    if (!ReadFile(in.Get(), buffer.data(), kCopyBlock, &read, nullptr)) {
      copy.ok = false;
      copy.sourceUnreadable = true;
      break;
    }
    if (read == 0) break;
    if (hasher != nullptr) hasher->Add(buffer.data(), read);
    if (!WriteFile(out.Get(), buffer.data(), read, &done, nullptr) || done != read) {
      copy.ok = false;
      break;
    }
    copy.size += done;
    progressed = GetTickCount();
    if (read < kCopyBlock) break;
  }
  if (!copy.ok) {
    copy.error = GetLastError();
    out.Reset();
    DeleteFileA(target.c_str());
    if (copy.error == 0) copy.error = ERROR_WRITE_FAULT;
    return copy;
  }
  if (hasher != nullptr) copy.hash = hasher->Hex();
  written = std::move(out);
  return copy;
}

// Flushes and closes a staged file CopyToStage left open; a file that cannot be flushed is
// removed.
void FlushStaged(UniqueFileHandle file, const std::string& target, StagedCopy& copy) {
  if (!FlushFileBuffers(file.Get())) {
    copy.ok = false;
    copy.error = GetLastError();
  }
  file.Reset();
  if (!copy.ok) DeleteFileA(target.c_str());
}

// A worker of the stage with nothing to do looks at its state again this often; every wait of
// the stage is bounded by it or by the stall bound.
constexpr DWORD kStageSliceMs = 1000;
// The longest the stage waits for its threads to end once it stops them.
constexpr DWORD kStageEndBoundMs = 30000;

// Copies, hashes and flushes the staged files on a few threads. A stage counts only once its
// ready mark is written, after every staged file is flushed and checked, so a copy cut off by a
// crash is never taken for a whole one and needs no temporary name.
//
// Copy threads read, hash and write; flush threads wait for the disk. The two take turns: the
// copies run until they have caught up with the files added, or until a batch of copied files
// wait for their flush, each holding its handle (ApplyOptions::flushBatch; a copy that finds no
// handle left ends the batch early and is made again); then the flush threads flush that batch,
// all at once, while the copies wait. Flushes of several files at once share the file system's
// journal commits (one after the other, each pays for its own: measured, 2,000 files flushed in
// turn took most of a 200 MB stage), and a flush beside the copies makes their writes wait for
// its commit (measured, copies and flushes side by side took about 1.5 times as long as one
// after the other). The handle a copy leaves open is the one flushed: opening each file again
// for its flush cost as much again. The caller checks every file in order, on its own thread.
//
// The caller's wait for a file is bounded by the stall bound (ApplyOptions::stallMs): when no
// block was copied and no file finished for that long (a disk that stopped answering), the file
// counts as failed with ERROR_TIMEOUT and the stage ends. The threads share their state with
// the copier, so one still held in a call when the stage gives up on it ends later on its own,
// touching nothing but the file it holds; it keeps the engine library loaded until then.
class StageCopier {
 public:
  StageCopier(int copyThreads, int flushThreads, std::size_t batch,
              const std::function<std::unique_ptr<ContentHasher>()>& hasher, DWORD stallMs)
      : state_(std::make_shared<State>(hasher, batch)), stallMs_(std::max<DWORD>(stallMs, 1)) {
    int copiers = 0, flushers = 0;
    for (int i = 0; i < copyThreads + flushThreads; ++i) {
      const bool copies = i < copyThreads;
      auto thread = std::make_unique<framework::Thread>();
      const std::shared_ptr<State> state = state_;
      std::function<void()> body = [state, copies] { copies ? state->Copies() : state->Flushes(); };
      if (!thread->Start(std::move(body), 64 * 1024, kStageEndBoundMs, framework::Thread::Module::kHeld)) continue;
      threads_.push_back(std::move(thread));
      (copies ? copiers : flushers) += 1;
    }
    if (copiers == 0 || flushers == 0) Stop();  // the caller's thread does the work
  }
  ~StageCopier() { Stop(); }
  StageCopier(const StageCopier&) = delete;
  StageCopier& operator=(const StageCopier&) = delete;

  // Adds the files (source, target) at once, so that the copies never catch up with a list half
  // added and flush a batch early.
  void Add(const std::vector<std::pair<std::string, std::string>>& files) {
    State& s = *state_;
    AcquireSRWLockExclusive(&s.lock);
    for (const auto& file : files) {
      s.items.emplace_back();
      s.items.back().source = file.first;
      s.items.back().target = file.second;
    }
    s.progressed = GetTickCount();
    ReleaseSRWLockExclusive(&s.lock);
    WakeAllConditionVariable(&s.work);
  }

  // Waits for the i-th file added and tells what its copy and flush found; ERROR_TIMEOUT when
  // the stage made no progress for the stall bound.
  StagedCopy Wait(std::size_t i) {
    State& s = *state_;
    if (threads_.empty()) {
      UniqueFileHandle written;
      StagedCopy copy = s.Copy(s.items[i].source, s.items[i].target, callerBuffer_, written);
      if (copy.ok) FlushStaged(std::move(written), s.items[i].target, copy);
      return copy;
    }
    AcquireSRWLockExclusive(&s.lock);
    StagedCopy result;
    for (;;) {
      if (s.items[i].done) {
        result = s.items[i].result;
        break;
      }
      const DWORD idle = GetTickCount() - s.progressed.load();
      if (idle >= stallMs_) {
        result.error = ERROR_TIMEOUT;
        break;
      }
      SleepConditionVariableSRW(&s.finished, &s.lock, std::min(stallMs_ - idle, kStageSliceMs), 0);
    }
    ReleaseSRWLockExclusive(&s.lock);
    return result;
  }

  // Ends the threads after the files they are working on; files not begun are left as they
  // are, and copied files still waiting for their flush are closed unflushed. A thread that does
  // not end within kStageEndBoundMs is left to end by itself.
  void Stop() {
    State& s = *state_;
    AcquireSRWLockExclusive(&s.lock);
    s.stopping = true;
    ReleaseSRWLockExclusive(&s.lock);
    WakeAllConditionVariable(&s.work);
    WakeAllConditionVariable(&s.flushes);
    for (auto& thread : threads_) thread->Signal();
    const DWORD bound = std::min(stallMs_, kStageEndBoundMs), started = GetTickCount();
    for (auto& thread : threads_) {
      const DWORD spent = GetTickCount() - started;
      if (thread->Join(spent < bound ? bound - spent : 0) == framework::Thread::Joined::kTimedOut)
        static_cast<void>(thread.release());  // its owner goes with it: the thread keeps what it uses
    }
    threads_.clear();
    AcquireSRWLockExclusive(&s.lock);
    for (std::size_t index : s.unflushed) s.items[index].written.Reset();
    s.unflushed.clear();
    ReleaseSRWLockExclusive(&s.lock);
  }

 private:
  struct Item {
    std::string source;
    std::string target;
    bool done = false;
    StagedCopy result;
    UniqueFileHandle written;  // open until flushed
  };

  // What the threads share with the copier; the last of them to let go frees it.
  struct State {
    State(const std::function<std::unique_ptr<ContentHasher>()>& h, std::size_t b)
        : hasher(h), batch(std::max<std::size_t>(1, b)), progressed(GetTickCount()) {}

    StagedCopy Copy(const std::string& source, const std::string& target, std::vector<char>& buffer,
                    UniqueFileHandle& written) {
      std::unique_ptr<ContentHasher> hash = hasher ? hasher() : nullptr;
      return CopyToStage(source, target, hash.get(), buffer, written, progressed);
    }

    // Under the lock: a batch is flushed when it is full, when the copies have caught up with
    // the files added, or when a copy found no handle left.
    void StartFlushesIfDue(bool outOfHandles = false) {
      if (flushing || unflushed.empty()) return;
      const bool caughtUp = copying == 0 && next == items.size() && retries.empty();
      if (!outOfHandles && !caughtUp && unflushed.size() < batch) return;
      flushing = true;
      WakeAllConditionVariable(&flushes);
    }

    void Copies() {
      std::vector<char> buffer;
      AcquireSRWLockExclusive(&lock);
      for (;;) {
        while (!stopping && (flushing || (next == items.size() && retries.empty())))
          SleepConditionVariableSRW(&work, &lock, kStageSliceMs, 0);
        if (stopping) break;
        std::size_t index = next;
        if (retries.empty()) {
          ++next;
        } else {
          index = retries.front();
          retries.pop_front();
        }
        ++copying;
        const std::string source = items[index].source, target = items[index].target;  // a deque keeps them in place
        ReleaseSRWLockExclusive(&lock);
        UniqueFileHandle written;
        StagedCopy result = Copy(source, target, buffer, written);
        AcquireSRWLockExclusive(&lock);
        --copying;
        if (stopping) break;  // the copy's file is closed here; the stage is not used any more
        // Out of handles while copied files are held for their flush (or are being flushed):
        // those are flushed and closed first, and this file is copied again (a copy that fails
        // leaves no file). Once none is held, the same failure ends the stage.
        if (!result.ok && result.error == ERROR_TOO_MANY_OPEN_FILES && (flushing || !unflushed.empty())) {
          retries.push_back(index);
          StartFlushesIfDue(true);
          continue;
        }
        Item& item = items[index];
        item.result = std::move(result);
        progressed = GetTickCount();
        if (item.result.ok) {
          item.written = std::move(written);
          unflushed.push_back(index);  // closed by Stop when the flush threads have ended
        } else {
          item.done = true;
          WakeAllConditionVariable(&finished);
        }
        StartFlushesIfDue();
      }
      ReleaseSRWLockExclusive(&lock);
    }

    void Flushes() {
      AcquireSRWLockExclusive(&lock);
      for (;;) {
        while (!stopping && (!flushing || unflushed.empty())) SleepConditionVariableSRW(&flushes, &lock, kStageSliceMs, 0);
        if (stopping) break;
        const std::size_t index = unflushed.front();
        unflushed.pop_front();
        ++flushingNow;
        UniqueFileHandle written = std::move(items[index].written);
        const std::string target = items[index].target;
        StagedCopy result = items[index].result;
        ReleaseSRWLockExclusive(&lock);
        FlushStaged(std::move(written), target, result);
        AcquireSRWLockExclusive(&lock);
        --flushingNow;
        items[index].result = std::move(result);
        items[index].done = true;
        progressed = GetTickCount();
        WakeAllConditionVariable(&finished);
        if (unflushed.empty() && flushingNow == 0) {
          flushing = false;  // the batch is on the disk: the copies go on
          WakeAllConditionVariable(&work);
        }
      }
      ReleaseSRWLockExclusive(&lock);
    }

    std::function<std::unique_ptr<ContentHasher>()> hasher;
    std::deque<Item> items;
    std::size_t next = 0;
    std::deque<std::size_t> unflushed;
    std::deque<std::size_t> retries;  // copies that found no handle left, to be made again
    std::size_t batch;
    std::size_t copying = 0;      // copies begun and not ended
    std::size_t flushingNow = 0;  // flushes begun and not ended
    bool flushing = false;        // a batch is being flushed; the copies wait
    bool stopping = false;
    std::atomic<DWORD> progressed;  // tick count of the last block copied or file finished
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE work = CONDITION_VARIABLE_INIT;
    CONDITION_VARIABLE flushes = CONDITION_VARIABLE_INIT;
    CONDITION_VARIABLE finished = CONDITION_VARIABLE_INIT;
  };

  std::shared_ptr<State> state_;
  DWORD stallMs_;
  std::vector<std::unique_ptr<framework::Thread>> threads_;
  std::vector<char> callerBuffer_;
};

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
    bool unchanged = present && size == file.size;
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
    bytes += file.size;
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
  std::vector<std::pair<std::string, std::string>> copies;
  copies.reserve(toStage.size());
  for (const ApplyFile* file : toStage) copies.emplace_back(file->source, paths.stageFiles + file->path);
  copier.Add(copies);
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
    } else {
      failure = WaitUntilFree(paths.root + path, path, retries);
      if (!failure.ok()) return false;
    }
    if (!makeBackupFoldersOf(path)) {
      failure = WriteFailure("updater\\backup", GetLastError());
      return false;
    }
    return step([&] { return Move(paths.root + path, paths.backup + path, error, retries); }, path);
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
