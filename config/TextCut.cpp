#include "config/TextCut.h"

namespace launcher {

std::size_t CutAtCharBoundary(const char* text, std::size_t length, std::size_t maxBytes) {
  if (length <= maxBytes) return length;
  std::size_t i = 0;
  while (i < maxBytes) {
    const std::size_t width = (IsGbkLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < length) ? 2 : 1;
    if (i + width > maxBytes) break;
    i += width;
  }
  return i;
}

}  // namespace launcher
