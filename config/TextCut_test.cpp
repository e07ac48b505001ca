#include "config/TextCut.h"

#include <gtest/gtest.h>

#include <cstring>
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
  // Under another rule the same bytes are single characters and may be cut anywhere.
  EXPECT_EQ(CutAtCharBoundary("\xB4\xED\xCE\xF3", 4, 3, NoLeadBytes), 3u);
}

// "错误" is 0xB4 0xED 0xCE 0xF3 in code page 936.
TEST(CopyCut, FillsTheBufferWithWholeCharactersAndAlwaysTerminates) {
  const struct {
    std::string text;
    std::size_t size;
    std::string expected;
  } cases[] = {
      {"abc", 8, "abc"},
      {"abc", 4, "abc"},                          // exactly fits with its terminator
      {"abcd", 4, "abc"},
      {"\xB4\xED\xCE\xF3", 4, "\xB4\xED"},        // the second character would lose its trail byte
      {"\xB4\xED\xCE\xF3", 5, "\xB4\xED\xCE\xF3"},
      {"a\xB4\xED", 3, "a"},
      {"\xB4\xED", 2, ""},                        // not even one character fits
      {"abc", 1, ""},
      {"x\xB4", 8, "x\xB4"},                      // a lone lead byte at the end is kept
      {"\xB4\xED" "a", 3, "\xB4\xED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("[" + c.text + "] into " + std::to_string(c.size));
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(CopyCut(buffer, c.size, c.text), c.expected.size());
    EXPECT_EQ(std::string(buffer), c.expected);
    EXPECT_EQ(buffer[c.size], '#') << "nothing written past the buffer";
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(CopyCut(buffer, c.size, c.text.c_str()), c.expected.size());
    EXPECT_EQ(std::string(buffer), c.expected);
  }

  char untouched[4] = "old";
  EXPECT_EQ(CopyCut(untouched, 0, "new"), 0u);
  EXPECT_STREQ(untouched, "old");
  EXPECT_EQ(CopyCut(nullptr, 4, "new"), 0u);
  EXPECT_EQ(CopyCut(untouched, sizeof untouched, static_cast<const char*>(nullptr)), 0u);
  EXPECT_STREQ(untouched, "");
}

TEST(TerminateAtCharBoundary, CutsOnlyATextThatFillsTheBuffer) {
  const struct {
    std::string filled;  // the buffer's bytes as the other party left them
    std::string expected;
  } cases[] = {
      {std::string("ab\0zz", 5), "ab"},                  // terminated: kept
      {std::string("\xB4\xED\0\xCE\xF3", 5), "\xB4\xED"},
      {std::string("abcde", 5), "abcd"},                 // unterminated: the last byte gives way
      {std::string("a\xB4\xED\xCE\xF3", 5), "a\xB4\xED"},  // ... and a whole character with it
      {std::string("\xB4\xED\xCE\xF3" "a", 5), "\xB4\xED\xCE\xF3"},
      {std::string("ab\xB4\xED\x9C", 5), "ab\xB4\xED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("[" + c.filled + "]");
    char buffer[5];
    std::memcpy(buffer, c.filled.data(), sizeof buffer);
    EXPECT_EQ(TerminateAtCharBoundary(buffer, sizeof buffer), c.expected.size());
    EXPECT_EQ(std::string(buffer), c.expected);
  }
  EXPECT_EQ(TerminateAtCharBoundary(nullptr, 5), 0u);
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
