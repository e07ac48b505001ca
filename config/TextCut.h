// Cutting ANSI text to a byte limit without splitting a double-byte character.
// Pure logic, shared by the Windows build and the host build.
#pragma once

#include <cstddef>

namespace launcher {

// Lead byte of a double-byte character in code page 936 (0x81..0xFE).
constexpr bool IsGbkLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// Length of the longest prefix of text (length bytes) that is at most maxBytes long and does not
// end inside a double-byte character. A lead byte that is the last byte of the text counts as a
// character of its own.
std::size_t CutAtCharBoundary(const char* text, std::size_t length, std::size_t maxBytes);

}  // namespace launcher
