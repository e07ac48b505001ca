#include "controls/BitmapRegion.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "controls/RegionRuns.h"

namespace bitmapregion {
namespace {

// GetDIBits needs a device context only for palettes, which 32-bit output has none of. One memory
// context kept for the process costs less than a screen context fetched for every button.
HDC BitsDC() {
  static HDC dc = CreateCompatibleDC(nullptr);
  return dc;
}

}  // namespace

std::vector<unsigned char> RegionDataOf(HBITMAP bitmap, COLORREF key) {
  BITMAP bm;
  if (!bitmap || !GetObjectA(bitmap, sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0)
    return {};
  const int w = bm.bmWidth, h = bm.bmHeight;
  BITMAPINFO bi;
  std::memset(&bi, 0, sizeof bi);
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;  // top-down rows
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  // The pixel buffer is kept between calls (buttons are shaped one after another at start-up):
  // fresh pages for every image cost more than the scan itself. Only the user-interface thread
  // builds regions.
  static std::vector<std::uint32_t> bits;
  const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
  if (bits.size() < count) bits.resize(count);
  HDC dc = BitsDC();
  if (!dc || GetDIBits(dc, bitmap, 0, static_cast<UINT>(h), bits.data(), &bi, DIB_RGB_COLORS) != h)
    return {};

  return RegionData(regionruns::OpaqueRects(bits.data(), w, h, w, static_cast<std::uint32_t>(key)), w, h);
}

HRGN FromBitmap(HBITMAP bitmap, COLORREF key) {
  const std::vector<unsigned char> data = RegionDataOf(bitmap, key);
  if (data.empty()) return nullptr;
  return ExtCreateRegion(nullptr, static_cast<DWORD>(data.size()), reinterpret_cast<const RGNDATA*>(data.data()));
}

std::vector<unsigned char> RegionData(const std::vector<regionruns::Rect>& rects, int width, int height) {
  std::vector<unsigned char> data(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
  RGNDATA* rd = reinterpret_cast<RGNDATA*>(data.data());
  rd->rdh.dwSize = sizeof(RGNDATAHEADER);
  rd->rdh.iType = RDH_RECTANGLES;
  rd->rdh.nCount = static_cast<DWORD>(rects.size());
  rd->rdh.nRgnSize = static_cast<DWORD>(rects.size() * sizeof(RECT));
  SetRect(&rd->rdh.rcBound, 0, 0, width, height);
  RECT* out = reinterpret_cast<RECT*>(rd->Buffer);
  for (size_t i = 0; i < rects.size(); ++i)
    SetRect(&out[i], rects[i].left, rects[i].top, rects[i].right, rects[i].bottom);
  return data;
}

HRGN FromBitmapPerPixel(HBITMAP bitmap, COLORREF key) {
  BITMAP bm;
  if (!bitmap || !GetObjectA(bitmap, sizeof bm, &bm)) return nullptr;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(mem, bitmap);
  HRGN rgn = CreateRectRgn(0, 0, bm.bmWidth, bm.bmHeight);
  for (int y = 0; y < bm.bmHeight; ++y)
    for (int x = 0; x < bm.bmWidth; ++x)
      if (GetPixel(mem, x, y) == key) {
        HRGN dot = CreateRectRgn(x, y, x + 1, y + 1);
        CombineRgn(rgn, rgn, dot, RGN_DIFF);
        DeleteObject(dot);
      }
  SelectObject(mem, old);
  DeleteDC(mem);
  return rgn;
}

}  // namespace bitmapregion
