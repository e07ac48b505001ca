/*
 * Counts profile reads and their counter ticks in one process-wide state and appends the running
 * totals to a file at each stage mark.
 */
#include "config/StartupTrace.h"

#include <windows.h>

#include <cstdio>

namespace launcher {
namespace {

struct Trace {
  bool on = false;
  char path[MAX_PATH] = {};
  long long reads = 0;
  long long readTicks = 0;
};

Trace& State() {
  static Trace trace = [] {
    Trace t;
    const DWORD n = GetEnvironmentVariableA("LAUNCHER_STARTUP_TRACE", t.path, sizeof t.path);
    // A length of the buffer size or more means the path did not fit, so tracing stays off.
    t.on = n > 0 && n < sizeof t.path;
    return t;
  }();
  return trace;
}

long long Counter() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

}  // namespace

bool StartupTraceOn() { return State().on; }

long long TraceTicks() { return State().on ? Counter() : 0; }

void TraceProfileRead(long long startTicks) {
  Trace& t = State();
  if (!t.on) return;
  ++t.reads;
  t.readTicks += Counter() - startTicks;
}

void TraceStage(const char* stage) {
  Trace& t = State();
  if (!t.on) return;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  const long long now = Counter();
  // Opening and closing the file per mark lets another program read each line once the call
  // returns.
  if (FILE* file = std::fopen(t.path, "a")) {
    std::fprintf(file, "%lld %lld %s %lld %lld\n", now, static_cast<long long>(frequency.QuadPart), stage, t.reads,
                 t.readTicks);
    std::fclose(file);
  }
}

}  // namespace launcher
