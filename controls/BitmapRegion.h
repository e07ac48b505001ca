// Window regions from a colour-keyed bitmap: every pixel except those of the key colour.
#pragma once

#include <windows.h>

#include <vector>

#include "controls/RegionRuns.h"

namespace bitmapregion {

// The data ExtCreateRegion takes for these rectangles of a width x height image: a header
// followed by the rectangles.
std::vector<unsigned char> RegionData(const std::vector<regionruns::Rect>& rects, int width, int height);

// The region data of every pixel of bitmap except those of the key colour, from one read of
// its bits; empty when the bitmap is null or its bits cannot be read.
std::vector<unsigned char> RegionDataOf(HBITMAP bitmap, COLORREF key);

// One read of the bitmap's bits (GetDIBits) and one region call (ExtCreateRegion).
// Returns null when the bitmap is null or its bits cannot be read.
HRGN FromBitmap(HBITMAP bitmap, COLORREF key);

// The plain way, kept as the reference the fast build must equal: the image's rectangle minus a
// 1 x 1 square for every key pixel, read one pixel at a time from a memory device context.
HRGN FromBitmapPerPixel(HBITMAP bitmap, COLORREF key);

}  // namespace bitmapregion
