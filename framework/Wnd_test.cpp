// Message-table dispatch and the HWND-to-object link, on real windows.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "framework/Framework.h"

namespace {

// Messages from WM_APP up are private to an application, so no system message and no default
// processing can interfere with the table lookups under test.
constexpr UINT kRawMessage = WM_APP + 3;
constexpr UINT kBaseOnly = WM_APP + 1;
constexpr UINT kShadowed = WM_APP + 2;
constexpr UINT kTwice = WM_APP + 4;
// Absent from both message maps, so it falls through to default processing, which answers 0.
constexpr UINT kUnhandled = WM_APP + 9;

class BaseWnd : public CWnd {
 public:
  // Handlers append here as they run; comparing the whole vector shows which handler ran, how
  // often and in what order.
  std::vector<std::string> log;

 protected:
  LRESULT OnBaseOnly(WPARAM, LPARAM) {
    log.push_back("base-only");
    return 11;
  }
  // Has its own return value and log text, so a lookup that reached this entry instead of the
  // derived one would fail on both the result and the log.
  LRESULT OnShadowedInBase(WPARAM, LPARAM) {
    log.push_back("base-shadowed");
    return 12;
  }
  void OnBaseCommand() { log.push_back("base-command"); }

  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(BaseWnd, CWnd)
  ON_MESSAGE(kBaseOnly, &BaseWnd::OnBaseOnly)
  ON_MESSAGE(kShadowed, &BaseWnd::OnShadowedInBase)
  ON_COMMAND(300, &BaseWnd::OnBaseCommand)
END_MESSAGE_MAP()

class DerivedWnd : public BaseWnd {
 protected:
  // Uses both parameters in the answer and in the log: 10 and 5 must give 15 and "raw 10 5", so a
  // swapped or truncated parameter shows up.
  LRESULT OnRaw(WPARAM w, LPARAM l) {
    log.push_back("raw " + std::to_string(w) + " " + std::to_string(l));
    return static_cast<LRESULT>(w) + l;
  }
  LRESULT OnShadowed(WPARAM, LPARAM) {
    log.push_back("derived-shadowed");
    return 22;
  }
  LRESULT OnTwiceFirst(WPARAM, LPARAM) {
    log.push_back("first");
    return 31;
  }
  // Registered for the same message as OnTwiceFirst but later in the table, so it must not run; 32
  // or "second" in a result means the search order changed.
  LRESULT OnTwiceSecond(WPARAM, LPARAM) {
    log.push_back("second");
    return 32;
  }
  void OnCommand100() { log.push_back("command 100"); }
  void OnRange(UINT id) { log.push_back("range " + std::to_string(id)); }
  void OnSelChange() { log.push_back("selchange 500"); }
  // Logs before throwing, so the test can tell a handler that ran and failed from one that was
  // never called. The exception must not come out of SendMessage.
  void OnThrowing() {
    log.push_back("throwing");
    throw std::runtime_error("handler failed");
  }
  // The coordinates arrive as two 16-bit halves. The test packs x = -3, stored as 0xFFFD; without
  // sign extension the log would read 65533.
  void OnMouseMove(UINT flags, POINT pt) {
    log.push_back("move " + std::to_string(flags) + " " + std::to_string(pt.x) + " " +
                  std::to_string(pt.y));
  }
  void OnTimer(UINT_PTR id) { log.push_back("timer " + std::to_string(id)); }
  // For notifications the answer travels through the result pointer: the 77 stored here must come
  // back from SendMessage.
  void OnNotifyClick(NMHDR* hdr, LRESULT* result) {
    log.push_back("notify " + std::to_string(hdr->idFrom));
    *result = 77;
  }
  // The logged number is the control kind, 6 for a static and 3 for a button. " self" appears only
  // if the handle in lParam was resolved to this very object, which the test arranges by passing
  // the window's own handle.
  HBRUSH OnCtlColor(CDC*, CWnd* control, UINT ctlColor) {
    log.push_back("ctlcolor " + std::to_string(ctlColor) + (control == this ? " self" : ""));
    return static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
  }
  // Writes nothing to the log, so its two cases in the table are judged by the returned hit code
  // alone.
  LRESULT OnNcHitTest(POINT pt) {
    // The message carries screen coordinates. With the window at (100, 100) and no border, (150,
    // 105) becomes (50, 5) and counts as caption, while (150, 150) becomes (50, 50) and goes on to
    // the default. The default must work from the message's own point: (50, 50) taken as a screen
    // position would lie outside the window.
    ScreenToClient(&pt);
    if (pt.y < 10) return HTCAPTION;
    return CWnd::OnNcHitTest(pt);  // default processing of the original message
  }

  DECLARE_MESSAGE_MAP()
};

// The second argument names the table searched when this one has no match. Order matters within
// the table: the two kTwice entries are there to pin down that the earlier one wins.
BEGIN_MESSAGE_MAP(DerivedWnd, BaseWnd)
  ON_MESSAGE(kRawMessage, &DerivedWnd::OnRaw)
  ON_MESSAGE(kShadowed, &DerivedWnd::OnShadowed)
  ON_MESSAGE(kTwice, &DerivedWnd::OnTwiceFirst)
  ON_MESSAGE(kTwice, &DerivedWnd::OnTwiceSecond)
  ON_COMMAND(100, &DerivedWnd::OnCommand100)
  ON_COMMAND_RANGE(200, 205, &DerivedWnd::OnRange)
  ON_CBN_SELCHANGE(500, &DerivedWnd::OnSelChange)
  ON_COMMAND(400, &DerivedWnd::OnThrowing)
  ON_WM_MOUSEMOVE()
  ON_WM_TIMER()
  ON_WM_NCHITTEST()
  ON_NOTIFY(NM_CLICK, 600, &DerivedWnd::OnNotifyClick)
  ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

constexpr int kLeft = 100, kTop = 100;

// Sends each message straight to a real window and checks the answer together with the log.
// SendMessage to a window of the same thread returns after the handler has finished, so no message
// loop is needed.
TEST(MessageMapTest, DispatchesByMessageCommandAndRangeWithBaseFallback) {
  DerivedWnd wnd;
  ASSERT_TRUE(
      wnd.CreateEx(0, nullptr, "dispatch", WS_POPUP, kLeft, kTop, 200, 100, nullptr, nullptr));
  // Serves two purposes as lParam: a non-zero control handle marks WM_COMMAND as a control
  // notification, and the colour messages name their control by it.
  const LPARAM self = reinterpret_cast<LPARAM>(wnd.m_hWnd);
  // WM_NOTIFY passes a pointer to this structure, so it has to outlive the loop below. The two
  // headers differ only in the id, 600 against 601.
  NMHDR click{wnd.m_hWnd, 600, static_cast<UINT>(NM_CLICK)};
  NMHDR otherId{wnd.m_hWnd, 601, static_cast<UINT>(NM_CLICK)};
  const LRESULT blackBrush = reinterpret_cast<LRESULT>(::GetStockObject(BLACK_BRUSH));
  struct Case {
    const char* what;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result;
    const char* logged;  // "" when no handler may run
  };
  // The WM_COMMAND rows expect 0 whether or not a handler runs, so there the log column is what
  // separates the cases. Ids 199 and 206 sit just outside the range 200 to 205, whose two ends are
  // both included.
  const Case cases[] = {
      {"typed message", kRawMessage, 10, 5, 15, "raw 10 5"},
      {"only the base table has it", kBaseOnly, 0, 0, 11, "base-only"},
      {"derived entry shadows the base one", kShadowed, 0, 0, 22, "derived-shadowed"},
      {"first entry of a table wins", kTwice, 0, 0, 31, "first"},
      {"menu command", WM_COMMAND, MAKEWPARAM(100, 0), 0, 0, "command 100"},
      {"accelerator command", WM_COMMAND, MAKEWPARAM(100, 1), 0, 0, "command 100"},
      {"control notification is not a command", WM_COMMAND, MAKEWPARAM(100, 5), self, 0, ""},
      {"range, first id", WM_COMMAND, MAKEWPARAM(200, 0), 0, 0, "range 200"},
      {"range, inner id", WM_COMMAND, MAKEWPARAM(203, 0), 0, 0, "range 203"},
      {"range, last id", WM_COMMAND, MAKEWPARAM(205, 0), 0, 0, "range 205"},
      {"just past the range", WM_COMMAND, MAKEWPARAM(206, 0), 0, 0, ""},
      {"just before the range", WM_COMMAND, MAKEWPARAM(199, 0), 0, 0, ""},
      {"command only the base handles", WM_COMMAND, MAKEWPARAM(300, 0), 0, 0, "base-command"},
      {"control notification by code and id", WM_COMMAND, MAKEWPARAM(500, CBN_SELCHANGE), self, 0,
       "selchange 500"},
      {"other code of that control", WM_COMMAND, MAKEWPARAM(500, CBN_DROPDOWN), self, 0, ""},
      {"mouse point is signed", WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(-3, 7), 0, "move 1 -3 7"},
      {"timer id", WM_TIMER, 42, 0, 0, "timer 42"},
      {"handler's own answer", WM_NCHITTEST, 0, MAKELPARAM(kLeft + 50, kTop + 5), HTCAPTION, ""},
      {"handler passes on to default processing", WM_NCHITTEST, 0,
       MAKELPARAM(kLeft + 50, kTop + 50), HTCLIENT, ""},
      {"a throwing handler stays inside the window procedure", WM_COMMAND, MAKEWPARAM(400, 0), 0, 0,
       "throwing"},
      {"notification by code and id", WM_NOTIFY, 600, reinterpret_cast<LPARAM>(&click), 77,
       "notify 600"},
      {"notification of another id", WM_NOTIFY, 601, reinterpret_cast<LPARAM>(&otherId), 0, ""},
      {"static colour", WM_CTLCOLORSTATIC, 0, self, blackBrush, "ctlcolor 6 self"},
      {"button colour", WM_CTLCOLORBTN, 0, self, blackBrush, "ctlcolor 3 self"},
      {"no entry anywhere", kUnhandled, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    // Drops what earlier cases, or the window's creation, may have logged, so each row is checked
    // on its own.
    wnd.log.clear();
    EXPECT_EQ(c.result, wnd.SendMessage(c.message, c.wParam, c.lParam)) << c.what;
    // An empty string becomes an empty vector, not a vector holding one empty string. Comparing
    // whole vectors also catches a second handler running after the right one.
    const std::vector<std::string> expected =
        *c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{};
    EXPECT_EQ(expected, wnd.log) << c.what;
  }
  // Destroyed while the object is still a complete DerivedWnd; in the base destructor the derived
  // part would already be gone.
  wnd.DestroyWindow();
}

// A control that answers its own colour message, as a skinned static would.
class ColouredStatic : public CStatic {
 public:
  HBRUSH brush = static_cast<HBRUSH>(::GetStockObject(GRAY_BRUSH));
  // Returning TRUE with the result filled in ends the search, so the parent's message map is not
  // consulted. Other messages keep the base class's treatment.
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
    if (message != WM_CTLCOLORSTATIC)
      return CStatic::OnChildNotify(message, wParam, lParam, result);
    *result = reinterpret_cast<LRESULT>(brush);
    return TRUE;
  }
};

// The two possible answers use different brushes, grey from the control and black from the parent,
// so the returned brush tells who answered. The parent's log confirms it: no entry in the first
// case, one in the second.
TEST(ReflectionTest, ControlColourGoesToTheControlObjectFirst) {
  DerivedWnd parent;
  ASSERT_TRUE(parent.CreateEx(0, nullptr, "colours", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr));
  ColouredStatic coloured;
  ASSERT_TRUE(coloured.Create("c", WS_CHILD, RECT{0, 0, 20, 20}, &parent, 1));
  CStatic plain;  // an object that does not answer: the parent's table does
  ASSERT_TRUE(plain.Create("p", WS_CHILD, RECT{0, 30, 20, 50}, &parent, 2));
  // The colour message carries a device context in wParam. The parent's own will do, since neither
  // handler draws with it.
  HDC dc = ::GetDC(parent.m_hWnd);
  struct Case {
    const char* what;
    HWND control;
    HGDIOBJ brush;
    size_t parentCalls;
  };
  const Case cases[] = {
      {"control with an answer", coloured.m_hWnd, ::GetStockObject(GRAY_BRUSH), 0},
      {"control without one", plain.m_hWnd, ::GetStockObject(BLACK_BRUSH), 1},
  };
  for (const Case& c : cases) {
    parent.log.clear();
    EXPECT_EQ(reinterpret_cast<LRESULT>(c.brush),
              parent.SendMessage(WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                 reinterpret_cast<LPARAM>(c.control)))
        << c.what;
    EXPECT_EQ(c.parentCalls, parent.log.size()) << c.what;
  }
  ::ReleaseDC(parent.m_hWnd, dc);
  parent.DestroyWindow();
}

// Records the state of the link from inside the teardown, since these moments have passed by the
// time DestroyWindow returns to the test.
class LifeWnd : public CWnd {
 public:
  // Copy of the handle, set by the test after creation; PostNcDestroy needs it because m_hWnd is
  // already null by then.
  HWND created = nullptr;
  bool boundDuringDestroy = false;
  bool clearedAtPostNcDestroy = false;
  int postNcDestroyCalls = 0;

 protected:
  void OnDestroy() {
    // Taken before the base handler runs: during WM_DESTROY the handle must still lead to this
    // object.
    boundDuringDestroy = FromHandlePermanent(m_hWnd) == this;
    CWnd::OnDestroy();
  }
  void PostNcDestroy() override {
    ++postNcDestroyCalls;
    // Checks the link from both ends: the object no longer holds a handle, and the old handle no
    // longer finds an object.
    clearedAtPostNcDestroy = m_hWnd == nullptr && FromHandlePermanent(created) == nullptr;
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(LifeWnd, CWnd)
  ON_WM_DESTROY()
END_MESSAGE_MAP()

TEST(WindowLinkTest, SetAtCreationAndClearedAtNcDestroy) {
  LifeWnd parent;
  ASSERT_TRUE(parent.CreateEx(0, nullptr, "life", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr));
  parent.created = parent.m_hWnd;
  EXPECT_EQ(&parent, CWnd::FromHandlePermanent(parent.m_hWnd));

  // A control of a system class is subclassed when created and unlinked with its parent.
  CButton button;
  ASSERT_TRUE(button.Create("b", WS_CHILD | BS_PUSHBUTTON, RECT{0, 0, 20, 20}, &parent, 7));
  // Kept separately because destroying the parent sets button.m_hWnd to null.
  HWND buttonHwnd = button.m_hWnd;
  EXPECT_EQ(&button, CWnd::FromHandlePermanent(buttonHwnd));
  EXPECT_EQ(&button, parent.GetDlgItem(7));

  // The button is never destroyed explicitly: Windows destroys child windows with their parent,
  // and the button's own link has to be cleared on the way.
  ASSERT_TRUE(parent.DestroyWindow());
  EXPECT_TRUE(parent.boundDuringDestroy);
  EXPECT_TRUE(parent.clearedAtPostNcDestroy);
  EXPECT_EQ(1, parent.postNcDestroyCalls);
  EXPECT_EQ(nullptr, parent.m_hWnd);
  EXPECT_EQ(nullptr, CWnd::FromHandlePermanent(parent.created));
  EXPECT_EQ(nullptr, button.m_hWnd);
  EXPECT_EQ(nullptr, CWnd::FromHandlePermanent(buttonHwnd));
  EXPECT_FALSE(::IsWindow(buttonHwnd));
}

TEST(WindowLinkTest, ObjectGoingAwayDestroysItsWindow) {
  HWND hwnd = nullptr;
  {
    // The inner block ends the object's life without a DestroyWindow call; the handle is kept
    // outside it for the checks.
    CWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, nullptr, "scoped", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    hwnd = wnd.m_hWnd;
  }
  EXPECT_FALSE(::IsWindow(hwnd));
  EXPECT_EQ(nullptr, CWnd::FromHandlePermanent(hwnd));
}

TEST(WindowLinkTest, UnsubclassGivesTheControlItsOwnProcedureBack) {
  CWnd parent;
  ASSERT_TRUE(parent.CreateEx(0, nullptr, "p", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr));
  // Created through the plain API, so the control starts with its own procedure and no object. For
  // a child window the menu argument is its id, here 9.
  HWND edit = ::CreateWindowExA(0, "EDIT", "abc", WS_CHILD, 0, 0, 50, 20, parent.m_hWnd,
                                reinterpret_cast<HMENU>(9), nullptr, nullptr);
  ASSERT_NE(nullptr, edit);
  // This and the later reads use the same A function, so the values can be compared directly; the
  // A and W forms may return different values for one procedure.
  const LONG_PTR original = ::GetWindowLongPtrA(edit, GWLP_WNDPROC);
  CWnd wrapper;
  ASSERT_TRUE(wrapper.SubclassDlgItem(9, &parent));
  EXPECT_NE(original, ::GetWindowLongPtrA(edit, GWLP_WNDPROC));
  EXPECT_EQ("abc", wrapper.GetWindowText());  // default processing reaches the edit control
  wrapper.SetWindowText("xyz");
  // Read through the parent by id, which shows that the new text reached the control itself.
  EXPECT_EQ("xyz", parent.GetDlgItemText(9));
  // Hands the handle back and leaves the control alive; from here on the parent's destruction is
  // what ends it.
  EXPECT_EQ(edit, wrapper.UnsubclassWindow());
  EXPECT_EQ(original, ::GetWindowLongPtrA(edit, GWLP_WNDPROC));
  EXPECT_EQ(nullptr, CWnd::FromHandlePermanent(edit));
  EXPECT_TRUE(::IsWindow(edit));
  parent.DestroyWindow();
}

TEST(WindowLinkTest, FromHandleWrapsWindowsWithoutObject) {
  HWND plain = ::CreateWindowExA(0, "STATIC", "plain", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 nullptr, nullptr);
  ASSERT_NE(nullptr, plain);
  CWnd* wrapper = CWnd::FromHandle(plain);
  ASSERT_NE(nullptr, wrapper);
  EXPECT_EQ(plain, wrapper->m_hWnd);
  EXPECT_EQ(nullptr, CWnd::FromHandlePermanent(plain));
  // A repeated lookup must return the same temporary object, which still does not count as a
  // permanent link.
  EXPECT_EQ(wrapper, CWnd::FromHandle(plain));
  EXPECT_EQ(nullptr, CWnd::FromHandle(nullptr));
  ::DestroyWindow(plain);
  framework::PruneTemporaryWindows();
}

}  // namespace
