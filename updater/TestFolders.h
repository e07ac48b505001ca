// What the updater's unit tests share beside tests/harness and config/TestFiles.h: writing a
// small file below folders of names in the ANSI code page.
#pragma once

#include <windows.h>

#include <string>

#include "framework/Handles.h"

namespace updater_test {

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
