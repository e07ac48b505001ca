// Typed message-table entries: each ON_... macro stores a thunk made for one member function,
// which unpacks wParam/lParam into the handler's parameters. A handler with the wrong
// signature fails to compile; no member pointer is ever cast to another type.
#pragma once

#include <windows.h>

#include <type_traits>

#include "framework/CmdTarget.h"
#include "framework/DC.h"
#include "framework/Wnd.h"

namespace framework {

template <class T>
struct MemberTraits;
template <class C, class R, class... A>
struct MemberTraits<R (C::*)(A...)> {
  using Class = C;
};

template <auto H>
using HandlerClass = typename MemberTraits<decltype(H)>::Class;

// True when H is a member function of its class with the function type Sig.
template <auto H, class Sig>
inline constexpr bool HasSignature = std::is_same_v<decltype(H), Sig HandlerClass<H>::*>;

template <auto H>
HandlerClass<H>* Target(CCmdTarget* target) {
  return static_cast<HandlerClass<H>*>(target);
}

// Signed coordinates: points left of or above a window are negative.
inline int LowSigned(LPARAM lParam) { return static_cast<short>(LOWORD(lParam)); }
inline int HighSigned(LPARAM lParam) { return static_cast<short>(HIWORD(lParam)); }
inline POINT PointFromLParam(LPARAM lParam) { return POINT{LowSigned(lParam), HighSigned(lParam)}; }

constexpr MsgMapEntry MessageEntry(UINT message, MsgThunk thunk) {
  return MsgMapEntry{EntryKind::Message, message, message, 0, thunk};
}
constexpr MsgMapEntry MessageRangeEntry(UINT first, UINT last, MsgThunk thunk) {
  return MsgMapEntry{EntryKind::Message, first, last, 0, thunk};
}
constexpr MsgMapEntry CommandEntry(UINT first, UINT last, MsgThunk thunk) {
  return MsgMapEntry{EntryKind::Command, first, last, 0, thunk};
}
constexpr MsgMapEntry ControlEntry(UINT code, UINT id, MsgThunk thunk) {
  return MsgMapEntry{EntryKind::Control, id, id, code, thunk};
}
constexpr MsgMapEntry NotifyEntry(UINT code, UINT id, MsgThunk thunk) {
  return MsgMapEntry{EntryKind::Notify, id, id, code, thunk};
}

// void OnX()
template <auto H>
LRESULT VoidThunk(CCmdTarget* t, const MsgArgs&) {
  static_assert(HasSignature<H, void()>, "handler must be void (void)");
  (Target<H>(t)->*H)();
  return 0;
}
// int OnCreate(LPCREATESTRUCTA)
template <auto H>
LRESULT CreateThunk(CCmdTarget* t, const MsgArgs& m) {
  static_assert(HasSignature<H, int(LPCREATESTRUCTA)>, "handler must be int (LPCREATESTRUCTA)");
  return (Target<H>(t)->*H)(reinterpret_cast<LPCREATESTRUCTA>(m.lParam));
}
// void OnTimer(UINT_PTR)
template <auto H>
LRESULT TimerThunk(CCmdTarget* t, const MsgArgs& m) {
  static_assert(HasSignature<H, void(UINT_PTR)>, "handler must be void (UINT_PTR)");
  (Target<H>(t)->*H)(static_cast<UINT_PTR>(m.wParam));
  return 0;
}
// void OnX(UINT flags, POINT pt), client coordinates
template <auto H>
LRESULT MouseThunk(CCmdTarget* t, const MsgArgs& m) {
  static_assert(HasSignature<H, void(UINT, POINT)>, "handler must be void (UINT, POINT)");
  (Target<H>(t)->*H)(static_cast<UINT>(m.wParam), PointFromLParam(m.lParam));
  return 0;
}
// BOOL OnEraseBkgnd(CDC*)
template <auto H>
LRESULT EraseBkgndThunk(CCmdTarget* t, const MsgArgs& m) {
  static_assert(HasSignature<H, BOOL(CDC*)>, "handler must be BOOL (CDC*)");
  CDC dc;
  dc.Attach(reinterpret_cast<HDC>(m.wParam));
  return (Target<H>(t)->*H)(&dc);
}
// HBRUSH OnCtlColor(CDC*, CWnd* control, UINT CTLCOLOR_...)
template <auto H>
LRESULT CtlColorThunk(CCmdTarget* t, const MsgArgs& m) {
  static_assert(HasSignature<H, HBRUSH(CDC*, CWnd*, UINT)>,
                "handler must be HBRUSH (CDC*, CWnd*, UINT)");
  CDC dc;
  dc.Attach(reinterpret_cast<HDC>(m.wParam));
  HBRUSH brush = (Target<H>(t)->*H)(&dc, CWnd::FromHandle(reinterpret_cast<HWND>(m.lParam)),
                                    m.message - WM_CTLCOLORMSGBOX);
  return reinterpret_cast<LRESULT>(brush);
}
// void OnSysCommand(UINT id, LPARAM)
template <auto H>
LRESULT SysCommandThunk(CCmdTarget* t, const MsgArgs& m) {
  static_assert(HasSignature<H, void(UINT, LPARAM)>, "handler must be void (UINT, LPARAM)");
  (Target<H>(t)->*H)(static_cast<UINT>(m.wParam), m.lParam);
  return 0;
}
// BOOL OnSetCursor(CWnd*, UINT hitTest, UINT message)
template <auto H>
LRESULT SetCursorThunk(CCmdTarget* t, const MsgArgs& m) {
  static_assert(HasSignature<H, BOOL(CWnd*, UINT, UINT)>,
                "handler must be BOOL (CWnd*, UINT, UINT)");
  return (Target<H>(t)->*H)(CWnd::FromHandle(reinterpret_cast<HWND>(m.wParam)), LOWORD(m.lParam),
                            HIWORD(m.lParam));
}
// LRESULT OnNcHitTest(POINT), screen coordinates
template <auto H>
LRESULT NcHitTestThunk(CCmdTarget* t, const MsgArgs& m) {
  static_assert(HasSignature<H, LRESULT(POINT)>, "handler must be LRESULT (POINT)");
  return (Target<H>(t)->*H)(PointFromLParam(m.lParam));
}
// HCURSOR OnQueryDragIcon()
template <auto H>
LRESULT QueryDragIconThunk(CCmdTarget* t, const MsgArgs&) {
  static_assert(HasSignature<H, HCURSOR()>, "handler must be HCURSOR (void)");
  return reinterpret_cast<LRESULT>((Target<H>(t)->*H)());
}
// void OnVScroll(UINT code, UINT pos, CWnd* bar); bar is null for a window's own scroll bar
template <auto H>
LRESULT ScrollThunk(CCmdTarget* t, const MsgArgs& m) {
  static_assert(HasSignature<H, void(UINT, UINT, CWnd*)>,
                "handler must be void (UINT, UINT, CWnd*)");
  (Target<H>(t)->*H)(LOWORD(m.wParam), HIWORD(m.wParam),
                     CWnd::FromHandle(reinterpret_cast<HWND>(m.lParam)));
  return 0;
}
// void OnSize(UINT type, int cx, int cy)
template <auto H>
LRESULT SizeThunk(CCmdTarget* t, const MsgArgs& m) {
  static_assert(HasSignature<H, void(UINT, int, int)>, "handler must be void (UINT, int, int)");
  (Target<H>(t)->*H)(static_cast<UINT>(m.wParam), LOWORD(m.lParam), HIWORD(m.lParam));
  return 0;
}
// void OnMove(int x, int y)
template <auto H>
LRESULT MoveThunk(CCmdTarget* t, const MsgArgs& m) {
  static_assert(HasSignature<H, void(int, int)>, "handler must be void (int, int)");
  (Target<H>(t)->*H)(LowSigned(m.lParam), HighSigned(m.lParam));
  return 0;
}
// void OnActivate(UINT state, CWnd* other, BOOL minimized)
template <auto H>
LRESULT ActivateThunk(CCmdTarget* t, const MsgArgs& m) {
  static_assert(HasSignature<H, void(UINT, CWnd*, BOOL)>,
                "handler must be void (UINT, CWnd*, BOOL)");
  (Target<H>(t)->*H)(LOWORD(m.wParam), CWnd::FromHandle(reinterpret_cast<HWND>(m.lParam)),
                     HIWORD(m.wParam) != 0);
  return 0;
}
// void OnActivateApp(BOOL active, DWORD threadId)
template <auto H>
LRESULT ActivateAppThunk(CCmdTarget* t, const MsgArgs& m) {
  static_assert(HasSignature<H, void(BOOL, DWORD)>, "handler must be void (BOOL, DWORD)");
  (Target<H>(t)->*H)(m.wParam != 0, static_cast<DWORD>(m.lParam));
  return 0;
}
// LRESULT OnX(WPARAM, LPARAM)
template <auto H>
LRESULT RawThunk(CCmdTarget* t, const MsgArgs& m) {
  static_assert(HasSignature<H, LRESULT(WPARAM, LPARAM)>,
                "handler must be LRESULT (WPARAM, LPARAM)");
  return (Target<H>(t)->*H)(m.wParam, m.lParam);
}
// void OnX(UINT id), for command ranges
template <auto H>
LRESULT CommandRangeThunk(CCmdTarget* t, const MsgArgs& m) {
  static_assert(HasSignature<H, void(UINT)>, "handler must be void (UINT)");
  (Target<H>(t)->*H)(LOWORD(m.wParam));
  return 0;
}
// void OnX(NMHDR*, LRESULT*)
template <auto H>
LRESULT NotifyThunk(CCmdTarget* t, const MsgArgs& m) {
  static_assert(HasSignature<H, void(NMHDR*, LRESULT*)>, "handler must be void (NMHDR*, LRESULT*)");
  LRESULT result = 0;
  (Target<H>(t)->*H)(reinterpret_cast<NMHDR*>(m.lParam), &result);
  return result;
}

}  // namespace framework

#define FRAMEWORK_MSG_(msg, thunk, fn) \
  ::framework::MessageEntry(msg, &::framework::thunk<&ThisClass::fn>),

#define ON_WM_CREATE() FRAMEWORK_MSG_(WM_CREATE, CreateThunk, OnCreate)
#define ON_WM_PAINT() FRAMEWORK_MSG_(WM_PAINT, VoidThunk, OnPaint)
#define ON_WM_ERASEBKGND() FRAMEWORK_MSG_(WM_ERASEBKGND, EraseBkgndThunk, OnEraseBkgnd)
#define ON_WM_TIMER() FRAMEWORK_MSG_(WM_TIMER, TimerThunk, OnTimer)
#define ON_WM_MOUSEMOVE() FRAMEWORK_MSG_(WM_MOUSEMOVE, MouseThunk, OnMouseMove)
#define ON_WM_LBUTTONDOWN() FRAMEWORK_MSG_(WM_LBUTTONDOWN, MouseThunk, OnLButtonDown)
#define ON_WM_LBUTTONUP() FRAMEWORK_MSG_(WM_LBUTTONUP, MouseThunk, OnLButtonUp)
#define ON_WM_LBUTTONDBLCLK() FRAMEWORK_MSG_(WM_LBUTTONDBLCLK, MouseThunk, OnLButtonDblClk)
#define ON_WM_MOUSELEAVE() FRAMEWORK_MSG_(WM_MOUSELEAVE, VoidThunk, OnMouseLeave)
#define ON_WM_DESTROY() FRAMEWORK_MSG_(WM_DESTROY, VoidThunk, OnDestroy)
#define ON_WM_CLOSE() FRAMEWORK_MSG_(WM_CLOSE, VoidThunk, OnClose)
#define ON_WM_SYSCOMMAND() FRAMEWORK_MSG_(WM_SYSCOMMAND, SysCommandThunk, OnSysCommand)
#define ON_WM_SETCURSOR() FRAMEWORK_MSG_(WM_SETCURSOR, SetCursorThunk, OnSetCursor)
#define ON_WM_NCHITTEST() FRAMEWORK_MSG_(WM_NCHITTEST, NcHitTestThunk, OnNcHitTest)
#define ON_WM_QUERYDRAGICON() FRAMEWORK_MSG_(WM_QUERYDRAGICON, QueryDragIconThunk, OnQueryDragIcon)
#define ON_WM_VSCROLL() FRAMEWORK_MSG_(WM_VSCROLL, ScrollThunk, OnVScroll)
#define ON_WM_SIZE() FRAMEWORK_MSG_(WM_SIZE, SizeThunk, OnSize)
#define ON_WM_MOVE() FRAMEWORK_MSG_(WM_MOVE, MoveThunk, OnMove)
#define ON_WM_ACTIVATE() FRAMEWORK_MSG_(WM_ACTIVATE, ActivateThunk, OnActivate)
#define ON_WM_ACTIVATEAPP() FRAMEWORK_MSG_(WM_ACTIVATEAPP, ActivateAppThunk, OnActivateApp)
// One handler for every WM_CTLCOLOR... message; its last argument says which (CTLCOLOR_...).
#define ON_WM_CTLCOLOR()                                               \
  ::framework::MessageRangeEntry(WM_CTLCOLORMSGBOX, WM_CTLCOLORSTATIC, \
                                 &::framework::CtlColorThunk<&ThisClass::OnCtlColor>),

// The entries below name their handler as a member pointer: ON_COMMAND(ID_X, &CMyDlg::OnX).

// LRESULT fn(WPARAM, LPARAM)
#define ON_MESSAGE(msg, fn) ::framework::MessageEntry(msg, &::framework::RawThunk<fn>),
// void fn(): a menu item, an accelerator or a button click with this id
#define ON_COMMAND(id, fn) ::framework::CommandEntry(id, id, &::framework::VoidThunk<fn>),
// void fn(UINT id)
#define ON_COMMAND_RANGE(first, last, fn) \
  ::framework::CommandEntry(first, last, &::framework::CommandRangeThunk<fn>),
// void fn(): a control's WM_COMMAND notification
#define ON_CONTROL(code, id, fn) ::framework::ControlEntry(code, id, &::framework::VoidThunk<fn>),
#define ON_BN_CLICKED(id, fn) ON_CONTROL(BN_CLICKED, id, fn)
#define ON_BN_DOUBLECLICKED(id, fn) ON_CONTROL(BN_DOUBLECLICKED, id, fn)
#define ON_CBN_SELCHANGE(id, fn) ON_CONTROL(CBN_SELCHANGE, id, fn)
#define ON_CBN_SELENDOK(id, fn) ON_CONTROL(CBN_SELENDOK, id, fn)
#define ON_CBN_DROPDOWN(id, fn) ON_CONTROL(CBN_DROPDOWN, id, fn)
#define ON_CBN_CLOSEUP(id, fn) ON_CONTROL(CBN_CLOSEUP, id, fn)
#define ON_CBN_EDITCHANGE(id, fn) ON_CONTROL(CBN_EDITCHANGE, id, fn)
#define ON_EN_CHANGE(id, fn) ON_CONTROL(EN_CHANGE, id, fn)
#define ON_STN_CLICKED(id, fn) ON_CONTROL(STN_CLICKED, id, fn)
// void fn(NMHDR*, LRESULT*)
#define ON_NOTIFY(code, id, fn) ::framework::NotifyEntry(code, id, &::framework::NotifyThunk<fn>),
