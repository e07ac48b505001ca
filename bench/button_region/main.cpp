// Prints the time to build the window region of a colour-keyed image, the fast way (one read of
// the bits, one region call) against the per-pixel reference and against the region call alone,
// and checks that the two regions are equal. Run: wine bench_button_region.exe [rounds]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <vector>

#include "controls/BitmapRegion.h"
#include "controls/RegionRuns.h"
#include "controls/TestBitmaps.h"

namespace {

const COLORREF kKey = RGB(255, 0, 255);

double Now() {
  static LARGE_INTEGER f = [] { LARGE_INTEGER x; QueryPerformanceFrequency(&x); return x; }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return 1000.0 * static_cast<double>(t.QuadPart) / static_cast<double>(f.QuadPart);
}

// A skin-like image of about 30 % key pixels. Shaped: an ellipse (key outside it) with a key slot
// across its middle, the way skin buttons are cut. Speckled: the ellipse with scattered key pixels
// inside, the worst case for any region built from rectangles. Returns the bitmap and the share of
// key pixels.
HBITMAP MakeImage(int w, int h, bool speckled, double* keyShare) {
  std::vector<std::uint32_t> px(static_cast<size_t>(w) * h);
  std::srand(12345);
  int keys = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double dx = (x + 0.5 - w / 2.0) / (w / 2.0), dy = (y + 0.5 - h / 2.0) / (h / 2.0);
      const bool outside = dx * dx + dy * dy > 1.0;
      const bool slot = x >= w / 4 && x < 3 * w / 4 && y >= 41 * h / 100 && y < 59 * h / 100;
      const bool key = outside || (speckled ? std::rand() % 100 < 11 : slot);
      keys += key;
      px[static_cast<size_t>(y) * w + x] = key ? 0x00FF00FF : 0x00204080u + static_cast<unsigned>(x % 7);
    }
  *keyShare = static_cast<double>(keys) / (static_cast<double>(w) * h);
  return test_bitmaps::FromPixels(w, h, px);
}

template <class F>
double Median(int rounds, F f) {
  std::vector<double> t;
  for (int i = 0; i < rounds; ++i) {
    const double a = Now();
    f();
    t.push_back(Now() - a);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  const struct { int w, h; bool speckled; } cases[] = {
      {200, 60, false}, {400, 300, false}, {200, 60, true}, {400, 300, true}};
  int status = 0;
  std::printf("%-16s %6s %7s %12s %12s %12s %9s %12s\n", "image", "key%", "rects", "per-pixel ms",
              "fast ms", "region ms", "speed-up", "fast/region");
  for (const auto& c : cases) {
    const int w = c.w, h = c.h;
    double share = 0;
    HBITMAP bmp = MakeImage(w, h, c.speckled, &share);
    HRGN fast = bitmapregion::FromBitmap(bmp, kKey);
    HRGN slow = bitmapregion::FromBitmapPerPixel(bmp, kKey);
    const bool equal = fast && slow && EqualRgn(fast, slow);
    if (!equal) status = 1;
    DeleteObject(fast);
    DeleteObject(slow);

    const int slowRounds = std::max(1, rounds / 4);
    const double tSlow = Median(slowRounds, [&] { DeleteObject(bitmapregion::FromBitmapPerPixel(bmp, kKey)); });
    const double tFast = Median(rounds, [&] { DeleteObject(bitmapregion::FromBitmap(bmp, kKey)); });
    // The region call alone, on the rectangles the fast build would hand it.
    std::vector<unsigned char> data = bitmapregion::RegionDataOf(bmp, kKey);
    const RGNDATA* rd = reinterpret_cast<const RGNDATA*>(data.data());
    const double tCall = Median(rounds, [&] {
      DeleteObject(ExtCreateRegion(nullptr, static_cast<DWORD>(data.size()), rd));
    });
    char name[32];
    std::snprintf(name, sizeof name, "%dx%d %s", w, h, c.speckled ? "speckled" : "shaped");
    std::printf("%-16s %5.1f%% %7lu %12.3f %12.3f %12.3f %8.1fx %11.2fx %s\n", name, 100 * share,
                static_cast<unsigned long>(rd->rdh.nCount), tSlow, tFast, tCall, tSlow / tFast,
                tFast / tCall, equal ? "equal" : "REGIONS DIFFER");
    DeleteObject(bmp);
  }
  std::printf("(medians of %d rounds; per-pixel of %d)\n", rounds, std::max(1, rounds / 4));
  return status;
}
