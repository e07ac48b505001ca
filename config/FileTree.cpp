/*
 * Splits paths, creates directories, and lists and copies trees through the fs calls. SplitPath
 * feeds MakeDirectories. ListTree calls itself for subdirectories and hands CopyTree one flat list
 * of paths relative to the source root, which CopyTree joins to both roots. No state is kept
 * between calls, and a caller of CopyTree has to create the target folders beforehand.
 */
#include "config/FileTree.h"

#include "config/FileSystem.h"
#include "config/IniFile.h"
#include "config/TextCut.h"

namespace launcher {

const char* const kProtectedFileNames[4] = {"Version.dat", "file.dat", "remoteversion.dat",
                                            "GameSetting.ini"};

namespace {

// An empty path stays empty, since a lone "\" would name the root of the drive.
std::string WithSeparator(std::string path) {
  if (!path.empty() && !EndsWithChar(path, '\\')) path += '\\';
  return path;
}

bool Fits(const std::string& path) { return path.size() < fs::kMaxPath; }

// The whole relative path is compared, so "sub\Version.dat" does not match "Version.dat" and is
// copied.
bool IsProtected(const std::string& relativePath) {
  for (const char* name : kProtectedFileNames) {
    if (NamesEqual(relativePath, name)) return true;
  }
  return false;
}

}  // namespace

void SplitPath(const std::string& path, char separator, std::vector<std::string>& pieces) {
  // Walked as characters of code page 936: the second byte of a double-byte character may equal
  // the separator ("淺" is 0x9C 0x5C) and is no separator then.
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t width = CharLengthAt(path, i);
    if (width == 1 && path[i] == separator) {
      // Empty pieces are dropped: in "a\\b\" the second separator finds start equal to i, and the
      // last leaves start at the path's end.
      if (i > start) pieces.push_back(path.substr(start, i - start));
      start = i + 1;
    }
    i += width;
  }
  if (path.size() > start) pieces.push_back(path.substr(start));
}

bool MakeDirectories(const std::string& path, bool isDirectory) {
  std::vector<std::string> pieces;
  SplitPath(path, '\\', pieces);
  if (!isDirectory && !pieces.empty()) pieces.pop_back();
  if (pieces.empty()) return true;
  // Most archive entries land in a directory that exists already: one look at the whole path
  // instead of one failing create per level.
  std::string whole;
  for (const std::string& piece : pieces) whole += piece + '\\';
  if (fs::IsDirectory(whole)) return true;
  std::string prefix;
  for (const std::string& piece : pieces) {
    prefix += piece;
    prefix += '\\';
    // MakeDir creates a single level, so parents come first: "a\", then "a\b\".
    fs::MakeDir(prefix);
  }
  return true;
}

void ListTree(const std::string& root, std::vector<FileTreeEntry>& entries, const std::string& prefix) {
  const std::string relative = WithSeparator(prefix);
  const std::string directory = WithSeparator(root) + relative;
  if (!Fits(directory + "*.*")) return;
  for (const fs::DirEntry& found : fs::ListDir(directory)) {
    // ".." would lead the recursion back up, and "." into the same directory again.
    if (found.name == "." || found.name == "..") continue;
    if (!Fits(directory + found.name)) continue;
    FileTreeEntry entry;
    entry.isDirectory = found.isDirectory;
    if (found.isDirectory) {
      entry.path = relative + found.name + "\\";
      entries.push_back(entry);
      // root stays the same while the prefix grows, which keeps nested paths relative to the
      // listed root.
      ListTree(root, entries, entry.path);
    } else {
      entry.path = relative + found.name;
      entry.size = static_cast<std::uint32_t>(found.size);
      entries.push_back(entry);
    }
  }
}

void CopyTree(const char* source, const char* target) {
  const std::string base = GetCurrentDirPath();
  if (base.empty()) return;
  const std::string sourceRoot = base + (source ? source : "");
  const std::string targetRoot = base + (target ? target : "");
  std::vector<FileTreeEntry> entries;
  // The list is complete before the first copy, so when the target lies inside the source, files
  // written by this call are not picked up as sources.
  ListTree(sourceRoot, entries, "");
  const std::string from = WithSeparator(sourceRoot);
  const std::string to = WithSeparator(targetRoot);
  for (const FileTreeEntry& entry : entries) {
    if (entry.isDirectory || IsProtected(entry.path)) continue;
    const std::string sourcePath = from + entry.path;
    const std::string targetPath = to + entry.path;
    if (Fits(sourcePath) && Fits(targetPath)) fs::CopyFileOver(sourcePath, targetPath);
  }
}

std::string GetCurrentDirPath() {
  const std::string dir = fs::CurrentDir();
  if (dir.empty()) return dir;
  return WithSeparator(dir);
}

}  // namespace launcher
