// The thin wrapper through which a window drives the system web browser control: navigation and
// the silent flag through the control's dispatch interface. The control lives in an OLE host
// window, from a dialog template (bound by id) or from Create.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "framework/OleHost.h"
#include "framework/Wnd.h"

class CWebBrowser2 : public CWnd {
 public:
  static const CLSID kClsid;  // {8856F961-340A-11D0-A96B-00C04FD705A2}
  enum : DISPID { kDispNavigate = 104, kDispSilent = 551, kDispNavigateComplete2 = 252 };

  // Registers the host window class, so dialog templates can hold the control by its class id.
  CWebBrowser2();
  // The class name of the host window ("{8856F961-...}").
  static const char* HostClassName();

  // Creates the host and the control in it; className and context are ignored. The host is
  // created even when the system cannot create the control; the calls below then do nothing.
  BOOL Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
              UINT id, void* context = nullptr);

  // Each optional argument may be null.
  void Navigate(LPCSTR url, VARIANT* flags, VARIANT* targetFrameName, VARIANT* postData, VARIANT* headers);
  void SetSilent(BOOL silent);
  // True when the host holds a live control.
  bool HasControl() const;

  // The browser that finished a navigation, when event is a NavigateComplete2 of this control id.
  static IDispatch* NavigatedBrowser(const framework::OleEvent& event, UINT controlId);
};
