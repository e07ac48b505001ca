#include "dialogs/ProgressWnd.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "controls/TestBitmaps.h"

namespace {

const COLORREF kBack = RGB(10, 20, 30);
const COLORREF kFill = RGB(200, 0, 0);

using test_bitmaps::Solid;

class ProgressWndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fProgress = 0;
    g_nDownloadRate = 0;
    ASSERT_TRUE(parent_.CreateEx(0, nullptr, "progress test", WS_POPUP | WS_VISIBLE, 0, 0, 300, 40,
                                 nullptr, nullptr));
    ASSERT_TRUE(wnd_.Create(&parent_, 0, 0, 250, 30, Solid(8, 8, kBack), Solid(300, 30, kFill)));
    wnd_.SetFillRect(RECT{0, 0, 200, 30});
  }
  void TearDown() override { parent_.DestroyWindow(); }

  // Width of the fill-coloured run from the left on a row below the text.
  int FilledWidth() {
    wnd_.SendMessage(WM_TIMER, DProgressWnd::kTimerId, 0);  // one tick
    HDC dc = GetDC(wnd_.GetSafeHwnd());
    int x = 0;
    while (x < 250 && GetPixel(dc, x, 26) == kFill) ++x;
    const COLORREF after = GetPixel(dc, x, 26);
    ReleaseDC(wnd_.GetSafeHwnd(), dc);
    EXPECT_TRUE(x == 250 || after == kBack) << "pixel after the fill is " << std::hex << after;
    return x;
  }

  // A digest of the text line's pixels after one tick.
  unsigned TextPixels() {
    wnd_.SendMessage(WM_TIMER, DProgressWnd::kTimerId, 0);
    HDC dc = GetDC(wnd_.GetSafeHwnd());
    unsigned h = 0;
    for (int y = 4; y < 18; ++y)
      for (int x = 19; x < 250; ++x) h = h * 31 + GetPixel(dc, x, y);
    ReleaseDC(wnd_.GetSafeHwnd(), dc);
    return h;
  }

  CWnd parent_;
  DProgressWnd wnd_;
};

}  // namespace

TEST_F(ProgressWndTest, FillFollowsTheProgressOnTheNextTick) {
  EXPECT_EQ(GetDlgCtrlID(wnd_.GetSafeHwnd()), 12);
  char title[32] = "";
  GetWindowTextA(wnd_.GetSafeHwnd(), title, sizeof title);
  EXPECT_STREQ(title, "Progress Bar");
  struct Case { float fraction; int width; } cases[] = {
      {0.0f, 0}, {1.0f, 200}, {0.333f, 66}, {0.5f, 100}, {0.0f, 0},
      {2.5f, 200}, {-0.5f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}};  // held to 0 .. 1
  for (const Case& c : cases) {
    g_fProgress = c.fraction;
    EXPECT_EQ(FilledWidth(), c.width) << c.fraction;
  }
}

TEST_F(ProgressWndTest, RateOnlyOnDownloadTexts) {
  const std::string downloading = "正在下载更新包";
  struct Case { std::string status; int rate; std::string line; } cases[] = {
      {downloading, 1536, downloading + " (1.50KB/s)"},
      {downloading + " 3/7", 2048, downloading + " 3/7 (2.00KB/s)"},
      {"1.0.2.15", 1536, "1.0.2.15"},
      {"正在解压", 1536, "正在解压"},
      {"正在下载", 1536, "正在下载"},  // shorter than the download text: no rate
      {"%s%n%s", 1536, "%s%n%s"},      // an engine text is never a format
  };
  for (const Case& c : cases) {
    g_nDownloadRate = c.rate;
    wnd_.SetStatusText(c.status.c_str());
    EXPECT_EQ(wnd_.LineText(), c.line);
  }
}

// A tick repaints when only the rate changed (the line shows it) and not when nothing changed.
TEST_F(ProgressWndTest, TickFollowsTheRateOfADownloadText) {
  wnd_.SetStatusText("正在下载更新包");
  g_nDownloadRate = 1024;
  const unsigned slow = TextPixels();
  EXPECT_EQ(TextPixels(), slow);
  g_nDownloadRate = 987654;
  const unsigned fast = TextPixels();
  EXPECT_NE(fast, slow);
  wnd_.SetStatusText("1.0.2.15");  // no rate on this text: a rate change shows nothing
  const unsigned version = TextPixels();
  g_nDownloadRate = 1024;
  EXPECT_EQ(TextPixels(), version);
}

// A text longer than the window is drawn shortened with an ellipsis: the line on the screen is
// the shortened text, not the long one cut off at the edge.
TEST_F(ProgressWndTest, LongTextEndsInAnEllipsis) {
  const std::string longText = "Resource\\Textures\\" + std::string(120, 'x') + ".pcg";
  wnd_.SetStatusText(longText.c_str());
  const unsigned shown = TextPixels();

  // The same line drawn by hand from the shortened text, on the same background.
  char shortened[512];
  lstrcpynA(shortened, longText.c_str(), sizeof shortened - 8);
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, 250, 30);
  HGDIOBJ oldBmp = SelectObject(mem, bmp);
  HBRUSH back = CreateSolidBrush(kBack);
  const RECT all{0, 0, 250, 30};
  FillRect(mem, &all, back);
  DeleteObject(back);
  HGDIOBJ oldFont = SelectObject(mem, wnd_.GetTextFont());
  SetBkMode(mem, TRANSPARENT);
  SetTextColor(mem, RGB(255, 222, 0));
  RECT r{19, 4, 250, 30};
  DrawTextA(mem, shortened, -1, &r,
            DT_LEFT | DT_TOP | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS | DT_MODIFYSTRING | DT_CALCRECT);
  EXPECT_NE(std::string(shortened).find("..."), std::string::npos) << shortened;
  r = RECT{19, 4, 250, 30};
  DrawTextA(mem, shortened, -1, &r, DT_LEFT | DT_TOP);
  unsigned expected = 0;
  for (int y = 4; y < 18; ++y)
    for (int x = 19; x < 250; ++x) expected = expected * 31 + GetPixel(mem, x, y);
  SelectObject(mem, oldFont);
  SelectObject(mem, oldBmp);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(shown, expected);
}

TEST_F(ProgressWndTest, StatusTextIsCutTo1023Bytes) {
  const std::string longText(5000, 'x');
  wnd_.SetStatusText(longText.c_str());
  EXPECT_EQ(wnd_.GetStatusText(), std::string(1023, 'x'));
  wnd_.SetStatusText(nullptr);
  EXPECT_EQ(wnd_.GetStatusText(), "");
}
