/*
 * Reads a bounded copy of the command line and sorts it by its first word. Without a marker the
 * whole line from that word on goes to the game; after "$3" the rest is kept as text; after
 * another marker the following words go to the game. No state survives a call.
 */
#include "launch/CommandLine.h"

#include <cstring>

#include "config/TextCut.h"

namespace launcher {

namespace {

// Start of the word at or after pos (skipping blanks), or line.size() when there is none.
std::size_t WordStart(const std::string& line, std::size_t pos) {
  while (pos < line.size() && line[pos] == ' ') ++pos;
  return pos;
}

std::size_t WordEnd(const std::string& line, std::size_t pos) {
  while (pos < line.size() && line[pos] != ' ') ++pos;
  return pos;
}

// The digit becomes the enum value directly, '4' giving 4 for kRestart, so the enumerators must
// keep their numbers. Longer words such as "$55" fail the size test.
LaunchMarker MarkerOf(const std::string& word) {
  if (word.size() != 2 || word[0] != '$' || word[1] < '1' || word[1] > '6') return LaunchMarker::kNone;
  return static_cast<LaunchMarker>(word[1] - '0');
}

}  // namespace

LaunchParameters ParseLaunchParameters(const char* commandLine) {
  LaunchParameters result;
  if (commandLine == nullptr) return result;
  const std::size_t rawLength = std::strlen(commandLine);
  const std::string line(commandLine, CutAtCharBoundary(commandLine, rawLength, kCommandLineCopySize - 1));

  const std::size_t first = WordStart(line, 0);
  if (first == line.size()) return result;  // no word at all
  const std::size_t firstEnd = WordEnd(line, first);
  result.marker = MarkerOf(line.substr(first, firstEnd - first));

  switch (result.marker) {
    case LaunchMarker::kNone:
      result.gameArgs = line.substr(first);
      break;
    case LaunchMarker::kUpdateCommand:
      // Everything after the one blank that follows "$3", blanks included.
      if (firstEnd < line.size()) {
        // Skips exactly one blank: "$3  two" yields " two", and "$3 " yields a length of 3 - 2 - 1
        // = 0.
        const char* text = line.c_str() + firstEnd + 1;
        const std::size_t length = line.size() - firstEnd - 1;
        result.updateCommandText.assign(text, CutAtCharBoundary(text, length, kUpdateCommandTextSize - 1));
      }
      break;
    default: {
      const std::size_t second = WordStart(line, firstEnd);
      if (second < line.size()) result.gameArgs = line.substr(second);
      break;
    }
  }
  return result;
}

// Runs are not merged: "-w 1  -x" becomes "-w;1;;-x".
std::string GameStartArguments(const std::string& gameArgs) {
  std::string arguments = gameArgs;
  for (char& c : arguments)
    if (c == ' ') c = ';';
  return arguments;
}

}  // namespace launcher
