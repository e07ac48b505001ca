// The video setup as the player uses it: the choices it opens with, the resolutions it offers
// and what OK and Cancel leave in the game's Core.ini.
#include <gtest/gtest.h>

#include "config/IniFile.h"
#include "tests/dialogs_it/DialogsFixture.h"

namespace dialogs_it {
namespace {

using harness::Widen;

// Opens the video dialog in a separate process, with a given list of display modes or the
// display's own, operates its controls and compares the combo box, the reported state and the file
// on disk. OpenVideo starts the process and hands back the window handles; OK or Cancel ends it,
// and the result and Core.ini are read only after Finish. Expected text goes through Normalized
// where OK may rewrite the file and stays raw where nothing may be written.
constexpr char kModes[] = "modes 800*600@60,1024*768@60,1024*768@75,1280*960@60,1280*1024@60,1600*1200@60,1280*1024@75";

// Core.ini as the launcher writes it back: the document model's normal form.
std::string Normalized(const std::string& text) {
  launcher::CINIFile document;
  document.Parse(text);
  return document.Serialize();
}

struct Opened {
  HWND dialog = nullptr;
  HWND combo = nullptr;
};

// On failure the handles stay null. The combo box is looked up only in a dialog that was found, so
// callers need to check just that one handle.
Opened OpenVideo(Install& install, const std::string& args) {
  Opened opened;
  if (!install.Start("video " + args)) return opened;
  opened.dialog = install.WaitDialogWith(1009);
  if (opened.dialog) opened.combo = harness::Control(opened.dialog, 1009);
  return opened;
}

std::wstring SelectedItem(HWND combo) {
  const int index = harness::ComboSelection(combo);
  // CB_ERR is negative and would become a huge index in the cast below, so a combo box without a
  // selection is answered first.
  if (index == CB_ERR) return L"(none)";
  return harness::ComboItems(combo)[static_cast<size_t>(index)];
}

TEST(VideoSetup, OpensWithTheFilesChoicesAndOffersAllowedModesOnce) {
  struct Case {
    const char* label;
    std::string core;
    std::string args;
    bool windowed;
    std::vector<std::wstring> items;
    std::wstring selected;
  };
  // Five of the seven entries in kModes run at 60, and 1600*1200 is not a default size, which
  // leaves these four. "current 75" leaves only the two sizes listed at 75. A pixels key replaces
  // the defaults, and 800*600 still comes first although the key names it second.
  const std::vector<std::wstring> defaultItems = {L"800*600", L"1024*768", L"1280*960", L"1280*1024"};
  const std::vector<Case> cases = {
      {"windowed, 1280*1024 rather than 1280*960", "window=1\r\nscreen_x=1280\r\nscreen_y=1024\r\n", kModes, true,
       defaultItems, L"1280*1024"},
      {"full screen, 1280*960", "window=0\r\nscreen_x=1280\r\nscreen_y=960\r\n", kModes, false, defaultItems,
       L"1280*960"},
      {"other refresh rate", "window=0\r\n", std::string(kModes) + " current 75", false, {L"1024*768", L"1280*1024"},
       L"1024*768"},
      {"size added to pixels",
       "pixels=1600*1200,800*600\r\nscreen_x=1600\r\nscreen_y=1200\r\n", kModes, false, {L"800*600", L"1600*1200"},
       L"1600*1200"},
      {"missing file: defaults", "", kModes, false, defaultItems, L"1024*768"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Install install;
    install.WriteEngine({});
    install.WriteSkin();
    install.Dir().Write("Res\\placeholder", "");
    if (!c.core.empty()) install.Dir().Write("Game\\Core.ini", c.core);
    const Opened opened = OpenVideo(install, c.args);
    ASSERT_NE(nullptr, opened.combo);
    EXPECT_EQ(c.windowed ? "1" : "0", install.State()["windowed"]);
    EXPECT_EQ(c.items, harness::ComboItems(opened.combo));
    EXPECT_EQ(c.selected, SelectedItem(opened.combo));
    ASSERT_TRUE(harness::Click(harness::Control(opened.dialog, IDCANCEL)));
    EXPECT_EQ(0u, install.Finish().value_or(99));
    EXPECT_EQ("2", install.Result()["result"]);
    // Cancel must not create the file either: it exists afterwards only if the case wrote it.
    EXPECT_EQ(!c.core.empty(), install.Dir().Exists("Game\\Core.ini"));
  }
}

TEST(VideoSetup, OkWritesOnlyWhatThePlayerChoseAndCancelNothing) {
  const std::string core =
      "; the game's settings\r\nwindow=1\r\nscreen_x=1280\r\nscreen_y=1024\r\nsound=7\r\n\r\n[net]\r\nport=9000\r\n";
  struct Case {
    const char* label;
    std::string core;
    int pickItem;        // -1: leave the combo box alone
    bool clickFullScreen;
    int button;
    std::string expected;  // the file afterwards
  };
  const std::vector<Case> cases = {
      {"OK without changes", core, -1, false, IDOK, Normalized(core)},
      {"OK with full screen and 800*600", core, 0, true, IDOK,
       Normalized("window=0\r\nscreen_x=800\r\nscreen_y=600\r\nsound=7\r\n[net]\r\nport=9000\r\n")},
      {"OK with no resolution selected", "window=1\r\nscreen_x=1111\r\nscreen_y=2222\r\n", -1, true, IDOK,
       Normalized("window=0\r\nscreen_x=1111\r\nscreen_y=2222\r\n")},
      {"Cancel after changes", core, 0, true, IDCANCEL, core},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Install install;
    install.WriteEngine({});
    install.WriteSkin();
    install.Dir().Write("Game\\Core.ini", c.core);
    const Opened opened = OpenVideo(install, kModes);
    ASSERT_NE(nullptr, opened.combo);
    if (c.pickItem >= 0) {
      ASSERT_TRUE(harness::SelectCombo(opened.combo, c.pickItem));
    }
    if (c.clickFullScreen) {
      ASSERT_TRUE(harness::ClickAt(opened.dialog, POINT{214, 262}));
      // The click is posted: wait until the dialog has taken it.
      EXPECT_TRUE(harness::WaitUntil([&] { return install.State()["windowed"] == "0"; }, harness::kWaitMs, 50));
    }
    if (c.button == IDOK && c.pickItem < 0 && !c.clickFullScreen) {
      harness::Screenshot(opened.dialog, "video_setup");
    }
    ASSERT_TRUE(harness::Click(harness::Control(opened.dialog, c.button)));
    EXPECT_EQ(0u, install.Finish().value_or(99));
    EXPECT_EQ(std::to_string(c.button), install.Result()["result"]);
    EXPECT_EQ(c.expected, install.Dir().Read("Game\\Core.ini").value_or("(missing)"));
  }
}

TEST(VideoSetup, OkNeverReplacesAFileItCouldNotRead) {
  // Missing: OK creates nothing. Locked while the dialog read it: OK leaves it as it is.
  for (const bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "unreadable" : "missing");
    Install install;
    install.WriteEngine({});
    install.WriteSkin();
    const std::string original = "window=1\r\nscreen_x=1280\r\nscreen_y=1024\r\n";
    HANDLE lock = INVALID_HANDLE_VALUE;
    if (exists) {
      install.Dir().Write("Game\\Core.ini", original);
      // Share mode 0 makes any other attempt to open the file fail while this handle is open.
      lock = CreateFileA(install.Dir().PathOf("Game\\Core.ini").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
      ASSERT_NE(INVALID_HANDLE_VALUE, lock);
    } else {
      // Creates the Game folder, so that only the file itself is missing.
      install.Dir().Write("Game\\keep", "");
    }
    const Opened opened = OpenVideo(install, kModes);
    ASSERT_NE(nullptr, opened.combo);
    // Released before OK is clicked, so a write would now succeed. An unchanged file therefore
    // shows that the dialog chose not to write, not that the lock stopped it.
    if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
    // Picks 800*600, which gives OK a changed value it could write.
    ASSERT_TRUE(harness::SelectCombo(opened.combo, 0));
    ASSERT_TRUE(harness::Click(harness::Control(opened.dialog, IDOK)));
    EXPECT_EQ(0u, install.Finish().value_or(99));
    EXPECT_EQ("1", install.Result()["result"]);
    EXPECT_EQ(exists ? original : "(missing)", install.Dir().Read("Game\\Core.ini").value_or("(missing)"));
  }
}

TEST(VideoSetup, OpensWithTheDisplaysOwnModes) {
  Install install;
  install.WriteEngine({});
  install.WriteSkin();
  install.Dir().Write("Game\\Core.ini", "window=0\r\n");
  const Opened opened = OpenVideo(install, "");
  ASSERT_NE(nullptr, opened.combo);
  // Whatever the display offers, each listed size is a "W*H" text of the default list.
  for (const std::wstring& item : harness::ComboItems(opened.combo)) {
    // The modes depend on the machine, so items are only looked up in the list of known sizes
    // instead of being compared with a fixed result.
    EXPECT_NE(std::wstring::npos, Widen("800*600,1024*768,1152*864,1280*960,1280*1024,1360*1024,1440*900").find(item));
  }
  ASSERT_TRUE(harness::Click(harness::Control(opened.dialog, IDCANCEL)));
  EXPECT_EQ(0u, install.Finish().value_or(99));
}

}  // namespace
}  // namespace dialogs_it
