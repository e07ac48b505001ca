// The main window's commands as the player gives them, against the reference engine: the web
// links, the version switch, update, full update, cancel and exit, the server and video dialogs,
// minimize and the about box; and what the window does with the engine's hand-overs: the
// settings file it replaces, the self-replacement through three processes and the "$4" restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "res/resource.h"
#include "tests/startup/Installation.h"

namespace startup {
namespace {

// The first update check ends with "up to date": the ready layout.
const char kReadyScript[] = "on StartUpdateVersion\r\n  state 1 0\r\n";

constexpr int kServerOkButton = 110;
constexpr int kVideoResolutions = 1009;
constexpr UINT kFileReadyMessage = 0x732;

bool WaitCount(const Installation& install, const std::string& text, int count, DWORD timeoutMs = harness::kWaitMs) {
  return harness::WaitUntil([&] { return install.Count(text) >= count; }, timeoutMs);
}

// Lines added to the engine's [info] section (a second [info] section would not be read).
void AddEngineInfo(Installation& install, const std::string& lines) {
  std::string ini = install.dir().Read("refengine.ini").value_or("");
  const size_t at = ini.find("[info]\r\n");
  ASSERT_NE(at, std::string::npos);
  ini.insert(at + 8, lines);
  ASSERT_TRUE(install.dir().Write("refengine.ini", ini));
}

// A top-level window of the process that has a child with that id.
HWND WaitWindowWith(DWORD pid, int controlId, DWORD timeoutMs = harness::kWaitMs) {
  HWND found = nullptr;
  harness::WaitUntil([&] {
    for (HWND wnd : harness::TopWindows(pid))
      if (harness::Control(wnd, controlId) != nullptr && harness::Control(wnd, kStartGame) == nullptr) found = wnd;
    return found != nullptr;
  }, timeoutMs);
  return found;
}

// A dialog run without a parent: a top-level window of its own, not a child of the main window.
// The framework makes the application's main window the owner of such a modal dialog, so the
// main window takes no input while it is open.
void ExpectModalOfItsOwn(HWND dialog, HWND mainWnd) {
  EXPECT_NE(dialog, mainWnd);
  EXPECT_FALSE(GetWindowLongW(dialog, GWL_STYLE) & WS_CHILD);
  EXPECT_EQ(GetAncestor(dialog, GA_PARENT), GetDesktopWindow());
  EXPECT_EQ(GetWindow(dialog, GW_OWNER), mainWnd);
  EXPECT_FALSE(harness::Enabled(mainWnd)) << "modal";
}

bool WaitGone(HWND wnd) {
  return harness::WaitUntil([&] { return !IsWindow(wnd) || !IsWindowVisible(wnd); });
}

// The launcher of an installation of its own, showing its main window once the first update
// check has been answered.
struct MainWindow {
  explicit MainWindow(InstallOptions options = {}) : install((Ready(options), options)) {}

  static void Ready(InstallOptions& options) {
    if (options.script.empty()) options.script = kReadyScript;
  }

  bool Start(const std::string& args = {}) {
    if (!install.Start(launcher, args)) return false;
    wnd = install.WaitMainWindow(launcher.Id());
    return wnd != nullptr && WaitCount(install, "worker: StartUpdateVersion done", 1) && harness::Sync(wnd);
  }
  // Gives a command and waits until the window has handled it.
  bool Do(int command) { return harness::Command(wnd, command) && harness::Sync(wnd); }
  // Ends the launcher with the exit command; its exit code.
  std::optional<DWORD> Exit() {
    harness::Command(wnd, kExit);
    return launcher.WaitExit(harness::kWaitMs);
  }

  Installation install;
  harness::Process launcher;
  HWND wnd = nullptr;
};

// ---- Web links ---------------------------------------------------------------------------------

struct Link {
  MainCommand command;
  const char* key;
};
const Link kLinks[] = {{kHomePage, "ClientSrv"}, {kPlayerPage, "PlayerPub"}, {kRegister, "CountApply"},
                       {kFee, "Fee"},           {kAccount, "AccountMan"},   {kShop, "netshop"}};

// Each link names a program of its own in webconfig.ini and another in the engine's data; the
// program that writes a line to its standin_game.log is the one the shell was asked to open.
TEST(MainCommands, WebLinksOpenTheWebconfigEntryElseTheEngineEntry) {
  struct Case {
    const char* label;
    const char* webconfigValue;  // nullptr: the key is missing
  };
  const Case cases[] = {{"webconfig entry", "program"}, {"no webconfig key", nullptr}, {"empty webconfig value", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MainWindow main;
    std::string webconfig = "[webconfig]\r\nwebpage=about:blank\r\n", engineInfo;
    for (const Link& link : kLinks) {
      const std::string folder = std::string("links\\") + link.key;
      ASSERT_TRUE(main.install.dir().CopyIn(EngineFile("standin_game.exe"), folder + "\\web\\mark.exe"));
      ASSERT_TRUE(main.install.dir().CopyIn(EngineFile("standin_game.exe"), folder + "\\engine\\mark.exe"));
      if (c.webconfigValue != nullptr) {
        webconfig += std::string(link.key) + "=" +
                     (*c.webconfigValue ? main.install.Path(folder + "\\web\\mark.exe") : std::string()) + "\r\n";
      }
      engineInfo += std::string(link.key) + "=" + main.install.Path(folder + "\\engine\\mark.exe") + "\r\n";
    }
    ASSERT_TRUE(main.install.dir().Write("webconfig.ini", webconfig));
    AddEngineInfo(main.install, engineInfo);
    ASSERT_TRUE(main.Start());

    for (const Link& link : kLinks) ASSERT_TRUE(main.Do(link.command)) << link.key;
    const bool fromWebconfig = c.webconfigValue != nullptr && *c.webconfigValue;
    for (const Link& link : kLinks) {
      const std::string folder = std::string("links\\") + link.key;
      const std::string opened = folder + (fromWebconfig ? "\\web" : "\\engine") + "\\standin_game.log";
      const std::string other = folder + (fromWebconfig ? "\\engine" : "\\web") + "\\standin_game.log";
      EXPECT_TRUE(harness::WaitUntil([&] { return harness::ReadLines(main.install.Path(opened)).size() == 1; }))
          << link.key << ": " << opened << " started once";
      EXPECT_FALSE(main.install.dir().Exists(other)) << link.key << ": " << other;
    }
    EXPECT_EQ(main.Exit(), std::optional<DWORD>(0));
    EXPECT_TRUE(harness::KillProcessesUnder(main.install.Path("links")));
  }
}

// ---- Version switch ----------------------------------------------------------------------------

TEST(MainCommands, VersionSwitchOnlyForAnotherName) {
  InstallOptions options;
  options.info += "[Version]\r\nnum=2\r\n";
  // Two versions whose names differ only in letter case; the one in force is "alpha".
  options.engineData = "[version]\r\nnum=2\r\nisopen0=1\r\ntitle0=Alpha\r\nname0=alpha\r\n"
                       "isopen1=1\r\ntitle1=Alpha upper\r\nname1=ALPHA\r\n";
  MainWindow main(options);
  ASSERT_TRUE(main.install.dir().Write("verconfig.ini", "[Version]\r\nname=alpha\r\n"));
  ASSERT_TRUE(main.Start());
  HWND combo = harness::Control(main.wnd, IDC_MAIN_VERSIONS);
  ASSERT_NE(combo, nullptr);
  EXPECT_FALSE(harness::Visible(combo));
  ASSERT_EQ(harness::ComboItems(combo), (std::vector<std::wstring>{L"Sample Game", L"Alpha", L"Alpha upper"}));
  ASSERT_EQ(LayoutOf(main.wnd), kReady);

  ASSERT_TRUE(SelectVersion(main.wnd, 1));
  ASSERT_TRUE(main.Do(kSwitchVersion));
  EXPECT_EQ(main.install.Count("call ExecuteUpdate("), 0) << "the version in force: nothing happens";
  EXPECT_EQ(LayoutOf(main.wnd), kReady);
  EXPECT_TRUE(harness::Enabled(combo));

  ASSERT_TRUE(SelectVersion(main.wnd, 2));
  ASSERT_TRUE(main.Do(kSwitchVersion));
  EXPECT_TRUE(main.install.WaitLog("call ExecuteUpdate(5, \"ALPHA\")")) << "letter case makes another name";
  EXPECT_EQ(LayoutOf(main.wnd), kSwitch);
  EXPECT_FALSE(harness::Enabled(combo));
  EXPECT_EQ(main.Exit(), std::optional<DWORD>(0));
}

// ---- Update, full update, cancel and exit --------------------------------------------------------

TEST(MainCommands, FullUpdateUpdateAndCancelReachTheEngine) {
  MainWindow main;
  ASSERT_TRUE(main.install.dir().Write("verconfig.ini", "[Version]\r\nname=Beta\r\n"));
  ASSERT_TRUE(main.Start());
  ASSERT_EQ(LayoutOf(main.wnd), kReady);

  ASSERT_TRUE(main.Do(kFullUpdate));
  EXPECT_TRUE(main.install.WaitLog("call ExecuteUpdate(3, \"Beta\")")) << "the name of the version in force";
  EXPECT_EQ(LayoutOf(main.wnd), kReady) << "the engine's answer changes the buttons, not the command";

  HWND combo = harness::Control(main.wnd, IDC_MAIN_VERSIONS);
  ASSERT_TRUE(harness::Enabled(combo));
  ASSERT_TRUE(main.Do(kUpdate));
  EXPECT_TRUE(main.install.WaitLog("call ExecuteUpdate(2, 0)"));
  EXPECT_EQ(LayoutOf(main.wnd), kBusy);
  EXPECT_FALSE(harness::Enabled(combo));

  EXPECT_FALSE(main.install.Logged("call CancelPatch"));
  ASSERT_TRUE(main.Do(kCancel));
  EXPECT_TRUE(main.install.WaitLog("call CancelPatch"));
  EXPECT_TRUE(main.launcher.Running()) << "cancel leaves the window open";
  EXPECT_EQ(LayoutOf(main.wnd), kBusy) << "the engine reports the cancellation";
  EXPECT_EQ(main.Exit(), std::optional<DWORD>(0));
}

TEST(MainCommands, ExitCancelsTheEngineAndCleansTheWorkingFolders) {
  MainWindow main;
  ASSERT_TRUE(main.install.dir().Write("BTTemp\\piece.bin", "piece"));
  ASSERT_TRUE(main.install.dir().Write("remoteversion.dat", "remote"));
  ASSERT_TRUE(main.Start());
  ASSERT_TRUE(main.install.dir().Exists("Temp"));
  ASSERT_TRUE(main.install.dir().Exists("Res"));

  ASSERT_TRUE(harness::Command(main.wnd, kExit));
  EXPECT_EQ(main.launcher.WaitExit(harness::kWaitMs), std::optional<DWORD>(0));
  const int cancel = main.install.LogIndex("call CancelPatch");
  EXPECT_GE(cancel, 0);
  EXPECT_LT(cancel, main.install.LogIndex("call ExitPatch")) << "cancelled before the engine is shut down";
  for (const char* name : {"Temp", "BTTemp", "Res", "remoteversion.dat"})
    EXPECT_FALSE(main.install.dir().Exists(name)) << name;
}

// ---- Server and video dialogs ------------------------------------------------------------------

TEST(MainCommands, ServerChoiceCancelChangesNothingOkHandsTheChoiceOver) {
  // Six servers; the one in force is the fifth, so the dialog opens with that one chosen.
  InstallOptions options;
  options.engineData = "[engine]\r\nServer=s4.test\r\nPort=2004\r\nVersionServer=v4.test\r\nVersionPort=3004\r\n"
                       "DownType=ftp\r\n[ftp]\r\nnum=6\r\n";
  for (int i = 0; i < 6; ++i) {
    const std::string n = std::to_string(i);
    options.engineData += "server" + n + "=s" + n + ".test\r\nport" + n + "=200" + n + "\r\nversionserver" + n +
                          "=v" + n + ".test\r\nversionport" + n + "=300" + n + "\r\ndowntype" + n + "=ftp\r\nname" +
                          n + "=Server " + n + "\r\n";
  }
  MainWindow main(options);
  ASSERT_TRUE(main.Start());

  ASSERT_TRUE(harness::Command(main.wnd, kServer));
  HWND dialog = harness::WaitWindow(L"Update servers", main.launcher.Id());
  ASSERT_NE(dialog, nullptr);
  ExpectModalOfItsOwn(dialog, main.wnd);
  ASSERT_TRUE(harness::Command(dialog, IDCANCEL));
  EXPECT_TRUE(WaitGone(dialog));
  ASSERT_TRUE(harness::Sync(main.wnd));
  EXPECT_TRUE(harness::Enabled(main.wnd));
  EXPECT_FALSE(main.install.Logged("call SetPatchParameter")) << "cancelled: the server stays";

  ASSERT_TRUE(harness::Command(main.wnd, kServer));
  dialog = harness::WaitWindow(L"Update servers", main.launcher.Id());
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(harness::Command(dialog, kServerOkButton));
  EXPECT_TRUE(WaitGone(dialog));
  EXPECT_TRUE(main.install.WaitLog("call SetPatchParameter(0, \"s4.test\", 2004, \"v4.test\", 3004, \"ftp\")"));
  EXPECT_EQ(main.Exit(), std::optional<DWORD>(0));
}

TEST(MainCommands, VideoSetupOpensAsADialogOfItsOwnAndCancelKeepsTheSettings) {
  MainWindow main;
  const std::string core = "window=1\r\nscreen_x=800\r\nscreen_y=600\r\n";
  ASSERT_TRUE(main.install.dir().Write("Game\\Core.ini", core));
  ASSERT_TRUE(main.Start());

  ASSERT_TRUE(harness::Command(main.wnd, kVideoSetup));
  HWND dialog = WaitWindowWith(main.launcher.Id(), kVideoResolutions);
  ASSERT_NE(dialog, nullptr);
  ExpectModalOfItsOwn(dialog, main.wnd);
  ASSERT_TRUE(harness::Click(harness::Control(dialog, IDCANCEL)));
  EXPECT_TRUE(WaitGone(dialog));
  ASSERT_TRUE(harness::Sync(main.wnd));
  EXPECT_TRUE(harness::Enabled(main.wnd));
  EXPECT_EQ(main.install.dir().Read("Game\\Core.ini"), core);

  // The window goes on taking commands.
  ASSERT_TRUE(main.Do(kUpdate));
  EXPECT_TRUE(main.install.WaitLog("call ExecuteUpdate(2, 0)"));
  EXPECT_EQ(main.Exit(), std::optional<DWORD>(0));
}

// ---- Minimize and the about box ------------------------------------------------------------------

TEST(MainCommands, MinimizeAndAboutBox) {
  MainWindow main;
  ASSERT_TRUE(main.Start());

  // The text of the about entry. The window is a popup without WS_SYSMENU, so the platform may
  // give it no system menu to carry the entry; the about box is then reached by the command alone.
  HMODULE exe = LoadLibraryExA(main.install.Path("Launcher.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(exe, nullptr);
  wchar_t about[128] = {};
  const int length = LoadStringW(exe, 101, about, 128);
  FreeLibrary(exe);
  EXPECT_EQ(std::wstring(about, length > 0 ? length : 0), L"关于更新器(&A)...");

  // Command 16 opens the about box, also with bits in its low four bits; its OK closes it.
  for (WPARAM command : {WPARAM{16}, WPARAM{16 | 0x3}}) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(PostMessageW(main.wnd, WM_SYSCOMMAND, command, 0));
    HWND box = harness::WaitWindow(L"关于游戏更新器", main.launcher.Id());
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(harness::Click(harness::Control(box, IDOK)));
    EXPECT_TRUE(WaitGone(box));
  }

  ASSERT_TRUE(main.Do(kMinimize));
  EXPECT_TRUE(harness::WaitUntil([&] { return IsIconic(main.wnd) != FALSE; })) << "minimized";
  // Other system commands get the default handling.
  ASSERT_TRUE(PostMessageW(main.wnd, WM_SYSCOMMAND, SC_RESTORE, 0));
  EXPECT_TRUE(harness::WaitUntil([&] { return IsIconic(main.wnd) == FALSE && IsWindowVisible(main.wnd); }));
  EXPECT_EQ(main.Exit(), std::optional<DWORD>(0));
}

// ---- The settings file the engine hands over ----------------------------------------------------

TEST(MainCommands, GameSettingsReadyReplacesTheLiveFile) {
  const std::string fresh = std::string("[Game]\r\nsound=0\r\n\x00\xB5\xC4\xFF end", 20);
  MainWindow main;
  ASSERT_TRUE(main.install.dir().Write("UpdatePatch\\GameSetting.ini", fresh));
  ASSERT_TRUE(main.install.dir().Write("GameSetting.ini", "old"));
  ASSERT_TRUE(main.Start());
  ASSERT_EQ(main.install.dir().Read("GameSetting.ini"), "old") << "the start leaves the settings to the message";

  struct Case {
    const char* label;
    const char* action;  // script line that sends the message
    bool replaced;
  };
  const Case cases[] = {
      {"not ready", "file-ready GameSetting.ini 0", false},
      {"another file", "file-ready Other.ini 1", false},
      {"a longer name", "file-ready GameSetting.ini.bak 1", false},
      {"a path", "file-ready UpdatePatch\\GameSetting.ini 1", false},
      {"no name", "send 0x732 0 1", false},
      {"ready", "file-ready GameSetting.ini 1", true},
      {"ready, other letter case", "file-ready gAMEsETTING.INI 2", true},
  };
  int done = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(main.install.dir().Write("GameSetting.ini", "old"));
    ASSERT_TRUE(main.install.dir().Write("refengine.script",
                                         std::string(kReadyScript) + "on ExecuteUpdate 2\r\n  " + c.action + "\r\n"));
    ASSERT_TRUE(main.Do(kUpdate));
    ASSERT_TRUE(WaitCount(main.install, "worker: ExecuteUpdate done", ++done));
    ASSERT_TRUE(harness::Sync(main.wnd));
    EXPECT_EQ(main.install.dir().Read("GameSetting.ini"), c.replaced ? fresh : std::string("old"));
  }
  EXPECT_EQ(main.install.Count("send 0x732"), static_cast<int>(std::size(cases)));
  EXPECT_EQ(main.install.dir().Read("UpdatePatch\\GameSetting.ini"), fresh) << "copied, not moved";
  for (const std::string& name : main.install.dir().List()) EXPECT_EQ(name.find(".tmp~"), std::string::npos) << name;
  EXPECT_EQ(main.Exit(), std::optional<DWORD>(0));
}

// ---- Hand-overs: the new launcher from the update folder and the restart -------------------------

std::string FileBytes(const std::string& path) { return harness::ReadShared(path).value_or("<missing>"); }

// The engine answers the first update check of the running launcher with the script's lines,
// once the test has put the answer for the next launcher in place (the script is read at each
// call, and a call's actions are fixed when it is made).
void AnswerFirstCheck(Installation& install, Gate& gate) {
  ASSERT_TRUE(install.WaitLog("call StartUpdateVersion"));
  ASSERT_TRUE(install.dir().Write("refengine.script", kReadyScript));
  gate.Open();
}

const char kGameWords[] = "-x  y z";

TEST(MainHandOver, NewLauncherInTheUpdateFolderReplacesTheRunningOne) {
  Gate gate("mainwnd-commands-replace");
  InstallOptions options;
  options.engine = "Updexis_no_UpdateVersionInfo.dll";  // the old engine
  options.script = "on StartUpdateVersion\r\n  wait-event mainwnd-commands-replace 30000\r\n  state 1 2\r\n";
  Installation install(options);
  ASSERT_TRUE(install.dir().CopyIn(HARNESS_TARGET_FILE(launcher_old), "Launcher.exe"));
  ASSERT_TRUE(install.dir().CopyIn(LauncherFile(), "UpdatePatch\\Launcher.exe"));
  ASSERT_TRUE(install.dir().CopyIn(EngineFile("Updexis.dll"), "UpdatePatch\\Updexis.dll"));
  ASSERT_EQ(MajorVersion(install.Path("Launcher.exe")), 0);

  harness::Process old;
  ASSERT_TRUE(install.Start(old, kGameWords));
  ASSERT_NE(install.WaitMainWindow(old.Id()), nullptr) << "the old launcher shows its main window";
  AnswerFirstCheck(install, gate);
  EXPECT_EQ(old.WaitExit(harness::kWaitMs), std::optional<DWORD>(0)) << "the old launcher hands over and ends";

  ASSERT_TRUE(install.WaitLog(std::string("Launcher.exe\\x22 $2 ") + kGameWords + "\"", harness::kChainWaitMs))
      << "the replaced launcher runs with the game words";
  HWND wnd = install.WaitMainWindow(0, harness::kChainWaitMs);
  ASSERT_NE(wnd, nullptr);
  EXPECT_NE(harness::WindowProcess(wnd), old.Id());
  EXPECT_TRUE(WaitCount(install, "worker: StartUpdateVersion done", 2)) << "the new launcher asks for its update";
  EXPECT_EQ(MajorVersion(install.Path("Launcher.exe")), 1);
  EXPECT_EQ(FileBytes(install.Path("Updexis.dll")), FileBytes(EngineFile("Updexis.dll")));
  for (const char* staged : {"LauncherNew.exe", "__Updexis__.dll", "UpdatePatch\\Launcher.exe", "UpdatePatch\\Updexis.dll"})
    EXPECT_FALSE(install.dir().Exists(staged)) << staged;
  EXPECT_TRUE(ExitMainWindow());
}

// Also with an engine whose ExitPatch only joins its thread: the thread that sent the restart
// request must have been answered before the launcher ends, or the join waits out its bound.
TEST(MainHandOver, RestartWritesTheRegistrationAndStartsAgainWithTheGameWords) {
  for (const bool plainJoin : {false, true}) {
    SCOPED_TRACE(plainJoin ? "engine that joins its thread" : "engine that answers while it waits");
    Gate gate("mainwnd-commands-restart");
    InstallOptions options;
    options.script = "on StartUpdateVersion\r\n  wait-event mainwnd-commands-restart 30000\r\n  state 4 1\r\n";
    // The first [engine] section counts: it carries the default server too.
    if (plainJoin) {
      options.engineData = "[engine]\r\nPlainJoin=1\r\nServer=update.test\r\nPort=21\r\nVersionServer=update.test\r\n"
                           "VersionPort=21\r\nDownType=ftp\r\n";
    }
    Installation install(options);

    harness::Process first;
    ASSERT_TRUE(install.Start(first, kGameWords));
    ASSERT_NE(install.WaitMainWindow(first.Id()), nullptr);
    AnswerFirstCheck(install, gate);
    EXPECT_EQ(first.WaitExit(harness::kWaitMs), std::optional<DWORD>(0));
    EXPECT_TRUE(install.Logged("ExitPatch: worker joined"));
    EXPECT_FALSE(install.Logged("worker did not end")) << "the engine's thread was held in the handler";

    const std::string restart = std::string("Launcher.exe\\x22 $4 ") + kGameWords + "\"";
    ASSERT_TRUE(install.WaitLog(restart, harness::kChainWaitMs)) << "started again with $4 and the game words";
    HWND wnd = install.WaitMainWindow(0, harness::kChainWaitMs);
    ASSERT_NE(wnd, nullptr) << "the restarted launcher shows its main window";
    EXPECT_NE(harness::WindowProcess(wnd), first.Id());
    const int registration = install.LogIndex("call WriteRegInfo");
    EXPECT_GE(registration, 0);
    EXPECT_LT(registration, install.LogIndex(restart)) << "before the restart";
    EXPECT_TRUE(ExitMainWindow());
  }
}

}  // namespace
}  // namespace startup
