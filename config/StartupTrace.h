// Start-up timing for measurements: when the environment variable LAUNCHER_STARTUP_TRACE names a
// file, each stage mark appends one line to it; when it is unset every call is a test of one
// flag. Lines: "<performance counter> <counter frequency> <stage> <profile reads> <their counter
// ticks>", so a program that started the launcher can set the marks against its own clock.
#pragma once

namespace launcher {

// Whether LAUNCHER_STARTUP_TRACE is set (read once).
bool StartupTraceOn();
// Appends a line for the stage with the profile-read totals so far.
void TraceStage(const char* stage);
// Counter ticks now; 0 when tracing is off, so callers time nothing then.
long long TraceTicks();
// Adds one profile read that began at the given ticks.
void TraceProfileRead(long long startTicks);

}  // namespace launcher
