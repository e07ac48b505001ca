// Drives the control gallery from outside: pointer messages to the skinned controls, pictures of
// what they draw, the window region under the pointer, and the notifications the window reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "controls/ScrollGeometry.h"
#include "tools/skinpack/SkinPack.h"
#include "tests/control_gallery/GalleryIds.h"
#include "tests/harness/Harness.h"

namespace {

using harness::Rgb;

const std::uint32_t kKey = Rgb(255, 0, 255);
const std::uint32_t kState[4] = {Rgb(0, 0, 200), Rgb(0, 160, 0), Rgb(200, 0, 0), Rgb(128, 128, 128)};
const std::uint32_t kPlain = Rgb(255, 128, 0);
const std::uint32_t kFill = Rgb(0, 200, 200);
const std::uint32_t kBack = Rgb(20, 20, 60);

// A 24-bit BMP file of w x h whose pixel colours come from f(x, y) as 0x00RRGGBB.
std::string Bmp(int w, int h, const std::function<std::uint32_t(int, int)>& f) {
  const int stride = (w * 3 + 3) & ~3;
  const int size = 54 + stride * h;
  std::string b(static_cast<size_t>(size), '\0');
  auto put32 = [&](int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[static_cast<size_t>(at + i)] = static_cast<char>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<std::uint32_t>(size));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(w));
  put32(22, static_cast<std::uint32_t>(h));
  b[26] = 1;
  b[28] = 24;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint32_t c = f(x, y);
      const size_t at = static_cast<size_t>(54 + (h - 1 - y) * stride + x * 3);
      b[at] = static_cast<char>(c & 0xFF);
      b[at + 1] = static_cast<char>((c >> 8) & 0xFF);
      b[at + 2] = static_cast<char>((c >> 16) & 0xFF);
    }
  return b;
}

// Button images: the state colour with a key-coloured block in the top-left corner.
std::string ButtonBmp(std::uint32_t colour) {
  return Bmp(60, 30, [colour](int x, int y) { return x < 6 && y < 10 ? kKey : colour; });
}

class GalleryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(install_.Valid());
    ASSERT_TRUE(install_.CopyIn(HARNESS_TARGET_FILE(control_gallery), "gallery.exe"));
    ASSERT_TRUE(install_.CopyIn(HARNESS_SOURCE_FILE("fixture\\Skin.ini"), "Skin.ini"));
    // The skin's bitmaps, packed into the skin archive the way operators ship them.
    for (int i = 0; i < 4; ++i)
      ASSERT_TRUE(install_.Write("skin\\btn" + std::to_string(i) + ".bmp", ButtonBmp(kState[i])));
    ASSERT_TRUE(install_.Write("skin\\plain.bmp", Bmp(60, 30, [](int, int) { return kPlain; })));
    ASSERT_TRUE(install_.Write("skin\\fill.bmp", Bmp(200, 24, [](int, int) { return kFill; })));
    ASSERT_TRUE(install_.Write("skin\\back.bmp", Bmp(8, 8, [](int, int) { return kBack; })));
    std::string error;
    ASSERT_TRUE(launcher::PackFolder(install_.PathOf("skin"), install_.PathOf("Skin.dat"), error)) << error;
    ASSERT_TRUE(install_.Write("page.html",
                               "<html><body><script>undefinedFunction();</script>news</body></html>"));
    ASSERT_TRUE(process_.Start(install_.PathOf("gallery.exe")));
    wnd_ = harness::WaitWindow(L"Control Gallery", process_.Id());
    ASSERT_NE(wnd_, nullptr);
    ASSERT_NE(harness::WaitControl(wnd_, gallery::kScrollBar), nullptr);
    ASSERT_TRUE(harness::Sync(wnd_));
    // The first paint is over once the last button (disabled) shows its disabled image; a paint
    // redraws a button by its owner-draw flags, which would undo a hover set before it.
    ASSERT_TRUE(WaitPixel(Ctl(gallery::kFirstButton + 4), POINT{30, 20}, kState[3]));
  }
  void TearDown() override {
    if (wnd_) PostMessageW(wnd_, WM_CLOSE, 0, 0);
    process_.WaitExit(5000);
  }

  HWND Ctl(UINT id) { return harness::Control(wnd_, static_cast<int>(id)); }

  // The colour on the screen at a client point of wnd (the gallery or one of its controls).
  std::uint32_t PixelAt(HWND wnd, POINT client) {
    harness::Sync(wnd_);
    auto img = harness::CaptureWindow(wnd_);
    if (!img) return 0xFFFFFFFF;
    RECT wr;
    GetWindowRect(wnd_, &wr);
    POINT screen = client;
    ClientToScreen(wnd, &screen);
    const int x = screen.x - wr.left, y = screen.y - wr.top;
    if (x < 0 || y < 0 || x >= img->width || y >= img->height) return 0xFFFFFFFF;
    return img->At(x, y);
  }
  // Waits (bounded) for the colour at a point; the screen follows the window's drawing with a lag.
  bool WaitPixel(HWND wnd, POINT client, std::uint32_t colour, DWORD ms = 3000) {
    return harness::WaitUntil([&] { return PixelAt(wnd, client) == colour; }, ms, 30);
  }
  std::string Report(UINT id) { return harness::TextA(Ctl(id)); }
  // Mouse messages are sent, not posted: a round trip after a post can come back before the
  // posted message is handled, since sent messages go first.
  void Send(HWND wnd, UINT msg, WPARAM w, POINT pt) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(wnd, msg, w, MAKELPARAM(pt.x, pt.y), SMTO_NORMAL, 5000, &result);
  }

  harness::TempInstall install_;
  harness::Process process_;
  HWND wnd_ = nullptr;
};

}  // namespace

TEST_F(GalleryTest, ButtonImagesFollowTheStateTable) {
  HWND full = Ctl(gallery::kFirstButton);
  HWND disabled = Ctl(gallery::kFirstButton + 4);
  ASSERT_NE(full, nullptr);
  const POINT mid{30, 20};
  const POINT onParent{300, 60};  // a point of the window outside every button
  struct Step {
    const char* what;
    HWND target;
    WPARAM keys;
    POINT pt;
    std::uint32_t shown;
  } steps[] = {
      {"pointer over", full, 0, mid, kState[1]},
      {"left button held", full, MK_LBUTTON, mid, kState[2]},
      {"button up again", full, 0, mid, kState[1]},
      {"leaving onto the parent", wnd_, 0, onParent, kState[0]},
      {"over again", full, 0, mid, kState[1]},
  };
  for (const Step& s : steps) {
    Send(s.target, WM_MOUSEMOVE, s.keys, s.pt);
    EXPECT_TRUE(WaitPixel(full, mid, s.shown)) << s.what << ": " << std::hex << PixelAt(full, mid);
  }
  // Leaving straight out of the parent: the parent sees no move, the hover image stays.
  Sleep(200);
  EXPECT_EQ(PixelAt(full, mid), kState[1]);
  // A disabled button keeps its disabled image when the parent resets hovering, also one that
  // was hovered just before it was disabled.
  EnableWindow(full, FALSE);
  EXPECT_TRUE(WaitPixel(full, mid, kState[3]));
  Send(wnd_, WM_MOUSEMOVE, 0, onParent);
  Sleep(100);
  EXPECT_EQ(PixelAt(disabled, mid), kState[3]);
  EXPECT_EQ(PixelAt(full, mid), kState[3]);
}

TEST_F(GalleryTest, FallbackImagesAndShapes) {
  const POINT mid{30, 20};
  HWND only0 = Ctl(gallery::kFirstButton + 1), from1 = Ctl(gallery::kFirstButton + 2),
       rect = Ctl(gallery::kFirstButton + 3), full = Ctl(gallery::kFirstButton);
  // Only bitmap0: it shows in the hover state too.
  Send(only0, WM_MOUSEMOVE, 0, mid);
  EXPECT_TRUE(WaitPixel(only0, mid, kState[0]));
  // bitmap0 missing: the normal state shows bitmap1.
  Send(wnd_, WM_MOUSEMOVE, 0, POINT{300, 60});
  EXPECT_TRUE(WaitPixel(from1, mid, kState[1]));
  EXPECT_TRUE(WaitPixel(rect, mid, kPlain));

  // The window region: a key pixel belongs to the parent (a click there reaches it), an opaque
  // pixel to the button; an image without key pixels keeps the whole rectangle.
  struct Case { HWND button; POINT pt; bool hitsButton; } cases[] = {
      {full, {2, 2}, false}, {full, {5, 9}, false}, {full, {6, 9}, true}, {full, {5, 10}, true},
      {full, mid, true},     {from1, {2, 2}, false}, {from1, mid, true},  {rect, {2, 2}, true},
  };
  for (const Case& c : cases) {
    POINT screen = c.pt;
    ClientToScreen(c.button, &screen);
    HWND hit = WindowFromPoint(screen);
    EXPECT_EQ(hit == c.button, c.hitsButton) << c.pt.x << "," << c.pt.y;
    if (!c.hitsButton) {
      EXPECT_EQ(hit, wnd_) << c.pt.x << "," << c.pt.y;
    }
  }
}

TEST_F(GalleryTest, ScrollBarTrackClickAndHeldArrow) {
  HWND bar = Ctl(gallery::kScrollBar);
  RECT rc;
  GetClientRect(bar, &rc);
  const int w = rc.right, h = rc.bottom, p = 18;
  ASSERT_GT(h, 3 * p);
  // A click on the track: one SB_THUMBTRACK with the position of the thumb centred on the pointer.
  const POINT track{w / 2, h / 2 + 7};
  const int want = scrollgeo::PosFromThumb(scrollgeo::Layout{0, h, p}, track.y - p / 2, 255);
  Send(bar, WM_LBUTTONDOWN, MK_LBUTTON, track);
  Send(bar, WM_LBUTTONUP, 0, track);
  char expect[64];
  std::snprintf(expect, sizeof expect, "up=0 down=0 track=1 pos=%d", want);
  EXPECT_EQ(Report(gallery::kScrollReport), expect);

  // Holding the down arrow: one step on the press, repeats after 150 ms every 100 ms, one more on
  // release. The arrow is held until two repeats came, however long a busy machine takes.
  const POINT down{w / 2, h - p / 2};
  int up = -1, lines = -1, tracks = -1, pos = -1;
  const auto read = [&] {
    return std::sscanf(Report(gallery::kScrollReport).c_str(), "up=%d down=%d track=%d pos=%d", &up, &lines,
                       &tracks, &pos) == 4;
  };
  const ULONGLONG pressed = GetTickCount64();
  Send(bar, WM_LBUTTONDOWN, MK_LBUTTON, down);
  EXPECT_TRUE(harness::WaitUntil([&] { return read() && lines >= 3; }, harness::kWaitMs, 20)) << "the timer repeats";
  Send(bar, WM_LBUTTONUP, 0, down);
  const ULONGLONG held = GetTickCount64() - pressed;
  ASSERT_TRUE(read());
  EXPECT_EQ(up, 0);
  EXPECT_EQ(tracks, 1);
  EXPECT_GE(lines, 4) << "the press, two repeats and the release";
  // No more repeats than the time held allows.
  const int repeatsAllowed = held < 150 ? 0 : static_cast<int>((held - 150) / 100) + 1;
  EXPECT_LE(lines, 2 + repeatsAllowed) << "held " << held << " ms";

  // Pressing on the thumb and releasing over the up arrow: one SB_LINEUP. The thumb sits where
  // the position after the arrow steps puts it.
  const scrollgeo::Layout layout{0, h, p};
  int now = want;
  for (int i = 0; i < lines; ++i) now = scrollgeo::LineDown(now, scrollgeo::LineStep(layout, 5, 0), 255);
  const int top = scrollgeo::ThumbFromPos(layout, now, 255);
  const POINT thumb{w / 2, top + p / 2}, upArrow{w / 2, p / 2};
  Send(bar, WM_LBUTTONDOWN, MK_LBUTTON, thumb);
  Send(bar, WM_LBUTTONUP, 0, upArrow);
  int up2 = -1, lines2 = -1, tracks2 = -1, pos2 = -1;
  ASSERT_EQ(std::sscanf(Report(gallery::kScrollReport).c_str(), "up=%d down=%d track=%d pos=%d", &up2, &lines2,
                        &tracks2, &pos2), 4);
  EXPECT_EQ(up2, 1);
  EXPECT_EQ(lines2, lines);
  EXPECT_EQ(tracks2, tracks);
}

TEST_F(GalleryTest, RecommendGroupSendsItsIndex) {
  using gallery::kRadioStep;
  using gallery::kRadioX;
  using gallery::kRadioY;
  struct Step { const char* what; POINT pt; const char* report; } steps[] = {
      {"the selected member ignores clicks", {kRadioX + 8, kRadioY + 8}, "recommend=0 count=0"},
      {"unselected member 2", {kRadioX + kRadioStep + 8, kRadioY + 8}, "recommend=2 count=1"},
      {"member 2 again", {kRadioX + kRadioStep + 8, kRadioY + 8}, "recommend=2 count=1"},
      {"right edge of member 1", {kRadioX + 17, kRadioY + 8}, "recommend=2 count=1"},
      {"bottom edge of member 1", {kRadioX + 8, kRadioY + 16}, "recommend=2 count=1"},
      {"member 1", {kRadioX + 16, kRadioY + 15}, "recommend=1 count=2"},
  };
  for (const Step& s : steps) {
    Send(wnd_, WM_LBUTTONDOWN, MK_LBUTTON, s.pt);
    Send(wnd_, WM_LBUTTONUP, 0, s.pt);
    EXPECT_EQ(Report(gallery::kRecommendReport), s.report) << s.what;
  }
  // The selected image has a yellow dot in its centre, the normal one does not.
  const std::uint32_t dot = Rgb(0xFF, 0xDE, 0x00);
  EXPECT_TRUE(WaitPixel(wnd_, POINT{kRadioX + 8, kRadioY + 8}, dot));
  EXPECT_NE(PixelAt(wnd_, POINT{kRadioX + kRadioStep + 8, kRadioY + 8}), dot);
}

TEST_F(GalleryTest, ClickObjectHoverAndTheOtherGroup) {
  using gallery::kOtherY;
  using gallery::kRadioStep;
  using gallery::kRadioX;
  using gallery::kRadioY;
  const std::uint32_t dot = Rgb(0xFF, 0xDE, 0x00);
  const POINT other1{kRadioX + 8, kOtherY + 8}, other2{kRadioX + kRadioStep + 8, kOtherY + 8};
  const POINT recommend1{kRadioX + 8, kRadioY + 8}, recommend2{kRadioX + kRadioStep + 8, kRadioY + 8};
  // Pointer onto a normal member: its hover image; off it again: the normal image.
  Send(wnd_, WM_MOUSEMOVE, 0, other1);
  EXPECT_TRUE(WaitPixel(wnd_, other1, dot));
  Send(wnd_, WM_MOUSEMOVE, 0, POINT{300, 60});
  EXPECT_TRUE(harness::WaitUntil([&] { return PixelAt(wnd_, other1) != dot; }, harness::kWaitMs, 30));
  // Select recommend member 2, then click a member of the other group: it is selected, and the
  // recommend group goes back to its first member without a notification.
  Send(wnd_, WM_LBUTTONDOWN, MK_LBUTTON, recommend2);
  EXPECT_EQ(Report(gallery::kRecommendReport), "recommend=2 count=1");
  Send(wnd_, WM_LBUTTONDOWN, MK_LBUTTON, other2);
  EXPECT_EQ(Report(gallery::kRecommendReport), "recommend=2 count=1");
  EXPECT_TRUE(WaitPixel(wnd_, other2, dot));
  EXPECT_TRUE(WaitPixel(wnd_, recommend1, dot));
  EXPECT_NE(PixelAt(wnd_, recommend2), dot);
}

TEST_F(GalleryTest, ProgressFillWidthOnTheScreen) {
  HWND bar = nullptr;
  harness::WaitUntil([&] {
    bar = FindWindowExA(wnd_, nullptr, nullptr, "Progress Bar");
    return bar != nullptr;
  }, 3000);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(GetDlgCtrlID(bar), 12);
  struct Case { int permille, width; } cases[] = {{0, 0}, {1000, 200}, {333, 66}};
  for (const Case& c : cases) {
    PostMessageW(wnd_, gallery::kSetProgress, static_cast<WPARAM>(c.permille), 1536);
    // Within a few ticks the row below the text shows the fill up to the width, then background.
    EXPECT_TRUE(harness::WaitUntil([&] {
      const bool filled = c.width == 0 || PixelAt(bar, POINT{c.width - 1, 20}) == kFill;
      return filled && (c.width == 200 || PixelAt(bar, POINT{c.width, 20}) == kBack);
    }, harness::kWaitMs, 30)) << c.permille;
  }
  PostMessageW(wnd_, gallery::kSetStatus, 2, 0);  // a long text, cut with an ellipsis
  harness::Sync(wnd_);
  Sleep(200);
  harness::Screenshot(wnd_, "control_gallery");
}

TEST_F(GalleryTest, BrowserControlOpensWithoutAnErrorBox) {
  HWND host = Ctl(gallery::kBrowser);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(harness::ClassName(host), L"{8856F961-340A-11D0-A96B-00C04FD705A2}");
  // The navigation to the local page raises no message box and the window stays.
  EXPECT_FALSE(harness::WaitMessageBox(process_.Id(), 1500).has_value());
  EXPECT_TRUE(process_.Running());
  const std::string report = Report(gallery::kBrowserReport);
  int navigated = -1, events = -1;
  long last = 0;
  char kind[16] = "";
  ASSERT_EQ(std::sscanf(report.c_str(), "browser=%15s navigated=%d events=%d last=%ld", kind, &navigated, &events,
                        &last), 4) << report;
  if (std::string(kind) == "created") {
    // The control's events reach the window through the host's sink on its connection point.
    EXPECT_GT(events, 0) << report;
  } else {
    EXPECT_STREQ(kind, "absent");
    EXPECT_EQ(events, 0);
  }
  std::printf("browser report: %s\n", report.c_str());
}
