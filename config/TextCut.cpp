#include "config/TextCut.h"

#include <cstring>

namespace launcher {

std::size_t CutAtCharBoundary(const char* text, std::size_t length, std::size_t maxBytes, LeadByteRule isLead) {
  if (length <= maxBytes) return length;
  std::size_t i = 0;
  while (i < maxBytes) {
    const std::size_t width = CharLengthAt(text, length, i, isLead);
    if (i + width > maxBytes) break;
    i += width;
  }
  return i;
}

std::size_t CopyCut(char* buffer, std::size_t size, const char* text, std::size_t length) {
  if (buffer == nullptr || size == 0) return 0;
  if (text == nullptr) length = 0;
  const std::size_t n = CutAtCharBoundary(text, length, size - 1);
  // memmove: a caller may cut a text that already sits in the buffer.
  if (n > 0) std::memmove(buffer, text, n);
  buffer[n] = '\0';
  return n;
}

std::size_t CopyCut(char* buffer, std::size_t size, const char* text) {
  return CopyCut(buffer, size, text, text != nullptr ? std::strlen(text) : 0);
}

std::size_t TerminateAtCharBoundary(char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  const void* end = std::memchr(buffer, '\0', size);
  const std::size_t length = end != nullptr ? static_cast<const char*>(end) - buffer : size;
  const std::size_t n = CutAtCharBoundary(buffer, length, size - 1);
  buffer[n] = '\0';
  return n;
}

}  // namespace launcher
