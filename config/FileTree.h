// Directory-tree helpers: creating every directory along a path, listing a tree, and copying one
// tree over another while sparing the installation's own files. Paths use "\" separators.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace launcher {

// One element of a tree listing.
struct FileTreeEntry {
  std::string path;  // relative to the listed root; a directory's path ends with "\"
  bool isDirectory = false;
  std::uint32_t size = 0;  // low 32 bits of the file size; 0 for directories
};

// Files directly in the source root that CopyTree never copies (compared ignoring case).
extern const char* const kProtectedFileNames[4];

// Appends the non-empty pieces of path between separators, in order. The path is read as
// characters of code page 936: the second byte of a double-byte character is never a separator.
void SplitPath(const std::string& path, char separator, std::vector<std::string>& pieces);

// Creates every directory along path (all of it for a directory, all but the last piece for a
// file). Failures, such as a directory that exists, are ignored; always true.
bool MakeDirectories(const std::string& path, bool isDirectory);

// Appends the tree below root + prefix depth first, each directory followed by its contents.
// Anything whose path would not fit the platform's path limit is left out.
void ListTree(const std::string& root, std::vector<FileTreeEntry>& entries, const std::string& prefix);

// Copies the files of the source subfolder over the target subfolder, both relative to the
// current directory (null: the current directory itself), except the protected files at the top
// of the source. Target directories are not created; failed copies are ignored.
void CopyTree(const char* source, const char* target);

// The current directory with a trailing "\"; "" when it cannot be read.
std::string GetCurrentDirPath();

}  // namespace launcher
