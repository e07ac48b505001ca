/*
 * Paints the bar into an off-screen bitmap and copies that to the window. Current() gathers what a
 * paint depends on: client size, fill width in pixels and text line, drawn from the two globals
 * and the status text. OnTimer compares this with m_drawn, the picture last rendered, and asks for
 * a paint on a difference. OnPaint compares again, calls Render if needed and then copies the
 * bitmap. Every path that changes what is visible therefore has to show up in Picture.
 */
#include "dialogs/ProgressWnd.h"

#include <cstdio>

#include "config/SkinSettings.h"

float g_fProgress = 0.0f;
int g_nDownloadRate = 0;

namespace {
const char kDownloadingKey[] = "DOWNLOADING_PKG";
const char kDownloadingDefault[] = "正在下载更新包";
const size_t kMaxStatus = 1023;
const COLORREF kTextColour = RGB(255, 222, 0);
}  // namespace

BEGIN_MESSAGE_MAP(DProgressWnd, CWnd)
  ON_WM_PAINT()
  ON_WM_TIMER()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

DProgressWnd::DProgressWnd() = default;

DProgressWnd::~DProgressWnd() {
  // This body runs before the members are destroyed. GDI does not delete a bitmap that is still
  // selected into a DC, so the DC gets its first bitmap back here.
  if (m_backDC && m_backOld) SelectObject(m_backDC.Get(), m_backOld);
}

BOOL DProgressWnd::Create(CWnd* parent, int x, int y, int width, int height, HBITMAP background,
                          HBITMAP fill) {
  m_progress = 0.0f;
  m_redraw = true;
  m_background.Reset(background);
  m_fill.Reset(fill);
  m_font.Reset(CreateFontA(12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           DEFAULT_PITCH | FF_DONTCARE, nullptr));
  m_status.clear();
  m_downloadingText = launcher::GetLangText(kDownloadingKey, kDownloadingDefault);
  CreateEx(0, nullptr, "Progress Bar", WS_CHILD | WS_VISIBLE, x, y, width, height,
           parent ? parent->GetSafeHwnd() : nullptr, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kChildId)));
  if (m_hWnd) SetTimer(kTimerId, kTimerPeriod);
  return TRUE;
}

void DProgressWnd::SetStatusText(const char* text) {
  m_status.assign(text ? text : "");
  if (m_status.size() > kMaxStatus) m_status.resize(kMaxStatus);
  // The localized text can change with the settings file; it is read again with each new status.
  m_downloadingText = launcher::GetLangText(kDownloadingKey, kDownloadingDefault);
  if (m_hWnd) {
    // No erase is requested because the paint covers the whole client area, and erasing first
    // would flicker. UpdateWindow then paints now instead of waiting for the message queue to run
    // empty.
    InvalidateRect(nullptr, FALSE);
    UpdateWindow();
  }
}

// The rate is added when the status begins with the localized download text, so a suffix such as "
// 3/7" still qualifies. A rate of 1536 gives " (1.50KB/s)". A status shorter than that text
// compares unequal and is returned as it is.
std::string DProgressWnd::LineText() const {
  const std::string& base = m_downloadingText;
  if (m_status.compare(0, base.size(), base) != 0) return m_status;
  char rate[64];
  std::snprintf(rate, sizeof rate, " (%0.2fKB/s)", g_nDownloadRate / 1024.0);
  return m_status + rate;
}

int DProgressWnd::FillWidth(float fraction) const {
  // The fraction comes from the engine's numbers: outside 0 .. 1 (or not a number) it is held to
  // the range, so the block never leaves the fill rectangle and the conversion stays defined.
  if (!(fraction > 0.0f)) return 0;
  if (fraction > 1.0f) fraction = 1.0f;
  // The cast drops the fraction of a pixel: 0.333 of a 200 pixel rectangle is 66.6 and gives 66.
  return static_cast<int>((m_fillRect.right - m_fillRect.left) * fraction);
}

DProgressWnd::Picture DProgressWnd::Current() const {
  Picture p;
  RECT client{0, 0, 0, 0};
  if (m_hWnd) ::GetClientRect(m_hWnd, &client);
  p.width = client.right;
  p.height = client.bottom;
  // Storing pixels instead of the raw fraction lets small steps compare equal. On a 200 pixel bar
  // both 0.5 and 0.501 give 100, so no repaint follows.
  p.fillWidth = FillWidth(g_fProgress);
  p.line = LineText();
  return p;
}

void DProgressWnd::Render(const Picture& p) {
  HDC dc = m_backDC.Get();
  {
    HDC src = CreateCompatibleDC(dc);
    BITMAP bm{};
    if (m_background && GetObjectA(m_background.Get(), sizeof bm, &bm)) {
      framework::ScopedSelect sel(src, m_background.Get());
      StretchBlt(dc, 0, 0, p.width, p.height, src, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
    } else {
      const RECT all{0, 0, p.width, p.height};
      FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
    if (m_fill && p.fillWidth > 0) {
      framework::ScopedSelect sel(src, m_fill.Get());
      // The fill is copied unscaled from its left edge, so progress uncovers more of the image and
      // does not stretch it. Of m_fillRect only the width and height count; the block starts at 0,
      // 0.
      BitBlt(dc, 0, 0, p.fillWidth, m_fillRect.bottom - m_fillRect.top, src, 0, 0, SRCCOPY);
    }
    DeleteDC(src);
  }
  RECT textRect{19, 4, p.width, p.height};
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, kTextColour);
  framework::ScopedSelect font(dc, m_font.Get());
  DrawTextA(dc, p.line.c_str(), static_cast<int>(p.line.size()), &textRect,
            DT_LEFT | DT_TOP | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS);
  // Recorded after the drawing is done, so that later ticks and paints can tell whether the bitmap
  // is still current.
  m_drawn = p;
}

void DProgressWnd::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(m_hWnd, &ps);
  m_progress = g_fProgress;
  const Picture p = Current();
  // An empty client area has nothing to draw and no usable bitmap size. BeginPaint and EndPaint
  // still run, which validates the window and stops further paint messages.
  if (p.width > 0 && p.height > 0) {
    if (!m_backDC || p.width != m_drawn.width || p.height != m_drawn.height) {
      // The old bitmap has to leave the DC before the Reset calls below replace both of them.
      if (m_backDC && m_backOld) SelectObject(m_backDC.Get(), m_backOld);
      m_backOld = nullptr;
      m_backDC.Reset(CreateCompatibleDC(dc));
      // Made from the window's DC: a new memory DC holds a 1 by 1 monochrome bitmap, and a bitmap
      // compatible with it would be monochrome too.
      m_backBitmap.Reset(CreateCompatibleBitmap(dc, p.width, p.height));
      if (m_backDC && m_backBitmap) m_backOld = SelectObject(m_backDC.Get(), m_backBitmap.Get());
      // The -1 sizes of a fresh Picture match no real one, so the new bitmap is rendered below. If
      // its creation failed, they also make the next paint try again.
      m_drawn = Picture();
    }
    if (m_backDC && m_backBitmap) {
      if (!(p == m_drawn)) Render(p);
      BitBlt(dc, 0, 0, p.width, p.height, m_backDC.Get(), 0, 0, SRCCOPY);
    }
  }
  EndPaint(m_hWnd, &ps);
}

void DProgressWnd::OnTimer(UINT_PTR id) {
  // Nothing the picture shows has changed: the window still holds it, so the tick has no work.
  if (id == kTimerId && m_redraw && !(Current() == m_drawn)) {
    InvalidateRect(nullptr, FALSE);
    UpdateWindow();
  }
  Default();
}

void DProgressWnd::OnDestroy() {
  KillTimer(kTimerId);
  Default();
}
