#include "config/RemoveTree.h"

#include <windows.h>

#include "config/FileSystem.h"

namespace launcher {

bool RemoveTree(const std::string& directory) {
  // A folder that can be listed holds "." and ".." at least: none means it is not there.
  const std::vector<fs::DirEntry> entries = fs::ListDir(directory);
  if (entries.empty()) return true;
  for (const fs::DirEntry& entry : entries) {
    if (entry.name == "." || entry.name == "..") continue;
    if (entry.isDirectory && entry.isLink) {
      // A junction or directory link: remove the link, never what it points to.
      RemoveDirectoryA((directory + entry.name).c_str());
    } else if (entry.isDirectory) {
      RemoveTree(directory + entry.name + "\\");
    } else if (!DeleteFileA((directory + entry.name).c_str())) {
      return false;
    }
  }
  return RemoveDirectoryA(directory.c_str()) != FALSE;
}

}  // namespace launcher
