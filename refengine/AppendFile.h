// Appends one piece of text to a file that other threads and processes append to and read
// at the same time.
#pragma once

#include <windows.h>

#include <string>

namespace refengine {

// Opens a file for appending with full sharing, or INVALID_HANDLE_VALUE.
inline HANDLE OpenForAppend(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Appends through an open handle. Appends are serialised by a lock on one byte far past the end
// of the file (readers never touch it): without it two writers appending at once under Wine can
// write at the same offset, and one line is lost. A handle opened for appending only does not
// help: Wine does not append such writes atomically either.
inline void AppendThrough(HANDLE file, const std::string& text) {
  OVERLAPPED lockAt = {};
  lockAt.OffsetHigh = 0x40000000;
  const bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lockAt) != FALSE;
  LARGE_INTEGER end = {};
  SetFilePointerEx(file, end, nullptr, FILE_END);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  if (locked) UnlockFileEx(file, 0, 1, 0, &lockAt);
}

// Opened and closed for this one piece of text.
inline void AppendToFile(const std::string& path, const std::string& text) {
  HANDLE file = OpenForAppend(path);
  if (file == INVALID_HANDLE_VALUE) return;
  AppendThrough(file, text);
  CloseHandle(file);
}

}  // namespace refengine
