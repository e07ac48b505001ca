/*
 * Turns values into printable text and appends each log line through a single AppendToFile call,
 * so lines from different threads do not mix; escaping in Quote keeps a line break inside an
 * argument from splitting its line.
 */
#include "refengine/CallLog.h"

#include <windows.h>

#include <cstdio>

#include "refengine/AppendFile.h"
#include "refengine/EngineFiles.h"

namespace refengine {

std::string Quote(const char* text) {
  if (!text) return "(null)";
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    // The unsigned value keeps bytes from 0x80 up out of the first test, so double-byte text
    // passes unchanged.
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
  AppendToFile(DataPath("refengine.log"), line);
}

}  // namespace refengine
