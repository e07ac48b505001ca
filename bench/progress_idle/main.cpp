// Prints the CPU time, as a share of one core, of a progress bar repainted every 50 ms: the
// launcher's progress window against a plain window that paints the same picture the obvious way
// (a new off-screen bitmap, stretch, fill and text on every tick). Each runs for the given seconds
// (default 10) while idle (nothing changes) and while downloading (fraction and rate change every
// 250 ms). Then checks that the progress window's picture follows a change within one tick.
// Run: wine bench_progress_idle.exe [seconds]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "controls/TestBitmaps.h"
#include "dialogs/ProgressWnd.h"

namespace {

const int kW = 400, kH = 24;
const COLORREF kFill = RGB(0, 200, 200);

using test_bitmaps::Solid;

double CpuMs() {
  FILETIME c, e, k, u;
  GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u);
  auto ms = [](FILETIME f) {
    return static_cast<double>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 1e4;
  };
  return ms(k) + ms(u);
}

// Runs the message loop for ms milliseconds without polling (thread timers end it and drive the
// changes); every 250 ms calls change(), when given.
void (*g_change)(int) = nullptr;
int g_step = 0;
bool g_done = false;
void CALLBACK EndTimer(HWND, UINT, UINT_PTR, DWORD) { g_done = true; }
void CALLBACK ChangeTimer(HWND, UINT, UINT_PTR, DWORD) {
  if (g_change) g_change(++g_step);
}

void Pump(DWORD ms, void (*change)(int)) {
  g_done = false;
  g_change = change;
  const UINT_PTR end = SetTimer(nullptr, 0, ms, EndTimer);
  const UINT_PTR tick = change ? SetTimer(nullptr, 0, 250, ChangeTimer) : 0;
  MSG msg;
  while (!g_done && GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  KillTimer(nullptr, end);
  if (tick) KillTimer(nullptr, tick);
  g_change = nullptr;
}

void Downloading(int step) {
  g_fProgress = static_cast<float>(step % 100) / 100.0f;
  g_nDownloadRate = 1024 * (50 + step % 7);
}

// The obvious progress bar: everything drawn anew on every tick.
HBITMAP g_plainBack, g_plainFill;
HFONT g_plainFont;
std::string g_plainText;

LRESULT CALLBACK PlainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_TIMER:
      InvalidateRect(hwnd, nullptr, FALSE);
      UpdateWindow(hwnd);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT rc;
      GetClientRect(hwnd, &rc);
      HDC mem = CreateCompatibleDC(dc);
      HBITMAP bmp = CreateCompatibleBitmap(dc, rc.right, rc.bottom);
      HGDIOBJ oldBmp = SelectObject(mem, bmp);
      HDC src = CreateCompatibleDC(dc);
      HGDIOBJ oldSrc = SelectObject(src, g_plainBack);
      StretchBlt(mem, 0, 0, rc.right, rc.bottom, src, 0, 0, 8, 8, SRCCOPY);
      SelectObject(src, g_plainFill);
      BitBlt(mem, 0, 0, static_cast<int>(kW * g_fProgress), kH, src, 0, 0, SRCCOPY);
      SelectObject(src, oldSrc);
      DeleteDC(src);
      char line[1100];
      std::snprintf(line, sizeof line, "%s (%0.2fKB/s)", g_plainText.c_str(), g_nDownloadRate / 1024.0);
      RECT tr{19, 4, rc.right, rc.bottom};
      SetBkMode(mem, TRANSPARENT);
      SetTextColor(mem, RGB(255, 222, 0));
      HGDIOBJ oldFont = SelectObject(mem, g_plainFont);
      DrawTextA(mem, line, -1, &tr, DT_LEFT | DT_TOP | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS);
      SelectObject(mem, oldFont);
      BitBlt(dc, 0, 0, rc.right, rc.bottom, mem, 0, 0, SRCCOPY);
      SelectObject(mem, oldBmp);
      DeleteObject(bmp);
      DeleteDC(mem);
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      return DefWindowProcA(hwnd, msg, wp, lp);
  }
}

struct Share {
  double idle, downloading;
};

template <class Setup>
Share Measure(DWORD ms, Setup setup) {
  g_fProgress = 0.4f;
  g_nDownloadRate = 51200;
  setup();
  Pump(300, nullptr);  // settle: first paints
  double t0 = CpuMs();
  DWORD w0 = GetTickCount();
  Pump(ms, nullptr);
  Share s;
  s.idle = (CpuMs() - t0) / static_cast<double>(GetTickCount() - w0);
  t0 = CpuMs();
  w0 = GetTickCount();
  Pump(ms, Downloading);
  s.downloading = (CpuMs() - t0) / static_cast<double>(GetTickCount() - w0);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const DWORD ms = static_cast<DWORD>(seconds) * 1000;
  const std::string downloading = "正在下载更新包";  // the default download text

  HWND parent = CreateWindowExA(0, "STATIC", "bench", WS_POPUP | WS_VISIBLE, 0, 0, kW + 20, kH + 20, nullptr,
                                nullptr, nullptr, nullptr);

  DProgressWnd progress;
  const Share ours = Measure(ms, [&] {
    CWnd* p = CWnd::FromHandle(parent);
    progress.Create(p, 0, 0, kW, kH, Solid(8, 8, RGB(20, 20, 60)), Solid(kW, kH, kFill));
    progress.SetFillRect(RECT{0, 0, kW, kH});
    progress.SetStatusText(downloading.c_str());
  });

  // Does the picture follow a change within one tick (50 ms, with some slack for the loop)?
  g_fProgress = 0.75f;
  Pump(80, nullptr);
  HDC dc = GetDC(progress.GetSafeHwnd());
  const bool follows = GetPixel(dc, 299, 20) == kFill && GetPixel(dc, 300, 20) != kFill;
  ReleaseDC(progress.GetSafeHwnd(), dc);
  progress.DestroyWindow();

  WNDCLASSA wc{};
  wc.lpfnWndProc = PlainProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "PlainProgress";
  RegisterClassA(&wc);
  g_plainBack = Solid(8, 8, RGB(20, 20, 60));
  g_plainFill = Solid(kW, kH, kFill);
  g_plainFont = CreateFontA(12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, nullptr);
  g_plainText = downloading;
  HWND plain = nullptr;
  const Share base = Measure(ms, [&] {
    plain = CreateWindowExA(0, "PlainProgress", "Plain", WS_CHILD | WS_VISIBLE, 0, 0, kW, kH, parent, nullptr,
                            wc.hInstance, nullptr);
    SetTimer(plain, 12, 50, nullptr);
  });
  DestroyWindow(plain);
  DestroyWindow(parent);

  std::printf("%-20s %12s %12s\n", "", "idle", "downloading");
  std::printf("%-20s %11.2f%% %11.2f%%\n", "progress window", 100 * ours.idle, 100 * ours.downloading);
  std::printf("%-20s %11.2f%% %11.2f%%\n", "plain repaint", 100 * base.idle, 100 * base.downloading);
  std::printf("%-20s %11.2fx %11.2fx\n", "ours / plain", ours.idle / base.idle, ours.downloading / base.downloading);
  std::printf("(share of one core over %d s each; the change to 0.75 shown within one tick: %s)\n", seconds,
              follows ? "yes" : "NO");
  return follows ? 0 : 1;
}
