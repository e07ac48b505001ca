#include "controls/RegionRuns.h"

#include <cstddef>

namespace regionruns {

std::vector<Rect> OpaqueRects(const std::uint32_t* pixels, int width, int height, int stride,
                              std::uint32_t key) {
  std::vector<Rect> out;
  if (!pixels || width <= 0 || height <= 0 || stride < width) return out;
  // Colour value 0x00BBGGRR to the DIB's 0x00RRGGBB.
  const std::uint32_t k = ((key & 0xFF) << 16) | (key & 0xFF00) | ((key >> 16) & 0xFF);
  out.reserve(static_cast<std::size_t>(height) * 2);
  std::size_t bandStart = 0;  // first rectangle of the previous row's band
  for (int y = 0; y < height; ++y) {
    const std::uint32_t* row = pixels + static_cast<std::size_t>(y) * stride;
    const std::size_t rowStart = out.size();
    int x = 0;
    while (x < width) {
      while (x < width && (row[x] & 0xFFFFFF) == k) ++x;
      if (x == width) break;
      const int left = x;
      while (x < width && (row[x] & 0xFFFFFF) != k) ++x;
      out.push_back(Rect{left, y, x, y + 1});
    }
    // A row with the same spans as the band just above extends that band instead.
    const std::size_t n = out.size() - rowStart;
    const std::size_t prevN = rowStart - bandStart;
    bool same = y > 0 && n == prevN && n > 0 && out[bandStart].bottom == y;
    for (std::size_t i = 0; same && i < n; ++i)
      same = out[bandStart + i].left == out[rowStart + i].left &&
             out[bandStart + i].right == out[rowStart + i].right;
    if (same) {
      for (std::size_t i = 0; i < n; ++i) out[bandStart + i].bottom = y + 1;
      out.resize(rowStart);
    } else {
      bandStart = rowStart;
    }
  }
  return out;
}

}  // namespace regionruns
