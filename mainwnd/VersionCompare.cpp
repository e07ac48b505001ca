#include "mainwnd/VersionCompare.h"

namespace mainwnd {

std::array<std::uint32_t, 4> ParseVersionText(const char* text) {
  std::array<std::uint32_t, 4> numbers{};
  if (text == nullptr) return numbers;
  std::size_t count = 0;
  const char* p = text;
  while (*p != '\0' && count < numbers.size()) {
    if (*p == '.') {
      ++p;
      continue;  // an empty piece
    }
    std::uint64_t value = 0;
    bool digits = true;
    for (; *p != '\0' && *p != '.'; ++p) {
      if (digits && *p >= '0' && *p <= '9') {
        value = value * 10 + static_cast<unsigned>(*p - '0');
        // Held at 4294967296, the value times ten plus a digit still fits 64 bits, so longer digit
        // runs can't wrap round to a small number.
        if (value > 0xFFFFFFFFu) value = 0xFFFFFFFFu + 1ull;  // saturated; stays past the limit
      } else {
        // Later digits in the piece no longer count: "1a2" gives 1.
        digits = false;
      }
    }
    numbers[count++] = value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
  }
  return numbers;
}

int CompareVersionText(const char* a, const char* b) {
  const auto left = ParseVersionText(a);
  const auto right = ParseVersionText(b);
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (left[i] < right[i]) return -1;
    if (left[i] > right[i]) return 1;
  }
  return 0;
}

}  // namespace mainwnd
