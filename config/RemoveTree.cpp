/*
 * Deletes depth first, since Windows removes only empty directories.
 */
#include "config/RemoveTree.h"

#include <windows.h>

namespace launcher {

bool RemoveTree(const std::string& directory) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((directory + "*.*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return true;
  do {
    const std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // A junction or directory link: remove the link, never what it points to.
      RemoveDirectoryA((directory + name).c_str());
    } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // The result can be ignored: whatever stays below keeps this directory from being empty, so
      // the final RemoveDirectoryA fails and the caller still gets false.
      RemoveTree(directory + name + "\\");
    } else if (!DeleteFileA((directory + name).c_str())) {
      FindClose(find);
      return false;
    }
  } while (FindNextFileA(find, &data));
  // The search is closed first, because its open handle could hold up the directory's removal.
  FindClose(find);
  return RemoveDirectoryA(directory.c_str()) != FALSE;
}

}  // namespace launcher
