// The main window's start-up under the reference engine: the busy layout and the first update
// request, the "$3" start, the server question and the server in force, the version list, the
// version line as painted, the files of UpdatePatch, the working folders, the drag band and a
// picture taken mid-update.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "res/resource.h"
#include "tests/startup/Installation.h"

namespace startup {
namespace {

constexpr int kBrowser = 1002;
constexpr int kSkinCheckLine = 1007;  // a text of the resource check dialog
constexpr int kServerOk = 110;        // the server choice's skinned OK button
constexpr wchar_t kServerCaption[] = L"Update servers";  // the engine's [ui] cfgname

// The six patch parameters of the fixture's one server, for tests that bring an [engine]
// section of their own (the first section of a name is the one read).
const std::string kServerInForce =
    "Server=update.test\r\nPort=21\r\nVersionServer=update.test\r\nVersionPort=21\r\nDownType=ftp\r\n";

// Replaces the first occurrence of from in a file of the installation.
void Edit(Installation& install, const std::string& file, const std::string& from, const std::string& to) {
  std::optional<std::string> text = install.dir().Read(file);
  ASSERT_TRUE(text.has_value()) << file;
  const std::size_t at = text->find(from);
  ASSERT_NE(at, std::string::npos) << file << ": " << from;
  text->replace(at, from.size(), to);
  ASSERT_TRUE(install.dir().Write(file, *text));
}

// The engine's [info] section: these lines instead of its title line.
void SetEngineInfo(Installation& install, const std::string& lines) {
  Edit(install, "refengine.ini", "[info]\r\ntitle=Sample Game\r\n", "[info]\r\n" + lines);
}

// A [LANGUAGE] text of Updexis.ini (the section ends the file).
void AddLanguageText(Installation& install, const std::string& line) {
  const std::optional<std::string> text = install.dir().Read("Updexis.ini");
  ASSERT_TRUE(text.has_value());
  ASSERT_TRUE(install.dir().Write("Updexis.ini", *text + line + "\r\n"));
}

void ExitMain(HWND main, harness::Process& launcher) {
  EXPECT_TRUE(harness::Command(main, kExit));
  EXPECT_EQ(launcher.WaitExit(), 0u);
}

// The layout of a "$3" start: the engine runs the command, the full update and exit are offered.
const char kCommandStart[] = "off off off on shown hidden";

// A child's rectangle in its parent's client coordinates.
RECT ChildRect(HWND parent, HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The skinned button of a dialog whose template holds a hidden button of the same id.
HWND VisibleChild(HWND dialog, int id) {
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (GetDlgCtrlID(child) == id && IsWindowVisible(child)) return child;
  return nullptr;
}

// Ordinary start: the busy layout, the game data package settled, then the first update request;
// the caption is the engine's title, not the launcher's own.
TEST(MainInit, OrdinaryStartAsksForTheFirstUpdate) {
  enum class Textures { kMissing, kPresent, kHeldOpen };
  const struct {
    const char* name;
    Textures textures;
    bool nullPackage;
  } cases[] = {
      {"no Textures.pcg", Textures::kMissing, true},
      {"Textures.pcg present", Textures::kPresent, false},
      {"Textures.pcg held open by another process", Textures::kHeldOpen, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation install;
    SetEngineInfo(install, "title=Engine Title\r\n");
    const std::string textures = install.Path("Game\\Resource\\Textures.pcg");
    if (c.textures != Textures::kMissing) { ASSERT_TRUE(install.dir().Write("Game\\Resource\\Textures.pcg", "pcg")); }
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.textures == Textures::kHeldOpen) {
      // A reader that shares it with everyone: only an open without sharing fails.
      held = CreateFileA(textures.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    harness::Process launcher;
    ASSERT_TRUE(install.Start(launcher, ""));
    HWND main = WaitMainWindowOf(launcher.Id(), harness::kWaitMs, L"Engine Title");
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    ASSERT_NE(main, nullptr) << "the caption is the engine's [info] title";

    // MainFrame1's size at (0, 0); the news page one pixel outside [web]; the combo box moved.
    RECT window{};
    GetWindowRect(main, &window);
    EXPECT_EQ(window.left, 0);
    EXPECT_EQ(window.top, 0);
    EXPECT_EQ(window.right, 720);
    EXPECT_EQ(window.bottom, 480);
    const RECT browser = ChildRect(main, harness::Control(main, kBrowser));
    EXPECT_EQ(browser.left, 25);
    EXPECT_EQ(browser.top, 85);
    EXPECT_EQ(browser.right, 26 + 456 + 1);
    EXPECT_EQ(browser.bottom, 86 + 284 + 1);
    const RECT combo = ChildRect(main, harness::Control(main, IDC_MAIN_VERSIONS));
    EXPECT_EQ(combo.left, 201);
    EXPECT_EQ(combo.top, 327);
    EXPECT_EQ(combo.right, 201 + 156);

    EXPECT_EQ(LayoutOf(main), kBusy);
    const int update = install.LogIndex(
        "call StartUpdateVersion(2, [\"login.ini\", \"webconfig.ini\"], [\"login.ini\", \"webconfig.ini\"]) = 1");
    EXPECT_GE(update, 0);
    const int nullPackage = install.LogIndex("call SetNullPackage(");
    EXPECT_EQ(nullPackage >= 0, c.nullPackage);
    if (c.nullPackage) { EXPECT_LT(nullPackage, update) << "the package is settled before the update starts"; }
    EXPECT_FALSE(install.Logged("call ExecuteUpdate"));
    ExitMain(main, launcher);
  }
}

// "$3 text": the engine runs the command; no server question although the engine asks for one,
// no resource check although there is no skin; exit shown, cancel hidden, full update enabled.
TEST(MainInit, UpdateCommandStartRunsTheCommand) {
  InstallOptions options;
  options.skin = false;
  options.engineData = "[engine]\r\nNeedConfirm=1\r\n" + kServerInForce;
  Installation install(options);
  harness::Process launcher;
  ASSERT_TRUE(install.Start(launcher, "$3 text"));
  HWND main = WaitMainWindowOf(launcher.Id());
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(install.Logged("call ExecuteUpdate(4, \"text\") = 1"));
  EXPECT_FALSE(install.Logged("call StartUpdateVersion"));
  EXPECT_EQ(LayoutOf(main), kCommandStart);
  EXPECT_FALSE(install.Logged("call GetPatchParameter")) << "the server step is skipped entirely";
  EXPECT_FALSE(install.Logged("call DownFileFromVersion")) << "no resource check fetched the skin";
  for (HWND wnd : harness::TopWindows(launcher.Id())) {
    EXPECT_NE(harness::Text(wnd), kServerCaption);
    EXPECT_EQ(harness::Control(wnd, kSkinCheckLine), nullptr) << "no resource check dialog";
  }
  ExitMain(main, launcher);
}

// The engine asks for the server to be confirmed: the choice comes before the main window.
// Cancel ends the launcher; OK hands the choice to the engine and the start goes on.
TEST(MainInit, ServerQuestionComesBeforeTheWindow) {
  for (const bool accept : {false, true}) {
    SCOPED_TRACE(accept ? "OK" : "Cancel");
    InstallOptions options;
    options.engineData = "[engine]\r\nNeedConfirm=1\r\n" + kServerInForce;
    Installation install(options);
    harness::Process launcher;
    ASSERT_TRUE(install.Start(launcher, ""));
    HWND dialog = harness::WaitWindow(kServerCaption, launcher.Id());
    ASSERT_NE(dialog, nullptr);
    for (HWND wnd : harness::TopWindows(launcher.Id()))
      EXPECT_EQ(harness::Control(wnd, kStartGame), nullptr) << "no main window yet";
    EXPECT_FALSE(install.Logged("call StartUpdateVersion"));

    ASSERT_TRUE(harness::Click(VisibleChild(dialog, accept ? kServerOk : IDCANCEL)));
    if (!accept) {
      EXPECT_EQ(launcher.WaitExit(), 0u);
      EXPECT_TRUE(install.Logged("call CancelPatch"));
      EXPECT_TRUE(install.Logged("call ExitPatch"));
      EXPECT_FALSE(install.Logged("call SetPatchParameter"));
      EXPECT_FALSE(install.Logged("call StartUpdateVersion"));
      continue;
    }
    HWND main = WaitMainWindowOf(launcher.Id());
    ASSERT_NE(main, nullptr);
    const int set = install.LogIndex("call SetPatchParameter(1, \"update.test\", 21, \"update.test\", 21, \"ftp\") = 1");
    EXPECT_GE(set, 0);
    EXPECT_LT(set, install.LogIndex("call StartUpdateVersion(2,"));
    EXPECT_FALSE(install.Logged("call CancelPatch"));
    ExitMain(main, launcher);
  }
}

// No update server (a count of 0, also a missing one): the engine's "ui"/"1" text in a box owned
// by the window, then the end. Only 0 counts as none: a negative count leaves the start going.
TEST(MainInit, EmptyServerTableEndsTheLauncher) {
  const struct {
    const char* name;
    const char* ftp;
    bool ends;
  } cases[] = {
      {"num=0", "[ftp]\r\nnum=0\r\n", true},
      {"no num", "[ftp]\r\nserver0=update.test\r\n", true},
      {"num=-1", "[ftp]\r\nnum=-1\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallOptions options;
    options.engineData = "[engine]\r\nCaption=Engine Caption\r\n" + kServerInForce + c.ftp;
    Installation install(options);
    harness::Process launcher;
    ASSERT_TRUE(install.Start(launcher, ""));
    if (!c.ends) {
      HWND main = WaitMainWindowOf(launcher.Id());
      ASSERT_NE(main, nullptr);
      EXPECT_FALSE(harness::WaitMessageBox(launcher.Id(), 0).has_value());
      EXPECT_TRUE(install.Logged("call StartUpdateVersion(2,"));
      ExitMain(main, launcher);
      continue;
    }
    const auto box = harness::WaitMessageBox(launcher.Id());
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->caption, L"Engine Caption");
    EXPECT_EQ(box->text, L"No update server.");
    HWND owner = GetWindow(box->wnd, GW_OWNER);
    char handed[64];
    std::snprintf(handed, sizeof handed, "call SetMainHwnd(0x%08X)",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(owner)));
    EXPECT_TRUE(install.Logged(handed)) << "owned by the window handed to the engine";
    EXPECT_EQ(harness::Text(owner), kTitle);
    EXPECT_TRUE(harness::AnswerMessageBox(box->wnd, IDOK));
    EXPECT_EQ(launcher.WaitExit(), 0u);
    EXPECT_TRUE(install.Logged("call ExitPatch"));
    EXPECT_FALSE(install.Logged("call StartUpdateVersion"));
  }
}

// One entry of the engine's server table; an empty text leaves its key out.
std::string ServerEntry(int i, const std::string& server, const std::string& port, const std::string& versionServer,
                        const std::string& versionPort, const std::string& downType) {
  const std::string n = std::to_string(i);
  std::string lines = "name" + n + "=Server " + n + "\r\n";
  const std::pair<const char*, const std::string*> keys[] = {
      {"server", &server}, {"port", &port}, {"versionserver", &versionServer},
      {"versionport", &versionPort}, {"downtype", &downType}};
  for (const auto& key : keys)
    if (!key.second->empty()) lines += key.first + n + "=" + *key.second + "\r\n";
  return lines;
}

// The entry matching the engine's parameters in force is the preset of the server choice
// (command 109): OK without touching the list hands exactly that entry to the engine. The list
// is long so that a choice made at random would rarely hit it.
TEST(MainInit, ServerInForceIsThePresetOfTheServerChoice) {
  constexpr int kEntries = 20;
  const struct {
    const char* name;
    std::string inForce;
    std::map<int, std::string> entries;  // the others are unrelated servers
    std::string chosen;
  } cases[] = {
      {"letter case ignored, the first match counts",
       "Server=Main.Example\r\nPort=2100\r\nVersionServer=Ver.Example\r\nVersionPort=2200\r\nDownType=HTTP\r\n",
       {{0, ServerEntry(0, "main.example", "2101", "ver.example", "2200", "http")},
        {1, ServerEntry(1, "main.example", "2100", "ver.example", "2201", "http")},
        {2, ServerEntry(2, "main.example", "2100", "ver.example", "2200", "ftp")},
        {3, ServerEntry(3, "other.example", "2100", "ver.example", "2200", "http")},
        {4, ServerEntry(4, "main.example", "2100", "other.example", "2200", "http")},
        {5, ServerEntry(5, "MAIN.example", "2100", "VER.EXAMPLE", "2200", "Http")},
        {6, ServerEntry(6, "main.example", "2100", "ver.example", "2200", "http")}},
       "call SetPatchParameter(0, \"MAIN.example\", 2100, \"VER.EXAMPLE\", 2200, \"Http\") = 1"},
      {"ports and download type default to 21, 21 and ftp",
       "Server=a.example\r\nPort=21\r\nVersionServer=b.example\r\nVersionPort=21\r\nDownType=ftp\r\n",
       {{0, ServerEntry(0, "a.example", "21", "b.example", "21", "http")},
        {kEntries - 1, ServerEntry(kEntries - 1, "a.example", "", "b.example", "", "")}},
       "call SetPatchParameter(0, \"a.example\", 21, \"b.example\", 21, \"ftp\") = 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string ftp = "[ftp]\r\nnum=" + std::to_string(kEntries) + "\r\n";
    for (int i = 0; i < kEntries; ++i) {
      const auto entry = c.entries.find(i);
      ftp += entry != c.entries.end()
                 ? entry->second
                 : ServerEntry(i, "s" + std::to_string(i) + ".example", "21", "v.example", "21", "ftp");
    }
    InstallOptions options;
    options.engineData = "[engine]\r\n" + c.inForce + ftp;
    Installation install(options);
    harness::Process launcher;
    ASSERT_TRUE(install.Start(launcher, ""));
    HWND main = WaitMainWindowOf(launcher.Id());
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(harness::Command(main, kServer));
    HWND dialog = harness::WaitWindow(kServerCaption, launcher.Id());
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(install.Logged("call SetPatchParameter"));
    ASSERT_TRUE(harness::Click(VisibleChild(dialog, kServerOk)));
    EXPECT_TRUE(install.WaitLog("call SetPatchParameter(")) << "OK hands the selected row to the engine";
    EXPECT_TRUE(install.Logged(c.chosen));
    ExitMain(main, launcher);
  }
}

// The version list at start: closed entries and entries without a title are left out, the
// name of verconfig.ini selects its entry (letter case ignored), and that name is the version
// in force, which a full update (command 100) hands to the engine.
TEST(MainInit, VersionListAtStart) {
  const std::string versions =
      "[version]\r\n"
      "isopen0=0\r\ntitle0=Closed\r\nname0=closed\r\n"
      "isopen1=1\r\ntitle1=\r\nname1=untitled\r\n"
      "title2=Alpha\r\nname2=alpha\r\n"     // isopen missing: open
      "isopen3=1\r\ntitle3=Beta\r\nname3=\r\n"  // an empty name: the title
      "isopen4=10\r\ntitle4=Gamma\r\n"         // no name: the engine hands out the title
      "isopen5=1\r\ntitle5=Delta\r\nname5=delta\r\n";  // beyond Updexis.ini [Version] num
  const std::vector<std::wstring> items = {kTitle, L"Alpha", L"Beta", L"Gamma"};
  const struct {
    const char* name;
    std::optional<std::string> verconfig;
    int selection;
    std::string inForce;
  } cases[] = {
      {"no verconfig.ini", std::nullopt, 0, "main"},
      {"an entry's own name", "[Version]\r\nname=ALPHA\r\n", 1, "ALPHA"},
      {"an empty name stands for the title", "[Version]\r\nname=beta\r\n", 2, "beta"},
      {"the name the engine defaults to the title", "[Version]\r\nname=GAMMA\r\n", 3, "GAMMA"},
      {"a closed entry", "[Version]\r\nname=closed\r\n", 0, "closed"},
      {"an entry without a title", "[Version]\r\nname=untitled\r\n", 0, "untitled"},
      {"an entry beyond the count", "[Version]\r\nname=delta\r\n", 0, "delta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallOptions options;
    options.info += "[Version]\r\nnum=5\r\n";
    options.engineData = versions;
    Installation install(options);
    if (c.verconfig) { ASSERT_TRUE(install.dir().Write("verconfig.ini", *c.verconfig)); }
    harness::Process launcher;
    ASSERT_TRUE(install.Start(launcher, ""));
    HWND main = WaitMainWindowOf(launcher.Id());
    ASSERT_NE(main, nullptr);
    HWND combo = harness::Control(main, IDC_MAIN_VERSIONS);
    ASSERT_NE(combo, nullptr);
    EXPECT_FALSE(harness::Visible(combo));
    EXPECT_EQ(harness::ComboItems(combo), items);
    EXPECT_EQ(harness::ComboSelection(combo), c.selection);
    ASSERT_TRUE(harness::Command(main, kFullUpdate));
    EXPECT_TRUE(install.WaitLog("call ExecuteUpdate(3, \"" + c.inForce + "\")"));
    ExitMain(main, launcher);
  }
}

// Text ink of the sample skin's light colours (the version line's CrFront, the progress
// window's yellow, and their smoothed edges) against its dark blue background.
bool Ink(std::uint32_t pixel) {
  const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
  return r >= 100 && g >= 80 && b + 40 <= r;
}

// Where the sample skin draws the version line, and the band of the window that holds it; the
// line's ink is looked for between the frame and the right-hand panel.
constexpr int kLineX = 30, kLineY = 428, kBandTop = kLineY - 4, kBandBottom = kLineY + 16;
constexpr int kInkLeft = 10, kInkRight = 490;
constexpr std::uint32_t kLineColour = harness::FromColorRef(8572140);  // [VersionInfo] CrFront

struct Band {
  std::vector<std::uint32_t> pixels;
  int inked = 0;                      // pixels of ink
  int left = 1 << 30, top = 1 << 30;  // the first of them
  int exact = 0;                      // pixels of exactly CrFront
};

Band CaptureBand(const harness::Image& image) {
  Band band;
  for (int y = kBandTop; y < kBandBottom; ++y)
    for (int x = 0; x < image.width; ++x) {
      const std::uint32_t pixel = image.At(x, y);
      band.pixels.push_back(pixel);
      if (x < kInkLeft || x >= kInkRight) continue;
      band.exact += pixel == kLineColour;
      if (!Ink(pixel)) continue;
      ++band.inked;
      if (x < band.left) band.left = x;
      if (y < band.top) band.top = y;
    }
  return band;
}

// The version line has no control: it is read from the screen. Two starts whose lines must
// read the same paint the same pixels; lines that must differ paint different ones. The
// references reach the same text another way (the UNKNOWN_VERSION text carries the rest).
TEST(MainInit, VersionLineAsPainted) {
  const struct {
    const char* name;
    std::string gameInfo;
    std::optional<std::string> unknownText;
    std::optional<std::string> versionDat;
  } cases[] = {
      {"Beta#v", "Beta#v", std::nullopt, std::nullopt},
      {"Beta, v", "Beta", "v未知版本", std::nullopt},
      {"A#B#C", "A#B#C", std::nullopt, std::nullopt},
      {"A, B#C", "A", "B#C未知版本", std::nullopt},
      {"Beta", "Beta", std::nullopt, std::nullopt},
      {"Beta#", "Beta#", std::nullopt, std::nullopt},
      {"no Version.dat", "G", std::nullopt, std::nullopt},
      {"3 bytes", "G", std::nullopt, std::string("\x05\x00\x02", 3)},
      {"4 bytes", "G", std::nullopt, std::string("\x03\x00\x01\x00", 4)},
      {"1.3", "G", "1.3", std::nullopt},
      {"8 bytes", "G", std::nullopt, std::string("\x03\x00\x01\x00\x05\x00\x02\x00", 8)},
      {"2.5", "G", "2.5", std::nullopt},
  };
  std::map<std::string, Band> bands;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation install;
    SetEngineInfo(install, "title=Sample Game\r\nGameInfo=" + c.gameInfo + "\r\n");
    if (c.unknownText) AddLanguageText(install, "UNKNOWN_VERSION=" + *c.unknownText);
    if (c.versionDat) { ASSERT_TRUE(install.dir().Write("Version.dat", *c.versionDat)); }
    harness::Process launcher;
    ASSERT_TRUE(install.Start(launcher, ""));
    HWND main = WaitMainWindowOf(launcher.Id());
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(harness::Raise(main));
    harness::Sync(main);
    const std::string name = c.name;
    const auto image = name == "8 bytes" ? harness::Screenshot(main, "main_window_ready") : harness::CaptureWindow(main);
    ASSERT_TRUE(image.has_value());
    bands[name] = CaptureBand(*image);
    ExitMain(main, launcher);
  }
  ASSERT_EQ(bands.size(), std::size(cases));

  for (const auto& [name, band] : bands) {
    SCOPED_TRACE(name);
    EXPECT_GT(band.inked, 100) << "the line is drawn";
    EXPECT_GT(band.exact, 0) << "in CrFront, over CrBack";
    EXPECT_GE(band.left, kLineX);
    EXPECT_LT(band.left, kLineX + 4);
    EXPECT_GE(band.top, kLineY);
    EXPECT_LT(band.top, kLineY + 6);
  }
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } pairs[] = {
      {"Beta#v", "Beta, v", true},          // split at the "#"
      {"A#B#C", "A, B#C", true},            // at the first "#" only
      {"Beta", "Beta#", true},              // no "#": all of it, empty tail
      {"Beta#v", "Beta", false},
      {"no Version.dat", "3 bytes", true},  // a short file: unknown
      {"4 bytes", "1.3", true},             // 4 bytes: those
      {"8 bytes", "2.5", true},             // 8 bytes: bytes 4 to 7
      {"8 bytes", "4 bytes", false},
      {"no Version.dat", "8 bytes", false},  // "未知版本" against "2.5"
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(std::string(pair.a) + " / " + pair.b);
    EXPECT_EQ(bands[pair.a].pixels == bands[pair.b].pixels, pair.equal);
  }
}

// Temp: a file of that name gives way to a folder, a folder stays with what it holds. At the
// exit command Temp, BTTemp and Res go, and remoteversion.dat with them.
TEST(MainInit, WorkingFolders) {
  for (const bool tempIsFile : {true, false}) {
    SCOPED_TRACE(tempIsFile ? "Temp is a file" : "Temp is a folder");
    Installation install;
    ASSERT_TRUE(install.dir().Write(tempIsFile ? "Temp" : "Temp\\keep.tmp", "t"));
    ASSERT_TRUE(install.dir().Write("BTTemp\\sub\\b.tmp", "b"));
    ASSERT_TRUE(install.dir().Write("remoteversion.dat", "1"));
    harness::Process launcher;
    ASSERT_TRUE(install.Start(launcher, ""));
    HWND main = WaitMainWindowOf(launcher.Id());
    ASSERT_NE(main, nullptr);
    const std::vector<std::string> top = install.dir().List();
    EXPECT_NE(std::find(top.begin(), top.end(), "Temp\\"), top.end()) << "Temp is a folder";
    if (tempIsFile) {
      EXPECT_TRUE(install.dir().List("Temp").empty());
    } else {
      EXPECT_EQ(install.dir().Read("Temp\\keep.tmp"), std::optional<std::string>("t"));
    }
    EXPECT_TRUE(install.dir().Exists("Res\\MainFrame1.bmp")) << "the skin is unpacked";
    ExitMain(main, launcher);
    EXPECT_FALSE(install.dir().Exists("Temp"));
    EXPECT_FALSE(install.dir().Exists("BTTemp"));
    EXPECT_FALSE(install.dir().Exists("Res"));
    EXPECT_FALSE(install.dir().Exists("remoteversion.dat"));
  }
}

// Files the previous run's update left in UpdatePatch come in at the start, replacing what is
// there, except the four the engine owns.
TEST(MainInit, UpdatePatchFilesComeIn) {
  Installation install;
  ASSERT_TRUE(install.dir().Write("login.ini", "old"));
  ASSERT_TRUE(install.dir().Write("Version.dat", "installed"));
  ASSERT_TRUE(install.dir().Write("GameSetting.ini", "installed"));
  for (const char* name : {"login.ini", "Game\\patch.pak", "Version.dat", "file.dat", "remoteversion.dat",
                           "GameSetting.ini"})
    ASSERT_TRUE(install.dir().Write(std::string("UpdatePatch\\") + name, "new"));
  harness::Process launcher;
  ASSERT_TRUE(install.Start(launcher, ""));
  HWND main = WaitMainWindowOf(launcher.Id());
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(install.dir().Read("login.ini"), std::optional<std::string>("new"));
  EXPECT_EQ(install.dir().Read("Game\\patch.pak"), std::optional<std::string>("new"));
  EXPECT_EQ(install.dir().Read("Version.dat"), std::optional<std::string>("installed"));
  EXPECT_EQ(install.dir().Read("GameSetting.ini"), std::optional<std::string>("installed"));
  EXPECT_FALSE(install.dir().Exists("file.dat"));
  EXPECT_FALSE(install.dir().Exists("remoteversion.dat"));
  ExitMain(main, launcher);
}

// The window is dragged by a band at its top, MainFrame1 wide and MainFrameTraction high.
TEST(MainInit, DragBand) {
  constexpr int kWidth = 720;  // the sample's MainFrame1 nWidth
  const struct {
    const char* name;
    const char* from;
    const char* to;
    int band;
  } cases[] = {
      {"MainFrameTraction absent", "MainFrameTraction=60", "MainFrameTractionGone=60", 100},
      {"MainFrameTraction 0", "MainFrameTraction=60", "MainFrameTraction=0", 0},
      {"the sample's 60", nullptr, nullptr, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation install;
    if (c.from) Edit(install, "Skin.ini", c.from, c.to);
    harness::Process launcher;
    ASSERT_TRUE(install.Start(launcher, ""));
    HWND main = WaitMainWindowOf(launcher.Id());
    ASSERT_NE(main, nullptr);
    const POINT points[] = {{0, 0},      {kWidth - 1, c.band - 1}, {360, c.band - 1}, {360, c.band},
                            {kWidth, 0}, {-1, 0},                  {360, 99},         {360, 100}};
    for (const POINT& point : points) {
      SCOPED_TRACE(std::to_string(point.x) + "," + std::to_string(point.y));
      POINT screen = point;
      ClientToScreen(main, &screen);
      DWORD_PTR hit = 0;
      ASSERT_NE(SendMessageTimeoutW(main, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y), SMTO_ABORTIFHUNG, 5000, &hit),
                0);
      const bool inside = point.x >= 0 && point.x < kWidth && point.y >= 0 && point.y < c.band;
      EXPECT_EQ(hit, static_cast<DWORD_PTR>(inside ? HTCAPTION : HTCLIENT));
    }
    ExitMain(main, launcher);
  }
}

// The first update finds one and runs it: a picture mid-update, the progress window showing
// the status text and a bar filled to the fraction.
TEST(MainInit, PictureMidUpdate) {
  constexpr int kBarX = 26, kBarY = 396, kBarWidth = 456;  // the sample's [ProgressBar]
  InstallOptions options;
  options.script =
      "on StartUpdateVersion\r\n"
      "  state 1 1\r\n"
      "on ExecuteUpdate 2 0\r\n"
      "  wait-event mainwnd-init-start 30000\r\n"
      "  text \"Downloading Game\\Resource\\textures.pak\"\r\n"
      "  progress-int 204800\r\n"
      "  progress-fraction 0.4\r\n"
      "  wait-event mainwnd-init-end 30000\r\n"
      "  state 2 1\r\n";
  Gate start("mainwnd-init-start"), end("mainwnd-init-end");
  Installation install(options);
  harness::Process launcher;
  ASSERT_TRUE(install.Start(launcher, ""));
  HWND main = WaitMainWindowOf(launcher.Id());
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(install.WaitLog("call ExecuteUpdate(2, 0)"));
  EXPECT_TRUE(harness::Raise(main));
  harness::Sync(main);
  const auto before = harness::CaptureWindow(main);
  ASSERT_TRUE(before.has_value());

  start.Open();
  ASSERT_TRUE(install.WaitLog("send 0x404 fraction"));
  // A row above the status text: the fill ends at 0.4 of the bar. The bar repaints on its timer.
  const int row = kBarY + 2, edge = static_cast<int>(kBarWidth * 0.4f);
  std::optional<harness::Image> during;
  int changedLeft = 0, changedRight = 0;
  harness::WaitUntil([&] {
    during = harness::CaptureWindow(main);
    if (!during) return false;
    changedLeft = changedRight = 0;
    for (int x = 0; x < kBarWidth; ++x) {
      const bool changed = during->At(kBarX + x, row) != before->At(kBarX + x, row);
      if (x < edge) changedLeft += changed;
      else changedRight += changed;
    }
    return changedLeft > edge * 3 / 4;
  }, 5000, 50);
  EXPECT_GT(changedLeft, edge * 3 / 4) << "the fill covers 0.4 of the bar";
  EXPECT_EQ(changedRight, 0) << "and no more";
  // The status text, in the progress window's yellow over the bar.
  int text = 0;
  for (int y = kBarY; y < kBarY + 20; ++y)
    for (int x = kBarX + 19; x < kBarX + kBarWidth; ++x)
      text += Ink(during->At(x, y)) && !Ink(before->At(x, y));
  EXPECT_GT(text, 100) << "the status text is shown";
  EXPECT_TRUE(harness::Screenshot(main, "main_window_updating").has_value());

  end.Open();
  EXPECT_TRUE(install.WaitLog("send 0x403 state 2 1"));
  ExitMain(main, launcher);
}

}  // namespace
}  // namespace startup
