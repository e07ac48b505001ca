#include "controls/RegionRuns.h"

#include <cstddef>

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#define REGIONRUNS_SSE2 1
#endif

namespace regionruns {
namespace {

using RunEndFn = int (*)(const std::uint32_t* row, int x, int width, std::uint32_t k, bool key);

// First index from x on whose pixel is not of the run's kind (key or opaque), or width.
int RunEndPortable(const std::uint32_t* row, int x, int width, std::uint32_t k, bool key) {
  while (x < width && (((row[x] ^ k) & 0xFFFFFF) == 0) == key) ++x;
  return x;
}

#ifdef REGIONRUNS_SSE2
// The same, four pixels at a time: most of a skin image lies in long runs.
__attribute__((target("sse2"))) int RunEndSse2(const std::uint32_t* row, int x, int width, std::uint32_t k,
                                               bool key) {
  const __m128i kk = _mm_set1_epi32(static_cast<int>(k));
  const __m128i mask = _mm_set1_epi32(0xFFFFFF);
  const __m128i zero = _mm_setzero_si128();
  while (x + 4 <= width) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    const __m128i isKey = _mm_cmpeq_epi32(_mm_and_si128(_mm_xor_si128(v, kk), mask), zero);
    const int keys = _mm_movemask_ps(_mm_castsi128_ps(isKey));  // bit i: pixel x + i is key
    const int ends = key ? (~keys & 0xF) : keys;
    if (ends) return x + __builtin_ctz(static_cast<unsigned>(ends));
    x += 4;
  }
  return RunEndPortable(row, x, width, k, key);
}
#endif

RunEndFn BestRunEnd() {
#ifdef REGIONRUNS_SSE2
  if (__builtin_cpu_supports("sse2")) return &RunEndSse2;
#endif
  return &RunEndPortable;
}

std::vector<Rect> Build(const std::uint32_t* pixels, int width, int height, int stride, std::uint32_t key,
                        RunEndFn runEnd) {
  std::vector<Rect> out;
  if (!pixels || width <= 0 || height <= 0 || stride < width) return out;
  out.reserve(static_cast<std::size_t>(height) * 2);
  // Colour value 0x00BBGGRR to the DIB's 0x00RRGGBB.
  const std::uint32_t k = ((key & 0xFF) << 16) | (key & 0xFF00) | ((key >> 16) & 0xFF);
  std::size_t bandStart = 0;  // first rectangle of the previous row's band
  for (int y = 0; y < height; ++y) {
    const std::uint32_t* row = pixels + static_cast<std::size_t>(y) * stride;
    const std::size_t rowStart = out.size();
    int x = 0;
    while (x < width) {
      x = runEnd(row, x, width, k, true);
      if (x == width) break;
      const int left = x;
      x = runEnd(row, x, width, k, false);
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

}  // namespace

std::vector<Rect> OpaqueRects(const std::uint32_t* pixels, int width, int height, int stride,
                              std::uint32_t key) {
  static const RunEndFn runEnd = BestRunEnd();
  return Build(pixels, width, height, stride, key, runEnd);
}

std::vector<Rect> OpaqueRectsPortable(const std::uint32_t* pixels, int width, int height, int stride,
                                      std::uint32_t key) {
  return Build(pixels, width, height, stride, key, &RunEndPortable);
}

}  // namespace regionruns
