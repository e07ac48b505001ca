#include "launch/TextFormat.h"

#include <gtest/gtest.h>

#include <string>

TEST(FormatOneInteger, OnlyOneIntegerIsEverRead) {
  const struct {
    const char* format;
    int value;
    const char* expected;
  } cases[] = {
      {"plain", 5, "plain"},
      {"%d files", 12, "12 files"},
      {"left %d of %d", 3, "left 3 of %d"},  // a second conversion has no argument
      {"%s %d", 4, "%s 4"},                  // a string conversion would read the stack
      {"%n%d", 4, "%n4"},
      {"%p", 4, "%p"},
      {"%*d", 4, "%*d"},                     // a star width would read a second argument
      {"%lld", 4, "%lld"},                   // 64 bits would read past the argument
      {"%05d|%-4d|", 42, "00042|%-4d|"},
      {"%x %X", 255, "ff %X"},
      {"%ld", -7, "-7"},
      {"100%% %u", 9, "100% 9"},
      {"%", 1, "%"},
      {"tail %", 1, "tail %"},
      {"%99999999999d", 1, "%99999999999d"},  // absurd widths are not honoured
      {"%.3d", 7, "007"},
      {"%#x %#d", 255, "0xff %#d"},           // pairs printf leaves undefined stay literal
      {"%05c", 65, "%05c"},
      {"%.2c|%c", 65, "%.2c|A"},
      {"\xD2\xD1\xCF\xC2\xD4\xD8%d", 3, "\xD2\xD1\xCF\xC2\xD4\xD8" "3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatOneInteger(c.format, c.value, 519), c.expected) << c.format;
  }
  EXPECT_EQ(FormatOneInteger(nullptr, 1, 519), "");
}

TEST(FormatOneInteger, ResultStaysWithinItsBuffer) {
  const std::string longText(600, 'a');
  EXPECT_EQ(FormatOneInteger(longText.c_str(), 1, 519).size(), 519u);
  // A wide field near the end is cut, and never through a double-byte character.
  const std::string format = std::string(518, 'a') + "\xD6\xD0" + "%260d";
  EXPECT_EQ(FormatOneInteger(format.c_str(), 1, 519), std::string(518, 'a'));
}
