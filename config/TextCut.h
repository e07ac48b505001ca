// Cutting ANSI text to a byte limit without splitting a double-byte character, and finding its
// separators. Pure logic, shared by the Windows build and the host build.
#pragma once

#include <cstddef>
#include <string>

namespace launcher {

// Lead byte of a double-byte character in code page 936 (0x81..0xFE).
constexpr bool IsGbkLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// Length of the longest prefix of text (length bytes) that is at most maxBytes long and does not
// end inside a double-byte character. A lead byte that is the last byte of the text counts as a
// character of its own.
std::size_t CutAtCharBoundary(const char* text, std::size_t length, std::size_t maxBytes);

// True when the last character of text is the single byte c. The text is read from its start as
// characters of code page 936, so the second byte of a double-byte character never counts: a
// folder name ending in "淺" (0x9C 0x5C) does not end with a backslash.
inline bool EndsWithChar(const std::string& text, char c) {
  std::size_t i = 0;
  bool single = false;
  while (i < text.size()) {
    single = !(IsGbkLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size());
    i += single ? 1 : 2;
  }
  return single && text.back() == c;
}

}  // namespace launcher
