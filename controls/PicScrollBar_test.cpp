/*
 * Drives the control inside a real parent window and checks the WM_VSCROLL messages that reach the
 * parent, along with the resulting position. The window procedure appends each wParam to a global
 * list, since it has no access to the fixture. Messages are sent, not posted, so the results are
 * there when Click returns.
 */
#include "controls/PicScrollBar.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<WPARAM> g_scrolls;

LRESULT CALLBACK Parent(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_VSCROLL) g_scrolls.push_back(wp);
  return DefWindowProcA(hwnd, msg, wp, lp);
}

class PicScrollBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_scrolls.clear();
    WNDCLASSA wc{};
    wc.lpfnWndProc = Parent;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "ScrollParent";
    RegisterClassA(&wc);
    parent_ = CreateWindowA("ScrollParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 100, 200, nullptr, nullptr,
                            wc.hInstance, nullptr);
    CreateWindowA("STATIC", "", WS_CHILD | WS_VISIBLE, 10, 10, 18, 175, parent_, reinterpret_cast<HMENU>(1011),
                  wc.hInstance, nullptr);
    ASSERT_TRUE(bar_.Create(0x50000101, CWnd::FromHandle(parent_), 1011, 1012));
  }
  void TearDown() override { DestroyWindow(parent_); }
  void Click(POINT down, POINT up) {
    bar_.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(down.x, down.y));
    bar_.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(up.x, up.y));
  }

  HWND parent_ = nullptr;
  CPicScrollBar bar_;
};

}  // namespace

TEST_F(PicScrollBarTest, TakesThePlaceholdersPlaceAndSteps) {
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(parent_, 1011)));
  RECT r;
  GetWindowRect(bar_.GetSafeHwnd(), &r);
  EXPECT_EQ(r.bottom - r.top, 175);
  bar_.SetLineDivisor(5);
  bar_.SetRange(0, 255, TRUE);
  // The line step is computed while painting, so the pending paint must run before the step is
  // read.
  bar_.UpdateWindow();
  EXPECT_EQ(bar_.GetLineStep(), 50);  // (175 + 4 * 18 + 4) / 5
  // With parts of 18 in a height of 175, the down arrow covers y 157 to 174 and the up arrow 0 to
  // 17.
  const POINT down{9, 170}, up{9, 5};
  struct Step { POINT at; WPARAM code; int pos; } steps[] = {
      {down, SB_LINEDOWN, 50}, {down, SB_LINEDOWN, 100}, {up, SB_LINEUP, 50}, {up, SB_LINEUP, 0},
      {up, SB_LINEUP, 0},  // at 0 still notifies
  };
  for (const Step& s : steps) {
    g_scrolls.clear();
    Click(s.at, s.at);
    ASSERT_EQ(g_scrolls.size(), 1u);
    EXPECT_EQ(g_scrolls[0], s.code);
    EXPECT_EQ(bar_.GetPos(), s.pos);
  }
}

TEST_F(PicScrollBarTest, RangeZeroShowsNoThumbAndDoesNotDivideByZero) {
  bar_.SetRange(5, 5, TRUE);
  bar_.UpdateWindow();
  const RECT& t = bar_.GetThumbRect();
  EXPECT_EQ(t.left, -1);
  EXPECT_EQ(t.bottom, -1);
  // The press sends the one tracking message; the release, being over neither arrow, adds none.
  Click(POINT{9, 90}, POINT{9, 90});  // the track
  ASSERT_EQ(g_scrolls.size(), 1u);
  EXPECT_EQ(LOWORD(g_scrolls[0]), SB_THUMBTRACK);
  EXPECT_EQ(HIWORD(g_scrolls[0]), 0);
  g_scrolls.clear();
  // Even with nowhere to go the step is reported, while the position stays 0.
  Click(POINT{9, 170}, POINT{9, 170});
  ASSERT_EQ(g_scrolls.size(), 1u);
  EXPECT_EQ(g_scrolls[0], static_cast<WPARAM>(SB_LINEDOWN));
  EXPECT_EQ(bar_.GetPos(), 0);
}
