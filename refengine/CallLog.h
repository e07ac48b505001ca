// The engine's call log: one line per call it receives and per message it sends, appended to
// refengine.log beside the DLL and written through at once, so a test can read it while the engine
// runs.
#pragma once

#include <string>

namespace refengine {

// Appends "[<thread id>] <text>" and a line break to the call log.
void LogLine(const std::string& text);
// Closes the log file the lines go to; the next line opens it again.
void CloseLog();

// A text argument as the log shows it: (null), or the text in double quotes with control
// characters and double quotes written as \xNN.
std::string Quote(const char* text);
inline std::string Quote(const std::string& text) { return Quote(text.c_str()); }

}  // namespace refengine
