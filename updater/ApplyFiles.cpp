#include "updater/ApplyFiles.h"

#include <cstring>

#include "config/FileSystem.h"
#include "config/FileTree.h"
#include "config/RemoveTree.h"
#include "config/SkinArchive.h"
#include "framework/Handles.h"

namespace updater {
namespace apply {

using framework::UniqueFileHandle;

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

std::vector<std::string> PrefixesOf(const std::string& path) {
  std::vector<std::string> pieces, prefixes;
  launcher::SplitPath(path, '\\', pieces);
  for (const std::string& piece : pieces) prefixes.push_back(prefixes.empty() ? piece : prefixes.back() + '\\' + piece);
  if (prefixes.empty() || prefixes.back() != path) prefixes.clear();
  return prefixes;
}

std::vector<std::string> FoldersOf(const std::string& path) {
  std::vector<std::string> folders = PrefixesOf(path);
  if (!folders.empty()) folders.pop_back();
  return folders;
}

std::string ParentOf(const std::string& path) {
  const std::vector<std::string> folders = FoldersOf(path);
  return folders.empty() ? std::string() : folders.back();
}

bool IsHash(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool IsPlanPath(const std::string& path) {
  if (!launcher::IsSafeEntryName(path) || path.find('/') != std::string::npos) return false;
  const std::vector<std::string> prefixes = PrefixesOf(path);
  return !prefixes.empty() && Lower(prefixes.front()) != "updater";
}

bool MakeFoldersOf(const std::string& base, const std::string& path) {
  for (const std::string& folder : FoldersOf(path)) {
    const std::string dir = base + folder;
    if (!IsDirectory(dir) && !CreateDirectoryA(dir.c_str(), nullptr)) return false;
  }
  return true;
}

void RemoveEmptyDirectories(const std::string& directory) {
  for (const launcher::fs::DirEntry& entry : launcher::fs::ListDir(directory))
    if (entry.isDirectory && !entry.isLink && entry.name != "." && entry.name != "..")
      RemoveEmptyDirectories(directory + entry.name + "\\");
  RemoveDirectoryA(directory.c_str());
}

bool Move(const std::string& from, const std::string& to, DWORD& error, Retries& retries) {
  for (;;) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    error = GetLastError();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) || !retries.Next()) return false;
  }
}

bool Move(const std::string& from, const std::string& to, DWORD& error) {
  Retries retries(kRollbackRenameAttempts);
  return Move(from, to, error, retries);
}

bool WriteAll(HANDLE file, const std::string& text) {
  DWORD written = 0;
  return WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size() && FlushFileBuffers(file);
}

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

std::string FormatPlan(const SwitchPlan& plan, const char* first, const char* last) {
  std::string text = std::string(first) + " 1 " + plan.manifestHash + "\n";
  for (const std::string& path : plan.files) text += "file " + path + "\n";
  for (const std::string& path : plan.deletes) text += "delete " + path + "\n";
  text += std::string(last) + " " + std::to_string(plan.files.size() + plan.deletes.size()) + "\n";
  return text;
}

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
              std::vector<std::string>* rest) {
  std::string text;
  if (!ReadWhole(path, text)) return false;
  const std::vector<std::string> lines = LinesOf(text);
  const std::size_t next = ParsePlan(lines, first, last, plan);
  if (next == 0) return false;
  if (rest != nullptr) rest->assign(lines.begin() + static_cast<std::ptrdiff_t>(next), lines.end());
  return true;
}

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

ApplyResult WaitUntilFree(const std::string& path, const std::string& relative, Retries& retries,
                          UniqueFileHandle* held) {
  for (;;) {
    UniqueFileHandle file(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING, 0,
                                      nullptr));
    if (file) {
      if (held != nullptr) *held = std::move(file);
      return {};
    }
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) return RenameFailure(relative, error);
    if (!retries.Next()) return LockedFailure(relative, error);
  }
}

ApplyResult CheckFolderGoes(const std::string& root, const std::string& folder, const std::set<std::string>& deletes) {
  std::vector<std::string> pending{folder};
  while (!pending.empty()) {
    const std::string relative = pending.back();
    pending.pop_back();
    std::string kept;
    for (const launcher::fs::DirEntry& entry : launcher::fs::ListDir(root + relative + "\\")) {
      if (entry.name == "." || entry.name == "..") continue;
      const std::string path = relative + "\\" + entry.name;
      if (entry.isDirectory) {
        pending.push_back(path);
      } else if (deletes.count(Lower(path)) == 0) {
        kept = path;
        break;
      }
    }
    if (!kept.empty()) {
      return Failure(ApplyCode::kPathInTheWay, kept, 0, "新版本的文件所在处的文件夹中有其他文件，请移走后重试：" + kept);
    }
  }
  return {};
}

ApplyResult FileInTheWayFailure(const std::string& path) {
  return Failure(ApplyCode::kPathInTheWay, path, 0, "新版本的文件夹所在处有其他文件，请移走后重试：" + path);
}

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

}  // namespace apply
}  // namespace updater
