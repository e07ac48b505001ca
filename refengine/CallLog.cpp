#include "refengine/CallLog.h"

#include <windows.h>

#include <cstdio>

#include "framework/Handles.h"
#include "framework/Lock.h"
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

namespace {

// The log stays open for the life of the process: a launcher that builds a list of a thousand
// servers makes thousands of calls, and opening the file for each line cost most of their time.
// Each line is written through at once, so a test reads it while the engine runs. The lock
// keeps this process's threads in turn; AppendThrough keeps other processes in turn.
framework::CriticalSection g_logLock;
framework::UniqueFileHandle g_log;
std::string g_logPath;

}  // namespace

void LogLine(const std::string& text) {
  char prefix[24];
  std::snprintf(prefix, sizeof prefix, "[%lu] ", GetCurrentThreadId());
  const std::string line = prefix + text + "\r\n";
  const std::string path = DataPath("refengine.log");
  framework::Locked lock(g_logLock);
  // The DLL may be loaded from another folder by a later load in this process.
  if (!g_log || path != g_logPath) {
    g_log.Reset(OpenForAppend(path));
    g_logPath = path;
  }
  if (g_log) AppendThrough(g_log.Get(), line);
}

void CloseLog() {
  framework::Locked lock(g_logLock);
  g_log.Reset();
  g_logPath.clear();
}

}  // namespace refengine
