// What the updater's unit tests share: the test program's own folder (where the child program
// they run lies), fresh folders under the temporary directory, and writing a small file.
#pragma once

#include <windows.h>

#include <string>

#include "config/RemoveTree.h"
#include "framework/Handles.h"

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

// Writes content as the whole file at path, making the folders on its way; false when it cannot.
// The folders are found as characters of the ANSI code page: the second byte of "淺" is a
// backslash.
inline bool WriteTestFile(const std::string& path, const std::string& content) {
  for (const char* c = path.c_str() + 3; *c != '\0'; c = CharNextA(c)) {
    if (*c == '\\') CreateDirectoryA(path.substr(0, c - path.c_str()).c_str(), nullptr);
  }
  const framework::UniqueFileHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD written = 0;
  return file && WriteFile(file.Get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
         written == content.size();
}

}  // namespace updater_test
