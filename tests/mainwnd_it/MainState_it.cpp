// The main window's reactions to the engine's notifications, under the reference engine: every
// state code and sub-code with the buttons it leaves and the engine calls it makes, the game start
// it completes, odd payloads (null pointers, a long text), notifications that arrive while one of
// the window's own dialogs is open, and an engine that lacks one operation or another.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "res/resource.h"
#include "tests/startup/Installation.h"

namespace startup {
namespace {

constexpr UINT kStatusText = WM_USER + 2;
constexpr UINT kProgress = WM_USER + 4;
constexpr UINT kFileReady = 0x732;
constexpr int kVideoResolutions = 1009;
constexpr int kServerOkButton = 110;
constexpr int kTrayExit = 32774;
constexpr WPARAM kAboutCommand = 16;
constexpr wchar_t kServerCaption[] = L"Update servers";
constexpr wchar_t kAboutCaption[] = L"关于游戏更新器";
constexpr char kGameArgs[] = "a b c";

// Sends a notification as the engine does (synchronously): the window has reacted when it returns.
bool Send(HWND main, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  return SendMessageTimeoutW(main, message, wParam, lParam, SMTO_ABORTIFHUNG, 5000, &result) != 0;
}
// A command of a button, handled when it returns (only for commands that open no dialog).
bool SendCommand(HWND main, int id) {
  return Send(main, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(harness::Control(main, id)));
}

// The engine calls the state handler may make, as "Operation(arguments)", from log line from on.
std::vector<std::string> CallsSince(const Installation& install, std::size_t from) {
  static const char* const kWatched[] = {"ExecuteUpdate(", "WriteRegInfo(", "UpdateVersionInfo(", "CancelPatch(",
                                         "StartGameEx("};
  std::vector<std::string> calls;
  const std::vector<std::string> lines = install.Log();
  for (std::size_t i = from; i < lines.size(); ++i) {
    const std::size_t at = lines[i].find("] call ");
    if (at == std::string::npos) continue;
    std::string call = lines[i].substr(at + 7);
    call = call.substr(0, call.find(" = "));
    for (const char* watched : kWatched)
      if (call.rfind(watched, 0) == 0) calls.push_back(call);
  }
  return calls;
}

std::string Joined(const std::vector<std::string>& calls) {
  std::string text;
  for (const std::string& call : calls) text += (text.empty() ? "" : " ") + call;
  return text;
}

// Appends lines to a file of the installation (a new section at the end of an INI file).
void Append(Installation& install, const std::string& file, const std::string& lines) {
  ASSERT_TRUE(install.dir().Write(file, install.dir().Read(file).value_or("") + lines));
}

// A launcher of an installation of its own, started with three game words, its output (where a
// crash report lands) in a file beside it.
struct Launcher {
  explicit Launcher(const InstallOptions& options = {}, const std::string& verconfig = {}) : install(options) {
    if (!verconfig.empty()) { EXPECT_TRUE(install.dir().Write("verconfig.ini", verconfig)); }
  }

  // Starts the launcher; with waitForWindow, also waits for its main window and the engine's answer
  // to the first update request.
  bool Start(bool waitForWindow = true) {
    // The launcher looks for the game title in the Updexis.ini of its current directory.
    char old[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, old);
    SetCurrentDirectoryA(install.dir().Path().c_str());
    const bool started = process.Start(install.Path("Launcher.exe"), kGameArgs, install.dir().Path(),
                                       install.Path("launcher.out"));
    SetCurrentDirectoryA(old);
    if (!started || !waitForWindow) return started;
    main = WaitMain();
    return main != nullptr && install.WaitLog("worker: StartUpdateVersion done").has_value() && harness::Sync(main);
  }

  // The main window, found by its buttons: also when the engine never got it.
  HWND WaitMain() const { return WaitMainWindowOf(process.Id()); }

  // The start button; true once the engine has been asked for the update before the game start.
  bool PressStart() {
    const int before = install.Count("call ExecuteUpdate(2, 2)");
    return startup::PressStart(main, [&] { return install.Count("call ExecuteUpdate(2, 2)") > before; }) &&
           harness::Sync(main);
  }

  // The full update command names the version in force.
  std::optional<std::string> VersionInForce() {
    const std::size_t mark = install.Log().size();
    if (!SendCommand(main, kFullUpdate)) return std::nullopt;
    for (const std::string& call : CallsSince(install, mark))
      if (call.rfind("ExecuteUpdate(3, \"", 0) == 0) return call.substr(18, call.size() - 20);
    return std::nullopt;
  }

  std::optional<DWORD> Exit() {
    harness::Command(main, kExit);
    return process.WaitExit(harness::kWaitMs);
  }

  // What the launcher wrote to its output: a crash report there means it crashed. The engine's
  // script must have been read whole, or the test did not drive what it meant to.
  void ExpectNoCrash() const {
    const std::string output = harness::ReadShared(install.Path("launcher.out")).value_or("");
    EXPECT_EQ(output.find("Unhandled exception"), std::string::npos) << output;
    EXPECT_EQ(output.find("page fault"), std::string::npos) << output;
    EXPECT_FALSE(install.Logged("script error"));
  }

  Installation install;
  harness::Process process;
  HWND main = nullptr;
};

// Version list of the engine for the version rows: at start-up the entry without a title is left
// out (main, test, other); the list rebuilt for code 1/1 keeps it (main, test, blank, other).
InstallOptions VersionListOptions() {
  InstallOptions options;
  options.engineData =
      "[version]\r\nisopen0=1\r\ntitle0=Test version\r\nname0=test\r\nisopen1=1\r\ntitle1=\r\nname1=blank\r\n"
      "isopen2=1\r\ntitle2=Other\r\nname2=other\r\n";
  return options;
}

using Pair = std::pair<int, int>;

struct StateRow {
  const char* name;
  std::vector<Pair> before;      // sent first, so that the row's own layout shows a change
  int code, subCode;
  const char* layout;            // after the row's pair
  std::vector<std::string> calls;  // engine calls the pair makes, in order
  int select = -1;               // version combo item selected before the pair
  const char* versionInForce = nullptr;  // the name the full update command names afterwards
  int selectionAfter = -1;       // the combo selection afterwards
  std::vector<std::wstring> items = {};  // the combo items afterwards
  bool disableCombo = false;     // then the update command (busy layout, the combo disabled)
  const char* verconfig = nullptr;  // verconfig.ini written before the pair
};

const char kUvi[] = "UpdateVersionInfo()";
const char kReg[] = "WriteRegInfo()";

// The rows run in order on one launcher: the pre-download rows rely on the 2/1 before them having
// allowed the pre-download (isbefore absent counts as 1).
const StateRow kStateRows[] = {
    {"1/0 ready", {{9, 0}}, 1, 0, kReady, {}},
    {"9/0 busy", {{1, 0}}, 9, 0, kBusy, {}},
    {"9/1 does nothing", {{1, 0}}, 9, 1, kReady, {}},
    {"2/0 refresh, ready", {{9, 0}}, 2, 0, kReady, {kUvi}},
    {"2/1 without a start: updated, registration", {{9, 0}}, 2, 1, kUpdated, {kUvi, kReg}},
    {"2/2 full update of the version in force", {{1, 0}}, 2, 2, kBusy, {kUvi, "ExecuteUpdate(3, \"main\")"}},
    {"2/7 refresh only", {{1, 0}}, 2, 7, kReady, {kUvi}},
    {"3/0 ready", {{9, 0}}, 3, 0, kReady, {kUvi}},
    {"3/1 ready, registration", {{9, 0}}, 3, 1, kReady, {kUvi, kReg}},
    {"3/2 busy", {{1, 0}}, 3, 2, kBusy, {kUvi}},
    {"3/5 refresh only", {{1, 0}}, 3, 5, kReady, {kUvi}},
    {"4/0 exit instead of cancel, the rest kept", {{9, 0}}, 4, 0, kBusyWithExit, {}},
    {"4/3 does nothing", {{9, 0}}, 4, 3, kBusy, {}},
    {"5/0 takes the selected name", {{9, 0}}, 5, 0, kReady, {kUvi}, 2, "other"},
    {"5/4 takes the selected name", {{9, 0}}, 5, 4, kReady, {kUvi}, 1, "test"},
    {"5/5 keeps the name", {{9, 0}}, 5, 5, kReady, {kUvi}, 2, "test"},
    {"5/6 selects item 0, keeps the name", {{9, 0}}, 5, 6, kReady, {kUvi}, 2, "test", 0},
    {"5/1 switch, update", {{9, 0}}, 5, 1, kSwitch, {kUvi, "ExecuteUpdate(2, 0)"}, 2, "other"},
    {"5/3 switch, full update of the selected name", {{1, 0}}, 5, 3, kSwitch,
     {kUvi, "ExecuteUpdate(3, \"test\")"}, 1, "test"},
    {"5/2 open", {{9, 0}}, 5, 2, kOpen, {kUvi}, 2, "other"},
    {"5/9 refresh only", {{9, 0}}, 5, 9, kBusy, {kUvi}},
    {"1/1 busy, version list rebuilt, update", {{1, 0}}, 1, 1, kBusy, {"ExecuteUpdate(2, 0)"}, -1, "other", 3,
     {L"Sample Game", L"Test version", L"", L"Other"}},
    {"1/3 does nothing", {{1, 0}}, 1, 3, kReady, {}},
    {"6/0 no full update", {{1, 0}}, 6, 0, kReadyNoFull, {}},
    {"6/5 no full update", {{9, 0}}, 6, 5, kReadyNoFull, {}},
    {"8/0 pre-download running", {{1, 0}}, 8, 0, kPreDownloadRunning, {}},
    {"7/1 pre-download finished, window stays", {{1, 0}}, 7, 1, kPreDownloadFinished, {}},
    {"7/1 again, still acted on", {{1, 0}}, 7, 1, kPreDownloadFinished, {}},
    {"7/0 pre-download stopped", {{1, 0}}, 7, 0, kPreDownloadFinished, {}},
    {"7/1 after a stop is ignored", {{1, 0}}, 7, 1, kReady, {}},
    {"2/1 re-reads isbefore 0", {{9, 0}}, 2, 1, kUpdated, {kUvi, kReg}, -1, nullptr, -1, {}, false,
     "[DownLoad]\r\nisbefore=0\r\n"},
    {"7/1 without pre-download allowed is ignored", {{8, 0}, {1, 0}}, 7, 1, kReady, {}},
    {"2/1 re-reads isbefore 1", {{9, 0}}, 2, 1, kUpdated, {kUvi, kReg}, -1, nullptr, -1, {}, false,
     "[DownLoad]\r\nisbefore=1\r\n"},
    {"7/1 allowed again", {{8, 0}, {1, 0}}, 7, 1, kPreDownloadFinished, {}},
    {"0/0 unknown code", {{6, 0}}, 0, 0, kReadyNoFull, {}},
    {"42/0 unknown code", {}, 42, 0, kBusy, {}, -1, nullptr, -1, {}, true},
    {"10/1 unknown code", {{1, 0}}, 10, 1, kBusy, {}, -1, nullptr, -1, {}, true},
    {"-1/2 unknown code", {}, -1, 2, kBusy, {}, -1, nullptr, -1, {}, true},
    {"6/0 enables the combo too", {}, 6, 0, kReadyNoFull, {}, -1, nullptr, -1, {}, true},
};

// Every state code and sub-code: the buttons it leaves and the engine calls it makes. On entry the
// version combo is enabled, whatever the pair.
TEST(EngineState, EachCodeSetsItsLayoutAndCallsTheEngine) {
  InstallOptions options = VersionListOptions();
  options.script = "on StartUpdateVersion\r\n  log \"no answer\"\r\n";
  Launcher run(options);
  Append(run.install, "Updexis.ini", "[Version]\r\nnum=3\r\n");
  ASSERT_TRUE(run.Start());
  HWND combo = harness::Control(run.main, IDC_MAIN_VERSIONS);
  ASSERT_NE(combo, nullptr);
  ASSERT_EQ(harness::ComboItems(combo), (std::vector<std::wstring>{L"Sample Game", L"Test version", L"Other"}));

  for (const StateRow& row : kStateRows) {
    SCOPED_TRACE(row.name);
    for (const Pair& pair : row.before) ASSERT_TRUE(SendState(run.main, pair.first, pair.second));
    if (row.disableCombo) {
      ASSERT_TRUE(SendCommand(run.main, kUpdate));
      ASSERT_FALSE(harness::Enabled(combo));
    }
    if (row.select >= 0) { ASSERT_TRUE(SelectVersion(run.main, row.select)); }
    if (row.verconfig != nullptr) { ASSERT_TRUE(run.install.dir().Write("verconfig.ini", row.verconfig)); }
    const std::size_t mark = run.install.Log().size();
    ASSERT_TRUE(SendState(run.main, row.code, row.subCode));
    EXPECT_EQ(LayoutOf(run.main), row.layout);
    EXPECT_EQ(Joined(CallsSince(run.install, mark)), Joined(row.calls));
    EXPECT_TRUE(harness::Enabled(combo)) << "enabled on entry";
    if (row.selectionAfter >= 0) { EXPECT_EQ(harness::ComboSelection(combo), row.selectionAfter); }
    if (!row.items.empty()) { EXPECT_EQ(harness::ComboItems(combo), row.items); }
    if (row.versionInForce != nullptr) { EXPECT_EQ(run.VersionInForce().value_or("(none)"), row.versionInForce); }
    EXPECT_TRUE(IsWindowVisible(run.main));
    ASSERT_TRUE(run.process.Running());
  }
  EXPECT_EQ(run.install.Count("call StartGameEx"), 0) << "no start was asked for";
  EXPECT_EQ(run.Exit(), std::optional<DWORD>(0));
  run.ExpectNoCrash();
}

// Code 2/1 after the start command: the game starts with the game words joined by ";", then the
// window ends (pre-download not allowed) or hides in the tray. Whether the pre-download is allowed
// is what the last 2/1 without a start request read from verconfig.ini; the start's own 2/1 does
// not read it.
TEST(EngineState, UpdateDoneAfterTheStartStartsTheGame) {
  const struct {
    const char* name;
    const char* atStart;         // verconfig.ini read by the first update check's 2/1
    const char* beforeStart;     // verconfig.ini written after it
    bool readAgain;              // a 2/1 without a start request comes before the start
    bool tray;
  } cases[] = {
      {"isbefore 0: the window ends", "[DownLoad]\r\nisbefore=0\r\n", nullptr, false, false},
      {"isbefore 1, 0 written later but not read: tray", "[DownLoad]\r\nisbefore=1\r\n",
       "[DownLoad]\r\nisbefore=0\r\n", false, true},
      {"isbefore 1, 0 read by a later 2/1: the window ends", "[DownLoad]\r\nisbefore=1\r\n",
       "[DownLoad]\r\nisbefore=0\r\n", true, false},
      {"isbefore 0, 1 read by a later 2/1: tray", "[DownLoad]\r\nisbefore=0\r\n", "[DownLoad]\r\nisbefore=1\r\n",
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallOptions options;
    options.script = "on StartUpdateVersion\r\n  state 2 1\r\n";
    Launcher run(options, c.atStart);
    ASSERT_TRUE(run.Start());
    ASSERT_EQ(LayoutOf(run.main), kUpdated);
    if (c.beforeStart != nullptr) { ASSERT_TRUE(run.install.dir().Write("verconfig.ini", c.beforeStart)); }
    if (c.readAgain) { ASSERT_TRUE(SendState(run.main, 2, 1)); }
    ASSERT_TRUE(run.PressStart());
    EXPECT_EQ(LayoutOf(run.main), kBusy);

    const std::size_t mark = run.install.Log().size();
    ASSERT_TRUE(SendState(run.main, 2, 1));
    EXPECT_EQ(Joined(CallsSince(run.install, mark)), Joined({kUvi, "StartGameEx(\"a;b;c\")", kReg}));
    const std::string gameLog = run.install.Path("Game\\standin_game.log");
    EXPECT_TRUE(harness::WaitUntil([&] { return !harness::ReadLines(gameLog).empty(); }));
    EXPECT_EQ(harness::ReadLines(gameLog), std::vector<std::string>{"a b c"}) << "the game has the words again";
    if (c.tray) {
      EXPECT_TRUE(run.process.Running());
      EXPECT_FALSE(IsWindowVisible(run.main)) << "hidden in the tray";
      // A later 2/1 does not start a second game.
      ASSERT_TRUE(SendState(run.main, 2, 1));
      EXPECT_TRUE(harness::Command(run.main, kTrayExit));
    }
    EXPECT_EQ(run.process.WaitExit(), std::optional<DWORD>(0));
    EXPECT_EQ(run.install.Count("call StartGameEx"), 1);
    EXPECT_EQ(run.install.Count("call CancelPatch"), c.tray ? 1 : 0) << "ending after the start cancels nothing";
    run.ExpectNoCrash();
    harness::KillProcessesUnder(run.install.dir().Path());
  }
}

// The start request lasts until the next state message, whatever it is: a 2/1 after that starts
// no game.
TEST(EngineState, AnyStateMessageEndsTheStartRequest) {
  InstallOptions options;
  options.script = "on StartUpdateVersion\r\n  state 2 1\r\n";
  Launcher run(options, "[DownLoad]\r\nisbefore=0\r\n");
  ASSERT_TRUE(run.Start());
  for (const Pair& between : {Pair{3, 0}, Pair{42, 0}, Pair{9, 0}}) {
    SCOPED_TRACE(std::to_string(between.first) + "/" + std::to_string(between.second));
    ASSERT_TRUE(run.PressStart());
    ASSERT_TRUE(SendState(run.main, between.first, between.second));
    const std::size_t mark = run.install.Log().size();
    ASSERT_TRUE(SendState(run.main, 2, 1));
    EXPECT_EQ(Joined(CallsSince(run.install, mark)), Joined({kUvi, kReg}));
    EXPECT_EQ(LayoutOf(run.main), kUpdated);
    EXPECT_TRUE(run.process.Running());
  }
  EXPECT_EQ(run.install.Count("call StartGameEx"), 0);
  EXPECT_EQ(run.Exit(), std::optional<DWORD>(0));
  run.ExpectNoCrash();
}

// Notifications with null pointers, odd kinds and texts of 5000 bytes (one of them of double-byte
// characters, cut by the progress window in the middle of one) are taken without a crash. A fault
// inside the handler of a sent message is swallowed without a report under Wine, so each long text
// must also have reached the status line: the window's picture changes with it.
TEST(EngineNotifications, NullPayloadsAndLongTextsAreHarmless) {
  const std::string longText(5000, 'x');
  std::string longChinese;
  for (int i = 0; i < 2500; ++i) longChinese += "\xB4\xED";  // "错" in code page 936
  InstallOptions options;
  options.script =
      "on StartUpdateVersion\r\n"
      "  state 1 0\r\n"
      "  progress-fraction 0.5\r\n"
      "  null-text\r\n"
      "  send 0x402 0 0\r\n"
      "  send 0x732 0 1\r\n"
      "  send 0x732 0 0\r\n"
      "  file-ready \"\" 1\r\n"
      "  send 0x404 0 2\r\n"
      "  send 0x404 0 7\r\n"
      "  text \"\"\r\n"
      "  log \"empty\"\r\n"
      "  wait-file shot1.flag 30000\r\n"
      "  text \"" + longText + "\"\r\n"
      "  log \"long\"\r\n"
      "  wait-file shot2.flag 30000\r\n"
      "  text \"" + longChinese + "\"\r\n"
      "  log \"double-byte\"\r\n";
  Launcher run(options);
  ASSERT_TRUE(run.Start(false));
  run.main = run.WaitMain();
  ASSERT_NE(run.main, nullptr);

  // The status line after each text, once the window has painted it.
  auto shotAfter = [&](const char* note) -> std::vector<std::uint32_t> {
    EXPECT_TRUE(run.install.WaitLog(std::string("note \"") + note + "\""));
    harness::Sync(run.main);
    const std::optional<harness::Image> image = harness::CaptureWindow(run.main);
    EXPECT_TRUE(image.has_value());
    return image ? image->pixels : std::vector<std::uint32_t>{};
  };
  const std::vector<std::uint32_t> empty = shotAfter("empty");
  ASSERT_TRUE(run.install.dir().Write("shot1.flag", "1"));
  const std::vector<std::uint32_t> ascii = shotAfter("long");
  ASSERT_TRUE(run.install.dir().Write("shot2.flag", "1"));
  const std::vector<std::uint32_t> chinese = shotAfter("double-byte");
  EXPECT_TRUE(harness::Screenshot(run.main, "mainwnd_state_long_text").has_value());
  ASSERT_FALSE(empty.empty());
  EXPECT_TRUE(ascii != empty) << "the long text is shown";
  EXPECT_TRUE(chinese != ascii) << "the double-byte text is shown";
  EXPECT_TRUE(run.install.Logged("send 0x402 text (null)"));
  EXPECT_TRUE(run.install.Logged("send 0x402 text \"" + longText + "\""));
  EXPECT_TRUE(run.install.Logged("send 0x732 raw 0 1"));
  EXPECT_TRUE(run.install.Logged("send 0x404 raw 0 7"));

  // The same null payloads straight to the window.
  for (UINT message : {kStatusText, kFileReady, kProgress})
    for (LPARAM lParam : {LPARAM{0}, LPARAM{1}, LPARAM{2}}) EXPECT_TRUE(Send(run.main, message, 0, lParam));

  EXPECT_TRUE(run.process.Running());
  EXPECT_EQ(LayoutOf(run.main), kReady);
  ASSERT_TRUE(SendState(run.main, 9, 0));
  EXPECT_EQ(LayoutOf(run.main), kBusy) << "still reacting";
  EXPECT_EQ(run.Exit(), std::optional<DWORD>(0));
  run.ExpectNoCrash();
}

// The window's own dialogs, as the test opens them.
enum class Dialog { kServer, kVideo, kAbout };

const char* NameOf(Dialog dialog) {
  switch (dialog) {
    case Dialog::kServer: return "server choice";
    case Dialog::kVideo: return "video setup";
    case Dialog::kAbout: return "about box";
  }
  return "";
}

// Opens a dialog of the main window and returns it once it is shown.
HWND OpenDialog(Launcher& run, Dialog dialog) {
  const DWORD pid = run.process.Id();
  switch (dialog) {
    case Dialog::kServer:
      if (!harness::Command(run.main, kServer)) return nullptr;
      return harness::WaitWindow(kServerCaption, pid);
    case Dialog::kVideo: {
      if (!harness::Command(run.main, kVideoSetup)) return nullptr;
      HWND found = nullptr;
      harness::WaitUntil([&] {
        for (HWND wnd : harness::TopWindows(pid))
          if (wnd != run.main && harness::Control(wnd, kVideoResolutions) != nullptr) found = wnd;
        return found != nullptr;
      });
      return found;
    }
    case Dialog::kAbout:
      if (!PostMessageW(run.main, WM_SYSCOMMAND, kAboutCommand, 0)) return nullptr;
      return harness::WaitWindow(kAboutCaption, pid);
  }
  return nullptr;
}

// Notifications from the engine's thread while a dialog of the window is open: the window takes
// them (its buttons change), the dialog stays open and answers, closing it leaves the main window
// working.
TEST(EngineNotifications, WhileTheWindowsDialogsAreOpen) {
  // Each burst waits for its flag file, which the test writes once the dialog is open.
  std::string script = "on StartUpdateVersion\r\n  state 9 0\r\n";
  const Dialog dialogs[] = {Dialog::kServer, Dialog::kVideo, Dialog::kAbout};
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    script += "  wait-file go" + n + ".flag 60000\r\n  text \"while the dialog is open\"\r\n  null-text\r\n"
              "  progress-fraction 0.25\r\n  state 2 0\r\n  state 5 6\r\n  state 6 0\r\n  log \"burst " + n +
              "\"\r\n";
  }
  InstallOptions options;
  options.script = script;
  Launcher run(options);
  ASSERT_TRUE(run.Start(false));
  run.main = run.WaitMain();
  ASSERT_NE(run.main, nullptr);
  ASSERT_TRUE(harness::WaitUntil([&] { return LayoutOf(run.main) == kBusy; }));

  for (int i = 0; i < 3; ++i) {
    const Dialog which = dialogs[i];
    SCOPED_TRACE(NameOf(which));
    const std::string n = std::to_string(i + 1);
    HWND dialog = OpenDialog(run, which);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(run.install.dir().Write("go" + n + ".flag", "1"));
    ASSERT_TRUE(run.install.WaitLog("note \"burst " + n + "\""));
    ASSERT_TRUE(harness::Sync(run.main));
    EXPECT_EQ(LayoutOf(run.main), kReadyNoFull) << "the window took the engine's states";
    EXPECT_TRUE(IsWindow(dialog) && IsWindowVisible(dialog)) << "the dialog stays open";
    EXPECT_TRUE(harness::Sync(dialog)) << "and answers";
    ASSERT_TRUE(SendState(run.main, 9, 0)) << "also to a state sent from outside";
    EXPECT_EQ(LayoutOf(run.main), kBusy);
    ASSERT_TRUE(harness::Command(dialog, which == Dialog::kAbout ? IDOK : IDCANCEL));
    EXPECT_TRUE(harness::WaitUntil([&] { return !IsWindow(dialog); })) << "closed by its button";

    const int updates = run.install.Count("call ExecuteUpdate(2, 0)");
    ASSERT_TRUE(SendState(run.main, 1, 0));
    ASSERT_TRUE(SendCommand(run.main, kUpdate));
    EXPECT_EQ(run.install.Count("call ExecuteUpdate(2, 0)"), updates + 1);
    EXPECT_EQ(LayoutOf(run.main), kBusy) << "the main window takes commands again";
  }
  EXPECT_FALSE(run.install.Logged("call SetPatchParameter")) << "the server choice was cancelled";
  EXPECT_EQ(run.Exit(), std::optional<DWORD>(0));
  run.ExpectNoCrash();
}

// A state that ends the window while one of its dialogs is open ends both, and the process.
TEST(EngineNotifications, EndingWhileADialogIsOpenEndsBoth) {
  const struct {
    Dialog dialog;
    const char* how;
    bool hidden;          // the window is hidden before the dialog opens
    bool startRequested;  // the start command comes first
    Pair state;
    const char* call;     // the engine call of the ending
  } cases[] = {
      {Dialog::kVideo, "game start", false, true, {2, 1}, "call StartGameEx(\"a;b;c\")"},
      {Dialog::kServer, "pre-download finished while hidden", true, false, {7, 1}, "call CancelPatch()"},
      {Dialog::kAbout, "pre-download stopped while hidden", true, false, {7, 0}, "call CancelPatch()"},
      {Dialog::kServer, "game start", false, true, {2, 1}, "call StartGameEx(\"a;b;c\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(NameOf(c.dialog)) + ", " + c.how);
    InstallOptions options;
    // The engine's first answer allows the pre-download (isbefore 1) or not (isbefore 0); the code
    // that ends the window comes from the engine once the test has opened the dialog.
    options.script = "on StartUpdateVersion\r\n  state 2 1\r\n"
                     "on ExecuteUpdate 2 2\r\n  wait-file open.flag 30000\r\n  state 2 1\r\n"
                     "on ExecuteUpdate 2 0\r\n  wait-file open.flag 30000\r\n  state " +
                     std::to_string(c.state.first) + " " + std::to_string(c.state.second) + "\r\n";
    Launcher run(options, c.startRequested ? "[DownLoad]\r\nisbefore=0\r\n" : "[DownLoad]\r\nisbefore=1\r\n");
    ASSERT_TRUE(run.Start());
    if (c.startRequested) {
      ASSERT_TRUE(run.PressStart());
    } else {
      // The update command has the engine send the pre-download's end later.
      ASSERT_TRUE(SendState(run.main, 8, 0));
      ASSERT_TRUE(harness::Command(run.main, kUpdate));
      ASSERT_TRUE(run.install.WaitLog("call ExecuteUpdate(2, 0)"));
    }
    if (c.hidden) {
      ShowWindow(run.main, SW_HIDE);
      ASSERT_TRUE(harness::WaitUntil([&] { return !IsWindowVisible(run.main); }));
    }
    HWND dialog = OpenDialog(run, c.dialog);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(run.install.dir().Write("open.flag", "1"));
    EXPECT_EQ(run.process.WaitExit(), std::optional<DWORD>(0));
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_TRUE(run.install.Logged(c.call));
    EXPECT_TRUE(harness::ProcessesByImage("Launcher.exe").empty()) << "no launcher left";
    if (c.dialog == Dialog::kServer) { EXPECT_FALSE(run.install.Logged("call SetPatchParameter")); }
    run.ExpectNoCrash();
    harness::KillProcessesUnder(run.install.dir().Path());
  }
}

// The launcher's engine calls of a whole run by operation name, in order; the reads of settings
// (GetPatchIniData) and the engine's start (InitPatch) are left out.
std::string CallNames(const Installation& install) {
  std::string names;
  for (const std::string& line : install.Log()) {
    const std::size_t at = line.find("] call ");
    if (at == std::string::npos) continue;
    const std::string name = line.substr(at + 7, line.find('(', at) - at - 7);
    if (name != "GetPatchIniData" && name != "InitPatch") names += (names.empty() ? "" : " ") + name;
  }
  return names;
}

// Names without every occurrence of one of them.
std::string Without(const std::string& names, const std::string& name) {
  std::string rest;
  std::size_t from = 0;
  while (from <= names.size()) {
    std::size_t end = names.find(' ', from);
    if (end == std::string::npos) end = names.size();
    const std::string word = names.substr(from, end - from);
    if (word != name) rest += (rest.empty() ? "" : " ") + word;
    from = end + 1;
  }
  return rest;
}

// The calls of a run of the test below under the full engine: the start up to the first update
// check, the answer 2/1 to it, the test's 3/1 (the same two calls) and 1/1, the exit command.
const char kStartCalls[] = "SetMainHwnd GetPatchParameter SetNullPackage StartUpdateVersion";
const char kAnswerCalls[] = "UpdateVersionInfo WriteRegInfo";
const std::string kFullRun = std::string(kStartCalls) + " " + kAnswerCalls + " " + kAnswerCalls +
                             " ExecuteUpdate CancelPatch ExitPatch";

// An engine without one operation: the launcher skips the call and goes on. It shows its window,
// reacts to the engine's states, and ends with code 0 by the exit command; only an engine without
// GetPatchIniData ends it at start-up, as its server count reads 0. Every other call of the run
// comes as under the full engine, in the same order: the launcher got to where it would have
// called the missing one, and past it.
TEST(MissingOperations, LauncherRunsAndEndsWithoutEachOperation) {
  enum class Then { kWindow, kServerDialog, kNoServerMessage };
  const struct {
    const char* operation;
    Then then;
    const char* layout;  // after the first update check's answer (2/1)
    std::string calls;   // of the whole run; empty: those of the full engine without the operation
    bool pressStart = false;  // the run ends with a game start instead of the exit command
  } cases[] = {
      {"ExitPatch", Then::kWindow, kUpdated, {}},
      // SetExp (the compact dialog's), GetMsgText and SetPatchParameter (the server choice's) and
      // DownFileFromVersion (the resource check's) are not called on this way at all.
      {"SetExp", Then::kWindow, kUpdated, {}},
      {"GetPatchIniData", Then::kNoServerMessage, nullptr, {}},
      {"GetMsgText", Then::kWindow, kUpdated, {}},
      {"SetPatchParameter", Then::kWindow, kUpdated, {}},
      // The question whether to confirm the server cannot be asked: the server choice comes first.
      {"GetPatchParameter", Then::kServerDialog, kUpdated,
       "SetMainHwnd GetMsgText SetPatchParameter SetNullPackage StartUpdateVersion " + std::string(kAnswerCalls) +
           " " + kAnswerCalls + " ExecuteUpdate CancelPatch ExitPatch"},
      {"DownFileFromVersion", Then::kWindow, kUpdated, {}},
      // No update check: no answer either.
      {"StartUpdateVersion", Then::kWindow, kBusy,
       "SetMainHwnd GetPatchParameter SetNullPackage " + std::string(kAnswerCalls) +
           " ExecuteUpdate CancelPatch ExitPatch"},
      {"ExecuteUpdate", Then::kWindow, kUpdated, {}},
      // After the update the start asks for, the registration follows; the pre-download is not
      // allowed, so the window ends then, with nothing to cancel.
      {"StartGameEx", Then::kWindow, kUpdated,
       std::string(kStartCalls) + " " + kAnswerCalls + " " + kAnswerCalls + " ExecuteUpdate ExecuteUpdate " +
           kAnswerCalls + " ExitPatch",
       true},
      {"SetNullPackage", Then::kWindow, kUpdated, {}},
      {"CancelPatch", Then::kWindow, kUpdated, {}},
      {"UpdateVersionInfo", Then::kWindow, kUpdated, {}},
      {"WriteRegInfo", Then::kWindow, kUpdated, {}},
      // The engine's answer reaches no window.
      {"SetMainHwnd", Then::kWindow, kBusy,
       "GetPatchParameter SetNullPackage StartUpdateVersion " + std::string(kAnswerCalls) +
           " ExecuteUpdate CancelPatch ExitPatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("without ") + c.operation);
    InstallOptions options;
    options.engine = std::string("Updexis_no_") + c.operation + ".dll";
    options.script = "on StartUpdateVersion\r\n  state 2 1\r\n";
    Launcher run(options, c.pressStart ? "[DownLoad]\r\nisbefore=0\r\n" : "");
    ASSERT_TRUE(run.Start(false));

    if (c.then == Then::kNoServerMessage) {
      const auto box = harness::WaitMessageBox(run.process.Id());
      ASSERT_TRUE(box.has_value());
      EXPECT_EQ(box->caption, kTitle);
      EXPECT_EQ(box->text, L"No update server.");
      EXPECT_TRUE(harness::AnswerMessageBox(box->wnd, IDOK));
      EXPECT_EQ(run.process.WaitExit(), std::optional<DWORD>(0));
      EXPECT_FALSE(run.install.Logged("call StartUpdateVersion"));
      EXPECT_TRUE(run.install.Logged("call ExitPatch"));
      run.ExpectNoCrash();
      continue;
    }
    if (c.then == Then::kServerDialog) {
      HWND dialog = harness::WaitWindow(kServerCaption, run.process.Id());
      ASSERT_NE(dialog, nullptr);
      ASSERT_TRUE(harness::Command(dialog, kServerOkButton));
      EXPECT_TRUE(run.install.WaitLog("call SetPatchParameter("));
    }
    run.main = run.WaitMain();
    ASSERT_NE(run.main, nullptr);
    if (std::string(c.operation) != "StartUpdateVersion") {
      EXPECT_TRUE(run.install.WaitLog("worker: StartUpdateVersion done"));
    }
    ASSERT_TRUE(harness::Sync(run.main));
    EXPECT_TRUE(harness::WaitUntil([&] { return LayoutOf(run.main) == c.layout; })) << LayoutOf(run.main);
    // States straight from the test reach the window in any case.
    ASSERT_TRUE(SendState(run.main, 3, 1));
    EXPECT_EQ(LayoutOf(run.main), kReady);
    ASSERT_TRUE(SendState(run.main, 1, 1));
    EXPECT_EQ(LayoutOf(run.main), kBusy);
    if (c.pressStart) {
      ASSERT_TRUE(run.PressStart());
      ASSERT_TRUE(SendState(run.main, 2, 1));
      EXPECT_EQ(run.process.WaitExit(harness::kWaitMs), std::optional<DWORD>(0));
    } else {
      EXPECT_EQ(run.Exit(), std::optional<DWORD>(0));
    }
    EXPECT_EQ(CallNames(run.install), c.calls.empty() ? Without(kFullRun, c.operation) : c.calls);
    run.ExpectNoCrash();
  }
}

}  // namespace
}  // namespace startup
