// ActiveX hosting: a minimal OLE container of our own. A window class named after a control's
// class id ("{...}") hosts that control, so a dialog template control of that class is created
// by the dialog manager like any other child and can be bound by id. The host window owns one
// site object (client site, in-place site and frame) and an event sink on the control's default
// source interface; each event is sent to the host's parent as OleEventMessage().
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace framework {

// One event of a hosted control, sent to the parent with wParam = the host's control id and
// lParam = a pointer to this record, valid during the call.
struct OleEvent {
  UINT controlId;
  DISPID dispid;
  DISPPARAMS* params;  // arguments in reverse order, as IDispatch::Invoke receives them
};

// The registered message of control events; the same value in every window of the process.
UINT OleEventMessage();

// Registers the host window class named after clsid; true when it is (or already was) registered.
// Returns the class name in className (39 characters and the terminator).
bool RegisterOleControlClass(const CLSID& clsid, char (&className)[40]);

// The hosted control's dispatch interface, with a reference for the caller; null when the host
// holds no control (the system could not create it) or hwnd is no host.
IDispatch* OleControlDispatch(HWND host);

}  // namespace framework
