/*
 * Connects window handles with CWnd objects and routes window messages to them. A lock-protected
 * table shared by the process maps each bound handle to its object, while per-thread tables hold
 * plain wrappers for other handles. FrameworkWndProc looks up the object and Dispatch records the
 * message in m_current, then calls WindowProc, which tries the child concerned, the message table
 * and finally default processing. A window is bound during WM_NCCREATE or by Attach and
 * SubclassWindow, and a routed one is unbound at WM_NCDESTROY. The remaining methods are mostly
 * thin calls on m_hWnd.
 */
#include "framework/Wnd.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "framework/DC.h"
#include "framework/DataExchange.h"
#include "framework/Dialog.h"

namespace {

// HWND -> object for every bound window. Allocated once and never freed, so that windows
// destroyed during static destruction still find a valid table.
struct PermanentMap {
  std::mutex lock;
  std::unordered_map<HWND, CWnd*> map;
};
// The table is built on the first call, so objects constructed during static initialisation can
// use it whatever the order of the source files.
PermanentMap& Permanent() {
  static PermanentMap* m = new PermanentMap;
  return *m;
}

// Wrappers handed out by FromHandle for windows without an object. A wrapper only holds its
// HWND, so it stays correct for as long as it lives; the table is pruned when idle.
std::unordered_map<HWND, std::unique_ptr<CWnd>>& Temporaries() {
  thread_local std::unordered_map<HWND, std::unique_ptr<CWnd>>* t =
      new std::unordered_map<HWND, std::unique_ptr<CWnd>>;
  return *t;
}

HINSTANCE g_resourceInstance = nullptr;

// Decides by the class's window procedure, not its name, so any class registered for this module
// with FrameworkWndProc counts as the framework's. CreateEx relies on this to know whether
// WM_NCCREATE will do the binding.
bool IsFrameworkClass(LPCSTR className) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  return ::GetClassInfoExA(::GetModuleHandleA(nullptr), className, &wc) &&
         wc.lpfnWndProc == &CWnd::FrameworkWndProc;
}

}  // namespace

namespace framework {

HINSTANCE ResourceInstance() {
  return g_resourceInstance ? g_resourceInstance : ::GetModuleHandleA(nullptr);
}
void SetResourceInstance(HINSTANCE instance) { g_resourceInstance = instance; }

// Asks the target window's object first, then that of each parent in turn, and leaves dialog
// keyboard handling until none of them has taken the message. Messages without a window are never
// consumed here.
bool PreTranslateForFramework(MSG* msg) {
  if (msg->hwnd == nullptr) return false;
  for (HWND h = msg->hwnd; h != nullptr;) {
    if (CWnd* wnd = CWnd::FromHandlePermanent(h)) {
      if (wnd->PreTranslateMessage(msg)) return true;
    }
    // PreTranslateMessage may have destroyed the window, hence the IsWindow test. The walk ends at
    // the first window without WS_CHILD, because GetParent would return the owner of a popup and
    // the message would reach an unrelated window's object.
    if (!::IsWindow(h) || !(::GetWindowLongA(h, GWL_STYLE) & WS_CHILD)) break;
    h = ::GetParent(h);
  }
  HWND root = ::GetAncestor(msg->hwnd, GA_ROOT);
  // Only a top-level window bound to a CDialog gets IsDialogMessage, which handles Tab, arrows,
  // Enter and Esc. When it returns TRUE it has already processed the message, so the loop must not
  // dispatch it again.
  if (root && dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(root)) != nullptr) {
    return ::IsDialogMessageA(root, msg) != FALSE;
  }
  return false;
}

void PruneTemporaryWindows() {
  auto& temps = Temporaries();
  for (auto it = temps.begin(); it != temps.end();) {
    if (!::IsWindow(it->first))
      it = temps.erase(it);
    else
      ++it;
  }
}

}  // namespace framework

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::~CWnd() {
  // Wrappers from FromHandle hold a handle but are not in the permanent map, so they stop here and
  // leave the window alone.
  if (m_hWnd == nullptr || FromHandlePermanent(m_hWnd) != this) return;
  // The derived parts are already destroyed at this point, so messages sent during the destruction
  // reach only CWnd's own virtual functions. A window that was merely attached is not destroyed,
  // just released below.
  if (m_routed) ::DestroyWindow(m_hWnd);  // unbinds at WM_NCDESTROY
  if (m_hWnd) UnsubclassWindow();
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
  if (hwnd == nullptr) return nullptr;
  PermanentMap& p = Permanent();
  std::lock_guard<std::mutex> guard(p.lock);
  auto it = p.map.find(hwnd);
  return it == p.map.end() ? nullptr : it->second;
}

// Repeated calls for the same unbound window return the same wrapper until it is pruned, so
// callers must not delete it or keep it beyond the window's life.
CWnd* CWnd::FromHandle(HWND hwnd) {
  if (hwnd == nullptr) return nullptr;
  if (CWnd* wnd = FromHandlePermanent(hwnd)) return wnd;
  auto& temps = Temporaries();
  auto& slot = temps[hwnd];
  if (!slot) {
    slot = std::make_unique<CWnd>();
    // Set directly and not through Bind, so FromHandlePermanent does not find the wrapper and the
    // window can still be bound to a real object later.
    slot->m_hWnd = hwnd;
  }
  return slot.get();
}

// Replaces whatever entry the handle has; Attach therefore checks for an existing object before
// calling this.
void CWnd::Bind(HWND hwnd) {
  m_hWnd = hwnd;
  PermanentMap& p = Permanent();
  std::lock_guard<std::mutex> guard(p.lock);
  p.map[hwnd] = this;
}

void CWnd::Unbind() {
  if (m_hWnd != nullptr) {
    PermanentMap& p = Permanent();
    std::lock_guard<std::mutex> guard(p.lock);
    auto it = p.map.find(m_hWnd);
    // Erases the entry only while it still points to this object, so a binding that belongs to
    // another object survives.
    if (it != p.map.end() && it->second == this) p.map.erase(it);
  }
  m_hWnd = nullptr;
  m_pfnSuper = nullptr;
  m_routed = false;
}

LPCSTR CWnd::FrameworkClassName() {
  static const char* const name = [] {
    static const char kName[] = "FrameworkWindow";
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    // Without CS_DBLCLKS the system would send a second WM_LBUTTONDOWN in place of
    // WM_LBUTTONDBLCLK.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &CWnd::FrameworkWndProc;
    wc.hInstance = ::GetModuleHandleA(nullptr);
    wc.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    // A system colour given as a class brush must be its index plus one, so that index 0 differs
    // from a null brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kName;
    ::RegisterClassExA(&wc);
    return kName;
  }();
  return name;
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU idOrMenu, LPVOID param) {
  // An object stands for one window at a time; it can be used again once the earlier window is
  // destroyed or detached.
  if (m_hWnd != nullptr) return FALSE;
  LPCSTR cls = className ? className : FrameworkClassName();
  const bool ours = className == nullptr || IsFrameworkClass(cls);
  // Our own class binds at WM_NCCREATE from the create parameter; any other class is
  // subclassed once it exists (its WM_CREATE is its own business).
  HWND hwnd = ::CreateWindowExA(exStyle, cls, windowName, style, x, y, width, height, parent,
                                idOrMenu, ::GetModuleHandleA(nullptr), ours ? this : param);
  // A creation that fails late can already have sent WM_NCDESTROY, where PostNcDestroy may delete
  // the object. Only the local handle is read before returning.
  if (hwnd == nullptr) return FALSE;
  if (!ours) return SubclassWindow(hwnd);
  // Binding happened inside CreateWindowExA, so this confirms that the object still holds the new
  // window.
  return m_hWnd == hwnd;
}

BOOL CWnd::Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                  UINT id) {
  // Converts edges to a size: a rect of 10, 20, 110, 70 gives a window at 10, 20 that is 100 wide
  // and 50 high.
  return CreateEx(0, className, windowName, style, rect.left, rect.top, rect.right - rect.left,
                  rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr,
                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)));
}

BOOL CWnd::Attach(HWND hwnd) {
  // Keeps the link one to one: an object that has a window, or a window that has an object, is
  // refused and nothing changes.
  if (hwnd == nullptr || m_hWnd != nullptr || FromHandlePermanent(hwnd) != nullptr) return FALSE;
  Bind(hwnd);
  return TRUE;
}

HWND CWnd::Detach() {
  HWND hwnd = m_hWnd;
  Unbind();
  return hwnd;
}

BOOL CWnd::SubclassWindow(HWND hwnd) {
  // Attaching comes before the procedure is replaced, so the first message through
  // FrameworkWndProc already finds its object.
  if (!::IsWindow(hwnd) || !Attach(hwnd)) return FALSE;
  WNDPROC old = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::FrameworkWndProc)));
  // If the window already used FrameworkWndProc, keeping it as the default would send each
  // unhandled message back to this object without end. Null makes DefWindowProc use the system's
  // default procedure instead.
  m_pfnSuper = old == &CWnd::FrameworkWndProc ? nullptr : old;
  m_routed = true;
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  if (parent == nullptr || parent->m_hWnd == nullptr) return FALSE;
  return SubclassWindow(::GetDlgItem(parent->m_hWnd, static_cast<int>(id)));
}

HWND CWnd::UnsubclassWindow() {
  if (m_hWnd == nullptr) return nullptr;
  // The old procedure must be put back before Detach, which clears m_pfnSuper. A window of the
  // framework's own class has none to restore and keeps FrameworkWndProc, which gives unbound
  // windows default processing.
  if (m_routed && m_pfnSuper)
    ::SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  return Detach();
}

BOOL CWnd::DestroyWindow() {
  HWND hwnd = m_hWnd;
  if (hwnd == nullptr) return FALSE;
  BOOL ok = ::DestroyWindow(hwnd);
  // A window only attached never shows us its WM_NCDESTROY.
  if (ok && m_hWnd == hwnd) Detach();
  return ok;
}

// Finds the object for a message, and binds it when a window of the framework's class is being
// created. Messages that arrive before WM_NCCREATE, such as WM_GETMINMAXINFO, have no object yet
// and get default processing.
LRESULT CALLBACK CWnd::FrameworkWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* wnd = FromHandlePermanent(hwnd);
  if (wnd == nullptr && message == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
    wnd = cs ? static_cast<CWnd*>(cs->lpCreateParams) : nullptr;
    // An object that already has a window is not bound a second time; the new window then runs
    // without an object.
    if (wnd != nullptr && wnd->m_hWnd == nullptr) {
      wnd->Bind(hwnd);
      wnd->m_routed = true;
    } else {
      wnd = nullptr;
    }
  }
  if (wnd == nullptr) return ::DefWindowProcA(hwnd, message, wParam, lParam);
  return Dispatch(wnd, hwnd, message, wParam, lParam);
}

LRESULT CWnd::Dispatch(CWnd* wnd, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Handlers can cause nested messages to the same object. If OnLButtonDown resizes the window,
  // WM_SIZE overwrites m_current; restoring it afterwards lets a later Default() still pass on
  // WM_LBUTTONDOWN.
  const framework::MsgArgs saved = wnd->m_current;
  wnd->m_current = framework::MsgArgs{message, wParam, lParam};
  LRESULT result = 0;
  try {
    result = wnd->WindowProc(message, wParam, lParam);
  } catch (...) {
    // A handler that throws has not finished its work; the message counts as handled
    // with a zero result rather than letting the exception unwind through the system.
    result = 0;
  }
  // This is the window's last message. Unbinding waits until WindowProc has returned, because the
  // window's own procedure, held in m_pfnSuper, must see WM_NCDESTROY too.
  if (message == WM_NCDESTROY) {
    if (wnd->m_hWnd == hwnd) wnd->Unbind();
    try {
      wnd->PostNcDestroy();  // may delete the object
    } catch (...) {
    }
    // Returns without restoring m_current, since the object may no longer exist.
    return result;
  }
  wnd->m_current = saved;
  return result;
}

// WM_COMMAND takes its own path through OnCommand, so a derived class can intercept commands in
// one place; a handled command returns 0. For other messages the child's object comes before this
// window's table, and its result is returned unchanged.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (message == WM_COMMAND) {
    if (OnCommand(wParam, lParam)) return 0;
    return DefWindowProc(message, wParam, lParam);
  }
  if (ReflectToChild(message, wParam, lParam, &result)) return result;
  if (DispatchToMap(message, wParam, lParam, &result)) return result;
  return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // A procedure obtained from SetWindowLongPtr may be a special handle and not a real address, so
  // it must go through CallWindowProc.
  if (m_pfnSuper) return ::CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
  return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

// Repeats the message exactly as it was received, so this is meaningful only while Dispatch is
// handling one for this object.
LRESULT CWnd::Default() {
  return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam);
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

// The local result is dropped, as WindowProc answers a handled command with 0. Menu and
// accelerator commands carry no control handle, so they go straight to this window's table.
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (ReflectToChild(WM_COMMAND, wParam, lParam, &result)) return TRUE;
  return DispatchToMap(WM_COMMAND, wParam, lParam, &result);
}

BOOL CWnd::OnChildNotify(UINT, WPARAM, LPARAM, LRESULT*) { return FALSE; }

void CWnd::PostNcDestroy() {}

void CWnd::DoDataExchange(CDataExchange*) {}

// Works out which child the message is about, in a way that depends on the message, and offers it
// to that child's OnChildNotify. False means that the parent should go on handling it itself.
bool CWnd::ReflectToChild(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  HWND child = nullptr;
  switch (message) {
    case WM_DRAWITEM: {
      auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
      // For a menu item hwndItem holds a menu handle, not a window, so menus stay with the parent.
      if (item && item->CtlType != ODT_MENU) child = item->hwndItem;
      break;
    }
    case WM_MEASUREITEM: {
      auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      // MEASUREITEMSTRUCT has no window handle, so the control is looked up by its id.
      if (item && item->CtlType != ODT_MENU)
        child = ::GetDlgItem(m_hWnd, static_cast<int>(item->CtlID));
      break;
    }
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lParam);
      if (hdr) child = hdr->hwndFrom;
      break;
    }
    case WM_COMMAND:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      child = reinterpret_cast<HWND>(lParam);
      break;
    default:
      return false;
  }
  // A dialog receives WM_CTLCOLORDLG with its own handle in lParam; without this test it would be
  // treated as its own child.
  if (child == nullptr || child == m_hWnd) return false;
  // Only bound objects are asked, so handling a message never creates a wrapper for the sender.
  CWnd* obj = FromHandlePermanent(child);
  return obj != nullptr && obj->OnChildNotify(message, wParam, lParam, result);
}

BOOL CWnd::ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
  ::MoveWindow(m_hWnd, x, y, width, height, repaint);
}
void CWnd::MoveWindow(const RECT& r, BOOL repaint) {
  ::MoveWindow(m_hWnd, r.left, r.top, r.right - r.left, r.bottom - r.top, repaint);
}
BOOL CWnd::SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags) {
  // A null handle equals HWND_TOP, so leaving out insertAfter raises the window unless flags
  // contain SWP_NOZORDER.
  return ::SetWindowPos(m_hWnd, insertAfter ? insertAfter->m_hWnd : nullptr, x, y, cx, cy, flags);
}
void CWnd::GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
void CWnd::GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
void CWnd::ScreenToClient(LPPOINT pt) const { ::ScreenToClient(m_hWnd, pt); }
// A RECT has the layout of two POINTs, so one call with a count of 2 converts both corners; the
// null handle stands for the screen.
void CWnd::ScreenToClient(LPRECT rect) const {
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<LPPOINT>(rect), 2);
}
void CWnd::ClientToScreen(LPPOINT pt) const { ::ClientToScreen(m_hWnd, pt); }
void CWnd::ClientToScreen(LPRECT rect) const {
  ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<LPPOINT>(rect), 2);
}

// Centres a child in its parent's client area, and any other window over the reference window or
// the work area, moved so that it stays inside the work area. The size is unchanged. A 100 by 50
// child in a 400 by 300 client area goes to 150, 125.
void CWnd::CenterWindow(CWnd* alternateOwner) {
  RECT self{};
  ::GetWindowRect(m_hWnd, &self);
  const int w = self.right - self.left, h = self.bottom - self.top;
  const bool child = (GetStyle() & WS_CHILD) != 0;
  HWND parent = ::GetParent(m_hWnd);
  RECT area{};
  if (child && parent) {
    ::GetClientRect(parent, &area);
    ::SetWindowPos(m_hWnd, nullptr, (area.right - w) / 2, (area.bottom - h) / 2, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  RECT work{};
  ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  HWND ref = alternateOwner ? alternateOwner->m_hWnd : ::GetWindow(m_hWnd, GW_OWNER);
  // A hidden or minimised window gives no useful position to centre on, so the work area takes its
  // place.
  if (ref && ::IsWindowVisible(ref) && !::IsIconic(ref))
    ::GetWindowRect(ref, &area);
  else
    area = work;
  int x = area.left + (area.right - area.left - w) / 2;
  int y = area.top + (area.bottom - area.top - h) / 2;
  // The right edge is corrected before the left, so a window wider than the work area keeps its
  // left side visible. With a work area of 0 to 1024, a width of 400 and x = 800, x becomes 624;
  // with a width of 1200 it would become -176 and then 0. The vertical pair works alike.
  if (x + w > work.right) x = work.right - w;
  if (x < work.left) x = work.left;
  if (y + h > work.bottom) y = work.bottom - h;
  if (y < work.top) y = work.top;
  ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::string CWnd::GetWindowText() const {
  std::string text;
  GetWindowText(text);
  return text;
}
void CWnd::GetWindowText(std::string& text) const {
  text.clear();
  const int len = ::GetWindowTextLengthA(m_hWnd);
  if (len <= 0) return;
  // One extra byte for the terminator, which the length does not count.
  std::vector<char> buf(static_cast<size_t>(len) + 1);
  const int got = ::GetWindowTextA(m_hWnd, buf.data(), len + 1);
  // The reported length can exceed the text actually copied, so the string takes the count
  // GetWindowText returned.
  text.assign(buf.data(), got > 0 ? static_cast<size_t>(got) : 0);
}
void CWnd::SetWindowText(const std::string& text) { ::SetWindowTextA(m_hWnd, text.c_str()); }

// Returns an empty string when there is no such control. The local wrapper borrows the handle just
// to reuse GetWindowText and enters neither table.
std::string CWnd::GetDlgItemText(int id) const {
  HWND item = ::GetDlgItem(m_hWnd, id);
  if (item == nullptr) return std::string();
  CWnd wrapper;
  wrapper.m_hWnd = item;
  std::string text = wrapper.GetWindowText();
  wrapper.m_hWnd = nullptr;
  return text;
}
void CWnd::SetDlgItemText(int id, const std::string& text) {
  ::SetDlgItemTextA(m_hWnd, id, text.c_str());
}
int CWnd::GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }

void CWnd::Invalidate(BOOL erase) { ::InvalidateRect(m_hWnd, nullptr, erase); }
void CWnd::InvalidateRect(const RECT* rect, BOOL erase) { ::InvalidateRect(m_hWnd, rect, erase); }
void CWnd::UpdateWindow() { ::UpdateWindow(m_hWnd); }
BOOL CWnd::RedrawWindow(const RECT* rect, HRGN region, UINT flags) {
  return ::RedrawWindow(m_hWnd, rect, region, flags);
}

BOOL CWnd::EnableWindow(BOOL enable) { return ::EnableWindow(m_hWnd, enable); }
BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
BOOL CWnd::IsWindow() const { return m_hWnd != nullptr && ::IsWindow(m_hWnd); }

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc) {
  return ::SetTimer(m_hWnd, id, elapse, proc);
}
BOOL CWnd::KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::SendMessageA(m_hWnd, message, wParam, lParam);
}
BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::PostMessageA(m_hWnd, message, wParam, lParam);
}

CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
void CWnd::SetFont(HFONT font, BOOL redraw) {
  ::SendMessageA(m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), MAKELPARAM(redraw, 0));
}
HFONT CWnd::GetFont() const {
  return reinterpret_cast<HFONT>(::SendMessageA(m_hWnd, WM_GETFONT, 0, 0));
}
// Returns the window that had the capture before, or null if there was none; it may be a temporary
// wrapper.
CWnd* CWnd::SetCapture() { return FromHandle(::SetCapture(m_hWnd)); }
BOOL CWnd::ReleaseCapture() { return ::ReleaseCapture(); }
CWnd* CWnd::SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
int CWnd::SetWindowRgn(HRGN region, BOOL redraw) { return ::SetWindowRgn(m_hWnd, region, redraw); }

DWORD CWnd::GetStyle() const { return static_cast<DWORD>(::GetWindowLongA(m_hWnd, GWL_STYLE)); }
DWORD CWnd::GetExStyle() const { return static_cast<DWORD>(::GetWindowLongA(m_hWnd, GWL_EXSTYLE)); }

// Returns FALSE when the bits already have the wanted values, and then skips the SetWindowPos call
// too. Frame style changes need SWP_FRAMECHANGED in swpFlags to show, because the system caches
// the frame.
static BOOL ModifyLong(HWND hwnd, int index, DWORD remove, DWORD add, UINT swpFlags) {
  const DWORD style = static_cast<DWORD>(::GetWindowLongA(hwnd, index));
  // Removal comes first, so a bit named in both masks ends up set: style 5 with remove 4 and add 2
  // gives 3.
  const DWORD changed = (style & ~remove) | add;
  if (changed == style) return FALSE;
  ::SetWindowLongA(hwnd, index, static_cast<LONG>(changed));
  if (swpFlags != 0)
    ::SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                   SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | swpFlags);
  return TRUE;
}
BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT swpFlags) {
  return ModifyLong(m_hWnd, GWL_STYLE, remove, add, swpFlags);
}
BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT swpFlags) {
  return ModifyLong(m_hWnd, GWL_EXSTYLE, remove, add, swpFlags);
}

BOOL CWnd::SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
BOOL CWnd::FlashWindow(BOOL invert) { return ::FlashWindow(m_hWnd, invert); }
// Returns the icon set earlier, or null; the window does not take ownership of the new one, which
// must outlive its use.
HICON CWnd::SetIcon(HICON icon, BOOL big) {
  return reinterpret_cast<HICON>(::SendMessageA(m_hWnd, WM_SETICON, big ? ICON_BIG : ICON_SMALL,
                                                reinterpret_cast<LPARAM>(icon)));
}
int CWnd::MessageBox(const std::string& text, const std::string& caption, UINT type) {
  // A null caption makes the system show its default title, where an empty string would leave the
  // title blank.
  return ::MessageBoxA(m_hWnd, text.c_str(), caption.empty() ? nullptr : caption.c_str(), type);
}

// DoDataExchange serves both directions and reads the direction from dx, which also records
// whether a value failed.
BOOL CWnd::UpdateData(BOOL save) {
  CDataExchange dx(this, save);
  DoDataExchange(&dx);
  return dx.Failed() ? FALSE : TRUE;
}

// These handlers ignore their arguments, since Default() repeats the stored message. A derived
// handler that passes changed values to them does not alter what default processing sees.
int CWnd::OnCreate(LPCREATESTRUCTA) { return static_cast<int>(Default()); }
void CWnd::OnPaint() { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnMouseMove(UINT, POINT) { Default(); }
void CWnd::OnLButtonDown(UINT, POINT) { Default(); }
void CWnd::OnLButtonUp(UINT, POINT) { Default(); }
void CWnd::OnLButtonDblClk(UINT, POINT) { Default(); }
void CWnd::OnMouseLeave() { Default(); }
HBRUSH CWnd::OnCtlColor(CDC*, CWnd*, UINT) { return reinterpret_cast<HBRUSH>(Default()); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
BOOL CWnd::OnSetCursor(CWnd*, UINT, UINT) { return static_cast<BOOL>(Default()); }
LRESULT CWnd::OnNcHitTest(POINT) { return Default(); }
HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
void CWnd::OnVScroll(UINT, UINT, CWnd*) { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnMove(int, int) { Default(); }
void CWnd::OnActivate(UINT, CWnd*, BOOL) { Default(); }
void CWnd::OnActivateApp(BOOL, DWORD) { Default(); }
