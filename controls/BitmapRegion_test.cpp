/*
 * Compares the region built from one read of the pixels with the one built pixel by pixel. Each
 * picture is a function of x and y that serves twice: Make paints the bitmap from it, and the test
 * asks it again which points must lie inside the region.
 */
#include "controls/BitmapRegion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "controls/TestBitmaps.h"

namespace {

const COLORREF kKey = RGB(1, 28, 84);

// A device-dependent bitmap (as skin files load) whose pixel colours come from f.
HBITMAP Make(int w, int h, const std::function<COLORREF(int, int)>& f) {
  std::vector<std::uint32_t> px(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const COLORREF c = f(x, y);
      // COLORREF keeps red in its low byte, these pixels keep blue there: the key 0x541C01 becomes
      // 0x011C54.
      px[static_cast<size_t>(y) * w + x] = (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
    }
  return test_bitmaps::FromPixels(w, h, px);
}

}  // namespace

// The near-key case holds the key with blue one higher and the key with red and blue swapped, so a
// comparison in the wrong byte order fails.
TEST(BitmapRegion, FastBuildEqualsThePerPixelRegion) {
  struct Case {
    const char* name;
    int w, h;
    std::function<COLORREF(int, int)> f;
  } cases[] = {
      {"no key pixel: the whole rectangle", 20, 10, [](int, int) { return RGB(9, 9, 9); }},
      {"all key: empty", 8, 8, [](int, int) { return kKey; }},
      {"rounded corners", 40, 20,
       [](int x, int y) { return (x - 20) * (x - 20) * 4 + (y - 10) * (y - 10) * 16 > 1600 ? kKey : RGB(0, 0, 255); }},
      {"checkerboard", 17, 9, [](int x, int y) { return (x + y) % 2 ? kKey : RGB(255, 255, 255); }},
      {"near-key colours stay", 10, 4,
       [](int x, int) { return x % 3 == 0 ? kKey : x % 3 == 1 ? RGB(1, 28, 85) : RGB(84, 28, 1); }},
  };
  for (const Case& c : cases) {
    HBITMAP bmp = Make(c.w, c.h, c.f);
    HRGN fast = bitmapregion::FromBitmap(bmp, kKey);
    HRGN slow = bitmapregion::FromBitmapPerPixel(bmp, kKey);
    // An all-key picture must also give a handle, to an empty region.
    ASSERT_NE(fast, nullptr) << c.name;
    ASSERT_NE(slow, nullptr) << c.name;
    EXPECT_TRUE(EqualRgn(fast, slow)) << c.name;
    // Spot checks against the picture itself.
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        ASSERT_EQ(PtInRegion(fast, x, y) != 0, c.f(x, y) != kKey) << c.name << " at " << x << "," << y;
    DeleteObject(fast);
    DeleteObject(slow);
    DeleteObject(bmp);
  }
  EXPECT_EQ(bitmapregion::FromBitmap(nullptr, kKey), nullptr);
}
