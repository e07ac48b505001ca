// Comparing dotted version texts such as "1.0.0.10" number by number. Pure logic, shared by the
// Windows build and the host build.
#pragma once

#include <array>
#include <cstdint>

namespace mainwnd {

// The first four numbers of a text split at ".": empty pieces are skipped, missing numbers are
// 0. Each piece counts by its leading decimal digits (a piece that starts with anything else is
// 0, and what follows the digits is ignored); a number past 32 bits counts as 4294967295.
std::array<std::uint32_t, 4> ParseVersionText(const char* text);

// -1 when a is older than b, 1 when it is newer, 0 when both are equal. A null text is "".
int CompareVersionText(const char* a, const char* b);

}  // namespace mainwnd
