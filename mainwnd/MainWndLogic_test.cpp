#include <gtest/gtest.h>

#include <string>

#include "mainwnd/VersionInfo.h"

namespace mainwnd {
namespace {

TEST(VersionFromDat, ByLength) {
  const unsigned char bytes[] = {0x01, 0x00, 0x03, 0x00, 0x05, 0x00, 0x02, 0x00, 0xFF};
  EXPECT_EQ(VersionFromDat(bytes, 0), kUnknownVersion);
  EXPECT_EQ(VersionFromDat(bytes, 3), kUnknownVersion);
  EXPECT_EQ(VersionFromDat(bytes, 4), 0x00030001) << "four bytes are the version";
  EXPECT_EQ(VersionFromDat(bytes, 7), 0x00030001) << "an incomplete second number keeps the first";
  EXPECT_EQ(VersionFromDat(bytes, 8), 0x00020005) << "major 2 in the high half, minor 5 in the low half";
  EXPECT_EQ(VersionFromDat(bytes, 9), 0x00020005);
  EXPECT_EQ(VersionFromDat(nullptr, 8), kUnknownVersion);
}

TEST(GameInfoAndVersionLine, Table) {
  const struct {
    const char* info;
    int version;
    const char* line;
  } cases[] = {
      {"Beta#v", 0x00020005, "Current: Beta:v2.5"},
      {"A#B#C", 0x00020005, "Current: A:B#C2.5"},
      {"Plain", 0x00020005, "Current: Plain:2.5"},
      {"Plain", kUnknownVersion, "Current: Plain:unknown"},
      {"", static_cast<int>(0xFFFE0001u), "Current: :65534.1"},  // both halves unsigned
      {"#", 0, "Current: :0.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VersionLine("Current", SplitGameInfo(c.info), c.version, "unknown"), c.line) << c.info;
  }
  EXPECT_EQ(SplitGameInfo("A#B#C").head, "A");
  EXPECT_EQ(SplitGameInfo("A#B#C").tail, "B#C");
}

}  // namespace
}  // namespace mainwnd

#include "mainwnd/VersionCompare.h"

namespace mainwnd {
namespace {

TEST(CompareVersionText, NumbersNotTexts) {
  const struct {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"1.0.0.9", "1.0.0.10", -1},  // numeric, not text order
      {"1.0.0.10", "1.0.0.9", 1},
      {"1.2.3.4", "1.2.3.4", 0},
      {"", "0.0.0.0", 0},
      {"1..2", "1.2", 0},                    // empty pieces are skipped
      {"1.2", "1.2.0.0", 0},                 // missing numbers are 0
      {"1.2.3.4.9", "1.2.3.4", 0},           // only four numbers count
      {"4294967296", "4294967295", 0},       // past 32 bits: the largest number
      {"99999999999999999999", "1", 1},      // no overflow
      {"1.3a", "1.3", 0},                    // digits first, the rest ignored
      {"x.1", "0.1", 0},                     // a piece without leading digits is 0
      {nullptr, "0", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVersionText(c.a, c.b), c.expected) << (c.a ? c.a : "(null)") << " vs " << c.b;
  }
}

}  // namespace
}  // namespace mainwnd
