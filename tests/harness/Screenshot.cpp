// Pictures of windows as the player sees them, saved as PNG in the build tree.
#include "tests/harness/Harness.h"

namespace harness {
namespace {

// Copies from src (screen or memory DC) into a top-down 32-bit DIB of w x h.
std::optional<Image> Grab(int w, int h, const std::function<bool(HDC)>& draw) {
  HDC screen = GetDC(nullptr);
  if (!screen) return std::nullopt;
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;  // top row first
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = mem ? CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  std::optional<Image> image;
  if (dib && bits) {
    HGDIOBJ old = SelectObject(mem, dib);
    if (draw(mem)) {
      GdiFlush();
      Image out;
      out.width = w;
      out.height = h;
      const auto* p = static_cast<const std::uint32_t*>(bits);
      out.pixels.assign(p, p + static_cast<size_t>(w) * h);
      for (std::uint32_t& px : out.pixels) px &= 0x00FFFFFF;  // BGRX in memory reads as 0x00RRGGBB
      image = std::move(out);
    }
    SelectObject(mem, old);
  }
  if (dib) DeleteObject(dib);
  if (mem) DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return image;
}

BOOL CALLBACK FindUnpainted(HWND child, LPARAM param) {
  if (IsWindowVisible(child) && GetUpdateRect(child, nullptr, FALSE)) {
    *reinterpret_cast<bool*>(param) = true;
    return FALSE;
  }
  return TRUE;
}

// True when neither the window nor a visible child has anything left to paint.
bool Painted(HWND wnd) {
  if (GetUpdateRect(wnd, nullptr, FALSE)) return false;
  bool pending = false;
  EnumChildWindows(wnd, FindUnpainted, reinterpret_cast<LPARAM>(&pending));
  return !pending;
}

std::optional<Image> GrabScreen(const RECT& r) {
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  return Grab(w, h, [&](HDC mem) {
    HDC screen = GetDC(nullptr);
    const bool ok = screen && BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY | CAPTUREBLT);
    if (screen) ReleaseDC(nullptr, screen);
    return ok;
  });
}

}  // namespace

std::optional<Image> CaptureWindow(HWND wnd) {
  RECT r;
  if (!wnd || !IsWindow(wnd) || !GetWindowRect(wnd, &r)) return std::nullopt;
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return std::nullopt;
  if (GetAncestor(wnd, GA_ROOT) == wnd) Raise(wnd);
  // What a window paints reaches the screen a little later than its paint handler ends, and a
  // raised window repaints its children one by one: wait until nothing is left to paint and two
  // copies in a row agree. A window that never settles (a caret, an animation) costs a few
  // tries, not a stall: callers poll for what they expect.
  std::optional<Image> image;
  for (int attempt = 0; attempt < 4; ++attempt) {
    WaitUntil([&] { return Painted(wnd); }, 300);
    std::optional<Image> first = GrabScreen(r);
    if (!first) break;
    Sleep(20);
    image = GrabScreen(r);
    if (image && image->pixels == first->pixels) break;
  }
  // PrintWindow sends the window a message and waits for it: only for a window that answers.
  if (!image && Sync(wnd, 2000)) image = Grab(w, h, [&](HDC mem) { return PrintWindow(wnd, mem, 0) != 0; });
  return image;
}

std::optional<Image> Screenshot(HWND wnd, const std::string& name) {
  std::optional<Image> image = CaptureWindow(wnd);
  if (!image) return std::nullopt;
  // The name is a file name, never a path: separators would leave the folder.
  std::string file = name;
  for (char& c : file) {
    if (c == '\\' || c == '/' || c == ':') c = '_';
  }
  const std::string dir = ScreenshotDir();
  CreateDirectoryA(BuildDir().c_str(), nullptr);
  CreateDirectoryA(dir.c_str(), nullptr);
  if (!WritePng(*image, JoinPath(dir, file + ".png"))) return std::nullopt;
  return image;
}

std::optional<std::uint32_t> PixelAt(HWND wnd, POINT client) {
  HWND top = wnd ? GetAncestor(wnd, GA_ROOT) : nullptr;
  RECT window;
  POINT screen = client;
  if (!top || !GetWindowRect(top, &window) || !ClientToScreen(wnd, &screen)) return std::nullopt;
  const std::optional<Image> image = CaptureWindow(top);
  if (!image) return std::nullopt;
  const std::uint32_t pixel = image->At(screen.x - window.left, screen.y - window.top);
  if (pixel == Image::kOutside) return std::nullopt;
  return pixel;
}

}  // namespace harness
