// Control wrappers against the real system controls.
#include <gtest/gtest.h>

#include <string>

#include "framework/Framework.h"

namespace {

TEST(ComboBoxTest, ItemsSelectionAndTexts) {
  CWnd parent;
  ASSERT_TRUE(parent.CreateEx(0, nullptr, "combo", WS_POPUP, 0, 0, 200, 200, nullptr, nullptr));
  CComboBox combo;
  ASSERT_TRUE(combo.Create(WS_CHILD | CBS_DROPDOWNLIST, RECT{0, 0, 150, 100}, &parent, 5));
  EXPECT_EQ(0, combo.GetCount());
  EXPECT_EQ(CB_ERR, combo.GetCurSel());
  EXPECT_EQ(0, combo.AddString("电信一区"));
  // Without CBS_SORT the items keep the order they were added in, and an empty string still counts
  // as one, so it takes index 1.
  EXPECT_EQ(1, combo.AddString(""));
  EXPECT_EQ(2, combo.AddString(std::string(300, 'x')));
  EXPECT_EQ(3, combo.GetCount());
  EXPECT_EQ(2, combo.SetCurSel(2));
  EXPECT_EQ(2, combo.GetCurSel());
  struct Case {
    int index;
    std::string text;
  };
  // Indexes 0 to 2 must give back the stored texts, the 300 characters uncut. 3 is one past the
  // end and -1 lies before the start; both must clear the text, which is why each pass starts from
  // "stale".
  const Case cases[] = {{0, "电信一区"}, {1, ""}, {2, std::string(300, 'x')}, {3, ""}, {-1, ""}};
  for (const Case& c : cases) {
    std::string text = "stale";
    combo.GetLBText(c.index, text);
    EXPECT_EQ(c.text, text) << c.index;
  }
  combo.ResetContent();
  EXPECT_EQ(0, combo.GetCount());
  parent.DestroyWindow();
}

TEST(ProgressCtrlTest, PositionWithinRange) {
  CWnd parent;
  ASSERT_TRUE(parent.CreateEx(0, nullptr, "progress", WS_POPUP, 0, 0, 200, 50, nullptr, nullptr));
  CProgressCtrl progress;
  ASSERT_TRUE(progress.Create(WS_CHILD, RECT{0, 0, 150, 20}, &parent, 6));
  progress.SetRange(0, 200);
  // SetPos returns the position it replaces: first the initial 0, then 150. The 250 is stored as
  // the upper limit 200, which GetPos shows.
  EXPECT_EQ(0, progress.SetPos(150));
  EXPECT_EQ(150, progress.SetPos(250));  // clamped to the range
  EXPECT_EQ(200, progress.GetPos());
  parent.DestroyWindow();
}

TEST(ButtonTest, StyleAndState) {
  CWnd parent;
  ASSERT_TRUE(parent.CreateEx(0, nullptr, "button", WS_POPUP, 0, 0, 100, 50, nullptr, nullptr));
  CButton button;
  ASSERT_TRUE(button.Create("b", WS_CHILD | BS_DEFPUSHBUTTON, RECT{0, 0, 40, 20}, &parent, 8));
  EXPECT_EQ(static_cast<UINT>(BS_DEFPUSHBUTTON), button.GetButtonStyle());
  button.SetButtonStyle(BS_OWNERDRAW);
  EXPECT_EQ(static_cast<UINT>(BS_OWNERDRAW), button.GetButtonStyle());
  // GetState returns several flags together, so the test masks out BST_PUSHED, first to see it
  // clear and then set.
  EXPECT_EQ(0u, button.GetState() & BST_PUSHED);
  button.SetState(TRUE);
  EXPECT_NE(0u, button.GetState() & BST_PUSHED);
  parent.DestroyWindow();
}

}  // namespace
