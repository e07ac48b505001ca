/*
 * Checks the tray icon by swapping the shell call for a recorder and examining the requests and
 * records it was sent. The fixture installs Record before each test and puts the former function
 * back afterwards; g_result decides whether the faked call succeeds. Two plain tests work without
 * the recorder: one goes through the real shell call, the other sends a menu command to a hidden
 * window.
 */
#include "controls/TrayIcon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Holds the record by value, because the tray reuses its single record and clears the icon in it
// after a delete.
struct Call {
  DWORD request;
  NOTIFYICONDATAA record;
};
std::vector<Call> g_calls;
// What the faked shell call returns; FALSE plays a shell that refuses the request.
BOOL g_result = TRUE;

BOOL WINAPI Record(DWORD request, PNOTIFYICONDATAA data) {
  g_calls.push_back({request, *data});
  return g_result;
}

class TrayIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_result = TRUE;
    old_ = CTrayIcon::SetNotifyFunction(&Record);
  }
  // Puts the former function back so that later tests do not record into g_calls.
  void TearDown() override { CTrayIcon::SetNotifyFunction(old_); }

  HICON icon1_ = LoadIconA(nullptr, MAKEINTRESOURCEA(32512));  // IDI_APPLICATION
  HICON icon2_ = LoadIconA(nullptr, MAKEINTRESOURCEA(32516));  // IDI_INFORMATION
  HWND wnd_ = GetDesktopWindow();
  CTrayIcon::NotifyFunction old_ = nullptr;
};

}  // namespace

TEST_F(TrayIconTest, AddModifyDeleteWithFlagsPerCall) {
  struct Step {
    HICON icon;
    const char* tip;
    DWORD request;
    UINT flags;
    const char* sentTip;
  };
  {
    // The block ends the tray's life ahead of the final count, where a call from the destructor
    // would show up as a fifth.
    CTrayIcon tray(287);
    EXPECT_TRUE(tray.SetIcon(static_cast<HICON>(nullptr), "x"));  // nothing shown: nothing sent
    EXPECT_TRUE(g_calls.empty());
    tray.SetNotificationWnd(wnd_, WM_USER);
    // Flags are worked out anew for each call: the empty tip drops NIF_TIP, and the delete drops
    // NIF_ICON yet still carries its new tip.
    const Step steps[] = {
        {icon1_, "downloading", NIM_ADD, NIF_ICON | NIF_TIP | NIF_MESSAGE, "downloading"},
        {icon2_, nullptr, NIM_MODIFY, NIF_ICON | NIF_TIP | NIF_MESSAGE, "downloading"},  // tip kept
        {icon2_, "", NIM_MODIFY, NIF_ICON | NIF_MESSAGE, ""},  // empty tip clears it
        {nullptr, "bye", NIM_DELETE, NIF_TIP | NIF_MESSAGE, "bye"},
    };
    for (const Step& s : steps) {
      const size_t before = g_calls.size();
      EXPECT_TRUE(tray.SetIcon(s.icon, s.tip));
      ASSERT_EQ(g_calls.size(), before + 1);
      const NOTIFYICONDATAA& r = g_calls.back().record;
      EXPECT_EQ(g_calls.back().request, s.request);
      EXPECT_EQ(r.cbSize, 488u);
      EXPECT_EQ(r.uID, 287u);
      EXPECT_EQ(r.hWnd, wnd_);
      EXPECT_EQ(r.uCallbackMessage, static_cast<UINT>(WM_USER));
      EXPECT_EQ(r.uFlags, s.flags) << s.request;
      EXPECT_STREQ(r.szTip, s.sentTip);
      // Skipped for the delete, whose record still names the last icon because the tray clears it
      // after the call returns.
      if (s.icon) {
        EXPECT_EQ(r.hIcon, s.icon);
      }
    }
    EXPECT_EQ(tray.Record().hIcon, nullptr);
  }
  // The icon was removed before destruction: the destructor sends nothing more.
  EXPECT_EQ(g_calls.size(), 4u);
}

TEST_F(TrayIconTest, NoMessageFlagWithoutBothWindowAndMessage) {
  struct Case { HWND wnd; UINT msg; UINT flags; } cases[] = {
      {nullptr, WM_USER, NIF_ICON}, {wnd_, 0, NIF_ICON}, {wnd_, WM_USER, NIF_ICON | NIF_MESSAGE}};
  for (const Case& c : cases) {
    // Also drops the NIM_DELETE that the previous round's tray sent from its destructor, which
    // would upset the count of one.
    g_calls.clear();
    CTrayIcon tray(9999);  // no string resource: empty tip
    tray.SetNotificationWnd(c.wnd, c.msg);
    tray.SetIcon(icon1_, nullptr);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].record.uFlags, c.flags);
  }
}

TEST_F(TrayIconTest, TipIsCutTo127Bytes) {
  CTrayIcon tray(1);
  const std::string longTip(200, 'a');
  tray.SetIcon(icon1_, longTip.c_str());
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(std::string(g_calls[0].record.szTip), std::string(127, 'a'));
  EXPECT_EQ(g_calls[0].record.uFlags & NIF_TIP, static_cast<UINT>(NIF_TIP));

  // A double-byte character that would straddle the limit is left out whole (code page 936).
  const std::string straddling = std::string(126, 'b') + "\xD6\xD0" + "c";
  // The 126 letters leave one byte of room and the character needs two, so the cut falls back to
  // 126. This call modifies the icon already shown.
  tray.SetIcon(icon1_, straddling.c_str());
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(std::string(g_calls[1].record.szTip), std::string(126, 'b'));
}

TEST_F(TrayIconTest, FailedAddRetriesAsAdd) {
  CTrayIcon tray(1);
  g_result = FALSE;
  EXPECT_FALSE(tray.SetIcon(icon1_, "t"));
  // The refused icon must not stay recorded, or the retry below would go out as NIM_MODIFY for an
  // icon the shell does not have.
  EXPECT_EQ(tray.Record().hIcon, nullptr);
  g_result = TRUE;
  EXPECT_TRUE(tray.SetIcon(icon1_, "t"));
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].request, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(g_calls[1].request, static_cast<DWORD>(NIM_ADD));
}

TEST_F(TrayIconTest, DestructorRemovesAShownIcon) {
  {
    CTrayIcon tray(5);
    tray.SetIcon(icon1_, "t");
  }
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[1].request, static_cast<DWORD>(NIM_DELETE));
  EXPECT_EQ(g_calls[1].record.uID, 5u);
  // Starts the count afresh, so that the tray which never showed an icon is judged alone.
  g_calls.clear();
  { CTrayIcon unused(5); }
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(TrayIconTest, ResourceFormsLoadIconAndTip) {
  CTrayIcon tray(287);
  // The unsigned literal selects the resource overload; the resource id 5 is independent of the
  // icon identifier 287.
  EXPECT_TRUE(tray.SetIcon(5u, "tip"));  // icon resource 5 of the program
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].request, static_cast<DWORD>(NIM_ADD));
  EXPECT_NE(g_calls[0].record.hIcon, nullptr);
  EXPECT_STREQ(g_calls[0].record.szTip, "tip");
  EXPECT_TRUE(tray.SetIcon(0u));  // id 0: remove
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[1].request, static_cast<DWORD>(NIM_DELETE));
  g_calls.clear();
  // The failed load yields a null icon, which SetIcon treats as a removal; with none shown that
  // succeeds without a call.
  EXPECT_TRUE(tray.SetIcon(4242u));  // no such icon and none shown: nothing sent
  EXPECT_TRUE(g_calls.empty());
}

// Once through the real platform call: Wine accepts add, modify and delete without a tray.
TEST(TrayIconPlatform, AddAndRemoveForReal) {
  // Outside the fixture the platform function is in place. The three calls below add, modify and
  // delete in turn.
  HICON icon = LoadIconA(nullptr, MAKEINTRESOURCEA(32512));
  CTrayIcon tray(287);
  EXPECT_TRUE(tray.SetIcon(icon, "real"));
  EXPECT_TRUE(tray.SetIcon(icon, "again"));
  EXPECT_TRUE(tray.SetIcon(static_cast<HICON>(nullptr), nullptr));
  EXPECT_EQ(tray.Record().hIcon, nullptr);
}

namespace {
UINT g_lastCommand = 0;
// Notes the command id from the low word of WM_COMMAND, then leaves the message to default
// handling.
LRESULT CALLBACK CommandSink(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COMMAND) g_lastCommand = LOWORD(wp);
  return DefWindowProcA(hwnd, msg, wp, lp);
}
}  // namespace

TEST(TrayIconMenu, MenuResourceAndDoubleClickCommand) {
  // Menu 287 as shipped: one pop-up with the first item, a separator and two commands.
  HMENU menu = LoadMenuA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(287));
  ASSERT_NE(menu, nullptr);
  char text[64];
  GetMenuStringA(menu, 0, text, sizeof text, MF_BYPOSITION);
  EXPECT_STREQ(text, "托盘(&T)");
  HMENU popup = GetSubMenu(menu, 0);
  ASSERT_NE(popup, nullptr);
  ASSERT_EQ(GetMenuItemCount(popup), 4);
  struct Item { UINT id; const char* text; } items[] = {
      {32776, "111"}, {0, ""}, {32775, "显示主窗口"}, {32774, "退出更新器"}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(GetMenuItemID(popup, i), items[i].id) << i;  // 0 for the separator
    // Emptied first, so a separator, which has no text to copy, does not show the previous item's.
    text[0] = '\0';
    GetMenuStringA(popup, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
    EXPECT_STREQ(text, items[i].text) << i;
  }
  DestroyMenu(menu);

  WNDCLASSA wc{};
  wc.lpfnWndProc = CommandSink;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "TrayCommandSink";
  RegisterClassA(&wc);
  // A message-only window receives the sent command without appearing on screen.
  HWND sink = CreateWindowA("TrayCommandSink", "", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(sink, nullptr);
  CTrayIcon tray(287);
  tray.SetNotificationWnd(sink, WM_USER);
  // A WM_RBUTTONUP row would block in TrackPopupMenu until someone dismissed the menu.
  struct Case { WPARAM id; LPARAM event; LRESULT handled; UINT command; } cases[] = {
      {287, WM_LBUTTONDBLCLK, 1, 32776},  // the first item's command
      {288, WM_LBUTTONDBLCLK, 0, 0},      // another icon
      {287, WM_LBUTTONDOWN, 0, 0},        // an event it does not handle
  };
  for (const Case& c : cases) {
    // Reset per case so that the first row's command cannot be mistaken for one sent by a later
    // row. SendMessageA returns after the sink has run, so the value can be read at once.
    g_lastCommand = 0;
    EXPECT_EQ(tray.OnTrayNotification(c.id, c.event), c.handled) << c.id << " " << c.event;
    EXPECT_EQ(g_lastCommand, c.command);
  }
  // No menu has the id 4242, so even a handled event reports 0.
  CTrayIcon noMenu(4242);
  noMenu.SetNotificationWnd(sink, WM_USER);
  EXPECT_EQ(noMenu.OnTrayNotification(4242, WM_LBUTTONDBLCLK), 0);
  DestroyWindow(sink);
}
