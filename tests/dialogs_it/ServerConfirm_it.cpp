// The update server selection as the player uses it: the list, the check areas, scrolling,
// OK and Cancel, and what reaches verconfig.ini and the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "tests/dialogs_it/DialogsFixture.h"

namespace dialogs_it {
namespace {

using harness::Widen;

const std::string kUi = "[ui]\r\n1=No update server is configured.\r\n2=Please choose a server.\r\ncfgname=Choose a server\r\n";

std::vector<Server> Servers(int count) {
  std::vector<Server> servers;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    servers.push_back({"server" + n, "s" + n + ".example", std::to_string(2000 + i), "v" + n + ".example", "", "ftp"});
  }
  return servers;
}

// The engine's data file: servers, [ui] texts and the current parameters.
void Prepare(Install& install, const std::vector<Server>& servers, const std::string& num = {}) {
  install.WriteEngine(servers, kUi, num);
  install.WriteSkin();
}

// The dialog once it shows its rows: a click on a row counts only once the row is painted, and
// on a busy machine the first paint can come well after the window shows.
HWND OpenServer(Install& install, const std::string& args) {
  if (!install.Start("server " + args)) return nullptr;
  HWND dialog = harness::WaitWindow(L"Choose a server", install.Host().Id());
  if (dialog) {
    harness::WaitUntil(
        [&] {
          std::map<std::string, std::string> state = install.State();
          return state.count("painted") && (state["names"].empty() || state["painted"] != "0");
        },
        harness::kWaitMs, 50);
  }
  return dialog;
}

std::vector<std::string> Names(Install& install) {
  std::vector<std::string> names;
  std::string all = install.State()["names"];
  for (size_t start = 0, bar; (bar = all.find('|', start)) != std::string::npos; start = bar + 1) {
    names.push_back(all.substr(start, bar - start));
  }
  return names;
}

// The visible child with this id: the skinned buttons share ids with hidden template buttons.
HWND VisibleChild(HWND dialog, int id) {
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (GetDlgCtrlID(child) == id && IsWindowVisible(child)) return child;
  }
  return nullptr;
}

int PositionOf(const std::vector<std::string>& names, const std::string& name) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

TEST(ServerConfirm, RandomOrderAndPreselectedRow) {
  std::set<std::vector<std::string>> orders;
  const int openings = 8;
  for (int opening = 0; opening < openings; ++opening) {
    SCOPED_TRACE(opening);
    Install install;
    Prepare(install, Servers(3));
    const bool selectFirst = opening % 2 == 0;
    HWND dialog = OpenServer(install, selectFirst ? "preset 2 first 1" : "preset 2 first 0");
    ASSERT_NE(nullptr, dialog);
    const std::vector<std::string> names = Names(install);
    EXPECT_EQ((std::multiset<std::string>{"server0", "server1", "server2"}),
              std::multiset<std::string>(names.begin(), names.end()));
    orders.insert(names);
    EXPECT_EQ(std::to_string(selectFirst ? 0 : PositionOf(names, "server2")), install.State()["selected"]);
    EXPECT_FALSE(harness::Visible(harness::Control(dialog, 1012))) << "three rows need no bar";
    if (opening == 1) harness::Screenshot(dialog, "server_confirm");
    ASSERT_TRUE(harness::Command(dialog, IDCANCEL));
    EXPECT_EQ(0u, install.Finish().value_or(99));
  }
  // Six orders are possible; eight openings drawing the same one is a broken shuffle.
  EXPECT_GT(orders.size(), 1u);
}

TEST(ServerConfirm, ScrollBarOnlyForMoreThanTenRows) {
  for (const int count : {10, 12}) {
    SCOPED_TRACE(count);
    Install install;
    Prepare(install, Servers(count));
    HWND dialog = OpenServer(install, "preset 99 first 0");
    ASSERT_NE(nullptr, dialog);
    EXPECT_EQ("0", install.State()["selected"]) << "an unknown preset selects the first row";
    HWND bar = harness::Control(dialog, 1012);
    ASSERT_NE(nullptr, bar);
    EXPECT_EQ(count > 10, harness::Visible(bar));
    if (count > 10) {
      // The player presses the bar's down arrow until it stops: the list then starts at row 2.
      RECT client;
      GetClientRect(bar, &client);
      const POINT downArrow{client.right / 2, client.bottom - 3};
      EXPECT_TRUE(harness::WaitUntil(
          [&] {
            harness::ClickAt(bar, downArrow);
            return install.State()["top"] == "2";
          },
          harness::kWaitMs, 100));
      // Rows 2 to 11 are shown: a click on the first visible row selects row 2.
      ASSERT_TRUE(harness::ClickAt(dialog, POINT{100, 180}));
      EXPECT_TRUE(harness::WaitUntil([&] { return install.State()["selected"] == "2"; }, harness::kWaitMs, 50));
      harness::Screenshot(dialog, "server_confirm_scrolled");
    } else {
      // Below the tenth row there is nothing to select. The check-area click posted after it
      // shows when the dialog has handled both.
      ASSERT_TRUE(harness::ClickAt(dialog, POINT{100, 176 + 20 * 10 + 5}));
      ASSERT_TRUE(harness::ClickAt(dialog, POINT{45, 105}));
      EXPECT_TRUE(harness::WaitUntil([&] { return install.State()["predownload"] == "0"; }, harness::kWaitMs, 50));
      EXPECT_EQ("0", install.State()["selected"]);
      ASSERT_TRUE(harness::ClickAt(dialog, POINT{100, 176 + 20 * 9 + 5}));
      EXPECT_TRUE(harness::WaitUntil([&] { return install.State()["selected"] == "9"; }, harness::kWaitMs, 50));
    }
    ASSERT_TRUE(harness::Command(dialog, IDCANCEL));
    EXPECT_EQ(0u, install.Finish().value_or(99));
  }
}

TEST(ServerConfirm, CheckAreasOkAndCancel) {
  struct Case {
    const char* label;
    bool clickAreas;
    int button;  // 110 (the OK button), IDOK (Enter) or IDCANCEL
  };
  const std::vector<Case> cases = {
      {"toggle both, Cancel", true, IDCANCEL},
      {"OK without touching the areas", false, 110},
      {"toggle both, OK", true, 110},
      // Enter reaches the dialog as IDOK and must read the chosen server like the OK button.
      {"Enter", false, IDOK},
  };
  const std::string verconfig = "[Version]\r\nname=test\r\n[DownLoad]\r\nisbefore=12\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Install install;
    // Entry 1 has no versionport: it takes its port.
    Prepare(install, Servers(3));
    install.Dir().Write("verconfig.ini", verconfig);
    HWND dialog = OpenServer(install, "preset 1 first 0");
    ASSERT_NE(nullptr, dialog);
    auto state = install.State();
    EXPECT_EQ("12", state["predownload"]);
    EXPECT_EQ("1", state["needconfirm"]);
    if (c.clickAreas) {
      ASSERT_TRUE(harness::ClickAt(dialog, POINT{45, 105}));
      ASSERT_TRUE(harness::ClickAt(dialog, POINT{45, 135}));
      EXPECT_TRUE(harness::WaitUntil(
          [&] {
            state = install.State();
            return state["predownload"] == "0" && state["needconfirm"] == "0";
          },
          5000, 50));
    }
    // The player clicks the skinned buttons; Enter arrives as the command IDOK.
    if (c.button == IDOK) {
      ASSERT_TRUE(harness::Command(dialog, IDOK));
    } else {
      ASSERT_TRUE(harness::Click(VisibleChild(dialog, c.button)));
    }
    EXPECT_EQ(0u, install.Finish().value_or(99));
    const auto result = install.Result();
    const auto setCalls = install.Calls("SetPatchParameter");
    if (c.button == IDCANCEL) {
      EXPECT_EQ("2", result.at("result"));
      EXPECT_EQ(verconfig, install.Dir().Read("verconfig.ini").value_or(""));
      EXPECT_TRUE(setCalls.empty());
      continue;
    }
    EXPECT_EQ("1", result.at("result"));
    EXPECT_EQ("1", result.at("chosen"));
    EXPECT_EQ(c.clickAreas ? "0" : "1", result.at("needconfirm"));
    EXPECT_EQ("s1.example", result.at("server"));
    EXPECT_EQ("2001", result.at("port"));
    EXPECT_EQ("v1.example", result.at("versionserver"));
    EXPECT_EQ("2001", result.at("versionport"));
    EXPECT_EQ(c.clickAreas ? "0" : "12",
              ParseKeyValues(install.Dir().Read("verconfig.ini").value_or(""))["isbefore"]);
    ASSERT_EQ(1u, setCalls.size());
    EXPECT_EQ(0u, setCalls[0].find(std::string("SetPatchParameter(") + (c.clickAreas ? "0" : "1") +
                                   ", \"s1.example\", 2001, \"v1.example\", 2001, \"ftp\")"))
        << setCalls[0];
  }
}

// Texts longer than the engine's buffers reach the caller and the engine cut to 255 bytes (servers)
// and 100 bytes (download type), never inside a double-byte character.
TEST(ServerConfirm, LongServerTextsAreCutBetweenCharacters) {
  const std::string wide = "\xB4\xED";  // "错" in code page 936, across each bound
  const std::string server = std::string(254, 's') + wide + "s", versionServer = std::string(255, 'v') + "vv";
  const std::string downType = std::string(99, 'd') + wide;
  Install install;
  Prepare(install, {{"long", server, "2000", versionServer, "", downType}});
  HWND dialog = OpenServer(install, "");
  ASSERT_NE(nullptr, dialog);
  ASSERT_TRUE(harness::Command(dialog, IDOK));
  EXPECT_EQ(0u, install.Finish().value_or(99));
  const auto result = install.Result();
  ASSERT_EQ("1", result.at("result"));
  EXPECT_EQ(server.substr(0, 254), result.at("server"));
  EXPECT_EQ(versionServer.substr(0, 255), result.at("versionserver"));
  EXPECT_EQ(downType.substr(0, 99), result.at("downtype"));
  const auto setCalls = install.Calls("SetPatchParameter");
  ASSERT_EQ(1u, setCalls.size());
  EXPECT_EQ(0u, setCalls[0].find("SetPatchParameter(1, \"" + server.substr(0, 254) + "\", 2000, \"" +
                                 versionServer.substr(0, 255) + "\", 2000, \"" + downType.substr(0, 99) + "\")"))
      << setCalls[0];
}

TEST(ServerConfirm, EmptyListsAndTables) {
  // A negative count: no row, and OK shows the engine's "ui"/"2" text and keeps the dialog.
  {
    Install install;
    Prepare(install, {}, "-1");
    HWND dialog = OpenServer(install, "");
    ASSERT_NE(nullptr, dialog);
    EXPECT_EQ("-1", install.State()["selected"]);
    ASSERT_TRUE(harness::Command(dialog, 110));
    const auto box = harness::WaitMessageBox(install.Host().Id(), harness::kWaitMs, L"Test Updater");
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(L"Please choose a server.", box->text);
    ASSERT_TRUE(harness::AnswerMessageBox(box->wnd, IDOK));
    ASSERT_TRUE(harness::WaitUntil([&] { return !FindWindowW(nullptr, L"Please choose a server."); }));
    EXPECT_TRUE(IsWindow(dialog));
    ASSERT_TRUE(harness::Command(dialog, IDCANCEL));
    EXPECT_EQ(0u, install.Finish().value_or(99));
    EXPECT_EQ("2", install.Result()["result"]);
  }
  // An empty table ends the launcher after the engine's "ui"/"1" text.
  for (const char* num : {"0", "none"}) {
    SCOPED_TRACE(num);
    Install install;
    Prepare(install, {}, num);
    ASSERT_TRUE(install.Start("server"));
    const auto box = harness::WaitMessageBox(install.Host().Id(), harness::kWaitMs, L"Test Updater");
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(L"No update server is configured.", box->text);
    ASSERT_TRUE(harness::AnswerMessageBox(box->wnd, IDOK));
    EXPECT_EQ(0u, install.Finish().value_or(99));
    EXPECT_FALSE(install.Dir().Exists("host_result.txt"));
  }
}

}  // namespace
}  // namespace dialogs_it

namespace dialogs_it {
namespace {

// Both skinned dialogs are dragged by a band at their top.
TEST(DialogDragBand, CaptionOnlyInsideTheBand) {
  struct Case {
    const char* label;
    const char* args;
    const char* traction;  // Skin.ini [Traction] section, or nullptr
    POINT client;
    LRESULT expected;
  };
  const std::vector<Case> cases = {
      {"server, default band", "server", nullptr, {10, 29}, HTCAPTION},
      {"server, below the default band", "server", nullptr, {10, 31}, HTCLIENT},
      {"server, band from the skin", "server", "[Traction]\r\nServerListTraction=60\r\n", {10, 45}, HTCAPTION},
      {"server, right of the band", "server", nullptr, {379, 5}, HTCAPTION},
      {"video, band", "video", nullptr, {359, 29}, HTCAPTION},
      {"video, right of the band", "video", nullptr, {361, 5}, HTCLIENT},
      {"video, below the band", "video", nullptr, {5, 30}, HTCLIENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Install install;
    Prepare(install, Servers(2));
    if (c.traction) install.Dir().Write("Skin.ini", FixtureSkinIni(1) + c.traction);
    ASSERT_TRUE(install.Start(c.args));
    HWND dialog = std::string(c.args) == "server" ? harness::WaitWindow(L"Choose a server", install.Host().Id())
                                                  : install.WaitDialogWith(1009);
    ASSERT_NE(nullptr, dialog);
    POINT screen = c.client;
    ClientToScreen(dialog, &screen);
    DWORD_PTR hit = 0;
    ASSERT_TRUE(SendMessageTimeoutW(dialog, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y), SMTO_ABORTIFHUNG,
                                    harness::kWaitMs, &hit));
    EXPECT_EQ(c.expected, static_cast<LRESULT>(hit));
    ASSERT_TRUE(harness::Command(dialog, IDCANCEL));
    EXPECT_EQ(0u, install.Finish().value_or(99));
  }
}

}  // namespace
}  // namespace dialogs_it

namespace dialogs_it {
namespace {

TEST(ServerConfirm, HugeCountOpensWithABoundedList) {
  Install install;
  Prepare(install, Servers(2), "2147483647");
  HWND dialog = OpenServer(install, "");
  ASSERT_NE(nullptr, dialog);
  const std::vector<std::string> names = Names(install);
  EXPECT_EQ(1000u, names.size());
  // The two real entries and 998 read with the engine's defaults.
  EXPECT_EQ(998, std::count(names.begin(), names.end(), std::string("no name")));
  ASSERT_TRUE(harness::Command(dialog, IDCANCEL));
  EXPECT_EQ(0u, install.Finish().value_or(99));
}

}  // namespace
}  // namespace dialogs_it

namespace dialogs_it {
namespace {

// Width of the selected row's highlight on its top pixel line, inside the list rectangle.
int HighlightWidth(const harness::Image& image, int row) {
  const int y = 176 + 20 * row + 1;
  int width = 0;
  for (int x = 38; x < 338 && x < image.width; ++x) {
    if (image.At(x, y) == harness::Rgb(1, 24, 48)) ++width;
  }
  return width;
}

// Pixels of one colour in a row of the list (20 pixels high from y 176, inside the rectangle).
int PixelsInRow(const harness::Image& image, int row, std::uint32_t colour) {
  int found = 0;
  for (int y = 176 + 20 * row; y < 196 + 20 * row; ++y) {
    for (int x = 38; x < 338 && x < image.width; ++x) found += image.At(x, y) == colour;
  }
  return found;
}

// The rows' colours: the fixed ones of a skin without [ServerList], else the skin's.
TEST(ServerConfirm, RowColoursComeFromTheSkin) {
  const struct {
    const char* name;
    const char* section;  // added to the fixture's Skin.ini
    std::uint32_t text, chosenText, chosenBox;
    const char* screenshot;
  } cases[] = {
      {"no section", "", harness::Rgb(10, 100, 150), harness::Rgb(10, 100, 150), harness::Rgb(1, 24, 48),
       "server_confirm_colours_fixed"},
      // COLORREF values: red in the low byte.
      {"skin colours", "[ServerList]\r\nCrFront=5649442\r\nCrSelFront=9887994\r\nCrSelBack=3151873\r\n",
       harness::Rgb(34, 52, 86), harness::Rgb(250, 224, 150), harness::Rgb(1, 24, 48), "server_confirm_colours_skin"},
      {"chosen text as the others", "[ServerList]\r\nCrFront=255\r\nCrSelBack=65280\r\n", harness::Rgb(255, 0, 0),
       harness::Rgb(255, 0, 0), harness::Rgb(0, 255, 0), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Install install;
    Prepare(install, {{"1111111111", "a.example", "", "", "", ""}, {"2222222222", "b.example", "", "", "", ""}});
    ASSERT_TRUE(install.Dir().Write("Skin.ini", FixtureSkinIni(1) + c.section));
    HWND dialog = OpenServer(install, "first 1");
    ASSERT_NE(nullptr, dialog);
    ASSERT_EQ("0", install.State()["selected"]);
    std::optional<harness::Image> image;
    harness::WaitUntil(
        [&] {
          harness::Raise(dialog);
          image = harness::CaptureWindow(dialog);
          return image && PixelsInRow(*image, 0, c.chosenBox) > 0;
        },
        5000, 50);
    ASSERT_TRUE(image.has_value());
    EXPECT_GT(PixelsInRow(*image, 0, c.chosenBox), 100) << "the chosen row's box";
    EXPECT_GT(PixelsInRow(*image, 0, c.chosenText), 0) << "the chosen name";
    EXPECT_GT(PixelsInRow(*image, 1, c.text), 0) << "the other name";
    EXPECT_EQ(PixelsInRow(*image, 1, c.chosenBox), 0) << "no box behind the other row";
    if (c.chosenText != c.text) {
      EXPECT_EQ(PixelsInRow(*image, 0, c.text), 0) << "the chosen name in its own colour";
    }
    if (c.screenshot) harness::Screenshot(dialog, c.screenshot);
    ASSERT_TRUE(harness::Command(dialog, IDCANCEL));
    EXPECT_EQ(0u, install.Finish().value_or(99));
  }
}

TEST(ServerConfirm, LongNamesAreCutToThirtyBytes) {
  Install install;
  // Digits: narrow enough for a whole row to fit the list, wider than a blank.
  const std::string w40(40, '1'), w29(29, '1'), w28(28, '1');
  Prepare(install, {{w40, "a.example", "", "", "", ""}, {w29, "b.example", "", "", "", ""},
                    {w28, "c.example", "", "", "", ""}});
  HWND dialog = OpenServer(install, "");
  ASSERT_NE(nullptr, dialog);
  const std::vector<std::string> names = Names(install);
  std::map<std::string, int> widths;
  for (const std::string& name : {w40, w29, w28}) {
    const int row = PositionOf(names, name);
    ASSERT_GE(row, 0);
    ASSERT_TRUE(harness::ClickAt(dialog, POINT{100, 176 + 20 * row + 10}));
    ASSERT_TRUE(harness::WaitUntil([&] { return install.State()["selected"] == std::to_string(row); }, harness::kWaitMs, 50));
    int width = 0;
    // Painting follows the click; wait for the highlight to settle on this row.
    harness::WaitUntil(
        [&] {
          // Tests running beside this one may open windows over it.
          harness::Raise(dialog);
          const auto image = harness::CaptureWindow(dialog);
          width = image ? HighlightWidth(*image, row) : 0;
          return width > 0;
        },
        5000, 50);
    widths[name] = width;
  }
  harness::Screenshot(dialog, "server_confirm_long_names");
  // A blank and the first 29 bytes fill the row: a 40-byte name is as wide as a 29-byte one,
  // and a 28-byte name ends in a blank, narrower than a digit.
  EXPECT_GT(widths[w29], 0);
  EXPECT_EQ(widths[w29], widths[w40]);
  EXPECT_LT(widths[w28], widths[w29]);
  ASSERT_TRUE(harness::Command(dialog, IDCANCEL));
  EXPECT_EQ(0u, install.Finish().value_or(99));
}

}  // namespace
}  // namespace dialogs_it
