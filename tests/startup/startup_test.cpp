// The launcher's startup paths: installation checks, launch parameters that end early, engine
// failures, which paths clean the working folders, and the single registered launcher.
#include <gtest/gtest.h>

#include <string>

#include "tests/startup/Installation.h"

namespace startup {
namespace {

using harness::Widen;

void PutWorkingFiles(Installation& install) {
  ASSERT_TRUE(install.dir().Write("Temp\\a.tmp", "t"));
  ASSERT_TRUE(install.dir().Write("BTTemp\\sub\\b.tmp", "b"));
  ASSERT_TRUE(install.dir().Write("Res\\skin.bmp", "r"));
  ASSERT_TRUE(install.dir().Write("remoteversion.dat", "1"));
}

void ExpectWorkingFilesKept(Installation& install) {
  EXPECT_TRUE(install.dir().Exists("Temp\\a.tmp"));
  EXPECT_TRUE(install.dir().Exists("BTTemp\\sub\\b.tmp"));
  EXPECT_TRUE(install.dir().Exists("remoteversion.dat"));
  EXPECT_FALSE(install.dir().Exists("Res")) << "Res\\ is removed at every start";
}

void ExpectWorkingFilesCleaned(Installation& install) {
  EXPECT_FALSE(install.dir().Exists("Temp"));
  EXPECT_FALSE(install.dir().Exists("BTTemp"));
  EXPECT_FALSE(install.dir().Exists("Res"));
  EXPECT_FALSE(install.dir().Exists("remoteversion.dat"));
}

const char kFullInfo[] =
    "GameName=Game\r\nGameCoreExeName=core.exe\r\nGameExeName=Launcher.exe\r\nGameNewExeName=LauncherNew.exe\r\n";

// Each failed check, in order, shows its message with the caption "错误" and ends with code 0
// before the engine is loaded.
TEST(InstallationChecks, FirstFailureShowsItsMessage) {
  const struct {
    const char* name;
    std::string info;
    std::string args;
    std::string text;  // the installation's path is put in front of texts that start with '\'
  } cases[] = {
      {"no game name", "GameCoreExeName=core.exe\r\n", "", "no game name"},
      {"missing game folder", "GameName=Nowhere\r\nGameCoreExeName=core.exe\r\n", "", "\\Nowhere(missing)"},
      {"no core name", "GameName=Game\r\nGameExeName=Launcher.exe\r\n", "", "no core name"},
      {"missing core", "GameName=Game\r\nGameCoreExeName=gone.exe\r\n", "", "\\Game\\gone.exe(core missing)"},
      {"no launcher name", "GameName=Game\r\nGameCoreExeName=core.exe\r\nGameNewExeName=N.exe\r\n", "",
       "no launcher name"},
      {"no launcher name, $1", "GameName=Game\r\nGameCoreExeName=core.exe\r\nGameNewExeName=N.exe\r\n", "$1 a",
       "no launcher name"},
      {"no staged name", "GameName=Game\r\nGameCoreExeName=core.exe\r\nGameExeName=Launcher.exe\r\n", "$5",
       "no staged name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallOptions options;
    options.info = c.info;
    Installation install(options);
    PutWorkingFiles(install);
    harness::Process launcher;
    ASSERT_TRUE(install.Start(launcher, c.args));
    const auto box = harness::WaitMessageBox(launcher.Id());
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->caption, L"错误");
    const std::string expected = c.text[0] == '\\' ? install.dir().Path() + c.text : c.text;
    EXPECT_EQ(box->text, Widen(expected));
    EXPECT_TRUE(harness::AnswerMessageBox(box->wnd, IDOK));
    EXPECT_EQ(launcher.WaitExit(), 0u);
    EXPECT_TRUE(install.Log().empty()) << "the engine is not loaded";
    ExpectWorkingFilesKept(install);
  }
}

// "$3" with nothing after it ends before the engine is loaded, silently.
TEST(LaunchParameters, UpdateCommandWithoutTextEndsAtOnce) {
  for (const char* args : {"$3", "$3 "}) {
    SCOPED_TRACE(args);
    Installation install;
    PutWorkingFiles(install);
    harness::Process launcher;
    ASSERT_TRUE(install.Start(launcher, args));
    EXPECT_EQ(launcher.WaitExit(), 0u);
    EXPECT_TRUE(install.Log().empty());
    ExpectWorkingFilesKept(install);
  }
}

// An engine that is missing, lacks InitPatch or is not ready: the startup error, nothing cleaned.
TEST(EngineStartup, FailuresShowTheStartupError) {
  const struct {
    const char* name;
    const char* engine;
    const char* data;
  } cases[] = {
      {"missing", "", ""},
      {"without InitPatch", "Updexis_no_InitPatch.dll", ""},
      {"not ready", "Updexis.dll", "[engine]\r\nInitResult=0x100\r\n"},  // the low byte is 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallOptions options;
    options.engine = c.engine;
    options.engineData = c.data;
    Installation install(options);
    PutWorkingFiles(install);
    harness::Process launcher;
    ASSERT_TRUE(install.Start(launcher, "$5"));
    const auto box = harness::WaitMessageBox(launcher.Id());
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->caption, L"错误");
    EXPECT_EQ(box->text, L"不能载入updexis.dll");
    EXPECT_TRUE(harness::AnswerMessageBox(box->wnd, IDOK));
    EXPECT_EQ(launcher.WaitExit(), 0u);
    EXPECT_FALSE(install.Logged("call SetMainHwnd"));
    if (std::string(c.name) == "not ready") {
      EXPECT_TRUE(install.Logged("call ExitPatch")) << "released";
    }
    ExpectWorkingFilesKept(install);
  }
}

// Closing the window releases the engine and cleans: the main window and the compact dialog.
TEST(EngineStartup, ClosedWindowsCleanUp) {
  {
    Installation install;
    PutWorkingFiles(install);
    harness::Process launcher;
    ASSERT_TRUE(install.Start(launcher, "-server 1"));
    HWND main = install.WaitMainWindow(launcher.Id());
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(harness::Command(main, kExit));
    EXPECT_EQ(launcher.WaitExit(), 0u);
    EXPECT_TRUE(install.Logged("call ExitPatch"));
    ExpectWorkingFilesCleaned(install);
  }
  {
    Installation install;
    PutWorkingFiles(install);
    harness::Process launcher;
    ASSERT_TRUE(install.Start(launcher, "$5"));
    HWND dialog = install.WaitCompactDialog(launcher.Id());
    ASSERT_NE(dialog, nullptr);
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    EXPECT_EQ(launcher.WaitExit(), 0u);
    EXPECT_TRUE(install.Logged("call ExitPatch"));
    ExpectWorkingFilesCleaned(install);
  }
}

// An engine whose start never returns: after the bound the startup error, then the end.
TEST(EngineWatchdog, StartThatNeverReturnsEndsWithTheStartupError) {
  InstallOptions options;
  options.script = "on InitPatch\r\n  block 600000\r\n";
  Installation install(options);
  ScopedEnvironment bound("LAUNCHER_TEST_START_BOUND_MS", "2000");
  harness::Process launcher;
  ASSERT_TRUE(install.Start(launcher, ""));
  ASSERT_TRUE(install.WaitLog("block 600000"));
  const DWORD started = GetTickCount();
  const auto box = harness::WaitMessageBox(launcher.Id());
  ASSERT_TRUE(box.has_value());
  EXPECT_GE(GetTickCount() - started, 1500u) << "not before the bound";
  EXPECT_EQ(box->caption, L"错误");
  EXPECT_EQ(box->text, L"不能载入updexis.dll");
  EXPECT_TRUE(harness::AnswerMessageBox(box->wnd, IDOK));
  EXPECT_EQ(launcher.WaitExit(), 0u);
  EXPECT_FALSE(install.Logged("block ended"));
}

// An engine whose start comes back after the bound, while the startup error is up: the
// launcher does not go on under the box (no engine call follows), and a box nobody answers ends
// the launcher after its own bound, as an answer would.
TEST(EngineWatchdog, StartThatReturnsLateLeavesTheLauncherToItsEnd) {
  InstallOptions options;
  options.script = "on InitPatch\r\n  block 3000\r\n";
  Installation install(options);
  ScopedEnvironment bound("LAUNCHER_TEST_START_BOUND_MS", "1000");
  ScopedEnvironment boxBound("LAUNCHER_TEST_BOX_BOUND_MS", "5000");
  harness::Process launcher;
  ASSERT_TRUE(install.Start(launcher, ""));
  const auto box = harness::WaitMessageBox(launcher.Id());
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->text, L"不能载入updexis.dll");
  ASSERT_TRUE(install.WaitLog("block ended")) << "the engine's start came back under the box";
  EXPECT_EQ(launcher.WaitExit(), 0u) << "the unanswered box ended the launcher";
  const std::vector<std::string> log = install.Log();
  const int late = install.LogIndex("block ended");
  ASSERT_GE(late, 0);
  for (std::size_t i = static_cast<std::size_t>(late) + 1; i < log.size(); ++i)
    ADD_FAILURE() << "after the late start: " << log[i];
}

// An engine whose shutdown never returns: the launcher still ends within the bound, so the next
// start is not left giving way to an invisible launcher.
TEST(EngineWatchdog, ShutdownThatNeverReturnsStillEnds) {
  InstallOptions options;
  options.script = "on ExitPatch\r\n  block 600000\r\n";
  Installation install(options);
  ScopedEnvironment bound("LAUNCHER_TEST_EXIT_BOUND_MS", "2000");
  harness::Process launcher;
  ASSERT_TRUE(install.Start(launcher, ""));
  HWND main = install.WaitMainWindow(launcher.Id());
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(harness::Command(main, kExit));
  ASSERT_TRUE(install.WaitLog("block 600000"));
  EXPECT_EQ(launcher.WaitExit(), 0u) << "ended within the bound, not after the engine's block";

  harness::Process next;
  ASSERT_TRUE(install.Start(next, "-again"));
  EXPECT_NE(install.WaitMainWindow(next.Id()), nullptr) << "the next start has its own window";
  next.Kill();
}

// While one launcher shows the compact dialog, an ordinary start gives way without a window of
// its own; a "$3" launcher does not register, so the compact start runs beside it.
TEST(SingleLauncher, SecondStartGivesWay) {
  Installation install;
  harness::Process first;
  ASSERT_TRUE(install.Start(first, "$5"));
  HWND dialog = install.WaitCompactDialog(first.Id());
  ASSERT_NE(dialog, nullptr);

  // The player is busy in another window; the second start must not pull the dialog forward.
  HWND elsewhere = CreateWindowExW(0, L"STATIC", L"elsewhere", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr,
                                   nullptr, nullptr, nullptr);
  SetForegroundWindow(elsewhere);
  harness::Sync(dialog);
  const HWND before = GetForegroundWindow();

  harness::Process second;
  ASSERT_TRUE(install.Start(second, "-fast"));
  bool ownWindow = false;
  EXPECT_TRUE(harness::WaitUntil([&] {
    ownWindow = ownWindow || !harness::TopWindows(second.Id()).empty();
    return !second.Running();
  }));
  EXPECT_FALSE(ownWindow);
  EXPECT_EQ(second.WaitExit(), 0u);
  EXPECT_TRUE(install.Logged("-fast\"")) << "the second launcher loaded the engine";
  int windowsHanded = 0;
  for (const std::string& line : install.Log()) windowsHanded += line.find("call SetMainHwnd") != std::string::npos;
  EXPECT_EQ(windowsHanded, 1) << "only the first launcher has a window";
  EXPECT_TRUE(first.Running());
  EXPECT_TRUE(IsWindow(dialog));
  harness::Sync(dialog);
  EXPECT_EQ(GetForegroundWindow(), before) << "not brought forward while the main window is not ready";
  EXPECT_NE(GetForegroundWindow(), dialog);
  DestroyWindow(elsewhere);
  EXPECT_FALSE(install.Logged("call ExitPatch")) << "the second start does not release the engine either";
  first.Kill();

  Installation beside;
  harness::Process update;
  ASSERT_TRUE(beside.Start(update, "$3 fetch now"));
  HWND updateWindow = beside.WaitMainWindow(update.Id());
  ASSERT_NE(updateWindow, nullptr);
  harness::Process compact;
  ASSERT_TRUE(beside.Start(compact, "$5"));
  EXPECT_NE(beside.WaitCompactDialog(compact.Id()), nullptr) << "a \"$3\" launcher is not registered";
  EXPECT_TRUE(beside.Logged("call InitPatch(\"Game\", \"" + beside.dir().Path() + "\", \"core.exe\", buf[104], 1)"));
  harness::Command(updateWindow, kExit);
  EXPECT_EQ(update.WaitExit(), 0u);
}

}  // namespace
}  // namespace startup
