/*
 * Scans byte by byte and stops at the first outside 0x20 to 0x7E; empty text passes.
 */
#include "tools/publish/Names.h"

namespace publish {

bool IsIndexText(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace publish
