/*
 * Wraps the standard Windows controls as thin classes: Create passes the system class name to
 * CWnd::Create, and the other methods mostly turn into one message sent to m_hWnd. The control
 * itself holds the state, so nothing is cached here and the window must exist before these methods
 * are of use. Owner drawing runs the other way, from OnChildNotify to DrawItem.
 */
#include "framework/Controls.h"

#include <vector>

namespace framework {
void EnsureCommonControls();
}

BOOL CButton::Create(LPCSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::Create("BUTTON", caption, style, rect, parent, id);
}
UINT CButton::GetState() const {
  return static_cast<UINT>(::SendMessageA(m_hWnd, BM_GETSTATE, 0, 0));
}
// Changes only the pressed look; the check mark is separate and set by SetCheck.
void CButton::SetState(BOOL highlight) { ::SendMessageA(m_hWnd, BM_SETSTATE, highlight, 0); }
int CButton::GetCheck() const {
  return static_cast<int>(::SendMessageA(m_hWnd, BM_GETCHECK, 0, 0));
}
void CButton::SetCheck(int check) { ::SendMessageA(m_hWnd, BM_SETCHECK, check, 0); }
// Keeps the low byte, where the button type lies: 0x5000000B, a visible owner-drawn child, gives
// 0x0B.
UINT CButton::GetButtonStyle() const { return GetStyle() & 0xff; }
void CButton::SetButtonStyle(UINT style, BOOL redraw) {
  ::SendMessageA(m_hWnd, BM_SETSTYLE, style, MAKELPARAM(redraw, 0));
}
void CButton::DrawItem(LPDRAWITEMSTRUCT) {}

// Windows sends WM_DRAWITEM to the control's parent. Handling it here lets the button draw itself;
// the structure is valid only during the call.
BOOL CButton::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_DRAWITEM) {
    DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
    *result = TRUE;
    return TRUE;
  }
  return CWnd::OnChildNotify(message, wParam, lParam, result);
}

BOOL CStatic::Create(LPCSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::Create("STATIC", text, style, rect, parent, id);
}
// Returns the bitmap shown before, or null; the control does not delete it.
HBITMAP CStatic::SetBitmap(HBITMAP bitmap) {
  return reinterpret_cast<HBITMAP>(
      ::SendMessageA(m_hWnd, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
}

BOOL CComboBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CWnd::Create("COMBOBOX", nullptr, style, rect, parent, id);
}
// Returns the new item's index, or a negative error code. In a sorted list the index need not be
// the last.
int CComboBox::AddString(const std::string& text) {
  return static_cast<int>(
      ::SendMessageA(m_hWnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
}
int CComboBox::GetCount() const {
  return static_cast<int>(::SendMessageA(m_hWnd, CB_GETCOUNT, 0, 0));
}
// CB_ERR (-1) means that nothing is selected.
int CComboBox::GetCurSel() const {
  return static_cast<int>(::SendMessageA(m_hWnd, CB_GETCURSEL, 0, 0));
}
// An index of -1 clears the selection.
int CComboBox::SetCurSel(int index) {
  return static_cast<int>(::SendMessageA(m_hWnd, CB_SETCURSEL, static_cast<WPARAM>(index), 0));
}
// Leaves text empty for a bad index, an empty item or a failed read.
void CComboBox::GetLBText(int index, std::string& text) const {
  text.clear();
  const LRESULT len = ::SendMessageA(m_hWnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (len == CB_ERR || len <= 0) return;
  // One byte more for the terminator: "1024x768" has length 8 and needs 9.
  std::vector<char> buf(static_cast<size_t>(len) + 1);
  const LRESULT got = ::SendMessageA(m_hWnd, CB_GETLBTEXT, static_cast<WPARAM>(index),
                                     reinterpret_cast<LPARAM>(buf.data()));
  if (got == CB_ERR || got <= 0) return;
  // The reported length may exceed the real one, so the smaller count is used.
  text.assign(buf.data(), static_cast<size_t>(got < len ? got : len));
}
void CComboBox::ResetContent() { ::SendMessageA(m_hWnd, CB_RESETCONTENT, 0, 0); }

BOOL CProgressCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  // The progress bar's window class must be registered before a window of it can be created.
  framework::EnsureCommonControls();
  return CWnd::Create(PROGRESS_CLASSA, nullptr, style, rect, parent, id);
}
// Both limits are packed into 16 bits each; larger ranges need SetRange32.
void CProgressCtrl::SetRange(short lower, short upper) {
  ::SendMessageA(m_hWnd, PBM_SETRANGE, 0, MAKELPARAM(lower, upper));
}
void CProgressCtrl::SetRange32(int lower, int upper) {
  ::SendMessageA(m_hWnd, PBM_SETRANGE32, static_cast<WPARAM>(lower), static_cast<LPARAM>(upper));
}
// Returns the previous position, not the new one.
int CProgressCtrl::SetPos(int pos) {
  return static_cast<int>(::SendMessageA(m_hWnd, PBM_SETPOS, static_cast<WPARAM>(pos), 0));
}
int CProgressCtrl::GetPos() const {
  return static_cast<int>(::SendMessageA(m_hWnd, PBM_GETPOS, 0, 0));
}
