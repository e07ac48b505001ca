// CWnd: a window object bound to its HWND. All framework windows share one window procedure
// that finds the object, runs its message table and falls back to default processing.
#pragma once

#include <windows.h>

#include <string>

#include "framework/CmdTarget.h"

class CDC;
class CDataExchange;

class CWnd : public CCmdTarget {
 public:
  CWnd() = default;
  // Destroys a window that is still bound to this object.
  ~CWnd() override;

  HWND m_hWnd = nullptr;

  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return GetSafeHwnd(); }

  // The object bound to hwnd (created, subclassed or attached), or null.
  static CWnd* FromHandlePermanent(HWND hwnd);
  // The bound object, else a wrapper of the handle that the thread keeps until the window is
  // gone and a framework message loop is idle; null for a null handle.
  static CWnd* FromHandle(HWND hwnd);

  // Creates a window. A null class name uses the framework's own window class; windows of
  // that class pass this object as the create parameter, so param is used only for others.
  virtual BOOL CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                        int y, int width, int height, HWND parent, HMENU idOrMenu,
                        LPVOID param = nullptr);
  virtual BOOL Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect,
                      CWnd* parent, UINT id);

  // Links an existing window to this object without taking over its messages.
  BOOL Attach(HWND hwnd);
  HWND Detach();
  // Takes over an existing window's messages; its own procedure stays the default.
  BOOL SubclassWindow(HWND hwnd);
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  HWND UnsubclassWindow();

  virtual BOOL DestroyWindow();

  BOOL ShowWindow(int cmd);
  void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
  void MoveWindow(const RECT& rect, BOOL repaint = TRUE);
  BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags);
  void GetClientRect(LPRECT rect) const;
  void GetWindowRect(LPRECT rect) const;
  void ScreenToClient(LPPOINT pt) const;
  void ScreenToClient(LPRECT rect) const;
  void ClientToScreen(LPPOINT pt) const;
  void ClientToScreen(LPRECT rect) const;
  void CenterWindow(CWnd* alternateOwner = nullptr);

  std::string GetWindowText() const;
  void GetWindowText(std::string& text) const;
  void SetWindowText(const std::string& text);
  std::string GetDlgItemText(int id) const;
  void SetDlgItemText(int id, const std::string& text);
  int GetDlgCtrlID() const;

  void Invalidate(BOOL erase = TRUE);
  void InvalidateRect(const RECT* rect, BOOL erase = TRUE);
  void UpdateWindow();
  BOOL RedrawWindow(const RECT* rect = nullptr, HRGN region = nullptr,
                    UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);

  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowEnabled() const;
  BOOL IsWindowVisible() const;
  BOOL IsWindow() const;

  UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr);
  BOOL KillTimer(UINT_PTR id);

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

  CWnd* GetDlgItem(int id) const;
  CWnd* GetParent() const;
  void SetFont(HFONT font, BOOL redraw = TRUE);
  HFONT GetFont() const;
  CWnd* SetCapture();
  static BOOL ReleaseCapture();
  CWnd* SetFocus();
  // The system takes over the region when this succeeds.
  int SetWindowRgn(HRGN region, BOOL redraw);

  DWORD GetStyle() const;
  DWORD GetExStyle() const;
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT swpFlags = 0);
  BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT swpFlags = 0);

  BOOL SetForegroundWindow();
  BOOL FlashWindow(BOOL invert);
  HICON SetIcon(HICON icon, BOOL big);
  int MessageBox(const std::string& text, const std::string& caption = std::string(),
                 UINT type = MB_OK);

  // Moves data between the controls and the members (save = TRUE: controls to members).
  // Returns FALSE when a value did not validate.
  BOOL UpdateData(BOOL save = TRUE);

  // Message processing, in the order the window procedure uses it.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // Called for each message a framework message loop takes for this window or a
  // descendant, before it is translated; TRUE means handled (not dispatched).
  virtual BOOL PreTranslateMessage(MSG* msg);
  // WM_COMMAND: offered to the sending control's object, then to this table.
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  // A message the parent received about this control (owner draw, colours, commands,
  // notifications). TRUE means handled; the parent then does not look at it.
  virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  // Called after the window is gone and the link to it is cleared.
  virtual void PostNcDestroy();
  virtual void DoDataExchange(CDataExchange* dx);

  // The procedure of every framework window.
  static LRESULT CALLBACK FrameworkWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  // Runs one message through hwnd's object (the shared dispatcher).
  static LRESULT Dispatch(CWnd* wnd, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  // The framework's own window class, registered once.
  static LPCSTR FrameworkClassName();

 protected:
  // Default processing of the message being handled.
  LRESULT Default();

  // Default handlers that handlers of derived classes may call to pass a message on.
  int OnCreate(LPCREATESTRUCTA cs);
  void OnPaint();
  BOOL OnEraseBkgnd(CDC* dc);
  void OnTimer(UINT_PTR id);
  void OnMouseMove(UINT flags, POINT pt);
  void OnLButtonDown(UINT flags, POINT pt);
  void OnLButtonUp(UINT flags, POINT pt);
  void OnLButtonDblClk(UINT flags, POINT pt);
  void OnMouseLeave();
  HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
  void OnDestroy();
  void OnClose();
  void OnSysCommand(UINT id, LPARAM lParam);
  BOOL OnSetCursor(CWnd* wnd, UINT hitTest, UINT message);
  LRESULT OnNcHitTest(POINT screenPt);
  HCURSOR OnQueryDragIcon();
  void OnVScroll(UINT code, UINT pos, CWnd* bar);
  void OnSize(UINT type, int cx, int cy);
  void OnMove(int x, int y);
  void OnActivate(UINT state, CWnd* other, BOOL minimized);
  void OnActivateApp(BOOL active, DWORD threadId);

  static const ::framework::MsgMap* GetThisMessageMap();
  const ::framework::MsgMap* GetMessageMap() const override;

  WNDPROC m_pfnSuper = nullptr;  // the window's own procedure, for default processing

 private:
  void Bind(HWND hwnd);
  void Unbind();
  // Offers a message the parent received to the child object it concerns.
  bool ReflectToChild(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

  ::framework::MsgArgs m_current{0, 0, 0};
  bool m_routed = false;  // this window's messages come through FrameworkWndProc

  friend class CDialog;
};

namespace framework {

// The instance the framework uses for its class and for dialog templates.
HINSTANCE ResourceInstance();
void SetResourceInstance(HINSTANCE instance);

// Lets the framework windows of the message's target see it first (PreTranslateMessage,
// then dialog navigation). True when the message was consumed.
bool PreTranslateForFramework(MSG* msg);

// Drops the thread's wrappers of windows that no longer exist.
void PruneTemporaryWindows();

}  // namespace framework
