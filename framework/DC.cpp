/*
 * Forwards drawing calls to GDI on the wrapped handle and keeps track of who must release it.
 * m_owned is true only after CreateCompatibleDC succeeded, and only then does the base destructor
 * delete the context. The paint, client and window variants attach a borrowed handle in their
 * constructors and give it back in their destructors through the matching call, EndPaint or
 * ReleaseDC. Those run before the base destructor and detach the handle, so it finds nothing left
 * to release.
 */
#include "framework/DC.h"

#include "framework/Wnd.h"

CDC::~CDC() {
  if (m_owned) DeleteDC();
}

BOOL CDC::Attach(HDC hdc) {
  // A second handle is refused rather than replacing the first, which would lose an owned context;
  // Detach or DeleteDC must come before.
  if (hdc == nullptr || m_hDC != nullptr) return FALSE;
  m_hDC = hdc;
  m_owned = false;
  return TRUE;
}

// Clearing m_owned passes the duty to release the handle to the caller, also for a memory DC
// created here.
HDC CDC::Detach() {
  HDC hdc = m_hDC;
  m_hDC = nullptr;
  m_owned = false;
  return hdc;
}

BOOL CDC::CreateCompatibleDC(CDC* dc) {
  if (m_hDC != nullptr) return FALSE;
  m_hDC = ::CreateCompatibleDC(dc ? dc->m_hDC : nullptr);
  m_owned = m_hDC != nullptr;
  return m_owned;
}

BOOL CDC::DeleteDC() {
  if (m_hDC == nullptr) return FALSE;
  // A borrowed DC is not deleted and the result is FALSE, but the object forgets the handle either
  // way.
  const BOOL ok = m_owned ? ::DeleteDC(m_hDC) : FALSE;
  m_hDC = nullptr;
  m_owned = false;
  return ok;
}

HGDIOBJ CDC::SelectObject(HGDIOBJ object) { return ::SelectObject(m_hDC, object); }
HGDIOBJ CDC::SelectStockObject(int index) { return ::SelectObject(m_hDC, ::GetStockObject(index)); }
int CDC::SelectClipRgn(HRGN region) { return ::SelectClipRgn(m_hDC, region); }

BOOL CDC::BitBlt(int x, int y, int width, int height, CDC* src, int xSrc, int ySrc, DWORD rop) {
  return ::BitBlt(m_hDC, x, y, width, height, src ? src->m_hDC : nullptr, xSrc, ySrc, rop);
}
BOOL CDC::StretchBlt(int x, int y, int width, int height, CDC* src, int xSrc, int ySrc,
                     int srcWidth, int srcHeight, DWORD rop) {
  return ::StretchBlt(m_hDC, x, y, width, height, src ? src->m_hDC : nullptr, xSrc, ySrc, srcWidth,
                      srcHeight, rop);
}
int CDC::SetStretchBltMode(int mode) { return ::SetStretchBltMode(m_hDC, mode); }

void CDC::FillSolidRect(const RECT& rect, COLORREF color) {
  // ExtTextOut with an opaque rectangle fills without a brush; the old colour goes back.
  const COLORREF old = ::SetBkColor(m_hDC, color);
  ::ExtTextOutA(m_hDC, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
  ::SetBkColor(m_hDC, old);
}
void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF color) {
  // Right and bottom are exclusive: x = 10 with cx = 5 gives right = 15 and fills columns 10 to
  // 14.
  const RECT rect{x, y, x + cx, y + cy};
  FillSolidRect(rect, color);
}
int CDC::FillRect(const RECT& rect, HBRUSH brush) { return ::FillRect(m_hDC, &rect, brush); }

int CDC::DrawText(const std::string& text, LPRECT rect, UINT format) {
  return ::DrawTextA(m_hDC, text.c_str(), static_cast<int>(text.size()), rect, format);
}
BOOL CDC::TextOut(int x, int y, const std::string& text) {
  return ::TextOutA(m_hDC, x, y, text.c_str(), static_cast<int>(text.size()));
}
SIZE CDC::GetTextExtent(const std::string& text) const {
  SIZE size{0, 0};
  ::GetTextExtentPoint32A(m_hDC, text.c_str(), static_cast<int>(text.size()), &size);
  return size;
}
int CDC::SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
COLORREF CDC::SetBkColor(COLORREF color) { return ::SetBkColor(m_hDC, color); }
COLORREF CDC::SetTextColor(COLORREF color) { return ::SetTextColor(m_hDC, color); }
COLORREF CDC::GetPixel(int x, int y) const { return ::GetPixel(m_hDC, x, y); }
COLORREF CDC::SetPixel(int x, int y, COLORREF color) { return ::SetPixel(m_hDC, x, y, color); }
int CDC::GetDeviceCaps(int index) const { return ::GetDeviceCaps(m_hDC, index); }

CPaintDC::CPaintDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) {
  Attach(::BeginPaint(m_hWnd, &m_ps));
}
CPaintDC::~CPaintDC() {
  ::EndPaint(m_hWnd, &m_ps);
  Detach();
}

CClientDC::CClientDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) { Attach(::GetDC(m_hWnd)); }
CClientDC::~CClientDC() {
  // The handle is null when GetDC failed, and then there is nothing to give back.
  if (m_hDC) ::ReleaseDC(m_hWnd, Detach());
}

CWindowDC::CWindowDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) {
  Attach(::GetWindowDC(m_hWnd));
}
CWindowDC::~CWindowDC() {
  if (m_hDC) ::ReleaseDC(m_hWnd, Detach());
}
