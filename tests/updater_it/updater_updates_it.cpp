// The open engine keeps a real installation up to date from real servers, through the real
// launcher: a check that finds nothing, an update of changed, added and deleted files, a check
// and a full update that repair a damaged file, a version switch, a pre-download and its fast apply, the
// launcher's own replacement, and an update over FTP.
#include <gtest/gtest.h>

#include <string>

#include "framework/Handles.h"
#include "res/resource.h"
#include "tests/updater_it/OpenInstall.h"

namespace updater_it {
namespace {


using startup::MajorVersion;

TEST(OpenEngineUpdate, CheckAtTheCurrentVersionFetchesNoObject) {
  OpenInstall open;
  ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText();
  ASSERT_TRUE(open.Exit());
  ASSERT_EQ(open.GameDifference("b10"), "");

  const std::size_t access = AccessMark(), mark = open.EngineMark();
  ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText(mark);
  EXPECT_EQ(LayoutOf(open.main()), kUpdated);
  EXPECT_EQ(open.CountEngine("state 1 1", mark), 0) << "no update found";
  EXPECT_EQ(Requests(access, "/r10/objects/").size(), 0u);
  EXPECT_EQ(Requests(access, "/r10/manifests/").size(), 0u);
  EXPECT_EQ(Requests(access, "/r10/index.txt").size(), 1u) << "the index's 304, and no signature";
  EXPECT_EQ(open.CountEngine("apply ", mark), 0);
  EXPECT_EQ(open.InstalledVersion(), "1.0");
  EXPECT_TRUE(open.Exit());
}

TEST(OpenEngineUpdate, ChangedAddedAndDeletedFiles) {
  OpenInstall open;
  ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText();
  EXPECT_EQ(open.InstalledVersion(), "1.0");
  EXPECT_EQ(open.GameDifference("b10"), "");
  ASSERT_TRUE(open.Exit());

  open.SetBasePath("/rel");
  const std::size_t access = AccessMark(), mark = open.EngineMark();
  ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText(mark);
  EXPECT_TRUE(open.WaitEngine("index accepted: serial 4, current main", mark, 0));
  EXPECT_EQ(open.GameDifference("b11"), "") << "old.dat deleted, new.dat added, config.ini changed";
  EXPECT_EQ(open.InstalledVersion(), "1.1");
  // Only the changed and the added file travel.
  EXPECT_EQ(Requests(access, "/rel/objects/").size(), 2u);
  EXPECT_EQ(open.CountEngine(" switched", mark), 1);
  ExpectNoSwitchLeftovers(open);
  ExpectEmptyCache(open);
  EXPECT_TRUE(open.Exit());
}

// The last-write and creation times of a file, to put back after a rewrite.
struct FileTimes {
  FILETIME created{}, written{};
};
bool TimesOf(const std::string& path, FileTimes& times, bool put) {
  const framework::UniqueFileHandle file(CreateFileA(path.c_str(), put ? FILE_WRITE_ATTRIBUTES : FILE_READ_ATTRIBUTES,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                                    nullptr));
  if (!file) return false;
  return (put ? SetFileTime(file.Get(), &times.created, nullptr, &times.written)
              : GetFileTime(file.Get(), &times.created, nullptr, &times.written)) != FALSE;
}

// A file damaged at the same size. Rewritten the ordinary way it carries new time stamps: the
// next start's check finds it and the update repairs it. With its time stamps put back as well
// the ordinary check trusts it, and the full update, which reads every file, repairs it.
TEST(OpenEngineUpdate, ADamagedFileIsRepairedByTheCheckOrByTheFullUpdate) {
  for (const bool stampsPutBack : {false, true}) {
    SCOPED_TRACE(stampsPutBack ? "time stamps put back" : "rewritten");
    OpenInstall open;
    ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText();
    ASSERT_TRUE(open.Exit());
    // One byte changed in place: the size stays, so only the stamps or the hash tell.
    const std::string map = "Game\\Data\\maps\\town\\map01.dat";
    FileTimes times;
    ASSERT_TRUE(TimesOf(open.Path(map), times, false));
    std::string bytes = open.install().dir().Read(map).value_or("");
    ASSERT_GT(bytes.size(), 5000u);
    bytes[4000] = static_cast<char>(bytes[4000] ^ 0x5A);
    ASSERT_TRUE(open.install().dir().Write(map, bytes));
    if (stampsPutBack) {
      ASSERT_TRUE(TimesOf(open.Path(map), times, true));
    }

    const std::size_t mark = open.EngineMark();
    ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText(mark);
    if (!stampsPutBack) {
      EXPECT_EQ(open.CountEngine("check: " + map + " is not as the installed version left it", mark), 1)
          << open.EngineLogText(mark);
      EXPECT_EQ(open.CountEngine("state 1 1", mark), 1) << "the check sends the player through the update";
      EXPECT_EQ(open.CountEngine(" switched", mark), 1);
      EXPECT_EQ(open.GameDifference("b10"), "");
      EXPECT_EQ(open.InstalledVersion(), "1.0");
      ExpectNoSwitchLeftovers(open);
      ExpectEmptyCache(open);
      // Repaired and recorded.
      ASSERT_TRUE(open.Exit());
      ExpectNextStartFindsNothing(open);
      continue;
    }
    EXPECT_NE(open.GameDifference("b10"), "") << "an ordinary check trusts the time stamps";
    EXPECT_EQ(open.CountEngine("state 1 1", mark), 0);
    ASSERT_TRUE(harness::Command(open.main(), startup::kFullUpdate));
    ASSERT_TRUE(open.WaitEngine("state 3 1", mark)) << open.EngineLogText(mark);
    EXPECT_TRUE(open.WaitEngine("state 3 2", mark, 0)) << "the full update said it runs";
    EXPECT_EQ(open.GameDifference("b10"), "");
    EXPECT_EQ(open.InstalledVersion(), "1.0");
    ASSERT_TRUE(harness::Sync(open.main()));
    EXPECT_TRUE(harness::WaitUntil([&] { return LayoutOf(open.main()) == kReady; })) << LayoutOf(open.main());
    ExpectNoSwitchLeftovers(open);
    ExpectEmptyCache(open);
    EXPECT_TRUE(open.Exit());
  }
}

TEST(OpenEngineUpdate, SwitchToAnOpenVersion) {
  OpenInstall open(OpenOptions{"/rel"});
  ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText();
  EXPECT_EQ(open.GameDifference("b11"), "");
  HWND combo = harness::Control(open.main(), IDC_MAIN_VERSIONS);
  ASSERT_NE(combo, nullptr);
  const std::vector<std::wstring> items = harness::ComboItems(combo);
  int trial = -1;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i] == L"Trial version") trial = static_cast<int>(i);
  ASSERT_GE(trial, 0) << "the open versions of the index are listed";
  for (const std::wstring& item : items) EXPECT_NE(item, L"Sample Game 1.2") << "a closed version is not listed";

  const std::size_t mark = open.EngineMark();
  ASSERT_TRUE(startup::SelectVersion(open.main(), trial));
  ASSERT_TRUE(harness::Command(open.main(), startup::kSwitchVersion));
  ASSERT_TRUE(open.WaitEngine("state 5 1", mark)) << open.EngineLogText(mark);
  ASSERT_TRUE(open.WaitEngine("state 2 1", mark)) << open.EngineLogText(mark);
  EXPECT_EQ(open.GameDifference("trial"), "");
  EXPECT_EQ(open.InstalledVersion(), "1.1");
  char name[64] = {};
  GetPrivateProfileStringA("Version", "name", "", name, sizeof name, open.Path("verconfig.ini").c_str());
  EXPECT_STREQ(name, "trial");
  EXPECT_TRUE(harness::WaitUntil([&] { return LayoutOf(open.main()) == kUpdated; })) << LayoutOf(open.main());
  EXPECT_TRUE(open.Exit());

  // The next start stays with the version chosen.
  const std::size_t again = open.EngineMark();
  ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText(again);
  EXPECT_EQ(open.CountEngine("apply ", again), 0);
  EXPECT_EQ(open.GameDifference("trial"), "");
  EXPECT_TRUE(open.Exit());
}

// The pre-download fetches the next version while the game runs; the next start applies it from
// the cache. An object damaged in the cache since (it is trusted by its size) is fetched again; a
// cache in the flat layout of engines before the object folders is used as it is.
TEST(OpenEngineUpdate, PreDownloadAtTheGameStartThenFastApply) {
  enum class Cache { kAsLeft, kOneDamaged, kFlat };
  for (const Cache cache : {Cache::kAsLeft, Cache::kOneDamaged, Cache::kFlat}) {
    const bool damaged = cache == Cache::kOneDamaged;
    SCOPED_TRACE(cache == Cache::kAsLeft    ? "the cache as the pre-download left it"
                 : damaged                  ? "one cached object damaged"
                                            : "the cache in the flat layout");
    OpenInstall open(OpenOptions{"/rel"});
    ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText();
    const std::size_t mark = open.EngineMark();
    ASSERT_TRUE(startup::PressStart(open.main(), [&] { return open.install().dir().Exists("Game\\standin_game.log"); }))
        << "the game was started";
    ASSERT_TRUE(open.WaitEngine("state 8 0", mark)) << open.EngineLogText(mark);
    ASSERT_TRUE(open.WaitEngine("state 7 1", mark)) << open.EngineLogText(mark);
    // In the notification area, the end of the pre-download ends the launcher.
    EXPECT_TRUE(open.launcher().WaitExit(harness::kWaitMs).has_value());
    EXPECT_EQ(open.GameDifference("b11"), "") << "the pre-download changes no game file";
    EXPECT_EQ(open.InstalledVersion(), "1.1");
    harness::KillProcessesUnder(open.Path("Game"));
    if (damaged) {
      // The object of 1.2's extra.dat, the one object of 200,000 bytes: one byte changed.
      bool changed = false;
      for (auto& [relative, bytes] : FilesBelow(open.Path("updater\\objects"))) {
        if (bytes.size() != 200000) continue;
        bytes[100] = static_cast<char>(bytes[100] ^ 0x5A);
        changed = open.install().dir().Write("updater\\objects\\" + relative, bytes);
      }
      ASSERT_TRUE(changed);
    }
    if (cache == Cache::kFlat) {
      // objects\ab\<hash> becomes objects\<hash>, as an earlier engine left its cache.
      int moved = 0;
      for (const auto& entry : FilesBelow(open.Path("updater\\objects"))) {
        const std::string& relative = entry.first;
        const std::string name = relative.substr(relative.rfind('\\') + 1);
        moved += MoveFileA(open.Path("updater\\objects\\" + relative).c_str(),
                           open.Path("updater\\objects\\" + name).c_str()) != FALSE;
      }
      ASSERT_GT(moved, 0);
    }
    if (cache == Cache::kAsLeft) {
      // A repair of the installed version meanwhile leaves the pre-downloaded objects in the
      // cache: the apply below fetches none.
      const std::size_t repair = open.EngineMark();
      ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText(repair);
      ASSERT_TRUE(harness::Command(open.main(), startup::kFullUpdate));
      ASSERT_TRUE(open.WaitEngine("state 3 1", repair)) << open.EngineLogText(repair);
      ASSERT_TRUE(harness::Sync(open.main()));
      EXPECT_TRUE(harness::WaitUntil([&] { return LayoutOf(open.main()) == kReady; })) << LayoutOf(open.main());
      EXPECT_FALSE(FilesBelow(open.Path("updater\\objects")).empty());
      EXPECT_TRUE(open.Exit());
    }

    open.SetBasePath("/rel12");
    const std::size_t access = AccessMark(), apply = open.EngineMark();
    ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText(apply);
    EXPECT_EQ(open.GameDifference("b12"), "");
    EXPECT_EQ(open.InstalledVersion(), "1.2");
    EXPECT_EQ(Requests(access, "/rel12/objects/").size(), damaged ? 1u : 0u) << "the objects came with the pre-download";
    EXPECT_EQ(open.CountEngine("damaged in the cache", apply), damaged ? 1 : 0) << open.EngineLogText(apply);
    EXPECT_EQ(Requests(access, "/rel12/manifests/").size(), 1u);
    EXPECT_EQ(open.CountEngine(" switched", apply), 1);
    ExpectEmptyCache(open);
    EXPECT_TRUE(open.Exit());
  }
}

// A release without a next version: nothing to pre-download, so the launcher in the notification
// area is told the pre-download is finished and ends, leaving the game running.
TEST(OpenEngineUpdate, GameStartWithoutANextVersionEndsTheLauncher) {
  OpenInstall open;
  ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText();
  const std::size_t access = AccessMark(), mark = open.EngineMark();
  ASSERT_TRUE(startup::PressStart(open.main(), [&] { return open.install().dir().Exists("Game\\standin_game.log"); }))
      << "the game was started";
  EXPECT_TRUE(open.WaitEngine("state 7 1", mark)) << open.EngineLogText(mark);
  EXPECT_TRUE(open.launcher().WaitExit(harness::kWaitMs).has_value()) << "the launcher stays in the notification area";
  EXPECT_EQ(Requests(access, "/r10/objects/").size(), 0u);
  EXPECT_EQ(open.GameDifference("b10"), "");
}

TEST(OpenEngineUpdate, ReplacesTheLauncherThroughUpdatePatch) {
  OpenOptions options;
  options.basePath = "/self";
  options.launcher = HARNESS_TARGET_FILE(launcher_old);
  OpenInstall open(options);
  ASSERT_EQ(MajorVersion(open.Path("Launcher.exe")), 0);
  ASSERT_NE(open.Start(), nullptr);
  const DWORD oldPid = open.launcher().Id();
  ASSERT_TRUE(open.WaitEngine("state 1 2")) << open.EngineLogText();
  if (!open.launcher().WaitExit(harness::kWaitMs).has_value()) {
    const auto box = harness::WaitMessageBox(0, 1000);
    ADD_FAILURE() << "the old launcher does not hand over"
                  << (box ? ": it shows " + harness::Utf8(box->caption) + ": " + harness::Utf8(box->text) : "");
  }
  HWND main = open.WaitMainOf(oldPid, harness::kChainWaitMs);
  ASSERT_NE(main, nullptr) << "the new launcher shows its main window";
  EXPECT_EQ(MajorVersion(open.Path("Launcher.exe")), 1);
  // The launcher and the engine of the release, not the ones the installation had.
  for (const char* name : {"Launcher.exe", "Updexis.dll"}) {
    const auto live = harness::ReadShared(open.Path(name));
    EXPECT_TRUE(live.has_value() && live == harness::ReadShared(ExpectedBuild("self") + "\\" + name)) << name;
  }
  EXPECT_FALSE(open.install().dir().Exists("UpdatePatch\\Launcher.exe"));
  EXPECT_EQ(open.GameDifference("self"), "");
  EXPECT_EQ(open.InstalledVersion(), "1.0");
  // The new launcher's own check finds the installation up to date.
  const std::vector<std::string> log = open.EngineLog();
  std::size_t handOver = 0;
  for (std::size_t i = 0; i < log.size(); ++i)
    if (log[i] == "state 1 2") handOver = i;
  EXPECT_TRUE(open.WaitEngine("state 2 1", handOver + 1)) << open.EngineLogText();
  EXPECT_TRUE(startup::ExitMainWindow());
}

TEST(OpenEngineUpdate, OverFtp) {
  OpenOptions options;
  options.servers = {Server{"127.0.0.1", 0, "ftp"}};
  OpenInstall open(options);
  const std::size_t access = AccessMark();
  ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText();
  EXPECT_EQ(open.GameDifference("b10"), "");
  EXPECT_EQ(open.InstalledVersion(), "1.0");
  EXPECT_GE(open.CountEngine("fetch ftp://127.0.0.1:" + std::to_string(FtpPort()) + "/r10/objects/"), 5);
  EXPECT_EQ(Requests(access, "/r10/").size(), 0u) << "nothing over the web server";
  EXPECT_TRUE(open.Exit());
}

}  // namespace
}  // namespace updater_it
