/*
 * Checks the command-line reader with a table of short lines, then with null, overlong input and
 * double-byte characters at the cut. The long inputs are built from the size limits in the header,
 * so a change to those constants has to be carried over here.
 */
#include "launch/CommandLine.h"

#include <gtest/gtest.h>

#include <string>

namespace launcher {
namespace {

struct Case {
  const char* line;
  LaunchMarker marker;
  const char* gameArgs;
  const char* updateText;
};

// The rows pair near misses with real markers: "$55", "$5x" and "$7" are ordinary words and stay
// in the game arguments. Inner and trailing blanks survive in every form.
TEST(ParseLaunchParameters, MarkerTable) {
  const Case cases[] = {
      {"", LaunchMarker::kNone, "", ""},
      {"   ", LaunchMarker::kNone, "", ""},
      {"-w 1  -x", LaunchMarker::kNone, "-w 1  -x", ""},
      {"  -w 1  -x ", LaunchMarker::kNone, "-w 1  -x ", ""},
      {"$1 a b", LaunchMarker::kReplace1, "a b", ""},
      {"$2 a  b", LaunchMarker::kReplace2, "a  b", ""},
      {"$2", LaunchMarker::kReplace2, "", ""},
      {"$4 -fast", LaunchMarker::kRestart, "-fast", ""},
      {"$5", LaunchMarker::kCompact1, "", ""},
      {"$5   x", LaunchMarker::kCompact1, "x", ""},
      {"$6 a", LaunchMarker::kCompact2, "a", ""},
      {"  $6 a", LaunchMarker::kCompact2, "a", ""},
      {"$55 a", LaunchMarker::kNone, "$55 a", ""},
      {"$5x", LaunchMarker::kNone, "$5x", ""},
      {"$7 a", LaunchMarker::kNone, "$7 a", ""},
      {"$ a", LaunchMarker::kNone, "$ a", ""},
      {"$3 update  now ", LaunchMarker::kUpdateCommand, "", "update  now "},
      {"$3  two", LaunchMarker::kUpdateCommand, "", " two"},
      {"$3", LaunchMarker::kUpdateCommand, "", ""},
      {"$3 ", LaunchMarker::kUpdateCommand, "", ""},
  };
  for (const Case& c : cases) {
    // Brackets make leading and trailing blanks visible when a row fails.
    SCOPED_TRACE(std::string("command line: [") + c.line + "]");
    const LaunchParameters p = ParseLaunchParameters(c.line);
    EXPECT_EQ(p.marker, c.marker);
    EXPECT_EQ(p.gameArgs, c.gameArgs);
    EXPECT_EQ(p.updateCommandText, c.updateText);
  }
}

TEST(ParseLaunchParameters, NullIsEmpty) {
  const LaunchParameters p = ParseLaunchParameters(nullptr);
  EXPECT_EQ(p.marker, LaunchMarker::kNone);
  EXPECT_TRUE(p.gameArgs.empty());
}

TEST(ParseLaunchParameters, OverlongLinesKeepTheirStart) {
  const std::string tail(2000, 'a');
  // "$2 " takes 3 of the 519 bytes kept, which leaves 516 for the arguments.
  EXPECT_EQ(ParseLaunchParameters(("$2 " + tail).c_str()).gameArgs, tail.substr(0, 519 - 3));
  EXPECT_EQ(ParseLaunchParameters(tail.c_str()).gameArgs.size(), 519u);

  // Two limits apply in turn: the line is cut to 519 bytes, leaving 516 after "$3 ", and the text
  // is then cut to 259.
  const std::string text = ParseLaunchParameters(("$3 " + tail).c_str()).updateCommandText;
  EXPECT_EQ(text, tail.substr(0, 259));
}

TEST(ParseLaunchParameters, CutDoesNotSplitDoubleByteCharacters) {
  // 517 ASCII bytes, then a two-byte character that would straddle the 519-byte limit.
  const std::string line = std::string(518, 'a') + "\xB4\xED" + "b";
  EXPECT_EQ(ParseLaunchParameters(line.c_str()).gameArgs, std::string(518, 'a'));

  // "$3 " + 258 bytes + one double-byte character: the text would end inside it.
  const std::string update = "$3 " + std::string(258, 'x') + "\xD6\xD0";
  EXPECT_EQ(ParseLaunchParameters(update.c_str()).updateCommandText, std::string(258, 'x'));
}

}  // namespace
}  // namespace launcher
