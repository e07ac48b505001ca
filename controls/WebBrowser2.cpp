/*
 * Drives the browser control through IDispatch, by dispatch id, so no browser interface header is
 * needed. The host window class is registered on first use and its name kept for the process;
 * Create makes a window of that class. Navigate and SetSilent fetch the control's dispatch object
 * from the window at each call and return quietly when there is none. NavigatedBrowser works the
 * other way, picking the browser out of an incoming event.
 */
#include "controls/WebBrowser2.h"

#include <string>

#include "framework/Handles.h"

const CLSID CWebBrowser2::kClsid = {0x8856F961, 0x340A, 0x11D0, {0xA9, 0x6B, 0x00, 0xC0, 0x4F, 0xD7, 0x05, 0xA2}};

namespace {

// Empty until registration succeeds, so a failed attempt is repeated at the next HostClassName
// call.
char g_className[40] = "";

// Optional argument: by reference when given, "missing" otherwise.
void OptionalArg(VARIANT& v, VARIANT* given) {
  VariantInit(&v);
  if (given) {
    // Points at the caller's variant without copying it, so that variant must live until Invoke
    // returns.
    v.vt = VT_VARIANT | VT_BYREF;
    v.pvarVal = given;
  } else {
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
  }
}

}  // namespace

const char* CWebBrowser2::HostClassName() {
  if (!g_className[0] && !framework::RegisterOleControlClass(kClsid, g_className)) g_className[0] = '\0';
  return g_className;
}

CWebBrowser2::CWebBrowser2() { HostClassName(); }

BOOL CWebBrowser2::Create(LPCSTR, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                          UINT id, void*) {
  const char* cls = HostClassName();
  if (!cls[0]) return FALSE;
  return CreateEx(0, cls, windowName, style, rect.left, rect.top, rect.right - rect.left,
                  rect.bottom - rect.top, parent ? parent->GetSafeHwnd() : nullptr,
                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)));
}

bool CWebBrowser2::HasControl() const {
  framework::ComPtr<IDispatch> d(framework::OleControlDispatch(m_hWnd));
  return static_cast<bool>(d);
}

void CWebBrowser2::Navigate(LPCSTR url, VARIANT* flags, VARIANT* targetFrameName, VARIANT* postData,
                            VARIANT* headers) {
  framework::ComPtr<IDispatch> browser(framework::OleControlDispatch(m_hWnd));
  if (!browser) return;
  const std::string text = url ? url : "";
  const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  // The count includes the terminator: "abc" gives 4, so 3 characters are allocated and
  // SysAllocStringLen adds room for the fourth.
  BSTR wide = SysAllocStringLen(nullptr, static_cast<UINT>(n > 0 ? n - 1 : 0));
  if (!wide) return;
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide, n);
  VARIANT args[5];  // reverse order: headers, post data, target frame, flags, URL
  OptionalArg(args[0], headers);
  OptionalArg(args[1], postData);
  OptionalArg(args[2], targetFrameName);
  OptionalArg(args[3], flags);
  VariantInit(&args[4]);
  args[4].vt = VT_BSTR;
  args[4].bstrVal = wide;
  DISPPARAMS params{args, nullptr, 5, 0};
  browser->Invoke(kDispNavigate, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                  nullptr, nullptr);
  // The caller of Invoke keeps ownership of its arguments, so the string is freed here, after the
  // call.
  SysFreeString(wide);
}

void CWebBrowser2::SetSilent(BOOL silent) {
  framework::ComPtr<IDispatch> browser(framework::OleControlDispatch(m_hWnd));
  if (!browser) return;
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BOOL;
  arg.boolVal = silent ? VARIANT_TRUE : VARIANT_FALSE;
  // Automation requires the new value of a property put to be passed as an argument named
  // DISPID_PROPERTYPUT.
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{&arg, &put, 1, 1};
  browser->Invoke(kDispSilent, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr,
                  nullptr, nullptr);
}

IDispatch* CWebBrowser2::NavigatedBrowser(const framework::OleEvent& event, UINT controlId) {
  if (event.controlId != controlId || event.dispid != kDispNavigateComplete2 || !event.params ||
      event.params->cArgs < 2)
    return nullptr;
  // Arguments arrive in reverse order: the URL is the last, the browser the first.
  const VARIANT& v = event.params->rgvarg[event.params->cArgs - 1];
  // The pointer is handed out without AddRef; a caller keeping it beyond the event needs its own
  // reference.
  if (v.vt == VT_DISPATCH) return v.pdispVal;
  if (v.vt == (VT_DISPATCH | VT_BYREF) && v.ppdispVal) return *v.ppdispVal;
  return nullptr;
}
