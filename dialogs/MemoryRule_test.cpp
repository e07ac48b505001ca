/*
 * Runs JudgeFreeMemory over pairs of byte counts at, just below and far above its two limits,
 * including unmeasured zeros and the largest 32-bit value.
 */
#include "dialogs/MemoryRule.h"

#include <gtest/gtest.h>

TEST(JudgeFreeMemory, Table) {
  constexpr std::uint32_t MB = 1u << 20;
  const struct {
    std::uint32_t freeBytes, videoBytes;
    bool warn;
    std::uint32_t freeMb, videoMb;
  } cases[] = {
      {119 * MB, 500 * MB, true, 119, 500},
      {120 * MB, 30 * MB, false, 120, 30},
      {120 * MB - 1, 30 * MB, true, 119, 30},
      {120 * MB, 30 * MB - 1, true, 120, 29},
      {1073741823u, 29 * MB, true, 1023, 29},  // one byte short of 1024 MB
      {1073741823u, 64 * MB, false, 1023, 64},
      {10 * MB, 0, false, 0, 0},                // video memory not measured: no check
      {0, 10 * MB, false, 0, 0},
      {0xFFFFFFFFu, 0xFFFFFFFFu, false, 4095, 4095},
  };
  for (const auto& c : cases) {
    const MemoryVerdict v = JudgeFreeMemory(c.freeBytes, c.videoBytes);
    EXPECT_EQ(v.warn, c.warn) << c.freeBytes << " / " << c.videoBytes;
    // A row that expects no check has zero amounts and compares the warning alone. The amounts are
    // compared when a warning comes back or the row names a non-zero free amount.
    if (v.warn || c.freeMb != 0) {
      EXPECT_EQ(v.freeMb, c.freeMb) << c.freeBytes;
      EXPECT_EQ(v.videoMb, c.videoMb) << c.videoBytes;
    }
  }
}
