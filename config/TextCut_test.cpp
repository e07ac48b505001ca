#include "config/TextCut.h"

#include <gtest/gtest.h>

#include <string>

namespace launcher {
namespace {

TEST(CutAtCharBoundary, NeverSplitsADoubleByteCharacter) {
  const struct {
    const char* text;
    std::size_t max;
    std::size_t expected;
  } cases[] = {
      {"abc", 5, 3},       {"abc", 2, 2},           {"\xB4\xED\xCE\xF3", 3, 2},
      {"\xB4\xED" "a", 1, 0}, {"a\xB4", 1, 1},        {"ab\xB4", 3, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CutAtCharBoundary(c.text, std::char_traits<char>::length(c.text), c.max), c.expected) << c.text;
  }
}

// "淺" is 0x9C 0x5C: a text ending in it does not end with a backslash.
TEST(EndsWithChar, OnlyASingleByteCharacterCounts) {
  const struct {
    const char* text;
    bool expected;
  } cases[] = {
      {"", false},
      {"\\", true},
      {"a\\", true},
      {"\x9C\x5C", false},                  // 淺
      {"C:\\\xD3\xCE \x9C\x5C", false},     // C:\游 淺
      {"\x9C\x5C\\", true},                // 淺 and a backslash
      {"\xD3\x9C\x5C", true},               // 訙 (0xD3 0x9C), then a backslash of its own
      {"a\x9C", false},                    // a lead byte at the end is a character of its own
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EndsWithChar(c.text, '\\'), c.expected) << c.text;
  }
  EXPECT_TRUE(EndsWithChar("a/", '/'));
}

}  // namespace
}  // namespace launcher
