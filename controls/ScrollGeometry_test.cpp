#include "controls/ScrollGeometry.h"

#include <gtest/gtest.h>

using namespace scrollgeo;

namespace {
const Layout kBar{0, 175, 18};  // the server list's bar: 175 high, 18-pixel parts
}

TEST(ScrollGeometry, ArrowStepsStayInRange) {
  struct Case { int pos, step, range, up, down; } cases[] = {
      {20, 50, 255, 0, 70},     // one up step from 20 lands on 0
      {0, 50, 255, 0, 50},      // already at the top: stays
      {240, 50, 255, 190, 255}, // down step stops at range
      {255, 50, 255, 205, 255},
      {0, 50, 0, 0, 0},         // empty range
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LineUp(c.pos, c.step), c.up) << c.pos;
    EXPECT_EQ(LineDown(c.pos, c.step, c.range), c.down) << c.pos;
  }
}

TEST(ScrollGeometry, LineStepFromHeightAndDivisor) {
  EXPECT_EQ(LineStep(kBar, 5, 7), 50);
  EXPECT_EQ(LineStep(kBar, 10, 7), 25);
  EXPECT_EQ(LineStep(kBar, 0, 7), 7);  // divisor 0 leaves the step as it was
}

TEST(ScrollGeometry, ThumbStaysBetweenArrows) {
  // Track from 18 to 175 - 36 = 139 (thumb top); pos from 0 to range.
  struct Case { int thumbTop, clamped, pos; } cases[] = {
      {-500, 18, 0},   // dragged far above the up arrow
      {0, 18, 0},
      {18, 18, 0},
      {139, 139, 255},
      {140, 139, 255},
      {5000, 139, 255}, // dragged far below the down arrow
      {78, 78, 126},    // 255 / 121 * 60 + 0.5 = 126.9, truncated
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClampThumb(kBar, c.thumbTop), c.clamped) << c.thumbTop;
    const int pos = PosFromThumb(kBar, c.thumbTop, 255);
    EXPECT_EQ(pos, c.pos) << c.thumbTop;
  }
}

TEST(ScrollGeometry, ThumbFromPosRoundTripsAndHandlesEmptyRange) {
  EXPECT_EQ(ThumbFromPos(kBar, 0, 255), 18);
  EXPECT_EQ(ThumbFromPos(kBar, 255, 255), 139);
  EXPECT_EQ(ThumbFromPos(kBar, 9999, 255), 139);  // a position past range still stays above the arrow
  for (int pos = 0; pos <= 255; pos += 17) {
    const int top = ThumbFromPos(kBar, pos, 255);
    EXPECT_NEAR(PosFromThumb(kBar, top, 255), pos, 2) << pos;
  }
  // Range 0 must not divide by zero: the thumb goes to its topmost place.
  EXPECT_EQ(ThumbFromPos(kBar, 0, 0), 18);
  EXPECT_EQ(ThumbFromPos(Layout{4, 175, 18}, 3, 0), 22);
  EXPECT_EQ(PosFromThumb(kBar, 100, 0), 0);
  // A bar too short for a track (H < 3P) gives the first position, not a division by zero.
  EXPECT_EQ(PosFromThumb(Layout{0, 40, 18}, 30, 255), 0);
  EXPECT_EQ(ThumbFromPos(Layout{0, 40, 18}, 100, 255), 18);
}
