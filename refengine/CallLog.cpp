#include "refengine/CallLog.h"

#include <windows.h>

#include <cstdio>

#include "refengine/EngineFiles.h"

namespace refengine {

std::string Quote(const char* text) {
  if (!text) return "(null)";
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || c == '"') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

void LogLine(const std::string& text) {
  char prefix[24];
  std::snprintf(prefix, sizeof prefix, "[%lu] ", GetCurrentThreadId());
  const std::string line = prefix + text + "\r\n";
  // Opened and closed per line with full sharing: several launcher processes may write to it
  // and a test reads it meanwhile. Appends are serialised by a lock on one byte far past the
  // end of the file (readers never touch it): without it two threads appending at once under
  // Wine can write at the same offset and one line is lost.
  const std::string path = DataPath("refengine.log");
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  OVERLAPPED lockAt = {};
  lockAt.OffsetHigh = 0x40000000;
  const bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lockAt) != FALSE;
  LARGE_INTEGER end = {};
  SetFilePointerEx(file, end, nullptr, FILE_END);
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  if (locked) UnlockFileEx(file, 0, 1, 0, &lockAt);
  CloseHandle(file);
}

}  // namespace refengine
