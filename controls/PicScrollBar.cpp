/*
 * Keeps a position and a thumb offset in step and paints the result through a back buffer. Line
 * steps start from the position, while track clicks and drags start from the thumb; the other
 * value is then derived through scrollgeo and the target gets a message. Create must succeed
 * before input or painting, as it measures the client area and part size used by the hit tests.
 * Paint has two side effects the handlers rely on: it records the rectangle used for hover and
 * recomputes the line step.
 */
#include "controls/PicScrollBar.h"

#include <cstdlib>
#include <string>

#include "controls/MemDC.h"

BEGIN_MESSAGE_MAP(CPicScrollBar, CStatic)
  ON_WM_PAINT()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONDBLCLK()
  ON_WM_LBUTTONUP()
  ON_WM_MOUSEMOVE()
  ON_WM_TIMER()
  ON_WM_SETCURSOR()
END_MESSAGE_MAP()

namespace {

// A bitmap of the program's resources, loaded for one paint.
class ResourceBitmap {
 public:
  explicit ResourceBitmap(UINT id)
      : m_bitmap(LoadBitmapA(framework::ResourceInstance(), MAKEINTRESOURCEA(id))) {}
  ~ResourceBitmap() {
    if (m_bitmap) DeleteObject(m_bitmap);
  }
  ResourceBitmap(const ResourceBitmap&) = delete;
  ResourceBitmap& operator=(const ResourceBitmap&) = delete;
  HBITMAP Get() const { return m_bitmap; }
  SIZE Size() const {
    BITMAP bm{};
    if (m_bitmap && GetObjectA(m_bitmap, sizeof bm, &bm)) return SIZE{bm.bmWidth, bm.bmHeight};
    return SIZE{0, 0};
  }

 private:
  HBITMAP m_bitmap;
};

// Stretches (sx, sy, sw, sh) of a bitmap into (x, y, w, h) with a plain copy.
void Stretch(HDC dst, HDC scratch, HBITMAP bitmap, int x, int y, int w, int h, int sx, int sy,
             int sw, int sh) {
  if (!bitmap || w <= 0 || h <= 0) return;
  framework::ScopedSelect sel(scratch, bitmap);
  StretchBlt(dst, x, y, w, h, scratch, sx, sy, sw, sh, SRCCOPY);
}

}  // namespace

CPicScrollBar::CPicScrollBar() = default;

CPicScrollBar::~CPicScrollBar() {
  if (m_handCursor && m_ownsCursor) DestroyCursor(m_handCursor);
}

BOOL CPicScrollBar::Create(DWORD style, CWnd* parent, UINT placeholderId, UINT id) {
  if (!parent || !parent->GetSafeHwnd()) return FALSE;
  HWND placeholder = ::GetDlgItem(parent->GetSafeHwnd(), static_cast<int>(placeholderId));
  RECT rect{0, 0, 0, 0};
  if (placeholder) {
    ::GetWindowRect(placeholder, &rect);
    // The placeholder's rectangle is in screen coordinates, but a child window is placed in its
    // parent's client coordinates.
    parent->ScreenToClient(&rect);
    ::ShowWindow(placeholder, SW_HIDE);
  }
  LoadHandCursor();
  if (!CStatic::Create("", style, rect, parent, id)) return FALSE;
  ResourceBitmap thumb(kThumb);
  const SIZE size = thumb.Size();
  if (size.cx > 0 && size.cy > 0) {
    m_partWidth = size.cx;
    m_partHeight = size.cy;
  }
  GetClientRect(&m_clientRect);
  m_target = parent->GetSafeHwnd();
  return TRUE;
}

// Only the distance between the ends enters the geometry, so 10 to 60 counts as a range of 50, and
// equal ends give 0, which hides the thumb at the next paint.
void CPicScrollBar::SetRange(int min, int max, BOOL redraw) {
  m_min = min;
  m_max = max;
  m_range = std::abs(max - min);
  if (redraw && m_hWnd) InvalidateRect(nullptr, TRUE);
}

scrollgeo::Layout CPicScrollBar::Geometry() const {
  return scrollgeo::Layout{m_clientRect.top, m_clientRect.bottom - m_clientRect.top, m_partHeight};
}

// The clamped offset is stored back, so the position is derived from the same offset that the next
// paint shows.
void CPicScrollBar::PosFromThumb() {
  m_thumbTop = scrollgeo::ClampThumb(Geometry(), m_thumbTop);
  m_pos = scrollgeo::PosFromThumb(Geometry(), m_thumbTop, m_range);
}

void CPicScrollBar::ThumbFromPos() {
  m_thumbTop = scrollgeo::ThumbFromPos(Geometry(), m_pos, m_range);
  Paint();
}

// SendMessage returns only after the target has handled the message, so m_pos must be final before
// the call. Only thumb tracking packs the position into the high word: at 50 the value is 50 *
// 65536 + SB_THUMBTRACK.
void CPicScrollBar::Notify(UINT code) {
  if (!m_target || !::IsWindow(m_target)) return;
  WPARAM wParam = code;
  if (code == SB_THUMBTRACK) wParam = MAKEWPARAM(code, static_cast<WORD>(m_pos));
  ::SendMessageA(m_target, WM_VSCROLL, wParam, reinterpret_cast<LPARAM>(m_hWnd));
}

void CPicScrollBar::LineUp() {
  m_pos = scrollgeo::LineUp(m_pos, m_lineStep);
  Notify(SB_LINEUP);
  ThumbFromPos();
}

void CPicScrollBar::LineDown() {
  m_pos = scrollgeo::LineDown(m_pos, m_lineStep, m_range);
  Notify(SB_LINEDOWN);
  ThumbFromPos();
}

void CPicScrollBar::Paint() {
  if (!m_hWnd) return;
  const RECT& c = m_clientRect;
  const int w = c.right - c.left, p = m_partHeight;
  CClientDC client(this);
  CMemDC mem(&client, c);
  HDC dc = mem.GetSafeHdc();
  if (dc) {
    HDC scratch = ::CreateCompatibleDC(dc);
    {
      ResourceBitmap up(m_upPressed ? kUpArrowPressed : kUpArrow);
      Stretch(dc, scratch, up.Get(), c.left, c.top, w, p + 1, 0, 0, m_partWidth, p);
    }
    m_thumbRect = RECT{c.left, c.top + m_thumbTop, c.right, c.top + m_thumbTop + p};
    {
      // Only the track image's first row is used, as two bands meeting at the thumb's centre.
      ResourceBitmap track(kTrack);
      const int tw = track.Size().cx;
      // With a client area from 0 to 175, parts of 18 and the thumb at 50, the bands run from 16
      // to 59 and from 59 to 158. The upper one overlaps the end of the up arrow, and the thumb,
      // drawn last, hides the seam.
      const int bandTop = c.top + p - 2, bandBottom = c.bottom - p + 1;
      const int middle = m_thumbRect.top + p / 2;
      Stretch(dc, scratch, track.Get(), c.left, middle, w, bandBottom - middle, 0, 0, tw, 1);
      Stretch(dc, scratch, track.Get(), c.left, bandTop, w, middle - bandTop, 0, 0, tw, 1);
    }
    {
      ResourceBitmap down(m_downPressed ? kDownArrowPressed : kDownArrow);
      Stretch(dc, scratch, down.Get(), c.left, c.bottom - p + 1, w, p + 1, 0, 0, m_partWidth, p);
    }
    if (m_range != 0) {
      ResourceBitmap thumb(kThumb);
      const SIZE s = thumb.Size();
      Stretch(dc, scratch, thumb.Get(), m_thumbRect.left, m_thumbRect.top, w, p, 0, 0, s.cx, s.cy);
    } else {
      // An empty rectangle contains no point, so hover stays off while there is nothing to scroll.
      m_thumbRect = RECT{-1, -1, -1, -1};
    }
    ::DeleteDC(scratch);
  } else if (m_range == 0) {
    m_thumbRect = RECT{-1, -1, -1, -1};
  }
  // The step is refreshed only here, so a new divisor takes effect with the next paint.
  m_lineStep = scrollgeo::LineStep(Geometry(), m_lineDivisor, m_lineStep);
}

void CPicScrollBar::LoadHandCursor() {
  if (m_handCursor) return;
  m_handCursor = LoadCursorA(nullptr, IDC_HAND);  // shared system cursor: never destroyed
  m_ownsCursor = false;
  if (m_handCursor) return;
  char dir[MAX_PATH];
  const UINT n = GetWindowsDirectoryA(dir, sizeof dir);
  if (n == 0 || n >= sizeof dir) return;
  const std::string path = std::string(dir) + "\\winhlp32.exe";
  HMODULE help = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!help) return;
  HCURSOR c = LoadCursorA(help, MAKEINTRESOURCEA(106));
  if (c) {
    // The loaded cursor belongs to the module, so a copy is taken before the module is freed, and
    // that copy is the destructor's to destroy.
    m_handCursor = CopyCursor(c);
    m_ownsCursor = m_handCursor != nullptr;
  }
  FreeLibrary(help);
}

bool CPicScrollBar::InUpArrow(POINT pt) const {
  const RECT r{0, 0, m_clientRect.right - m_clientRect.left, m_partHeight};
  return PtInRect(&r, pt) != 0;
}

bool CPicScrollBar::InDownArrow(POINT pt) const {
  const int h = m_clientRect.bottom - m_clientRect.top;
  const RECT r{0, h - m_partHeight, m_clientRect.right - m_clientRect.left, h};
  return PtInRect(&r, pt) != 0;
}

bool CPicScrollBar::InThumb(POINT pt) const {
  const RECT r{0, m_thumbTop, m_clientRect.right - m_clientRect.left, m_thumbTop + m_partHeight};
  return PtInRect(&r, pt) != 0;
}

void CPicScrollBar::OnPaint() {
  Paint();
  // Paint draws through a client DC, not BeginPaint, so the window must be validated by hand or
  // WM_PAINT would keep coming.
  ValidateRect(m_hWnd, nullptr);
}

// An arrow press takes no step itself: it marks the arrow and starts the delay. Held for 400 ms,
// it steps at about 250 and 350 ms and once more on release over the arrow. Capture brings the
// release here even when the pointer has left the window.
void CPicScrollBar::OnLButtonDown(UINT, POINT pt) {
  SetCapture();
  if (InThumb(pt)) {
    m_thumbGrabbed = 1;
  } else if (InDownArrow(pt)) {
    m_downPressed = 1;
    SetTimer(kDelayTimer, 150);
  } else if (InUpArrow(pt)) {
    m_upPressed = 1;
    SetTimer(kDelayTimer, 150);
  } else {
    m_thumbTop = pt.y - m_partHeight / 2;
    PosFromThumb();
    Paint();
    Notify(SB_THUMBTRACK);
  }
}

// The static class takes double clicks; the second press of a quick pair is a press like any other.
void CPicScrollBar::OnLButtonDblClk(UINT flags, POINT pt) { OnLButtonDown(flags, pt); }

void CPicScrollBar::OnMouseMove(UINT, POINT pt) {
  const int hover = PtInRect(&m_thumbRect, pt) ? 1 : 0;
  const bool hoverChanged = hover != m_hover;
  m_hover = hover;
  if (m_thumbGrabbed) m_dragging = 1;
  if (m_dragging) {
    m_thumbTop = pt.y - m_partHeight / 2;
    PosFromThumb();
    Notify(SB_THUMBTRACK);
    Paint();
  }
  if (hoverChanged) {
    InvalidateRect(nullptr, TRUE);
    // The timer polls for the pointer leaving, since without capture no mouse move arrives from
    // outside the window.
    SetTimer(kHoverTimer, 50);
  }
}

void CPicScrollBar::OnLButtonUp(UINT, POINT pt) {
  ThumbFromPos();
  KillTimer(kRepeatTimer);
  ReleaseCapture();
  // The release point alone picks this last step, so letting go away from the arrows takes none.
  if (InUpArrow(pt)) {
    LineUp();
  } else if (InDownArrow(pt)) {
    LineDown();
  } else if (InThumb(pt)) {
    m_hover = 1;
    InvalidateRect(nullptr, TRUE);
    SetTimer(kHoverTimer, 50);
  }
  m_upPressed = m_downPressed = m_thumbGrabbed = m_dragging = 0;
}

void CPicScrollBar::OnTimer(UINT_PTR id) {
  switch (id) {
    case kDelayTimer:
      KillTimer(kDelayTimer);
      // After a quick click the flags are already clear, so no repeat starts.
      if (m_upPressed || m_downPressed) SetTimer(kRepeatTimer, 100);
      break;
    case kRepeatTimer:
      if (m_upPressed) LineUp();
      if (m_downPressed) LineDown();
      break;
    case kHoverTimer: {
      POINT pt;
      GetCursorPos(&pt);
      ScreenToClient(&pt);
      if (!PtInRect(&m_thumbRect, pt)) {
        m_hover = 0;
        KillTimer(kHoverTimer);
        ::SetCursor(LoadCursorA(nullptr, IDC_ARROW));
        InvalidateRect(nullptr, TRUE);
      }
      break;
    }
    default:
      break;
  }
}

BOOL CPicScrollBar::OnSetCursor(CWnd*, UINT, UINT) {
  ::SetCursor(m_hover == 1 && m_handCursor ? m_handCursor : LoadCursorA(nullptr, IDC_ARROW));
  return TRUE;
}
