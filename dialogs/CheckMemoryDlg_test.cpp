/*
 * Runs the memory decision for given amounts and answers the real dialog it may open.
 * CheckMeasuredMemory blocks its caller while the dialog is up, so a helper thread finds the
 * window, copies its texts into a Seen and presses a button. The test joins the helper before it
 * compares the decision and the texts. A second test measures the machine it runs on.
 */
#include "dialogs/CheckMemoryDlg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "res/resource.h"

namespace {

struct Seen {
  bool shown = false;
  std::wstring freeText, videoText, message;
};

// Waits (bounded) for the dialog of this process, reads it and presses one of its buttons.
Seen AnswerDialog(int button) {
  Seen seen;
  // At most 300 looks with 10 ms between them, so about three seconds when no dialog comes.
  for (int i = 0; i < 300 && !seen.shown; ++i) {
    HWND dialog = FindWindowW(L"#32770", L"计算机配置检测");
    DWORD pid = 0;
    if (dialog != nullptr) GetWindowThreadProcessId(dialog, &pid);
    // The search by title covers the whole desktop, so the process id keeps the helper from
    // pressing a button in another program's window.
    if (dialog != nullptr && pid == GetCurrentProcessId() && IsWindowVisible(dialog)) {
      wchar_t text[512];
      GetDlgItemTextW(dialog, IDC_FREE_MEMORY, text, 512);
      seen.freeText = text;
      GetDlgItemTextW(dialog, IDC_FREE_VIDEO_MEMORY, text, 512);
      seen.videoText = text;
      GetDlgItemTextW(dialog, IDC_MEMORY_MESSAGE, text, 512);
      seen.message = text;
      seen.shown = true;
      // Posted, not sent: the helper returns without waiting for the dialog to act on the click.
      if (button != 0) PostMessageW(GetDlgItem(dialog, button), BM_CLICK, 0, 0);
      else PostMessageW(dialog, WM_CLOSE, 0, 0);
      break;
    }
    Sleep(10);
  }
  return seen;
}

TEST(CheckMeasuredMemory, DialogShowsTheAmountsAndItsAnswerDecides) {
  constexpr std::uint32_t MB = 1u << 20;
  const struct {
    std::uint32_t freeBytes, videoBytes;
    int button;  // pressed when the dialog shows; 0 closes it
    bool shown;
    const wchar_t* freeText;
    const wchar_t* videoText;
    // 1073741823 is one byte short of 1024 MB, so the expected text 1023 shows that megabytes are
    // rounded down.
    bool result;
  } cases[] = {
      {119 * MB, 500 * MB, IDC_MEMORY_CONTINUE, true, L"119", L"500", true},
      {119 * MB, 500 * MB, IDC_MEMORY_GIVE_UP, true, L"119", L"500", false},
      {1073741823u, 29 * MB, IDC_MEMORY_CONTINUE, true, L"1023", L"29", true},
      {500 * MB, 10 * MB, 0, true, L"500", L"10", false},  // the close box gives up too
      {120 * MB, 30 * MB, IDC_MEMORY_GIVE_UP, false, L"", L"", true},
      {10 * MB, 0, IDC_MEMORY_GIVE_UP, false, L"", L"", true},  // video memory not measured
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.freeBytes) + " / " + std::to_string(c.videoBytes));
    Seen seen;
    // Without a dialog the helper gives up after its bound.
    std::thread helper([&] { seen = AnswerDialog(c.button); });
    const bool result = CheckMeasuredMemory(c.freeBytes, c.videoBytes);
    // Joining first makes the helper's write to seen complete before it is read here.
    helper.join();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(seen.shown, c.shown);
    if (c.shown) {
      EXPECT_EQ(seen.freeText, c.freeText);
      EXPECT_EQ(seen.videoText, c.videoText);
      EXPECT_EQ(seen.message, L"您计算机当前的空闲内存(最小120MB)或显存(最小30MB)容量偏低，建议稍侯启动游戏！");
    }
  }
}

TEST(MeasureFreeMemory, ReportsThisMachine) {
  std::uint32_t freeMemory = 1, freeVideo = 1;
  EXPECT_TRUE(MeasureFreeMemory(&freeMemory, &freeVideo));
  // Only free memory must be above zero; the video amount may be 0 when it was not measured, so it
  // is just recorded.
  EXPECT_GT(freeMemory, 0u);
  RecordProperty("free_memory_mb", static_cast<int>(freeMemory >> 20));
  RecordProperty("free_video_memory_mb", static_cast<int>(freeVideo >> 20));
}

}  // namespace
