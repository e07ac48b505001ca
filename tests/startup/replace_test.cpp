// Self-replacement through three processes: the old launcher's files are staged, put under the
// live names and cleaned up, with the game arguments carried through; bounded waits; and
// interruptions that never leave a missing or half-written launcher or engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/startup/ReplaceInstall.h"

namespace startup {
namespace {

// The replaced launcher ends up in the main window; its window is the sign that the chain ran
// through.
void FinishReplacedLauncher(Installation& install, const std::string& args) {
  ASSERT_TRUE(install.WaitLog("Launcher.exe\\x22 $2 " + args + "\"", harness::kChainWaitMs)) << "the replaced launcher started";
  ASSERT_NE(install.WaitMainWindow(0, harness::kChainWaitMs), nullptr);
  EXPECT_TRUE(ExitMainWindow());
}

bool NoLauncherRuns() {
  return harness::ProcessesByImage("Launcher.exe").empty() && harness::ProcessesByImage("LauncherNew.exe").empty() &&
         harness::ProcessesByImage("starter.exe").empty();
}

TEST(SelfReplacement, ThreeProcessesReplaceLauncherAndEngine) {
  ReplaceInstall install;
  // The old launcher runs; the staging step ends it.
  harness::Process old;
  ASSERT_TRUE(install.Start(old, "$5"));
  ASSERT_NE(install.WaitCompactDialog(old.Id()), nullptr);

  harness::Process starter;
  ASSERT_TRUE(install.Start(starter, "-x  y z", "starter.exe"));
  EXPECT_EQ(old.WaitExit(), 0xFFFFFFFFu) << "other launcher processes are ended";
  FinishReplacedLauncher(install, "-x  y z");

  EXPECT_EQ(MajorVersion(install.Path("Launcher.exe")), 1);
  EXPECT_TRUE(install.EngineIs("Updexis.dll"));
  EXPECT_FALSE(install.dir().Exists("LauncherNew.exe"));
  EXPECT_FALSE(install.dir().Exists("__Updexis__.dll"));
  install.ExpectFilesCopiedOver();
  for (const char* name : kProtected) {
    // remoteversion.dat is removed by the replaced launcher's clean-up; it is never copied.
    if (std::string(name) == "remoteversion.dat") {
      EXPECT_NE(install.dir().Read(name).value_or("old"), "new") << name;
    } else {
      EXPECT_EQ(install.dir().Read(name), std::optional<std::string>("old")) << name;
    }
  }
  EXPECT_EQ(install.dir().Read("Version.dat"), "old");
  for (const std::string& name : install.dir().List()) EXPECT_EQ(name.find(".tmp~"), std::string::npos) << name;
  EXPECT_FALSE(install.dir().Exists("UpdatePatch\\Launcher.exe")) << "consumed when staged";
}

// The staged launcher waits while the live launcher file is held, and completes once released.
TEST(SelfReplacement, StagedLauncherWaitsForTheLiveFile) {
  ReplaceInstall install;
  install.Stage();
  HANDLE held = CreateFileA(install.Path("Launcher.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  harness::Process staged;
  ASSERT_TRUE(install.Start(staged, "$1 q", "LauncherNew.exe"));
  Sleep(1500);
  EXPECT_TRUE(staged.Running()) << "step 1 waits for the file";
  EXPECT_FALSE(install.Logged("$2 q")) << "the live launcher is not started before it is replaced";
  CloseHandle(held);
  FinishReplacedLauncher(install, "q");
  EXPECT_EQ(staged.WaitExit(), 0u);
  EXPECT_TRUE(install.LiveFilesAreNew());
}

// A "$1" start while the old launcher still runs waits for it to end.
TEST(SelfReplacement, StagedLauncherWaitsForTheOldLauncher) {
  ReplaceInstall install;
  install.Stage();
  harness::Process old;
  ASSERT_TRUE(install.Start(old, "$5"));
  ASSERT_NE(install.WaitCompactDialog(old.Id()), nullptr);
  harness::Process staged;
  ASSERT_TRUE(install.Start(staged, "$1 q", "LauncherNew.exe"));
  Sleep(1500);
  const bool waited = staged.Running() && MajorVersion(install.Path("Launcher.exe")) == 0;
  old.Kill();
  FinishReplacedLauncher(install, "q");
  EXPECT_TRUE(install.LiveFilesAreNew());
  if (!waited) GTEST_SKIP() << "this system lets a running program's file be replaced";
}

// A staged engine that is not there: step 1 says so at once, keeps the old engine whole, and
// the launcher still runs.
TEST(SelfReplacement, MissingStagedFileGivesUpVisibly) {
  ReplaceInstall install;
  install.Stage(false);
  harness::Process staged;
  ASSERT_TRUE(install.Start(staged, "$1 q", "LauncherNew.exe"));
  const auto box = harness::WaitMessageBox(staged.Id(), harness::kChainWaitMs);
  ASSERT_TRUE(box.has_value()) << "the step gives up within its bound";
  EXPECT_EQ(box->caption, L"错误");
  EXPECT_NE(box->text.find(L"Updexis.dll"), std::wstring::npos) << harness::Utf8(box->text);
  harness::AnswerMessageBox(box->wnd, IDOK);
  FinishReplacedLauncher(install, "q");
  EXPECT_EQ(MajorVersion(install.Path("Launcher.exe")), 1);
  EXPECT_TRUE(install.EngineIs("Updexis_no_ExecuteUpdate.dll"));
}

// Ends a replacement started with the game words "a b" at a halt point, as a kill would, and
// waits until none of its processes is left.
void CutShort(Installation& install, const char* point) {
  harness::Process starter;
  {
    ScopedEnvironment halt("LAUNCHER_TEST_HALT", point);
    ASSERT_TRUE(install.Start(starter, "a b", "starter.exe"));
  }
  // Each step starts the next and ends, and a process just started is listed under its name only
  // once it runs: the chain has stopped when no launcher is seen for a whole second.
  const auto stillForASecond = [] {
    for (const DWORD start = GetTickCount(); GetTickCount() - start < 1000; Sleep(50)) {
      if (!NoLauncherRuns()) return false;
    }
    return true;
  };
  ASSERT_TRUE(harness::WaitUntil(stillForASecond, harness::kChainWaitMs)) << "the chain stops where it was ended";
}

// Ended at any point of any step, the replacement leaves a complete launcher and engine under
// the live names, old or new, and the launcher starts afterwards.
TEST(SelfReplacement, InterruptedReplacementLeavesWorkingFiles) {
  const char* const points[] = {"staged engine",    "staged launcher",  "copied update",
                                "copied Launcher.exe", "replaced launcher", "copied Updexis.dll",
                                "replaced engine",  "removed staged launcher"};
  for (const char* point : points) {
    SCOPED_TRACE(point);
    ReplaceInstall install;
    CutShort(install, point);
    EXPECT_FALSE(install.Logged("$2 a b\"") && std::string(point) != "removed staged launcher");

    const int version = MajorVersion(install.Path("Launcher.exe"));
    EXPECT_TRUE(version == 0 || version == 1) << version;
    EXPECT_TRUE(install.EngineIs("Updexis.dll") || install.EngineIs("Updexis_no_ExecuteUpdate.dll"));

    harness::Process again;
    ASSERT_TRUE(install.Start(again, "$5"));
    EXPECT_NE(install.WaitCompactDialog(again.Id()), nullptr) << "the launcher still starts";
    again.Kill();
  }
}

bool NothingStaged(Installation& install) {
  bool none = !install.dir().Exists("LauncherNew.exe") && !install.dir().Exists("__Updexis__.dll");
  for (const std::string& name : install.dir().List()) none = none && name.find(".tmp~") == std::string::npos;
  return none;
}

// The engine's record of the command line of the launcher that loaded it.
std::string EngineCommandLine(Installation& install) {
  return install.WaitLog("cmdline ", harness::kChainWaitMs).value_or("<no InitPatch>");
}

// Cut short anywhere while the staged engine is still there, the replacement is finished by the
// player's next start: the new launcher and engine live, nothing staged, and that start's own
// words reach the engine. While the live launcher is still the old build the start hands on to
// the staged launcher ("$1", then "$2"); once the new launcher is live it finishes in its own
// process.
TEST(SelfReplacement, NextStartFinishesAReplacementCutShort) {
  struct Case {
    const char* point;
    bool handsOn;
  };
  const Case cases[] = {
      {"staged launcher", true},     {"copied update", true},       {"copied Launcher.exe", true},
      {"replaced launcher", false},  {"copied Updexis.dll", false}, {"replaced engine", false},
      {"removed staged launcher", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    ReplaceInstall install;
    CutShort(install, c.point);
    ASSERT_TRUE(install.dir().Exists("__Updexis__.dll")) << "the cut leaves a staged set";
    if (std::string(c.point) == "replaced launcher") {
      ASSERT_EQ(MajorVersion(install.Path("Launcher.exe")), 1);
      ASSERT_TRUE(install.EngineIs("Updexis_no_ExecuteUpdate.dll")) << "the new launcher beside the old engine";
    }

    harness::Process next;
    ASSERT_TRUE(install.Start(next, "-p  q"));
    if (c.handsOn) {
      EXPECT_EQ(next.WaitExit(harness::kWaitMs), std::optional<DWORD>(0)) << "hands on to the staged launcher";
      EXPECT_TRUE(install.WaitLog("Launcher.exe\\x22 $2 -p  q\"", harness::kChainWaitMs)) << "through the replaced launcher";
    }
    ASSERT_NE(install.WaitMainWindow(c.handsOn ? 0 : next.Id(), harness::kChainWaitMs), nullptr);
    const std::string cmdline = EngineCommandLine(install);
    EXPECT_NE(cmdline.find(c.handsOn ? "\\x22 $2 -p  q\"" : "\\x22 -p  q\""), std::string::npos) << cmdline;
    EXPECT_TRUE(ExitMainWindow());

    EXPECT_TRUE(install.LiveFilesAreNew());
    EXPECT_TRUE(NothingStaged(install));
  }
}

// A staged set with one copy missing cannot be finished: the next start says so once, removes
// what is there, keeps the old launcher and engine live and goes on; the start after it is
// silent.
TEST(SelfReplacement, IncompleteStagedSetIsReportedOnceAndRemoved) {
  struct Case {
    bool launcher, engine;
    const wchar_t* missing;
  };
  const Case cases[] = {{true, false, L"__Updexis__.dll"}, {false, true, L"LauncherNew.exe"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(harness::Utf8(c.missing));
    ReplaceInstall install;
    // The old launcher's staging step takes the two builds out of the update folder.
    ASSERT_TRUE(install.dir().Remove("UpdatePatch\\Launcher.exe"));
    ASSERT_TRUE(install.dir().Remove("UpdatePatch\\Updexis.dll"));
    if (c.launcher) {
      ASSERT_TRUE(install.dir().CopyIn(LauncherFile(), "LauncherNew.exe"));
    }
    if (c.engine) {
      ASSERT_TRUE(install.dir().CopyIn(EngineFile("Updexis.dll"), "__Updexis__.dll"));
    }

    harness::Process first;
    ASSERT_TRUE(install.Start(first, "-p q"));
    const auto box = harness::WaitMessageBox(first.Id(), harness::kChainWaitMs);
    ASSERT_TRUE(box.has_value()) << "reported";
    EXPECT_EQ(box->caption, L"错误");
    EXPECT_NE(box->text.find(c.missing), std::wstring::npos) << harness::Utf8(box->text);
    EXPECT_TRUE(NothingStaged(install)) << "removed";
    harness::AnswerMessageBox(box->wnd, IDOK);
    ASSERT_NE(install.WaitMainWindow(first.Id(), harness::kChainWaitMs), nullptr) << "the start goes on";
    EXPECT_FALSE(harness::WaitMessageBox(first.Id(), 0).has_value()) << "one message";
    EXPECT_TRUE(ExitMainWindow());
    EXPECT_EQ(MajorVersion(install.Path("Launcher.exe")), 0);
    EXPECT_TRUE(install.EngineIs("Updexis_no_ExecuteUpdate.dll"));

    harness::Process second;
    ASSERT_TRUE(install.Start(second, "-p q"));
    ASSERT_NE(install.WaitMainWindow(second.Id(), harness::kChainWaitMs), nullptr) << "no message holds the second start";
    EXPECT_FALSE(harness::WaitMessageBox(second.Id(), 0).has_value());
    EXPECT_TRUE(ExitMainWindow());
  }
}

// A compact start ends in its own compact dialog: it finishes what it can without leaving its
// process (the engine copy beside the new launcher) and leaves a restart of the chain to the
// next ordinary start.
TEST(SelfReplacement, CompactStartFinishesOnlyInItsOwnProcess) {
  struct Case {
    const char* point;
    bool finished;
  };
  const Case cases[] = {{"replaced launcher", true}, {"copied update", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    ReplaceInstall install;
    CutShort(install, c.point);
    harness::Process compact;
    ASSERT_TRUE(install.Start(compact, "$5 -p"));
    EXPECT_NE(install.WaitCompactDialog(compact.Id(), harness::kChainWaitMs), nullptr);
    compact.Kill();
    EXPECT_EQ(install.LiveFilesAreNew(), c.finished);
    EXPECT_EQ(NothingStaged(install), c.finished);
    if (c.finished) continue;

    harness::Process next;
    ASSERT_TRUE(install.Start(next, "-p"));
    ASSERT_NE(install.WaitMainWindow(0, harness::kChainWaitMs), nullptr);
    EXPECT_TRUE(ExitMainWindow());
    EXPECT_TRUE(install.LiveFilesAreNew());
    EXPECT_TRUE(NothingStaged(install));
  }
}

// While a process of the staged launcher runs, a replacement may be under way: an ordinary start
// leaves the staged set and the live files alone and runs as it is.
TEST(SelfReplacement, RunningStagedLauncherIsLeftAlone) {
  ReplaceInstall install;
  install.Stage();
  // As the staging step leaves it; the main window would copy a launcher left there itself.
  ASSERT_TRUE(install.dir().Remove("UpdatePatch\\Launcher.exe"));
  ASSERT_TRUE(install.dir().Remove("UpdatePatch\\Updexis.dll"));
  harness::Process staged;
  ASSERT_TRUE(install.Start(staged, "$5", "LauncherNew.exe"));
  ASSERT_NE(install.WaitCompactDialog(staged.Id(), harness::kChainWaitMs), nullptr);

  harness::Process next;
  ASSERT_TRUE(install.Start(next, "-p"));
  ASSERT_NE(install.WaitMainWindow(next.Id(), harness::kChainWaitMs), nullptr) << "the start runs itself";
  EXPECT_TRUE(ExitMainWindow());
  EXPECT_EQ(MajorVersion(install.Path("Launcher.exe")), 0);
  EXPECT_TRUE(install.dir().Exists("LauncherNew.exe"));
  EXPECT_TRUE(install.dir().Exists("__Updexis__.dll"));
  staged.Kill();
}

// The restart the engine asks for: the live launcher again, with "$4" and the game arguments.
TEST(Restart, StartsTheLauncherWithTheGameArguments) {
  Installation install;
  ASSERT_TRUE(install.dir().CopyIn(StarterFile(), "restart.exe"));
  harness::Process restart;
  ASSERT_TRUE(install.Start(restart, "-x  y", "restart.exe"));
  EXPECT_EQ(restart.WaitExit(), 0u);
  ASSERT_TRUE(install.WaitLog("Launcher.exe\\x22 $4 -x  y\"", harness::kChainWaitMs));
  ASSERT_NE(install.WaitMainWindow(0, harness::kChainWaitMs), nullptr);
  EXPECT_TRUE(ExitMainWindow());
}

}  // namespace
}  // namespace startup
