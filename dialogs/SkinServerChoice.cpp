/*
 * Prefers the table entry whose version server equals the configured address, and otherwise
 * spreads starts over the table by taking the timer value modulo the entry count.
 */
#include "dialogs/SkinServerChoice.h"

namespace skin_server {

namespace {
// Works on ASCII alone and does not depend on the locale, so bytes of double-byte characters stay
// unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

int ChooseServerIndex(bool haveConfigure, const std::string& address, int count,
                      const std::function<std::string(int)>& versionServerOf,
                      std::uint32_t milliseconds) {
  if (count < 0) count = 0;
  if (haveConfigure) {
    // Also keeps the modulo below from dividing by zero.
    if (count <= 0) return 0;
    for (int i = 0; i < count; ++i) {
      if (EqualsIgnoringCase(versionServerOf(i), address)) return i;
    }
    // No entry matched: 1000 ms with 3 entries picks index 1.
    return static_cast<int>(milliseconds % static_cast<std::uint32_t>(count));
  }
  return count > 1 ? static_cast<int>(milliseconds % static_cast<std::uint32_t>(count)) : 0;
}

}  // namespace skin_server
