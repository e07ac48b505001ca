#include "config/TextCut.h"

#include <gtest/gtest.h>

#include <string>

namespace launcher {
namespace {

bool NoLeadBytes(unsigned char) { return false; }

TEST(CharLengthAt, OneCharacterUnderTheLeadByteRule) {
  const struct {
    std::string text;
    std::size_t at;
    LeadByteRule rule;
    std::size_t expected;
  } cases[] = {
      {"a", 0, IsGbkLeadByte, 1},
      {"\\", 0, IsGbkLeadByte, 1},
      {"\x80" "a", 0, IsGbkLeadByte, 1},  // 0x80 leads nothing in code page 936
      {"\x81\x40", 0, IsGbkLeadByte, 2},  // the lowest lead byte
      {"\xFE\xFE", 0, IsGbkLeadByte, 2},  // the highest lead byte
      {"\xFF" "a", 0, IsGbkLeadByte, 1},  // 0xFF leads nothing
      {"\x9C\x5C", 0, IsGbkLeadByte, 2},  // 淺: its second byte is a backslash
      {"\x9C\x5C", 1, IsGbkLeadByte, 1},  // read from the middle, that byte is one of its own
      {"a\x9C", 1, IsGbkLeadByte, 1},     // a lead byte at the end is a character of its own
      {std::string("\xB1\0", 2), 0, IsGbkLeadByte, 2},  // any byte may follow a lead byte
      {"\x9C\x5C", 0, NoLeadBytes, 1},    // another rule: each byte a character
      {"ab", 2, IsGbkLeadByte, 0},        // at the end
      {"ab", 5, IsGbkLeadByte, 0},        // past the end
      {"", 0, IsGbkLeadByte, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("[" + c.text + "] at " + std::to_string(c.at));
    EXPECT_EQ(CharLengthAt(c.text, c.at, c.rule), c.expected);
    EXPECT_EQ(CharLengthAt(c.text.data(), c.text.size(), c.at, c.rule), c.expected);
  }
  // Code page 936 is the rule unless another is named.
  EXPECT_EQ(CharLengthAt(std::string("\x9C\x5C"), 0), 2u);
  static_assert(CharLengthAt("\xD3\xCE", 2, 0) == 2, "usable in constant expressions");
}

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
