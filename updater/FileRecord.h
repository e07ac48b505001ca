// What the engine knows of the live game files: each file's content hash as it was when the file
// carried its stamp (size, last-write and creation times, config/FileStamp.h). A file whose
// stamp is still the recorded one is taken to hold that content without being read again; any
// other file is read for its hash. The record also names the version all of whose files it
// holds, which the version check compares with the live folder, one listing per folder.
//
// updater\files.txt: "files 1 <manifest sha256, or - for none>", one line
// "<sha256> <size> <last-write> <creation> <path>" per file (times in 100-ns units), and
// "end <count>" last. A record that does not read whole is no record: every file is read again.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "config/FileStamp.h"

namespace updater {

class FileRecord {
 public:
  struct Entry {
    std::string path;  // as the manifest writes it
    launcher::FileStamp stamp;
    std::string hash;  // lower-case hex
  };

  // False (and an empty record) when the file is missing or not a whole, well-formed record.
  bool Load(const std::string& file);
  // Written beside and renamed over, flushed: a record cut short by a crash is never read.
  bool Save(const std::string& file) const;

  // The hash recorded for path while it carries stamp; "" otherwise.
  std::string HashOf(const std::string& path, const launcher::FileStamp& stamp) const;
  void Set(const std::string& path, const launcher::FileStamp& stamp, const std::string& hash);
  // Entries of paths outside paths (folded, updater::FoldedPath) go.
  void KeepOnly(const std::set<std::string>& paths);

  // The manifest hash of the version whose every file has an entry; "" when none.
  const std::string& complete() const { return complete_; }
  void SetComplete(const std::string& manifestHash) { complete_ = manifestHash; }
  const std::map<std::string, Entry>& entries() const { return entries_; }

 private:
  std::string complete_;
  std::map<std::string, Entry> entries_;  // folded path -> entry
};

// The stamps of the live files below a folder, read with one listing per folder: under Wine each
// lookup of a single name scans its folder, and one listing serves every file in it.
class LiveStamps {
 public:
  explicit LiveStamps(std::string root) : root_(std::move(root)) {}  // without a trailing "\"
  // The stamp of the file at path (relative, "\" separators); none when no file is there.
  std::optional<launcher::FileStamp> Of(const std::string& path);

 private:
  std::string root_;
  std::set<std::string> listed_;                         // folded folders
  std::map<std::string, launcher::FileStamp> files_;     // folded path -> stamp
};

// The first recorded file whose live stamp is not its recorded one (or that is gone), "" when
// every entry matches: the version check's test that the folder is what the record says.
std::string FirstChangedFile(const FileRecord& record, LiveStamps& live);

}  // namespace updater
