// Cutting ANSI text to a byte limit without splitting a double-byte character, and finding its
// separators. Pure logic, shared by the Windows build and the host build.
#pragma once

#include <cstddef>
#include <string>

namespace launcher {

// Lead byte of a double-byte character in code page 936 (0x81..0xFE).
constexpr bool IsGbkLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
// Byte that may follow a lead byte in code page 936 (0x40..0xFE but 0x7F).
constexpr bool IsGbkTrailByte(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

// Tells the lead bytes of double-byte characters.
using LeadByteRule = bool (*)(unsigned char);

// Byte length of the character that starts at text[i]: 2 for a lead byte with a byte after it,
// 1 otherwise (a lead byte that is the last byte of the text counts as a character of its own),
// 0 at or past the end. Every walk over ANSI text as characters steps with this.
//
// The platform-neutral code reads text as code page 936, the code page the launcher is built for:
// the host build has no code page of its own. Code that must read a text exactly as the system
// does passes the system's rule instead (fs::IsAnsiLeadByte): the directory of the executable's
// own path, which the system hands over in its code page; the name matching of profile reads,
// which stand in for the system's own; and the safety check of entry names, which must see the
// separators the file functions will see. Where the system's code page is not 936 (in 1252 0x9C
// is "œ") the byte after 0x81..0xFE may be a real "\". On the host both rules are the same.
constexpr std::size_t CharLengthAt(const char* text, std::size_t length, std::size_t i,
                                   LeadByteRule isLead = IsGbkLeadByte) {
  if (i >= length) return 0;
  return isLead(static_cast<unsigned char>(text[i])) && i + 1 < length ? 2 : 1;
}

inline std::size_t CharLengthAt(const std::string& text, std::size_t i, LeadByteRule isLead = IsGbkLeadByte) {
  return CharLengthAt(text.data(), text.size(), i, isLead);
}

// Length of the longest prefix of text (length bytes) that is at most maxBytes long and does not
// end inside a double-byte character. A lead byte that is the last byte of the text counts as a
// character of its own.
std::size_t CutAtCharBoundary(const char* text, std::size_t length, std::size_t maxBytes,
                              LeadByteRule isLead = IsGbkLeadByte);

// Copies the longest prefix of text that fits a buffer of size bytes with its terminator and
// does not end inside a double-byte character, then a NUL. Returns the bytes copied, terminator
// not counted. A null buffer or a size of 0 is left alone and gives 0; a null text copies "".
std::size_t CopyCut(char* buffer, std::size_t size, const char* text, std::size_t length);
std::size_t CopyCut(char* buffer, std::size_t size, const char* text);
inline std::size_t CopyCut(char* buffer, std::size_t size, const std::string& text) {
  return CopyCut(buffer, size, text.data(), text.size());
}

// Terminates a buffer of size bytes that another party filled and may have left unterminated:
// a text that ends inside the buffer stays as it is; one that fills it is cut where a character
// ends, within size - 1 bytes. Returns the length of the text. A null buffer or a size of 0 is
// left alone and gives 0.
std::size_t TerminateAtCharBoundary(char* buffer, std::size_t size);

// True when the last character of text is the single byte c. The text is read from its start as
// characters of code page 936, so the second byte of a double-byte character never counts: a
// folder name ending in "淺" (0x9C 0x5C) does not end with a backslash.
inline bool EndsWithChar(const std::string& text, char c) {
  std::size_t i = 0, width = 0;
  while (i < text.size()) {
    width = CharLengthAt(text, i);
    i += width;
  }
  return width == 1 && text.back() == c;
}

}  // namespace launcher
