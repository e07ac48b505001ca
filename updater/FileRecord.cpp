#include "updater/FileRecord.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

#include "config/FileSystem.h"
#include "config/FileTree.h"
#include "config/SkinArchive.h"
#include "framework/Handles.h"
#include "updater/Release.h"

namespace updater {
namespace {

constexpr DWORD kMaxRecordSize = 64u << 20;

bool IsHex64(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A decimal number of at most 20 digits, the whole of text.
bool ParseCount(const std::string& text, unsigned long long& value) {
  if (text.empty() || text.size() > 20) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  char* end = nullptr;
  value = std::strtoull(text.c_str(), &end, 10);
  return end != nullptr && *end == '\0';
}

// The next blank-separated word of line from at on; at moves past it and its blank.
std::string Word(const std::string& line, std::size_t& at) {
  const std::size_t blank = line.find(' ', at);
  const std::string word = line.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
  at = blank == std::string::npos ? line.size() : blank + 1;
  return word;
}

bool ReadWhole(const std::string& path, std::string& text) {
  framework::UniqueFileHandle file(
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return false;
  const DWORD size = GetFileSize(file.Get(), nullptr);
  if (size == INVALID_FILE_SIZE || size > kMaxRecordSize) return false;
  text.resize(size);
  DWORD read = 0;
  return size == 0 || (ReadFile(file.Get(), &text[0], size, &read, nullptr) && read == size);
}

}  // namespace

bool FileRecord::Load(const std::string& file) {
  complete_.clear();
  entries_.clear();
  std::string text;
  if (!ReadWhole(file, text)) return false;
  std::string complete;
  std::map<std::string, Entry> entries;
  std::size_t start = 0;
  bool first = true;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t at = 0;
    const std::string head = Word(line, at);
    if (first) {
      if (head != "files" || Word(line, at) != "1") return false;
      complete = line.substr(at);
      if (complete == "-") complete.clear();
      if (!complete.empty() && !IsHex64(complete)) return false;
      first = false;
      continue;
    }
    if (head == "end") {
      unsigned long long count = 0;
      if (!ParseCount(line.substr(at), count) || count != entries.size() || end + 1 != text.size()) return false;
      complete_ = complete;
      entries_ = std::move(entries);
      return true;
    }
    Entry entry;
    entry.hash = head;
    const std::string size = Word(line, at), written = Word(line, at), created = Word(line, at);
    entry.path = line.substr(at);
    if (!IsHex64(entry.hash) || !ParseCount(size, entry.stamp.size) || !ParseCount(written, entry.stamp.written) ||
        !ParseCount(created, entry.stamp.created) || !launcher::IsSafeEntryName(entry.path) ||
        !entries.emplace(FoldedPath(entry.path), entry).second) {
      return false;
    }
  }
  return false;  // no end line: cut short
}

bool FileRecord::Save(const std::string& file) const {
  std::string text = "files 1 " + (complete_.empty() ? std::string("-") : complete_) + "\n";
  for (const auto& [key, e] : entries_) {
    text += e.hash + " " + std::to_string(e.stamp.size) + " " + std::to_string(e.stamp.written) + " " +
            std::to_string(e.stamp.created) + " " + e.path + "\n";
  }
  text += "end " + std::to_string(entries_.size()) + "\n";
  const std::string temp = file + ".tmp~";
  bool written = false;
  {
    framework::UniqueFileHandle out(
        CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD done = 0;
    written = out && WriteFile(out.Get(), text.data(), static_cast<DWORD>(text.size()), &done, nullptr) &&
              done == text.size() && FlushFileBuffers(out.Get());
  }
  if (!written || !MoveFileExA(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileA(temp.c_str());
    return false;
  }
  return true;
}

std::string FileRecord::HashOf(const std::string& path, const launcher::FileStamp& stamp) const {
  const auto found = entries_.find(FoldedPath(path));
  return found != entries_.end() && found->second.stamp == stamp ? found->second.hash : std::string();
}

// The complete version stays only while each of its files keeps the entry with its hash.
void FileRecord::Set(const std::string& path, const launcher::FileStamp& stamp, const std::string& hash) {
  Entry& entry = entries_[FoldedPath(path)];
  if (!entry.hash.empty() && entry.hash != hash) complete_.clear();
  entry = Entry{path, stamp, hash};
}

void FileRecord::KeepOnly(const std::set<std::string>& paths) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (paths.count(it->first) != 0) {
      ++it;
    } else {
      it = entries_.erase(it);
      complete_.clear();
    }
  }
}

std::optional<launcher::FileStamp> LiveStamps::Of(const std::string& path) {
  std::vector<std::string> pieces;
  launcher::SplitPath(path, '\\', pieces);
  if (pieces.empty()) return std::nullopt;
  std::string folder;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) folder += (i == 0 ? "" : "\\") + pieces[i];
  const std::string folded = FoldedPath(folder);
  if (listed_.insert(folded).second) {
    const std::string prefix = folder.empty() ? std::string() : folder + "\\";
    for (const launcher::fs::DirEntry& entry : launcher::fs::ListDir(root_ + "\\" + prefix)) {
      if (entry.isDirectory) continue;
      files_[FoldedPath(prefix + entry.name)] = launcher::FileStamp{entry.size, entry.written, entry.created};
    }
  }
  const auto found = files_.find(FoldedPath(path));
  if (found == files_.end()) return std::nullopt;
  return found->second;
}

std::string FirstChangedFile(const FileRecord& record, LiveStamps& live) {
  for (const auto& [key, entry] : record.entries()) {
    const std::optional<launcher::FileStamp> stamp = live.Of(entry.path);
    if (!stamp || *stamp != entry.stamp) return entry.path;
  }
  return {};
}

}  // namespace updater
