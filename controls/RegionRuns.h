// Rectangles covering every pixel of an image that is not the key colour, from one pass over its bits.
// Platform-neutral: the button feeds it the bits of its normal image and hands the rectangles to one
// region call.
#pragma once

#include <cstdint>
#include <vector>

namespace regionruns {

struct Rect {
  int left, top, right, bottom;
};

// pixels: top-down rows of 32-bit values 0x??RRGGBB (the byte order of a 32-bit DIB), `stride`
// values apart. key: a colour value 0x00BBGGRR (red in the low byte). The rectangles come out in
// y-x banded order (sorted by top, then left, none overlapping); runs of rows with the same spans
// share one band.
std::vector<Rect> OpaqueRects(const std::uint32_t* pixels, int width, int height, int stride,
                              std::uint32_t key);

// The same result without vector instructions (OpaqueRects uses them where the processor has
// them); the reference the faster scan is tested against.
std::vector<Rect> OpaqueRectsPortable(const std::uint32_t* pixels, int width, int height, int stride,
                                      std::uint32_t key);

}  // namespace regionruns
