// The game start from the main window and the background pre-download in the tray: the memory
// check, the start through the engine, tray mode, the tray icon's notifications and commands,
// and hiding while another program is used.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/startup/Installation.h"

namespace startup {
namespace {

constexpr UINT kTrayCallback = WM_USER;
constexpr int kTrayExit = 32774, kTrayShow = 32775, kTrayPreDownload = 32776;

// The version check finds nothing new (which reads the pre-download setting), and the start's
// update is done at once.
constexpr char kStartScript[] =
    "on StartUpdateVersion\r\n  state 2 1\r\n"
    "on ExecuteUpdate 2 2\r\n  state 2 1\r\n";

LRESULT SendTray(HWND main, UINT mouseMessage) {
  DWORD_PTR result = 0xDEAD;
  SendMessageTimeoutW(main, kTrayCallback, 0, mouseMessage, SMTO_ABORTIFHUNG, 5000, &result);
  return static_cast<LRESULT>(result);
}

// Icons in the notification area. Without a notification area of the desktop's, Wine shows them
// in a tray window of its own, one child window per icon.
int TrayIconsShown() {
  int icons = 0;
  for (HWND tray = FindWindowExW(nullptr, nullptr, L"__winex11_standalone_tray", nullptr); tray;
       tray = FindWindowExW(nullptr, tray, L"__winex11_standalone_tray", nullptr))
    for (HWND icon = FindWindowExW(tray, nullptr, L"__winex11_tray_icon", nullptr); icon;
         icon = FindWindowExW(tray, icon, L"__winex11_tray_icon", nullptr))
      icons += IsWindowVisible(icon) ? 1 : 0;
  return icons;
}

// A launcher started the ordinary way, whose main window has had the version check's answer.
struct RunningLauncher {
  explicit RunningLauncher(const std::string& verconfig = {}, const std::string& script = kStartScript,
                           const std::string& args = "a b c")
      : install(Options(script)) {
    if (!verconfig.empty()) { EXPECT_TRUE(install.dir().Write("verconfig.ini", verconfig)); }
    EXPECT_TRUE(install.Start(launcher, args, "Launcher.exe"));
    main = install.WaitMainWindow(launcher.Id());
    EXPECT_NE(main, nullptr);
    EXPECT_TRUE(install.WaitLog("worker: StartUpdateVersion done"));
    harness::Sync(main);
  }
  static InstallOptions Options(const std::string& script) {
    InstallOptions options;
    options.script = script;
    return options;
  }
  // Presses start and waits until the engine was asked to start the game.
  std::optional<std::string> StartGame() {
    std::optional<std::string> line;
    PressStart(main, [&] {
      line = install.WaitLog("call StartGameEx", 0);
      return line.has_value();
    });
    return line;
  }

  Installation install;
  harness::Process launcher;
  HWND main = nullptr;
};

TEST(GameStart, StartsTheGameOnceThenTrayOrEnd) {
  const struct {
    const char* name;
    const char* verconfig;
    bool tray;
  } cases[] = {
      {"isbefore 1", "[DownLoad]\r\nisbefore=1\r\n", true},
      {"isbefore absent", "", true},
      {"isbefore 0", "[DownLoad]\r\nisbefore=0\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int iconsBefore = TrayIconsShown();
    RunningLauncher run(c.verconfig);
    const auto start = run.StartGame();
    ASSERT_TRUE(start.has_value());
    EXPECT_NE(start->find("StartGameEx(\"a;b;c\")"), std::string::npos) << *start;
    EXPECT_TRUE(run.install.WaitLog("call ExecuteUpdate(2, 2)"));
    EXPECT_TRUE(harness::WaitUntil([&] {
      return run.install.dir().Read("Game\\standin_game.log").value_or("").find("a b c") != std::string::npos;
    })) << "the game has the arguments with blanks";
    if (c.tray) {
      EXPECT_TRUE(harness::WaitUntil([&] { return !IsWindowVisible(run.main); })) << "hidden in the tray";
      EXPECT_TRUE(run.launcher.Running());
      EXPECT_TRUE(harness::WaitUntil([&] { return TrayIconsShown() == iconsBefore + 1; })) << "the icon is shown";
      // The same pair later only reads the setting again: no second game.
      ASSERT_TRUE(SendState(run.main, 2, 1));
      EXPECT_EQ(run.install.Count("call StartGameEx"), 1);
      EXPECT_FALSE(IsWindowVisible(run.main));
      EXPECT_TRUE(harness::Command(run.main, kTrayExit));
    }
    EXPECT_EQ(run.launcher.WaitExit(), 0u);
    EXPECT_EQ(run.install.Count("call StartGameEx"), 1);
    EXPECT_TRUE(harness::WaitUntil([&] { return TrayIconsShown() == iconsBefore; })) << "no icon is left behind";
    harness::KillProcessesUnder(run.install.dir().Path());
  }
}

// Pre-download counts as not allowed before the first 2/1, and not after it has finished.
TEST(GameStart, NoTrayBeforeTheSettingIsReadOrAfterThePreDownloadFinished) {
  {
    RunningLauncher run({}, "on StartUpdateVersion\r\n  state 1 0\r\non ExecuteUpdate 2 2\r\n  state 2 1\r\n");
    ASSERT_TRUE(run.StartGame().has_value());
    EXPECT_EQ(run.launcher.WaitExit(), 0u) << "the window ends with OK instead of going to the tray";
    harness::KillProcessesUnder(run.install.dir().Path());
  }
  {
    RunningLauncher run;
    ASSERT_TRUE(SendState(run.main, 8, 0));
    ASSERT_TRUE(SendState(run.main, 7, 1));  // finished while the window is shown: it stays
    EXPECT_TRUE(run.launcher.Running());
    EXPECT_TRUE(IsWindowVisible(run.main));
    ASSERT_TRUE(run.StartGame().has_value());
    EXPECT_EQ(run.launcher.WaitExit(), 0u);
    harness::KillProcessesUnder(run.install.dir().Path());
  }
}

// In tray mode: the icon's notifications, the menu's commands, the cancel button and the end
// of the pre-download.
TEST(Tray, NotificationsCommandsAndTheEndOfThePreDownload) {
  RunningLauncher run;
  ASSERT_TRUE(run.StartGame().has_value());
  ASSERT_TRUE(harness::WaitUntil([&] { return !IsWindowVisible(run.main); }));

  // Mouse messages other than the two the icon acts on change nothing and answer 1.
  EXPECT_EQ(SendTray(run.main, WM_MOUSEMOVE), 1);
  EXPECT_EQ(SendTray(run.main, WM_LBUTTONDOWN), 1);
  EXPECT_FALSE(IsWindowVisible(run.main));

  // The engine starts the pre-download: running layout when the window is shown again.
  ASSERT_TRUE(SendState(run.main, 8, 0));
  EXPECT_EQ(SendTray(run.main, WM_LBUTTONDBLCLK), 1);
  EXPECT_TRUE(IsWindowVisible(run.main));
  EXPECT_EQ(LayoutOf(run.main), kPreDownloadRunning);

  // Show/hide from the menu, twice.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(harness::Command(run.main, kTrayShow));
    EXPECT_TRUE(harness::WaitUntil([&] { return !IsWindowVisible(run.main); }));
    ASSERT_TRUE(harness::Command(run.main, kTrayShow));
    EXPECT_TRUE(harness::WaitUntil([&] { return IsWindowVisible(run.main) != FALSE; }));
  }

  // Stop and start again from the menu.
  const int cancels = run.install.Count("call CancelPatch");
  ASSERT_TRUE(harness::Command(run.main, kTrayPreDownload));
  EXPECT_TRUE(harness::WaitUntil([&] { return run.install.Count("call CancelPatch") == cancels + 1; }));
  EXPECT_TRUE(harness::WaitUntil([&] { return LayoutOf(run.main) == kPreDownloadStopped; })) << LayoutOf(run.main);
  // Started again: the update command's layout, until the engine reports the pre-download.
  ASSERT_TRUE(harness::Command(run.main, kTrayPreDownload));
  EXPECT_TRUE(run.install.WaitLog("call ExecuteUpdate(2, 0)"));
  EXPECT_TRUE(harness::WaitUntil([&] { return LayoutOf(run.main) == kBusy; })) << LayoutOf(run.main);

  // The cancel button in tray mode stops the pre-download.
  ASSERT_TRUE(harness::Command(run.main, kCancel));
  EXPECT_TRUE(harness::WaitUntil([&] { return run.install.Count("call CancelPatch") == cancels + 2; }));
  EXPECT_TRUE(harness::WaitUntil([&] { return LayoutOf(run.main) == kPreDownloadStopped; })) << LayoutOf(run.main);

  // Stopped (state 2): the end of a pre-download is ignored, even while hidden.
  ASSERT_TRUE(harness::Command(run.main, kTrayShow));
  ASSERT_TRUE(harness::WaitUntil([&] { return !IsWindowVisible(run.main); }));
  ASSERT_TRUE(SendState(run.main, 7, 1));
  EXPECT_TRUE(run.launcher.Running());

  // Running again, then the end while shown: the finished layout, the launcher stays.
  ASSERT_TRUE(harness::Command(run.main, kTrayPreDownload));
  ASSERT_TRUE(harness::Command(run.main, kTrayShow));
  ASSERT_TRUE(harness::WaitUntil([&] { return IsWindowVisible(run.main) != FALSE; }));
  EXPECT_TRUE(harness::WaitUntil([&] { return LayoutOf(run.main) == kPreDownloadRunning; }))
      << "running again: " << LayoutOf(run.main);
  ASSERT_TRUE(SendState(run.main, 7, 1));
  EXPECT_TRUE(run.launcher.Running());
  EXPECT_EQ(LayoutOf(run.main), kPreDownloadFinishedInTray);

  // Finished (state 3) again, now hidden: the launcher ends as by the exit command.
  ASSERT_TRUE(harness::Command(run.main, kTrayShow));
  ASSERT_TRUE(harness::WaitUntil([&] { return !IsWindowVisible(run.main); }));
  const int before = run.install.Count("call CancelPatch");
  ASSERT_TRUE(SendState(run.main, 7, 1));
  EXPECT_EQ(run.launcher.WaitExit(), 0u);
  EXPECT_EQ(run.install.Count("call CancelPatch"), before + 1);
  harness::KillProcessesUnder(run.install.dir().Path());
}

// A pre-download that fails records the stopped state: a later end is ignored.
TEST(Tray, FailedPreDownloadIgnoresASecondEnd) {
  RunningLauncher run;
  ASSERT_TRUE(run.StartGame().has_value());
  ASSERT_TRUE(harness::WaitUntil([&] { return !IsWindowVisible(run.main); }));
  ASSERT_TRUE(SendState(run.main, 8, 0));
  ASSERT_TRUE(SendState(run.main, 7, 0));  // failed while hidden: the launcher leaves
  EXPECT_EQ(run.launcher.WaitExit(), 0u);
  harness::KillProcessesUnder(run.install.dir().Path());

  RunningLauncher shown;
  ASSERT_TRUE(shown.StartGame().has_value());
  ASSERT_TRUE(harness::WaitUntil([&] { return !IsWindowVisible(shown.main); }));
  ASSERT_TRUE(SendState(shown.main, 8, 0));
  ASSERT_TRUE(harness::Command(shown.main, kTrayShow));
  ASSERT_TRUE(harness::WaitUntil([&] { return IsWindowVisible(shown.main) != FALSE; }));
  ASSERT_TRUE(SendState(shown.main, 7, 2));  // failed while shown: state 2
  ASSERT_TRUE(harness::Command(shown.main, kTrayShow));
  ASSERT_TRUE(harness::WaitUntil([&] { return !IsWindowVisible(shown.main); }));
  ASSERT_TRUE(SendState(shown.main, 7, 1));  // ignored now
  EXPECT_TRUE(shown.launcher.Running());
  EXPECT_TRUE(harness::Command(shown.main, kTrayExit));
  EXPECT_EQ(shown.launcher.WaitExit(), 0u);
  harness::KillProcessesUnder(shown.install.dir().Path());
}

// The right button opens the icon's menu, owned by the launcher, at the cursor.
TEST(Tray, RightButtonOpensTheMenu) {
  RunningLauncher run;
  ASSERT_TRUE(run.StartGame().has_value());
  ASSERT_TRUE(harness::WaitUntil([&] { return !IsWindowVisible(run.main); }));
  PostMessageW(run.main, kTrayCallback, 0, WM_RBUTTONUP);
  HWND popup = nullptr;
  EXPECT_TRUE(harness::WaitUntil([&] {
    for (HWND w = FindWindowExW(nullptr, nullptr, L"#32768", nullptr); w; w = FindWindowExW(nullptr, w, L"#32768", nullptr))
      if (harness::WindowProcess(w) == run.launcher.Id() && IsWindowVisible(w)) popup = w;
    return popup != nullptr;
  }));
  ASSERT_NE(popup, nullptr);
  harness::Screenshot(popup, "tray_menu");
  PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_TRUE(harness::WaitUntil([&] { return !IsWindowVisible(popup); }));
  EXPECT_TRUE(run.launcher.Running()) << "nothing chosen: nothing happens";
  EXPECT_TRUE(harness::Command(run.main, kTrayExit));
  EXPECT_EQ(run.launcher.WaitExit(), 0u);
  harness::KillProcessesUnder(run.install.dir().Path());
}

}  // namespace
}  // namespace startup

namespace startup {
namespace {

// The video memory Wine reports (HKCU\Software\Wine\Direct3D VideoMemorySize, in MB) for the
// launchers started while it lives.
class ScopedVideoMemory {
 public:
  explicit ScopedVideoMemory(const wchar_t* megabytes) {
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\Direct3D", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    RegSetValueExW(key_, L"VideoMemorySize", 0, REG_SZ, reinterpret_cast<const BYTE*>(megabytes),
                   static_cast<DWORD>((wcslen(megabytes) + 1) * sizeof(wchar_t)));
  }
  ~ScopedVideoMemory() {
    RegDeleteValueW(key_, L"VideoMemorySize");
    RegCloseKey(key_);
  }

 private:
  HKEY key_ = nullptr;
};

// Low video memory brings the warning: giving up leaves everything as it was, going on starts.
TEST(GameStart, MemoryWarningGiveUpAndContinue) {
  ScopedVideoMemory low(L"16");
  RunningLauncher run;
  const std::string before = LayoutOf(run.main);
  ASSERT_EQ(before, kUpdated);
  ASSERT_TRUE(harness::Command(run.main, kStartGame));
  HWND box = harness::WaitWindow(L"计算机配置检测", run.launcher.Id());
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(harness::Click(harness::Control(box, 1019)));  // 放弃
  EXPECT_TRUE(harness::WaitUntil([&] { return !IsWindow(box) || !IsWindowVisible(box); }));
  harness::Sync(run.main);
  EXPECT_FALSE(run.install.Logged("call ExecuteUpdate(2, 2)"));
  EXPECT_EQ(LayoutOf(run.main), before);

  ASSERT_TRUE(harness::Command(run.main, kStartGame));
  box = harness::WaitWindow(L"计算机配置检测", run.launcher.Id());
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(harness::Click(harness::Control(box, 1018)));  // 继续
  EXPECT_TRUE(run.install.WaitLog("call ExecuteUpdate(2, 2)"));
  EXPECT_TRUE(run.install.WaitLog("call StartGameEx(\"a;b;c\")"));
  EXPECT_TRUE(harness::Command(run.main, kTrayExit));
  EXPECT_EQ(run.launcher.WaitExit(), 0u);
  harness::KillProcessesUnder(run.install.dir().Path());
}

// In tray mode the shown window hides when the player turns to another program, but not while
// one of the launcher's own dialogs is open.
TEST(Tray, HidesWhenAnotherProgramIsActivated) {
  RunningLauncher run;
  ASSERT_TRUE(run.StartGame().has_value());
  ASSERT_TRUE(harness::WaitUntil([&] { return !IsWindowVisible(run.main); }));
  HWND elsewhere = CreateWindowExW(0, L"STATIC", L"elsewhere", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr,
                                   nullptr, nullptr, nullptr);
  ASSERT_NE(elsewhere, nullptr);

  // The launcher's video setup is open: the player turning elsewhere leaves the window shown.
  EXPECT_EQ(SendTray(run.main, WM_LBUTTONDBLCLK), 1);  // shown and brought forward
  ASSERT_TRUE(harness::WaitUntil([&] { return GetForegroundWindow() == run.main; }));
  ASSERT_TRUE(harness::Command(run.main, kVideoSetup));
  HWND video = nullptr;
  ASSERT_TRUE(harness::WaitUntil([&] {
    for (HWND w : harness::TopWindows(run.launcher.Id()))
      if (w != run.main && GetWindow(w, GW_OWNER) == run.main) video = w;
    return video != nullptr;
  }));
  ASSERT_TRUE(harness::WaitUntil([&] { return GetForegroundWindow() == video; }));
  SetForegroundWindow(elsewhere);
  harness::Sync(video);
  harness::Sync(run.main);
  EXPECT_TRUE(IsWindowVisible(run.main)) << "its own dialog is open";
  PostMessageW(video, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(harness::WaitUntil([&] { return !IsWindow(video); }));

  // Without a dialog of its own, turning elsewhere hides it.
  EXPECT_EQ(SendTray(run.main, WM_LBUTTONDBLCLK), 1);
  ASSERT_TRUE(harness::WaitUntil([&] { return GetForegroundWindow() == run.main; }));
  SetForegroundWindow(elsewhere);
  EXPECT_TRUE(harness::WaitUntil([&] { return !IsWindowVisible(run.main); })) << "hidden in the tray";
  EXPECT_TRUE(run.launcher.Running());
  DestroyWindow(elsewhere);
  EXPECT_TRUE(harness::Command(run.main, kTrayExit));
  EXPECT_EQ(run.launcher.WaitExit(), 0u);
  harness::KillProcessesUnder(run.install.dir().Path());
}

}  // namespace
}  // namespace startup
