// Folders the updater's unit tests share: the test program's own (where the child program they
// run lies) and fresh ones under the temporary directory.
#pragma once

#include <windows.h>

#include <string>

#include "config/RemoveTree.h"

namespace updater_test {

inline std::string ExeDir() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  const std::string s = path;
  return s.substr(0, s.rfind('\\'));
}

// <temp>\<name><process id>, emptied first; no trailing backslash.
inline std::string FreshTempFolder(const std::string& name) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  const std::string path = std::string(temp) + name + std::to_string(GetCurrentProcessId());
  launcher::RemoveTree(path + "\\");
  CreateDirectoryA(path.c_str(), nullptr);
  return path;
}

}  // namespace updater_test
