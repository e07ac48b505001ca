// Dialogs from a compiled template: the modal loop and its result, data exchange, and
// owner-draw reflection to the button object.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/Framework.h"
#include "framework/FrameworkTestIds.h"

namespace {

constexpr UINT kRunScript = WM_APP + 10;
constexpr UINT kEndWith = WM_APP + 11;
constexpr UINT_PTR kWatchdogTimer = 99;

// Records which control each draw request names, and fills the button with one colour that a test
// can read back from the screen.
class RecordingButton : public CButton {
 public:
  std::vector<UINT> drawnIds;
  void DrawItem(LPDRAWITEMSTRUCT item) override {
    drawnIds.push_back(item->CtlID);
    // dc only borrows the system's handle: nothing was created here, so its destructor does not
    // delete item->hDC.
    CDC dc;
    dc.Attach(item->hDC);
    dc.FillSolidRect(item->rcItem, RGB(0, 200, 0));
  }
};

// Runs a test's script inside the real modal loop. OnInitDialog posts kRunScript, the loop
// dispatches it to OnRunScript, and the script acts on the live dialog, usually ending it.
// kEndWith ends it with the result in wParam, queued behind whatever was posted earlier.
class TestDialog : public CDialog {
 public:
  explicit TestDialog(CWnd* parent = nullptr) : CDialog(IDD_FRAMEWORK_TEST, parent) {}

  std::string m_name;
  int m_count = 0;
  RecordingButton m_drawn;
  CStatic m_label;
  std::vector<UINT> parentDrawItemIds;
  std::function<void(TestDialog&)> script;
  bool swallowEscape = false;
  int swallowed = 0;

  BOOL PreTranslateMessage(MSG* msg) override {
    // TRUE tells the loop that the message is used up, so Escape does not reach dialog navigation,
    // which would turn it into IDCANCEL.
    if (swallowEscape && msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) {
      ++swallowed;
      return TRUE;
    }
    return CDialog::PreTranslateMessage(msg);
  }

 protected:
  void DoDataExchange(CDataExchange* dx) override {
    // The controls are bound on the first pass, the load from OnInitDialog; when OK runs the same
    // list to save, DDX_Control finds them bound and returns.
    DDX_Control(dx, IDC_TEST_DRAWN, m_drawn);
    DDX_Control(dx, IDC_TEST_LABEL, m_label);
    DDX_Text(dx, IDC_TEST_NAME, m_name);
    DDX_Text(dx, IDC_TEST_COUNT, m_count);
  }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    // A hung dialog fails its test instead of hanging the run.
    SetTimer(kWatchdogTimer, 10000);
    // Posted, not called: the script then runs after creation has finished, from the loop that
    // DoModal drives.
    PostMessage(kRunScript);
    return TRUE;
  }
  LRESULT OnRunScript(WPARAM, LPARAM) {
    if (script) script(*this);
    return 0;
  }
  LRESULT OnEndWith(WPARAM code, LPARAM) {
    EndDialog(static_cast<int>(code));
    return 0;
  }
  LRESULT OnDrawItemInParent(WPARAM, LPARAM lParam) {
    parentDrawItemIds.push_back(reinterpret_cast<DRAWITEMSTRUCT*>(lParam)->CtlID);
    return TRUE;
  }
  void OnTimer(UINT_PTR id) {
    // -2 differs from every result the tests expect, so a timeout cannot pass for success.
    if (id == kWatchdogTimer) EndDialog(-2);
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(TestDialog, CDialog)
  ON_MESSAGE(kRunScript, &TestDialog::OnRunScript)
  ON_MESSAGE(kEndWith, &TestDialog::OnEndWith)
  ON_MESSAGE(WM_DRAWITEM, &TestDialog::OnDrawItemInParent)
  ON_WM_TIMER()
END_MESSAGE_MAP()

void Click(TestDialog& d, int id) { ::SendMessageA(::GetDlgItem(d.m_hWnd, id), BM_CLICK, 0, 0); }

TEST(DialogTest, DoModalReturnsTheEndDialogResult) {
  struct Case {
    const char* what;
    std::function<void(TestDialog&)> script;
    INT_PTR result;
  };
  const Case cases[] = {
      {"EndDialog from a handler", [](TestDialog& d) { d.EndDialog(7); }, 7},
      {"OK button", [](TestDialog& d) { Click(d, IDOK); }, IDOK},
      {"Cancel button", [](TestDialog& d) { Click(d, IDCANCEL); }, IDCANCEL},
      {"close box", [](TestDialog& d) { d.SendMessage(WM_CLOSE); }, IDCANCEL},
      {"Escape key",
       [](TestDialog& d) {
         ::SetFocus(::GetDlgItem(d.m_hWnd, IDC_TEST_NAME));
         ::PostMessageA(::GetDlgItem(d.m_hWnd, IDC_TEST_NAME), WM_KEYDOWN, VK_ESCAPE, 0);
       },
       IDCANCEL},
      // The dialog sees keys meant for its edit control before dialog navigation does.
      {"PreTranslateMessage takes Escape",
       [](TestDialog& d) {
         // Escape is queued before kEndWith. If it got through, the dialog would end with IDCANCEL
         // first; the result 8 shows it was taken.
         d.swallowEscape = true;
         ::PostMessageA(::GetDlgItem(d.m_hWnd, IDC_TEST_NAME), WM_KEYDOWN, VK_ESCAPE, 0);
         d.PostMessage(kEndWith, 8);
       },
       8},
      // OK must not end the dialog while a value does not validate; the later request does.
      {"OK with a bad number",
       [](TestDialog& d) {
         // ParseInt rejects "12x", so OnOK returns without ending the dialog, and the 9 queued
         // after the click becomes the result. Had OK ended the loop, the result would be IDOK.
         d.SetDlgItemText(IDC_TEST_COUNT, "12x");
         Click(d, IDOK);
         d.PostMessage(kEndWith, 9);
       },
       9},
  };
  for (const Case& c : cases) {
    TestDialog dialog;
    dialog.script = c.script;
    EXPECT_EQ(c.result, dialog.DoModal()) << c.what;
    EXPECT_EQ(nullptr, dialog.m_hWnd) << c.what;
  }
}

TEST(DialogTest, DataExchangeLoadsAndSavesMembers) {
  TestDialog dialog;
  dialog.m_name = "初始名字";
  dialog.m_count = -42;
  std::string shownName, shownCount;
  HWND labelHwnd = nullptr;
  bool labelBound = false;
  dialog.script = [&](TestDialog& d) {
    shownName = d.GetDlgItemText(IDC_TEST_NAME);
    shownCount = d.GetDlgItemText(IDC_TEST_COUNT);
    labelHwnd = ::GetDlgItem(d.m_hWnd, IDC_TEST_LABEL);
    labelBound =
        d.m_label.m_hWnd == labelHwnd && CWnd::FromHandlePermanent(labelHwnd) == &d.m_label;
    d.SetDlgItemText(IDC_TEST_NAME, "新的");
    d.SetDlgItemText(IDC_TEST_COUNT, " 2147483647 ");
    Click(d, IDOK);
  };
  ASSERT_EQ(IDOK, dialog.DoModal());
  EXPECT_EQ("初始名字", shownName);
  EXPECT_EQ("-42", shownCount);
  EXPECT_TRUE(labelBound);
  EXPECT_EQ("新的", dialog.m_name);
  EXPECT_EQ(2147483647, dialog.m_count);
  // The bound control was unlinked when the dialog went.
  EXPECT_EQ(nullptr, dialog.m_label.m_hWnd);
  EXPECT_EQ(nullptr, CWnd::FromHandlePermanent(labelHwnd));
}

TEST(DialogTest, FailedValidationKeepsTheMember) {
  TestDialog dialog;
  dialog.m_count = 5;
  BOOL saved = TRUE;
  dialog.script = [&](TestDialog& d) {
    // Too large for int but not for long long, so the range test in ParseInt rejects it, not
    // ERANGE.
    d.SetDlgItemText(IDC_TEST_COUNT, "99999999999");
    saved = d.UpdateData(TRUE);
    d.EndDialog(IDCANCEL);
  };
  ASSERT_EQ(IDCANCEL, dialog.DoModal());
  EXPECT_FALSE(saved);
  EXPECT_EQ(5, dialog.m_count);
}

TEST(DialogTest, DrawItemGoesToTheButtonObjectNotToTheParentTable) {
  TestDialog dialog;
  COLORREF drawnPixel = CLR_INVALID;
  dialog.script = [&](TestDialog& d) {
    // The script can run before the loop has shown the dialog, and a hidden window is not painted;
    // SW_SHOWNA shows it without activating it.
    d.ShowWindow(SW_SHOWNA);
    // RDW_UPDATENOW paints before the call returns, children included, so the pixel and the
    // recorded ids can be read right after.
    d.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    HDC screen = ::GetDC(d.m_drawn.m_hWnd);
    drawnPixel = ::GetPixel(screen, 3, 3);
    ::ReleaseDC(d.m_drawn.m_hWnd, screen);
    d.EndDialog(IDOK);
  };
  ASSERT_EQ(IDOK, dialog.DoModal());
  ASSERT_FALSE(dialog.m_drawn.drawnIds.empty());
  for (UINT id : dialog.m_drawn.drawnIds) EXPECT_EQ(static_cast<UINT>(IDC_TEST_DRAWN), id);
  // The parent's table sees only the owner-drawn button that has no object.
  ASSERT_FALSE(dialog.parentDrawItemIds.empty());
  for (UINT id : dialog.parentDrawItemIds) EXPECT_EQ(static_cast<UINT>(IDC_TEST_UNBOUND_DRAWN), id);
  EXPECT_EQ(RGB(0, 200, 0), drawnPixel);
}

TEST(DialogTest, OwnerIsDisabledWhileModalAndEnabledAfter) {
  CWnd owner;
  ASSERT_TRUE(owner.CreateEx(0, nullptr, "owner", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr));
  TestDialog dialog(&owner);
  BOOL enabledDuring = TRUE;
  HWND ownerSeen = nullptr;
  dialog.script = [&](TestDialog& d) {
    enabledDuring = owner.IsWindowEnabled();
    // The owner has to be read while the dialog is open; its window is destroyed before DoModal
    // returns.
    ownerSeen = ::GetWindow(d.m_hWnd, GW_OWNER);
    d.EndDialog(3);
  };
  EXPECT_EQ(3, dialog.DoModal());
  EXPECT_FALSE(enabledDuring);
  EXPECT_EQ(owner.m_hWnd, ownerSeen);
  EXPECT_TRUE(owner.IsWindowEnabled());
  owner.DestroyWindow();
}

// A quit request ends the modal loop and stays queued for the loop outside it.
TEST(DialogTest, QuitEndsTheModalLoopAndIsPassedOn) {
  TestDialog dialog;
  // EndDialog is not called here, so the result keeps its initial -1.
  dialog.script = [](TestDialog&) { ::PostQuitMessage(3); };
  EXPECT_EQ(-1, dialog.DoModal());
  EXPECT_EQ(nullptr, dialog.m_hWnd);
  MSG msg{};
  // PM_REMOVE takes the quit message away, so it cannot end the modal loop of a later test. Its
  // wParam is still the 3 first posted.
  ASSERT_TRUE(::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(3u, msg.wParam);
}

TEST(DialogTest, MissingTemplateReturnsMinusOne) {
  CDialog dialog(4321);
  EXPECT_EQ(-1, dialog.DoModal());
  EXPECT_EQ(nullptr, dialog.m_hWnd);
}

TEST(DataExchangeTest, FailureStopsSavingButNotLoading) {
  CWnd form;
  ASSERT_TRUE(form.CreateEx(0, nullptr, "form", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr));
  for (int id : {1, 2})
    ASSERT_NE(nullptr, ::CreateWindowExA(0, "EDIT", "", WS_CHILD, 0, 0, 50, 20, form.m_hWnd,
                                         reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)),
                                         nullptr, nullptr));
  form.SetDlgItemText(1, "abc");
  form.SetDlgItemText(2, "kept");
  int number = 4;
  std::string text = "member";
  CDataExchange save(&form, TRUE);
  // "abc" fails to parse, so number stays 4 and save is marked failed. The next call is skipped,
  // and text does not take the valid "kept".
  DDX_Text(&save, 1, number);
  DDX_Text(&save, 2, text);
  EXPECT_TRUE(save.Failed());
  EXPECT_EQ(4, number);
  EXPECT_EQ("member", text);

  CStatic missing;
  CDataExchange load(&form, FALSE);
  // Control 99 does not exist, so the load is marked failed at once. The two texts must still
  // reach their controls, because only saving stops after a failure.
  DDX_Control(&load, 99, missing);
  DDX_Text(&load, 2, text);
  DDX_Text(&load, 1, number);
  EXPECT_TRUE(load.Failed());
  EXPECT_EQ(nullptr, missing.m_hWnd);
  EXPECT_EQ("member", form.GetDlgItemText(2));
  EXPECT_EQ("4", form.GetDlgItemText(1));
  form.DestroyWindow();
}

TEST(ParseIntTest, AcceptsWholeNumbersInRangeOnly) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  };
  // The pairs around INT_MIN and INT_MAX pin the limits: 2147483647 passes and 2147483648 does
  // not. The long row of nines is too large even for long long.
  const Case cases[] = {
      {"0", true, 0},
      {"  17 ", true, 17},
      {"+5", true, 5},
      {"-2147483648", true, INT_MIN},
      {"2147483647", true, INT_MAX},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"-", false, 0},
      {"12x", false, 0},
      {"1 2", false, 0},
      {"0x10", false, 0},
      {"99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    // 1234 is no expected value in the table, so finding it unchanged shows that a failure left
    // the output alone.
    int value = 1234;
    EXPECT_EQ(c.ok, framework::ParseInt(c.text, &value)) << c.text;
    EXPECT_EQ(c.ok ? c.value : 1234, value) << c.text;
  }
}

}  // namespace
