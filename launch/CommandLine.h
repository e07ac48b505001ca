// Reading the launcher's command line: the start marker, the game arguments and the "$3" text.
// Pure logic, shared by the Windows build and the host build.
#pragma once

#include <cstddef>
#include <string>

namespace launcher {

// Size of the working copy of the command line (including its terminator) and of the "$3" text.
constexpr std::size_t kCommandLineCopySize = 520;
constexpr std::size_t kUpdateCommandTextSize = 260;

// First word of the command line when it is one of "$1".."$6"; kNone for any other first word.
enum class LaunchMarker { kNone = 0, kReplace1 = 1, kReplace2, kUpdateCommand, kRestart, kCompact1, kCompact2 };

struct LaunchParameters {
  LaunchMarker marker = LaunchMarker::kNone;
  std::string gameArgs;           // handed to the game; never longer than the working copy
  std::string updateCommandText;  // the text after "$3", at most kUpdateCommandTextSize - 1 bytes
};

// Splits at single blanks (runs of blanks make empty words, which are skipped). A command line
// longer than the working copy keeps its first kCommandLineCopySize - 1 bytes, cut before a
// double-byte character rather than through it; the "$3" text is cut the same way.
LaunchParameters ParseLaunchParameters(const char* commandLine);

// The game arguments as the engine's game start takes them: every blank becomes ';'.
std::string GameStartArguments(const std::string& gameArgs);


}  // namespace launcher
