/*
 * Keeps one notification record and sends it to the shell through a replaceable function pointer.
 * The SetIcon overloads end in the HICON form, which picks add, modify or delete from the icon
 * given and the one held. The window and message must be set before SetIcon for that call to carry
 * them. Mouse events come back through OnTrayNotification, which loads the menu afresh each time.
 */
#include "controls/TrayIcon.h"

#include <cstring>

#include "config/TextCut.h"
#include "framework/Wnd.h"

namespace {
CTrayIcon::NotifyFunction g_notify = &Shell_NotifyIconA;

void LoadTip(UINT id, char* tip, int size) {
  tip[0] = '\0';
  if (LoadStringA(GetModuleHandleA(nullptr), id, tip, size) <= 0) tip[0] = '\0';
}
}  // namespace

CTrayIcon::NotifyFunction CTrayIcon::SetNotifyFunction(NotifyFunction fn) {
  NotifyFunction old = g_notify;
  g_notify = fn ? fn : &Shell_NotifyIconA;
  return old;
}

CTrayIcon::CTrayIcon(UINT id) {
  std::memset(&m_nid, 0, sizeof m_nid);
  m_nid.cbSize = kRecordSize;
  m_nid.uID = id;
  LoadTip(id, m_nid.szTip, sizeof m_nid.szTip);
}

CTrayIcon::~CTrayIcon() { SetIcon(0u); }

void CTrayIcon::SetNotificationWnd(CWnd* wnd, UINT callbackMessage) {
  SetNotificationWnd(wnd ? wnd->GetSafeHwnd() : nullptr, callbackMessage);
}

void CTrayIcon::SetNotificationWnd(HWND wnd, UINT callbackMessage) {
  m_nid.hWnd = wnd;
  m_nid.uCallbackMessage = callbackMessage;
}

BOOL CTrayIcon::SetIcon(HICON icon, LPCSTR tip) {
  UINT flags = 0;
  DWORD request = NIM_DELETE;
  if (icon) {
    // The held icon doubles as the "shown" flag: null means the shell has no icon from this
    // object.
    request = m_nid.hIcon ? NIM_MODIFY : NIM_ADD;
    m_nid.hIcon = icon;
    flags = NIF_ICON;
  } else if (!m_nid.hIcon) {
    return TRUE;
  }
  if (tip) {
    // At most 127 bytes, and never the first half of a double-byte character at the end.
    const std::size_t max = sizeof m_nid.szTip - 1;
    const std::size_t length = launcher::CutAtCharBoundary(tip, std::strlen(tip), max);
    std::memcpy(m_nid.szTip, tip, length);
    m_nid.szTip[length] = '\0';
  }
  if (m_nid.szTip[0]) flags |= NIF_TIP;
  if (m_nid.uCallbackMessage && m_nid.hWnd) flags |= NIF_MESSAGE;
  m_nid.uFlags = flags;
  const BOOL ok = g_notify(request, &m_nid);
  // Cleared after a failed add or modify too, so the next SetIcon with an icon sends NIM_ADD.
  if (request == NIM_DELETE || !ok) m_nid.hIcon = nullptr;
  return ok;
}

BOOL CTrayIcon::SetIcon(UINT resourceId, LPCSTR tip) {
  HICON icon = nullptr;
  char text[sizeof m_nid.szTip];
  if (resourceId) {
    // Unlike the HICON form, a null tip here replaces the held one, with an empty text if the
    // string is missing.
    if (!tip) {
      LoadTip(resourceId, text, sizeof text);
      tip = text;
    }
    icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(resourceId));
  }
  return SetIcon(icon, tip);
}

BOOL CTrayIcon::SetIcon(UINT resourceId) { return SetIcon(resourceId, nullptr); }

LRESULT CTrayIcon::OnTrayNotification(WPARAM id, LPARAM event) {
  if (id != m_nid.uID || (event != WM_RBUTTONUP && event != WM_LBUTTONDBLCLK)) return 0;
  HMENU menu = LoadMenuA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(m_nid.uID));
  if (!menu) return 0;
  HMENU popup = GetSubMenu(menu, 0);
  if (!popup) {
    DestroyMenu(menu);
    return 0;
  }
  if (event == WM_RBUTTONUP) {
    SetMenuDefaultItem(popup, 0, TRUE);
    POINT pt;
    GetCursorPos(&pt);
    // Without the foreground window set first, the menu would not close when the user clicks
    // elsewhere.
    SetForegroundWindow(m_nid.hWnd);
    TrackPopupMenu(popup, TPM_LEFTBUTTON, pt.x, pt.y, 0, m_nid.hWnd, nullptr);
  } else {
    SendMessageA(m_nid.hWnd, WM_COMMAND, GetMenuItemID(popup, 0), 0);
  }
  DestroyMenu(menu);
  return 1;
}
