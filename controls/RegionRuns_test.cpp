/*
 * Checks the scan that turns pixels into rectangles against small pictures with exact expected
 * output and against random images. For the random ones two properties stand in for a known
 * answer: coverage shows that each opaque pixel lies in exactly one rectangle and no key pixel in
 * any, and the band check covers the order. The default and portable scans must also agree
 * rectangle for rectangle.
 */
#include "controls/RegionRuns.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using regionruns::OpaqueRects;
using regionruns::Rect;

namespace {

const std::uint32_t kKey = 0x00FF00FF;  // magenta as a colour value; the same bits as a DIB pixel

// Builds pixels from a picture where '.' is the key colour and anything else is opaque.
std::vector<std::uint32_t> Picture(const std::vector<std::string>& rows) {
  std::vector<std::uint32_t> px;
  for (const std::string& r : rows)
    for (char c : r) px.push_back(c == '.' ? 0xAAFF00FF : 0x00123456);  // high byte is ignored
  return px;
}

// Per-pixel coverage of the rectangles, to compare with the picture.
std::vector<int> Coverage(const std::vector<Rect>& rects, int w, int h) {
  std::vector<int> cov(static_cast<size_t>(w * h), 0);
  for (const Rect& r : rects)
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) cov[static_cast<size_t>(y * w + x)]++;
  return cov;
}

// Compares neighbours only. Equal tops mean the same band, which needs equal bottoms and a left
// edge at or past the previous right; a new top must start at or below the previous bottom. {0, 1,
// 1, 2} followed by {2, 1, 3, 2} passes, as left 2 is past right 1.
bool Banded(const std::vector<Rect>& rects) {
  for (size_t i = 1; i < rects.size(); ++i) {
    const Rect &a = rects[i - 1], &b = rects[i];
    if (b.top < a.top) return false;
    if (b.top == a.top && (b.bottom != a.bottom || b.left < a.right)) return false;
    if (b.top != a.top && b.top < a.bottom) return false;
  }
  return true;
}

}  // namespace

TEST(RegionRuns, SpansAndBands) {
  // A band grows only from the row directly above: in the hole picture the first and third rows
  // have the same span but stay apart, and an empty row ends a band too.
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    std::vector<Rect> want;
  } cases[] = {
      {"no key pixel gives the whole rectangle", {"###", "###"}, {{0, 0, 3, 2}}},
      {"all key gives nothing", {"...", "..."}, {}},
      {"hole in the middle", {"###", "#.#", "###"},
       {{0, 0, 3, 1}, {0, 1, 1, 2}, {2, 1, 3, 2}, {0, 2, 3, 3}}},
      {"equal rows share a band", {".##.", ".##.", "####"}, {{1, 0, 3, 2}, {0, 2, 4, 3}}},
      {"empty row between bands", {"#..", "...", "#.."}, {{0, 0, 1, 1}, {0, 2, 1, 3}}},
      {"spans touching both edges", {"#.#"}, {{0, 0, 1, 1}, {2, 0, 3, 1}}},
  };
  for (const Case& c : cases) {
    const int w = static_cast<int>(c.rows[0].size()), h = static_cast<int>(c.rows.size());
    const auto px = Picture(c.rows);
    for (const auto& got : {OpaqueRects(px.data(), w, h, w, kKey),
                            regionruns::OpaqueRectsPortable(px.data(), w, h, w, kKey)}) {
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].left, c.want[i].left) << c.name << " #" << i;
      EXPECT_EQ(got[i].top, c.want[i].top) << c.name << " #" << i;
      EXPECT_EQ(got[i].right, c.want[i].right) << c.name << " #" << i;
      EXPECT_EQ(got[i].bottom, c.want[i].bottom) << c.name << " #" << i;
    }
    }
  }
}

TEST(RegionRuns, KeyIsAColourValueNotADibPixel) {
  // Colour value 0x000000FF is pure red; as a DIB pixel red is 0x00FF0000.
  const std::uint32_t px[] = {0x00FF0000, 0x000000FF};
  // The scan swaps red and blue of the key, giving the pixel 0x00FF0000, so the first pixel is
  // dropped and the blue second one remains as the span from 1 to 2.
  const auto rects = OpaqueRects(px, 2, 1, 2, 0x000000FF);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0].left, 1);
}

TEST(RegionRuns, RandomImagesCoverExactlyTheOpaquePixels) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    // Widths of 1 to 37 allow for rows shorter than the four pixels of a vector step and rows that
    // leave a remainder; the stride adds up to two padding values, which must not affect the
    // result.
    const int w = 1 + static_cast<int>(rng() % 37), h = 1 + static_cast<int>(rng() % 23);
    const int stride = w + static_cast<int>(rng() % 3);
    std::vector<std::uint32_t> px(static_cast<size_t>(stride * h));
    // Rows are often copies of the row above so that bands get merged.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < stride; ++x) {
        // Each pixel repeats the one above about half the time; otherwise it is key coloured about
        // three times in ten.
        const size_t i = static_cast<size_t>(y * stride + x);
        px[i] = (y > 0 && rng() % 2) ? px[i - static_cast<size_t>(stride)]
                                     : (rng() % 10 < 3 ? 0x00FF00FF : 0x00010203);
      }
    const auto rects = OpaqueRects(px.data(), w, h, stride, kKey);
    EXPECT_TRUE(Banded(rects)) << round;
    const auto portable = regionruns::OpaqueRectsPortable(px.data(), w, h, stride, kKey);
    ASSERT_EQ(portable.size(), rects.size()) << round;
    for (size_t i = 0; i < rects.size(); ++i)
      ASSERT_TRUE(portable[i].left == rects[i].left && portable[i].right == rects[i].right &&
                  portable[i].top == rects[i].top && portable[i].bottom == rects[i].bottom)
          << round << " #" << i;
    const auto cov = Coverage(rects, w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(cov[static_cast<size_t>(y * w + x)],
                  (px[static_cast<size_t>(y * stride + x)] & 0xFFFFFF) == 0xFF00FF ? 0 : 1)
            << "round " << round << " at " << x << "," << y;
  }
}

// The argument checks come before the first read, so these calls return without touching the
// pixels.
TEST(RegionRuns, BadSizesGiveNothing) {
  const std::uint32_t px[4] = {};
  EXPECT_TRUE(OpaqueRects(nullptr, 2, 2, 2, kKey).empty());
  EXPECT_TRUE(OpaqueRects(px, 0, 2, 2, kKey).empty());
  EXPECT_TRUE(OpaqueRects(px, 2, -1, 2, kKey).empty());
  EXPECT_TRUE(OpaqueRects(px, 3, 1, 2, kKey).empty());  // stride shorter than a row
}
