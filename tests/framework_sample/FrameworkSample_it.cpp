// Drives framework_sample.exe as a separate process: finds its dialog by caption, clicks its
// buttons, reads its texts, checks the owner-drawn button on a screenshot and the exit code.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/harness/Harness.h"
#include "tests/framework_sample/SampleIds.h"

namespace {

const wchar_t kCaption[] = L"框架示例对话框";

struct Sample {
  harness::Process process;
  HWND dialog = nullptr;

  bool Start(const std::string& args = {}) {
    if (!process.Start(HARNESS_TARGET_FILE(framework_sample), args)) return false;
    dialog = harness::WaitWindow(kCaption, process.Id());
    return dialog != nullptr;
  }
  HWND Item(int id) const { return harness::Control(dialog, id); }
  std::wstring Status() const { return harness::Text(Item(IDC_SAMPLE_STATUS)); }
  bool SetText(int id, const std::wstring& text) const {
    DWORD_PTR ignored = 0;
    return ::SendMessageTimeoutW(Item(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                                 SMTO_ABORTIFHUNG, harness::kWaitMs, &ignored) != 0;
  }
  // Clicks and waits until the status line shows the expected text.
  bool ClickFor(int id, const std::wstring& status) const {
    return harness::Click(Item(id)) && harness::WaitText(Item(IDC_SAMPLE_STATUS), status);
  }
};

TEST(FrameworkSampleTest, HandlersDataExchangeAndOwnerDraw) {
  Sample s;
  ASSERT_TRUE(s.Start("-x  \"a b\""));
  // The command line after the program name, inner blanks and quotes as given.
  EXPECT_EQ(L"-x  \"a b\"", harness::Text(s.Item(IDC_SAMPLE_CMDLINE)));
  // Members loaded into the controls by data exchange.
  EXPECT_EQ(L"示例", harness::Text(s.Item(IDC_SAMPLE_NAME)));
  EXPECT_EQ(L"7", harness::Text(s.Item(IDC_SAMPLE_NUMBER)));

  EXPECT_TRUE(s.ClickFor(IDC_SAMPLE_COUNT, L"计数 1"));  // by command id
  EXPECT_TRUE(s.ClickFor(IDC_SAMPLE_COUNT, L"计数 2"));
  EXPECT_TRUE(s.ClickFor(1003, L"选择 1003"));  // by id range
  EXPECT_TRUE(s.ClickFor(IDC_SAMPLE_PICK_LAST, L"选择 1004"));
  EXPECT_TRUE(s.ClickFor(IDC_SAMPLE_BASE_ONLY, L"基类处理"));  // only the base class's table
  ASSERT_TRUE(::PostMessageW(s.dialog, WM_SAMPLE_SHOW_NUMBER, 5, 0));  // by message
  EXPECT_TRUE(harness::WaitText(s.Item(IDC_SAMPLE_STATUS), L"消息 5")) << harness::Utf8(s.Status());

  // Controls read back into the members.
  ASSERT_TRUE(s.SetText(IDC_SAMPLE_NUMBER, L"12x"));
  EXPECT_TRUE(s.ClickFor(IDC_SAMPLE_APPLY, L"无效数字"));
  ASSERT_TRUE(s.SetText(IDC_SAMPLE_NAME, L"新名字"));
  ASSERT_TRUE(s.SetText(IDC_SAMPLE_NUMBER, L"37"));
  EXPECT_TRUE(s.ClickFor(IDC_SAMPLE_APPLY, L"名字=新名字 数字=37")) << harness::Utf8(s.Status());

  // The finish button is filled by its own object.
  ASSERT_TRUE(harness::Sync(s.dialog));
  ::RedrawWindow(s.dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  ASSERT_TRUE(harness::Sync(s.dialog));
  auto shot = harness::Screenshot(s.dialog, "framework_sample");
  ASSERT_TRUE(shot.has_value());
  RECT dialogRect{}, buttonRect{};
  ::GetWindowRect(s.dialog, &dialogRect);
  ::GetWindowRect(s.Item(IDC_SAMPLE_FINISH), &buttonRect);
  const int x = (buttonRect.left + buttonRect.right) / 2 - dialogRect.left;
  const int y = buttonRect.top + 3 - dialogRect.top;
  ASSERT_TRUE(x >= 0 && y >= 0 && x < shot->width && y < shot->height);
  EXPECT_EQ(harness::FromColorRef(SAMPLE_FINISH_COLOR), shot->At(x, y));

  // The number entered ends the dialog and becomes the exit code.
  ASSERT_TRUE(harness::Click(s.Item(IDC_SAMPLE_FINISH)));
  EXPECT_EQ(std::optional<DWORD>(37), s.process.WaitExit());
}

TEST(FrameworkSampleTest, ExitCodeIsTheModalResult) {
  struct Case {
    const char* what;
    std::function<bool(Sample&)> act;
    DWORD exitCode;
  };
  const Case cases[] = {
      {"cancel button", [](Sample& s) { return harness::Click(s.Item(IDCANCEL)); }, IDCANCEL},
      {"close box", [](Sample& s) { return ::PostMessageW(s.dialog, WM_CLOSE, 0, 0) != FALSE; },
       IDCANCEL},
      {"finish with the default number",
       [](Sample& s) { return harness::Click(s.Item(IDC_SAMPLE_FINISH)); }, 7},
      {"finish with a negative number",
       [](Sample& s) {
         return s.SetText(IDC_SAMPLE_NUMBER, L"-3") && harness::Click(s.Item(IDC_SAMPLE_FINISH));
       },
       static_cast<DWORD>(-3)},
  };
  for (const Case& c : cases) {
    Sample s;
    ASSERT_TRUE(s.Start()) << c.what;
    ASSERT_TRUE(c.act(s)) << c.what;
    EXPECT_EQ(std::optional<DWORD>(c.exitCode), s.process.WaitExit()) << c.what;
  }
}

}  // namespace
