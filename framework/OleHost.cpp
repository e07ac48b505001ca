/*
 * Hosts an OLE control inside an ordinary child window. The window class is named after the
 * control's CLSID, so creating a window of that class is enough: the window procedure parses its
 * own class name, creates a site object and has it embed the control. The site is kept in the
 * window's user data from WM_CREATE to WM_DESTROY. Control events arrive at the site's Invoke and
 * are sent on to the parent window as a registered message, while callers reach the control's own
 * IDispatch through a private message. COM must already be initialised on the thread that creates
 * the window, or the control cannot be created.
 */
#include "framework/OleHost.h"

#include <ocidl.h>
#include <oleidl.h>

#include "framework/Handles.h"

namespace framework {
namespace {

const UINT kGetDispatch = WM_APP + 0x3A1;  // private to the host window class

// The site of one hosted control. One reference-counted object answers for all site interfaces;
// the event sink is the same object's IDispatch.
class OleSite final : public IOleClientSite,
                      public IOleInPlaceSite,
                      public IOleInPlaceFrame,
                      public IDispatch {
 public:
  explicit OleSite(HWND host) : m_host(host) {}

  bool Embed(const CLSID& clsid);
  void Close();
  void Resize();
  IDispatch* Dispatch() const { return m_dispatch.Get(); }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The interface bases have separate vtables, so each answer needs its own cast. IUnknown must
    // give the same pointer every time, because COM compares identity by it.
    if (riid == IID_IUnknown || riid == IID_IOleClientSite)
      *out = static_cast<IOleClientSite*>(this);
    else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceSite)
      *out = static_cast<IOleInPlaceSite*>(this);
    else if (riid == IID_IOleInPlaceUIWindow || riid == IID_IOleInPlaceFrame)
      *out = static_cast<IOleInPlaceFrame*>(this);
    else if (riid == IID_IDispatch || (m_hasEventIid && riid == m_eventIid))
      *out = static_cast<IDispatch*>(this);
    else
      return E_NOINTERFACE;
    // The caller gets its own reference and must release it.
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local because m_refs may not be read once the object has deleted
    // itself.
    const LONG n = InterlockedDecrement(&m_refs);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

  // IOleClientSite
  STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetContainer(IOleContainer** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP ShowObject() override { return S_OK; }
  STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
  STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow (shared by the in-place site and the frame)
  STDMETHODIMP GetWindow(HWND* out) override {
    if (!out) return E_POINTER;
    *out = m_host;
    return S_OK;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnUIActivate() override { return S_OK; }
  STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT pos,
                                LPRECT clip, LPOLEINPLACEFRAMEINFO info) override {
    if (frame) {
      *frame = this;
      AddRef();
    }
    // A null document window tells the control that the frame is also its document window.
    if (doc) *doc = nullptr;
    // Position and clip are both the host's full client area, so the control fills the window.
    if (pos) ::GetClientRect(m_host, pos);
    if (clip) ::GetClientRect(m_host, clip);
    if (info) {
      info->fMDIApp = FALSE;
      info->hwndFrame = ::GetAncestor(m_host, GA_ROOT);
      info->haccel = nullptr;
      info->cAccelEntries = 0;
    }
    return S_OK;
  }
  STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
  STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
  STDMETHODIMP OnInPlaceDeactivate() override { return S_OK; }
  STDMETHODIMP DiscardUndoState() override { return E_NOTIMPL; }
  STDMETHODIMP DeactivateAndUndo() override { return E_NOTIMPL; }
  STDMETHODIMP OnPosRectChange(LPCRECT rect) override {
    // m_inPlace is set only after activation in Embed, so a request made during activation is
    // accepted without effect.
    if (m_inPlace && rect) m_inPlace->SetObjectRects(rect, rect);
    return S_OK;
  }

  // IOleInPlaceUIWindow / IOleInPlaceFrame: no menus, tools or borders of our own.
  STDMETHODIMP GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
  STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
  STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
  STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
  STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return S_OK; }
  STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  STDMETHODIMP RemoveMenus(HMENU) override { return S_OK; }
  STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
  STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }
  // S_FALSE tells the control that the frame did not use the keystroke.
  STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

  // IDispatch: the event sink. Events go to the host's parent; nothing here is scriptable.
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    if (n) *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO*, UINT*) override {
    if (result) VariantInit(result);
    HWND parent = ::GetParent(m_host);
    if (parent) {
      // The event lives on this stack frame and params belongs to the control. SendMessage returns
      // only after the parent has handled it, so both stay valid for the handler, which must not
      // keep the pointers. Without a parent the event is dropped and still reported as S_OK.
      OleEvent event{static_cast<UINT>(::GetDlgCtrlID(m_host)), dispid, params};
      ::SendMessageA(parent, OleEventMessage(), event.controlId, reinterpret_cast<LPARAM>(&event));
    }
    return S_OK;
  }

 private:
  // Private, so that only Release can destroy a site.
  ~OleSite() = default;
  void Advise();

  // The first reference belongs to the host window, which gives it back in WM_DESTROY.
  LONG m_refs = 1;
  HWND m_host;
  // The control in turn holds references to this site, as client site and as event sink. That
  // cycle keeps both alive until Close breaks it.
  ComPtr<IOleObject> m_object;
  ComPtr<IOleInPlaceObject> m_inPlace;
  ComPtr<IDispatch> m_dispatch;
  ComPtr<IConnectionPoint> m_connection;
  DWORD m_cookie = 0;
  // QueryInterface also answers to this id, since a connection point may ask the sink for its
  // specific event interface. It must therefore be known before Advise is called on the
  // connection.
  IID m_eventIid{};
  bool m_hasEventIid = false;
};

// Returns false only when the control cannot be created. Failures in the later steps leave a
// pointer null, which the other methods check, and still count as success.
bool OleSite::Embed(const CLSID& clsid) {
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject, m_object.PutVoid())) ||
      !m_object)
    return false;
  // The site is set before InitNew, so a control that consults its site while initialising finds
  // one.
  m_object->SetClientSite(this);
  ComPtr<IPersistStreamInit> persist;
  if (SUCCEEDED(m_object->QueryInterface(IID_IPersistStreamInit, persist.PutVoid())) && persist)
    persist->InitNew();  // no persisted state
  m_object->QueryInterface(IID_IDispatch, m_dispatch.PutVoid());
  // Connected before activation, so events fired while the control activates are not missed.
  Advise();
  RECT rect;
  ::GetClientRect(m_host, &rect);
  m_object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, this, 0, m_host, &rect);
  m_object->QueryInterface(IID_IOleInPlaceObject, m_inPlace.PutVoid());
  return true;
}

// Connects the sink to the control's default source interface.
void OleSite::Advise() {
  ComPtr<IConnectionPointContainer> container;
  if (FAILED(m_object->QueryInterface(IID_IConnectionPointContainer, container.PutVoid())) || !container)
    return;
  ComPtr<IProvideClassInfo2> info;
  if (SUCCEEDED(m_object->QueryInterface(IID_IProvideClassInfo2, info.PutVoid())) && info &&
      SUCCEEDED(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &m_eventIid))) {
    // This can fail although the id is known; the enumeration below is then the fallback.
    m_hasEventIid = SUCCEEDED(container->FindConnectionPoint(m_eventIid, m_connection.Put())) && m_connection;
  }
  if (!m_hasEventIid) {
    // No class information: take the first connection point the control offers.
    ComPtr<IEnumConnectionPoints> points;
    if (FAILED(container->EnumConnectionPoints(points.Put())) || !points) return;
    IConnectionPoint* first = nullptr;
    if (points->Next(1, &first, nullptr) != S_OK || !first) return;
    // Takes over the reference that Next returned, without another AddRef, and keeps first valid
    // for the call below.
    m_connection.Reset(first);
    m_hasEventIid = SUCCEEDED(first->GetConnectionInterface(&m_eventIid));
  }
  // A zero cookie means not connected, and Close skips Unadvise for it.
  if (m_hasEventIid && m_connection && FAILED(m_connection->Advise(static_cast<IDispatch*>(this), &m_cookie)))
    m_cookie = 0;
}

void OleSite::Resize() {
  if (!m_inPlace) return;
  RECT rect;
  ::GetClientRect(m_host, &rect);
  m_inPlace->SetObjectRects(&rect, &rect);
}

// Events are disconnected first, so that teardown does not call into the parent, and the control
// is deactivated before it is closed. A second call does nothing, because every pointer is null by
// then; this happens when embedding failed and the window is later destroyed.
void OleSite::Close() {
  if (m_connection && m_cookie) m_connection->Unadvise(m_cookie);
  m_cookie = 0;
  m_connection.Reset();
  if (m_inPlace) m_inPlace->InPlaceDeactivate();
  m_inPlace.Reset();
  m_dispatch.Reset();
  if (m_object) {
    m_object->Close(OLECLOSE_NOSAVE);
    m_object->SetClientSite(nullptr);
  }
  m_object.Reset();
}

LRESULT CALLBACK HostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null for messages that arrive before WM_CREATE stores the site and after WM_DESTROY clears it.
  OleSite* site = reinterpret_cast<OleSite*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  switch (message) {
    case WM_CREATE: {
      char name[64] = "";
      wchar_t wide[64] = L"";
      CLSID clsid;
      ::GetClassNameA(hwnd, name, sizeof name);
      ::MultiByteToWideChar(CP_ACP, 0, name, -1, wide, 64);
      // Stored in the window before Embed runs, because activating the control can send messages
      // back to this window.
      site = new OleSite(hwnd);
      ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(site));
      // When the system cannot create the control the host stays, empty: the window still opens.
      if (FAILED(CLSIDFromString(wide, &clsid)) || !site->Embed(clsid)) site->Close();
      return 0;
    }
    case WM_SIZE:
      if (site) site->Resize();
      break;
    case kGetDispatch: {
      IDispatch* d = site ? site->Dispatch() : nullptr;
      // Adds the reference that the caller of OleControlDispatch must release.
      if (d) d->AddRef();
      return reinterpret_cast<LRESULT>(d);
    }
    case WM_DESTROY:
      // The user data is cleared first, so messages sent while the control closes find no site.
      // Release then drops the window's own reference; the site lives on only if someone else
      // still holds one.
      if (site) {
        ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
        site->Close();
        site->Release();
      }
      break;
    default:
      break;
  }
  return ::DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace

// Registering the same string yields the same number throughout the session, outside the WM_USER
// and WM_APP ranges, so it cannot clash with the parent's own messages.
UINT OleEventMessage() {
  static const UINT message = ::RegisterWindowMessageA("LauncherOleControlEvent");
  return message;
}

// Writes the window class name to create the host with. A CLSID in braces takes 38 characters plus
// the terminator, 39 in all, so it fits in 40.
bool RegisterOleControlClass(const CLSID& clsid, char (&className)[40]) {
  wchar_t wide[40] = L"";
  if (::StringFromGUID2(clsid, wide, 40) == 0) return false;
  ::WideCharToMultiByte(CP_ACP, 0, wide, -1, className, 40, nullptr, nullptr);
  HINSTANCE instance = ::GetModuleHandleA(nullptr);
  WNDCLASSEXA existing{};
  existing.cbSize = sizeof existing;
  // A control hosted more than once reuses the class from the first call; registering it again
  // would fail.
  if (::GetClassInfoExA(instance, className, &existing)) return true;
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = HostProc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = className;
  return ::RegisterClassExA(&wc) != 0;
}

// Returns null for anything that is not a host window, and for a host whose control is missing or
// has no IDispatch. Otherwise the caller owns a reference.
IDispatch* OleControlDispatch(HWND host) {
  if (!host || !::IsWindow(host)) return nullptr;
  char name[64] = "";
  ::GetClassNameA(host, name, sizeof name);
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  // The window procedure is compared before the private message is sent, since another class could
  // give the same WM_APP number a different meaning and its result would be taken for a pointer.
  if (name[0] != '{' || !::GetClassInfoExA(::GetModuleHandleA(nullptr), name, &wc) || wc.lpfnWndProc != HostProc)
    return nullptr;
  return reinterpret_cast<IDispatch*>(::SendMessageA(host, kGetDispatch, 0, 0));
}

}  // namespace framework
