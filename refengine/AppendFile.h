// Appends one piece of text to a file that other threads and processes append to and read
// at the same time.
#pragma once

#include <windows.h>

#include <string>

namespace refengine {

// Opened and closed per call with full sharing. Appends are serialised by a lock on one byte
// far past the end of the file (readers never touch it): without it two writers appending at
// once under Wine can write at the same offset, and one line is lost.
inline void AppendToFile(const std::string& path, const std::string& text) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  OVERLAPPED lockAt = {};
  lockAt.OffsetHigh = 0x40000000;
  const bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lockAt) != FALSE;
  LARGE_INTEGER end = {};
  SetFilePointerEx(file, end, nullptr, FILE_END);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  if (locked) UnlockFileEx(file, 0, 1, 0, &lockAt);
  CloseHandle(file);
}

}  // namespace refengine
