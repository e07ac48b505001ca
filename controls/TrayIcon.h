// One icon with a tip in the notification area: shown, changed and removed through one record,
// plus the pop-up menu that belongs to it.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <cstddef>

#include "framework/CmdTarget.h"

class CWnd;

class CTrayIcon : public CCmdTarget {
 public:
  // The record handed to the platform: the ANSI layout with a 128-byte tip and the balloon fields,
  // which ends where mingw's larger record adds its GUID.
  static constexpr DWORD kRecordSize = 488;
  static_assert(offsetof(NOTIFYICONDATAA, guidItem) == kRecordSize, "488-byte notification record");

  using NotifyFunction = BOOL(WINAPI*)(DWORD message, PNOTIFYICONDATAA data);

  // id: the icon identifier, also the resource id of the icon's menu and of its default tip text.
  explicit CTrayIcon(UINT id);
  ~CTrayIcon() override;
  CTrayIcon(const CTrayIcon&) = delete;
  CTrayIcon& operator=(const CTrayIcon&) = delete;

  // Window told about mouse events on the icon, with the message it gets for them.
  void SetNotificationWnd(CWnd* wnd, UINT callbackMessage);
  void SetNotificationWnd(HWND wnd, UINT callbackMessage);

  // Shows (icon given, none shown), changes (icon given, one shown) or removes (no icon) the icon.
  // A null tip keeps the tip held; the tip is cut to 127 bytes.
  BOOL SetIcon(HICON icon, LPCSTR tip);
  // Icon and tip from the program's resources with that id; 0 removes the icon.
  BOOL SetIcon(UINT resourceId, LPCSTR tip);
  BOOL SetIcon(UINT resourceId);

  // Right button up shows the icon's menu, a double click sends its first command. 1 when handled.
  virtual LRESULT OnTrayNotification(WPARAM id, LPARAM event);

  const NOTIFYICONDATAA& Record() const { return m_nid; }

  // Replaces the platform call (tests record the records); returns the previous function.
  static NotifyFunction SetNotifyFunction(NotifyFunction fn);

 private:
  NOTIFYICONDATAA m_nid;
};
