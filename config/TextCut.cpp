/*
 * Steps through text by whole characters, so B4 ED CE F3 cut to 3 bytes keeps 2.
 */
#include "config/TextCut.h"

namespace launcher {

std::size_t CutAtCharBoundary(const char* text, std::size_t length, std::size_t maxBytes) {
  if (length <= maxBytes) return length;
  std::size_t i = 0;
  while (i < maxBytes) {
    const std::size_t width = CharLengthAt(text, length, i);
    if (i + width > maxBytes) break;
    i += width;
  }
  return i;
}

}  // namespace launcher
