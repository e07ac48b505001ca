// The open engine against faults of the servers and of the releases, through the real launcher:
// a server that is down, refused releases (a damaged object, bad signatures, a rollback, an
// expired index, a path leaving the installation) that leave the game files as they were, a
// launcher killed in the middle of a download whose next start resumes it, one ended at any
// point of its switch or before its cache prune (also where a file becomes a folder and a folder
// a file), and more launchers started in the same folder during every phase of an update;
// servers that stall or answer more than a file can be (through the fault proxy of
// tests/servers), a cancel while a read waits, a disk that fills during a download; busy servers
// (503 with and without Retry-After), a mirror with an older index, servers that refuse
// everything (a bounded number of requests), and a start that finds nothing new (a 304).
#include <winsock2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "framework/Handles.h"
#include "tests/servers/FaultProxy.h"
#include "tests/updater_it/OpenInstall.h"

namespace updater_it {
namespace {

// A port of 127.0.0.1 where nothing listens.
int ClosedPort() {
  // Bound and closed again: taken by nobody for the length of a test.
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  closesocket(s);
  return port;
}

// The time of day in milliseconds of the first line of the engine's log that contains text, from
// its time stamp ("hh:mm:ss.mmm "); -1 when there is none.
long EngineTime(OpenInstall& open, const std::string& text) {
  for (const std::string& line : harness::ReadLines(open.Path("updater\\engine.log"))) {
    if (line.find(text) == std::string::npos) continue;
    unsigned hours = 0, minutes = 0, seconds = 0, ms = 0;
    if (std::sscanf(line.c_str(), "%2u:%2u:%2u.%3u ", &hours, &minutes, &seconds, &ms) != 4) return -1;
    return static_cast<long>(((hours * 60 + minutes) * 60 + seconds) * 1000 + ms);
  }
  return -1;
}

// Milliseconds from the first line of the engine's log holding `from` to the first holding `to`.
long EngineSpan(OpenInstall& open, const std::string& from, const std::string& to) {
  const long a = EngineTime(open, from), b = EngineTime(open, to);
  if (a < 0 || b < 0) return -1;
  return b >= a ? b - a : b - a + 24L * 60 * 60 * 1000;  // over midnight
}

TEST(OpenEngineFaults, ServerDownFirstInTheListTheNextOneServes) {
  const int closed = ClosedPort();
  ASSERT_GT(closed, 0);
  OpenOptions options;
  options.servers = {Server{"127.0.0.1", closed}, Server{}};
  OpenInstall open(options);
  ASSERT_TRUE(open.RunToUpdated(60000)) << open.EngineLogText();
  EXPECT_EQ(open.GameDifference("b10"), "");
  EXPECT_EQ(open.InstalledVersion(), "1.0");
  const std::string down = "fetch http://127.0.0.1:" + std::to_string(closed) + "/";
  const std::string up = "fetch http://127.0.0.1:" + std::to_string(WebPort()) + "/";
  EXPECT_GE(open.CountEngine(down), 1) << "the first server was tried";
  EXPECT_GE(open.CountEngine(up + "r10/objects/"), 5) << open.EngineLogText();
  // Once the second server has answered, the run stays with it: the down one costs its three
  // attempts once for the version files and once for the downloads, not once per file.
  EXPECT_LE(open.CountEngine(down), 6) << open.EngineLogText();
  // A refused connection fails at once: from the first failed fetch to the first one served, the
  // engine spends little more than its pauses between attempts (250 ms, 500 ms, 1 s).
  const long firstDown = EngineTime(open, down), firstUp = EngineTime(open, up);
  ASSERT_GE(firstDown, 0);
  ASSERT_GE(firstUp, 0);
  long switched = firstUp - firstDown;
  if (switched < 0) switched += 24L * 60 * 60 * 1000;  // over midnight
  EXPECT_LT(switched, 8000) << open.EngineLogText();
  EXPECT_TRUE(open.Exit());
}

// The player's texts for the kinds of failure, as the engine has them built in. They follow the
// installation's own "failed" text, which the sample settings give as "更新失败:".
constexpr const char* kCheckNetwork = "无法连接更新服务器，请检查网络连接后重试";
constexpr const char* kOtherServer = "更新服务器上的文件有误，请稍后重试或选择其他服务器";
constexpr const char* kNotTrusted = "更新文件未通过安全校验，请联系游戏运营商";
constexpr const char* kBadSetup = "更新设置有误，请联系游戏运营商";
constexpr const char* kStatusFailed = "status: 更新失败:";

// The status line the engine logged from line `from` on, and whether it is the "failed" text
// followed by exactly `text`.
::testing::AssertionResult FailedWith(const OpenInstall& open, std::size_t from, const std::string& text) {
  const std::optional<std::string> status = open.WaitEngine(kStatusFailed, from, 0, true);
  if (!status) return ::testing::AssertionFailure() << "no status line\n" << open.EngineLogText(from);
  if (status->rfind(kStatusFailed, 0) != 0 || status->size() < text.size() ||
      status->compare(status->size() - text.size(), text.size(), text) != 0)
    return ::testing::AssertionFailure() << *status;
  return ::testing::AssertionSuccess();
}

// The engine's own line for the failure of a run ("failed: " and the English detail), from line
// `from` on; the fetch lines hold " failed: " too.
std::string FailureLine(const OpenInstall& open, std::size_t from) {
  const std::vector<std::string> lines = open.EngineLog();
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i].rfind("failed: ", 0) == 0) return lines[i];
  return {};
}

// A release the engine must refuse: the installation is first brought to `before`, then pointed
// at `tree`; nothing of it is applied, the engine logs why, the player reads what to do (and no
// English), the window is usable again.
TEST(OpenEngineFaults, RefusedReleasesApplyNothing) {
  const struct Case {
    const char* name;
    const char* before;   // tree the installation is at first
    const char* build;    // its build
    const char* tree;     // the faulty one
    const char* failure;  // in the engine's "failed:" line
    const char* state;    // the state that ends the run
    const char* status;   // the player's status line
    const char* setting;  // "key=value" of [updater] (or "ftp:key=value" of [ftp]) changed after the first run
  } cases[] = {
      {"damaged object", "/r10", "b10", "/damaged", "a damaged file came from the server", "state 2 0", kOtherServer, ""},
      {"index changed after signing", "/r10", "b10", "/badsig", "not signed by a key of this installation",
       "state 1 0", kNotTrusted, ""},
      {"index signed by another key", "/r10", "b10", "/otherkey", "not signed by a key of this installation",
       "state 1 0", kNotTrusted, ""},
      {"older index replayed", "/rel", "b11", "/r10", "older than the one in use", "state 1 0", kNotTrusted, ""},
      {"expired index", "/r10", "b10", "/expired", "expired", "state 1 0", kNotTrusted, ""},
      {"manifest path leaving the folder", "/r10", "b10", "/escape", "the manifest is refused", "state 2 0", kNotTrusted,
       ""},
      {"base path given as a whole address", "/r10", "b10", "http://127.0.0.1/rel", "BasePath of [updater] is a whole address",
       "state 1 0", kBadSetup, ""},
      // A missing key is the operator's mistake, not a release signed by someone else.
      {"installation without its key", "/r10", "b10", "/rel", "the installation has no public key", "state 1 0", kBadSetup,
       "PublicKey="},
      {"no server reachable", "/r10", "b10", "/rel", "the release index cannot be fetched", "state 1 0", kCheckNetwork,
       "ftp:closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenInstall open(OpenOptions{c.before});
    ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText();
    ASSERT_EQ(open.GameDifference(c.build), "");
    const std::string version = open.InstalledVersion();
    ASSERT_TRUE(open.Exit());

    open.SetBasePath(c.tree);
    const std::string setting = c.setting;
    const std::string ini = open.Path("Updexis.ini");
    if (setting == "ftp:closed") {
      const std::string port = std::to_string(ClosedPort());
      ASSERT_NE(port, "0");
      ASSERT_TRUE(WritePrivateProfileStringA("ftp", "port0", port.c_str(), ini.c_str()));
      ASSERT_TRUE(WritePrivateProfileStringA("ftp", "versionport0", port.c_str(), ini.c_str()));
    } else if (!setting.empty()) {
      const std::size_t equals = setting.find('=');
      ASSERT_TRUE(WritePrivateProfileStringA("updater", setting.substr(0, equals).c_str(),
                                             setting.substr(equals + 1).c_str(), ini.c_str()));
    }
    const std::size_t access = AccessMark(), mark = open.EngineMark();
    ASSERT_NE(open.Start(), nullptr);
    ASSERT_TRUE(open.WaitEngine(c.state, mark, 60000)) << open.EngineLogText(mark);
    const std::string failed = FailureLine(open, mark);
    EXPECT_NE(failed.find(c.failure), std::string::npos) << open.EngineLogText(mark);
    EXPECT_TRUE(FailedWith(open, mark, c.status));
    EXPECT_EQ(open.CountEngine("apply ", mark), 0) << open.EngineLogText(mark);
    EXPECT_EQ(open.CountEngine("state 2 1", mark), 0);
    EXPECT_EQ(open.GameDifference(c.build), "") << "the game files are as they were";
    EXPECT_EQ(open.InstalledVersion(), version);
    ASSERT_TRUE(harness::Sync(open.main()));
    EXPECT_TRUE(harness::WaitUntil([&] { return LayoutOf(open.main()) == kReady; })) << LayoutOf(open.main());
    if (std::string(c.tree) == "/damaged") {
      // Fetched again once, then given up.
      EXPECT_EQ(open.CountEngine(" damaged, attempt", mark), 2) << open.EngineLogText(mark);
      int objects = 0;
      for (const std::string& r : Requests(access, "/damaged/objects/")) objects += r.find(".z") == std::string::npos;
      EXPECT_EQ(open.CountEngine("fetch http", mark) - 2 - 1, objects) << "every fetch reached the server";
    }
    if (std::string(c.tree).find("://") != std::string::npos) {
      EXPECT_EQ(open.CountEngine("refused: the setting BasePath", mark), 1) << "said at the start";
      EXPECT_TRUE(Requests(access, "/").empty()) << "no request for a doubled address";
    }
    if (std::string(c.tree) == "/escape") {
      const std::string root = open.Path("");
      EXPECT_EQ(GetFileAttributesA((root + "..\\..\\escaped.txt").c_str()), INVALID_FILE_ATTRIBUTES);
      EXPECT_EQ(GetFileAttributesA((root + "..\\escaped.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    }
    // The same launcher can still start the game it has.
    EXPECT_TRUE(open.Exit());
  }
}

// A game file held open (the game runs) stops the switch: nothing changes, the player is told to
// close the game and which file, and the bar does not stay full as if the update were done.
TEST(OpenEngineFaults, AFileInUseStopsTheSwitchAndTheBarShowsNothingInstalled) {
  constexpr int kBarX = 26, kBarY = 396, kBarWidth = 456;  // the sample's [ProgressBar]
  OpenInstall open(OpenOptions{"/r10"});
  ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText();
  // The bar as a finished update leaves it: full.
  ASSERT_TRUE(harness::Raise(open.main()));
  ASSERT_TRUE(harness::Sync(open.main()));
  const std::optional<harness::Image> full = harness::CaptureWindow(open.main());
  ASSERT_TRUE(full.has_value());
  ASSERT_TRUE(open.Exit());

  open.SetBasePath("/rel");
  framework::UniqueFileHandle held(
      CreateFileA(open.Path("Game\\Data\\config.ini").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  const std::size_t mark = open.EngineMark();
  ASSERT_NE(open.Start(), nullptr);
  ASSERT_TRUE(open.WaitEngine("state 2 0", mark, 60000)) << open.EngineLogText(mark);
  EXPECT_TRUE(FailedWith(open, mark, "游戏文件正在使用中，请关闭游戏后重试：Game\\Data\\config.ini"));
  EXPECT_NE(FailureLine(open, mark).find("[in use]"), std::string::npos) << open.EngineLogText(mark);
  // Along the bar's row above the status text, a full bar would look as the finished one does.
  const int row = kBarY + 2;
  int same = -1;
  EXPECT_TRUE(harness::WaitUntil([&] {
    if (!harness::Sync(open.main())) return false;
    const std::optional<harness::Image> after = harness::CaptureWindow(open.main());
    if (!after) return false;
    same = 0;
    for (int x = kBarWidth / 2; x < kBarWidth; ++x) same += after->At(kBarX + x, row) == full->At(kBarX + x, row);
    return same < kBarWidth / 8;
  })) << same << " of the right half's pixels are as in the full bar";
  EXPECT_TRUE(harness::Screenshot(open.main(), "open_engine_file_in_use").has_value());
  held.Reset();
  EXPECT_EQ(open.InstalledVersion(), "1.0") << "nothing was switched";
  EXPECT_EQ(open.GameDifference("b10"), "");
  EXPECT_TRUE(open.Exit());
}

TEST(OpenEngineFaults, KilledInTheMiddleOfADownloadResumes) {
  OpenInstall open(OpenOptions{"/slow/r10"});
  ASSERT_NE(open.Start(), nullptr);
  // The 1.5 MB object takes seconds at the slow alias's 200 KB/s: end the launcher once a good
  // part of it has arrived.
  // The cache keeps objects in folders named by their first two hex digits.
  std::string partFile;
  ASSERT_TRUE(harness::WaitUntil([&] {
    for (const std::string& folder : open.install().dir().List("updater\\objects")) {
      if (folder.empty() || folder.back() != '\\') continue;
      for (const std::string& name : open.install().dir().List("updater\\objects\\" + folder)) {
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".part") != 0) continue;
        const std::string bytes = open.install().dir().Read("updater\\objects\\" + folder + name).value_or("");
        if (bytes.size() > 400000) {
          partFile = folder + name;
          return true;
        }
      }
    }
    return false;
  }, 30000, 100)) << open.EngineLogText();
  ASSERT_TRUE(open.launcher().Kill());
  EXPECT_FALSE(open.install().dir().Exists("Game\\Data\\common.pak")) << "nothing was applied";
  const std::size_t partSize = open.install().dir().Read("updater\\objects\\" + partFile).value_or("").size();
  EXPECT_GT(partSize, 400000u);

  const std::size_t mark = open.EngineMark();
  ASSERT_TRUE(open.RunToUpdated(60000)) << open.EngineLogText(mark);
  EXPECT_GE(open.CountEngine(" done resumed", mark), 1) << open.EngineLogText(mark);
  EXPECT_EQ(open.GameDifference("b10"), "");
  EXPECT_EQ(open.InstalledVersion(), "1.0");
  EXPECT_TRUE(open.Exit());
}

// The launcher ended (as by a power cut) just after its engine's switch passed the point of no
// return, before the engine recorded the new version: the next start completes the switch, and
// Version.dat tells the new version without another update.
TEST(OpenEngineFaults, ASwitchEndedAfterItsLastStepIsCompletedAtTheNextStart) {
  OpenInstall open;
  ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText();
  ASSERT_TRUE(open.Exit());
  ASSERT_EQ(open.InstalledVersion(), "1.0");
  open.SetBasePath("/rel");

  // Ended at the first halt point, with the journal written: its lines name the steps. Each is one
  // rename and one halt point here, as no folder is new (a new folder moves in with one rename).
  {
    startup::ScopedEnvironment halt("UPDATER_TEST_HALT", "switch 1");
    open.Start();
    ASSERT_EQ(open.launcher().WaitExit(30000), std::optional<DWORD>(3)) << open.EngineLogText();
  }
  int steps = 0;
  for (const std::string& line : harness::ReadLines(open.Path("updater\\journal.txt"))) {
    ASSERT_NE(line.rfind("mkdir ", 0), 0u) << line;
    for (const char* step : {"backup ", "place ", "remove "}) steps += line.rfind(step, 0) == 0;
  }
  ASSERT_GT(steps, 2);

  // The next start rolls that back, updates again and is ended past the last step.
  const std::string pastLast = "switch " + std::to_string(1 + steps + 1);
  {
    startup::ScopedEnvironment halt("UPDATER_TEST_HALT", pastLast.c_str());
    const std::size_t mark = open.EngineMark();
    open.Start();
    ASSERT_EQ(open.launcher().WaitExit(30000), std::optional<DWORD>(3)) << open.EngineLogText(mark);
    EXPECT_EQ(open.CountEngine("interrupted switch rolled back", mark), 1) << open.EngineLogText(mark);
  }
  const std::vector<std::string> journal = harness::ReadLines(open.Path("updater\\journal.txt"));
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.back(), "switched");
  EXPECT_EQ(open.InstalledVersion(), "1.0") << "ended before the version was recorded";

  const std::size_t mark = open.EngineMark();
  ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText(mark);
  EXPECT_EQ(open.CountEngine("interrupted switch completed", mark), 1) << open.EngineLogText(mark);
  EXPECT_EQ(open.CountEngine("apply ", mark), 0) << "nothing left to apply";
  EXPECT_EQ(open.InstalledVersion(), "1.1");
  EXPECT_EQ(open.GameDifference("b11"), "");
  EXPECT_FALSE(open.install().dir().Exists("updater\\journal.txt"));
  EXPECT_TRUE(open.Exit());
}

// How a launcher started to be ended at a halt point came out.
enum class Halted { kThere, kPastIt, kNeither };

// Starts the launcher with its engine set to end at point ("<phase> <n>"): kThere when it ended
// there, kPastIt when its update went past it to the end (the phase has fewer points).
Halted StartEndedAt(OpenInstall& open, const std::string& point) {
  startup::ScopedEnvironment halt("UPDATER_TEST_HALT", point.c_str());
  const std::size_t mark = open.EngineMark();
  open.Start();
  bool past = false;
  const bool ended = harness::WaitUntil([&] {
    past = open.CountEngine("state 2 1", mark) > 0;
    return past || !open.launcher().Running();
  }, 60000, 50);
  if (!ended) return Halted::kNeither;
  if (past) return Halted::kPastIt;
  return open.launcher().WaitExit(0) == std::optional<DWORD>(3) ? Halted::kThere : Halted::kNeither;
}

// A launcher ended (as by a crash or a power cut) at any point of its switch, or just before the
// cache prune that follows it, leaves nothing for the player to see at the next start: that start
// finishes or undoes the switch, updates when it was undone, and ends with the new version byte
// for byte, nothing of the switch left, and no second copy of the game in the object cache. The
// second release turns a file into a folder (with a file in it) and a folder into a file.
TEST(OpenEngineFaults, EndedAtAnyPointOfItsSwitchOrBeforeItsPruneTheNextStartEndsWhole) {
  const struct Case {
    const char* name;
    const char* before;  // the tree and the build the installation is at first
    const char* beforeBuild;
    const char* tree;  // the tree and the build of the update
    const char* build;
  } cases[] = {
      {"changed, added and deleted files", "/r10", "b10", "/rel", "b11"},
      {"a file becomes a folder and a folder a file", "/kinds10", "k10", "/kinds", "k11"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> points = {"prune 1"};
    for (int n = 1; n < 60; ++n) points.push_back("switch " + std::to_string(n));
    int halts = 0;
    for (const std::string& point : points) {
      SCOPED_TRACE(std::string(c.name) + ", ended at " + point);
      OpenInstall open(OpenOptions{c.before});
      ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText();
      ASSERT_EQ(open.GameDifference(c.beforeBuild), "");
      ASSERT_TRUE(open.Exit());
      open.SetBasePath(c.tree);
      const std::size_t started = open.EngineMark();
      const Halted halted = StartEndedAt(open, point);
      ASSERT_NE(halted, Halted::kNeither) << open.EngineLogText();
      if (halted == Halted::kPastIt) {
        // Past the switch's last point: this run is the update as it is without a fault.
        EXPECT_GT(halts, 5) << "the switch has halt points";
        EXPECT_EQ(open.GameDifference(c.build), "");
        ExpectNoSwitchLeftovers(open);
        ExpectEmptyCache(open);
        EXPECT_TRUE(open.Exit());
        break;
      }
      ++halts;
      // Fetched: in the cache, or moved into the stage and perhaps switched in already.
      ASSERT_GT(open.CountEngine(" verified", started), 0) << "the objects of the update were fetched";

      const std::size_t mark = open.EngineMark();
      ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText(mark);
      EXPECT_EQ(open.GameDifference(c.build), "") << open.EngineLogText(mark);
      EXPECT_EQ(open.InstalledVersion(), "1.1");
      EXPECT_EQ(open.CountEngine("failed: ", mark), 0) << open.EngineLogText(mark);
      // The objects the ended run moved into its stage came back to the cache from there.
      EXPECT_EQ(open.CountEngine("/objects/", mark), 0) << open.EngineLogText(mark);
      ExpectNoSwitchLeftovers(open);
      ExpectEmptyCache(open);
      EXPECT_TRUE(open.Exit());
    }
  }
}

// The events a test holds an engine with at a halt point (UPDATER_TEST_PAUSE): the engine sets
// "<name>-paused" when it is there, the test sets "<name>-resume" to let it go on.
class Pause {
 public:
  Pause()
      : name_("updater-pause-" + std::to_string(GetCurrentProcessId())),
        paused_(CreateEventA(nullptr, TRUE, FALSE, (name_ + "-paused").c_str())),
        resume_(CreateEventA(nullptr, TRUE, FALSE, (name_ + "-resume").c_str())) {}
  ~Pause() { Resume(); }
  Pause(const Pause&) = delete;
  Pause& operator=(const Pause&) = delete;

  std::string At(const std::string& point) const { return point + " " + name_; }
  bool WaitPaused(DWORD timeoutMs) const { return WaitForSingleObject(paused_.Get(), timeoutMs) == WAIT_OBJECT_0; }
  void Resume() { SetEvent(resume_.Get()); }

 private:
  std::string name_;
  framework::UniqueKernelHandle paused_;
  framework::UniqueKernelHandle resume_;
};

// A player starts the launcher again, twice, in the same folder while the first one updates
// (300 small files and 4 large ones, every one changed), in each phase of that update: its
// version check, its downloads, its stage, its switch (before the first step, after it, halfway,
// after the last one, once it has passed the point of no return), its cache prune. The first
// launcher is held at a point of that phase while the others start and end. They give way to it
// without touching the installation, and it ends with the new version byte for byte.
TEST(OpenEngineFaults, MoreLaunchersStartedDuringEveryPhaseOfAnUpdateLeaveItWhole) {
  // The switch's steps, one rename and one halt point each (no folder is new), from its journal.
  int steps = 0;
  {
    OpenInstall open(OpenOptions{"/many10"});
    ASSERT_TRUE(open.RunToUpdated(60000)) << open.EngineLogText();
    ASSERT_TRUE(open.Exit());
    open.SetBasePath("/many");
    ASSERT_EQ(StartEndedAt(open, "switch 1"), Halted::kThere) << open.EngineLogText();
    for (const std::string& line : harness::ReadLines(open.Path("updater\\journal.txt"))) {
      ASSERT_NE(line.rfind("mkdir ", 0), 0u) << line;
      for (const char* step : {"backup ", "place ", "remove "}) steps += line.rfind(step, 0) == 0;
    }
    ASSERT_GT(steps, 600);
  }
  const std::string points[] = {
      "check 1",  "fetch 1", "fetch 200", "stage 1", "stage 150", "switch 1", "switch 2",
      "switch " + std::to_string(1 + steps / 2), "switch " + std::to_string(1 + steps),
      "switch " + std::to_string(1 + steps + 1), "prune 1",
  };
  for (const std::string& point : points) {
    SCOPED_TRACE("the first launcher held at " + point);
    OpenInstall open(OpenOptions{"/many10"});
    ASSERT_TRUE(open.RunToUpdated(60000)) << open.EngineLogText();
    ASSERT_EQ(open.GameDifference("m10"), "");
    ASSERT_TRUE(open.Exit());
    open.SetBasePath("/many");

    Pause pause;
    const std::size_t mark = open.EngineMark();
    {
      startup::ScopedEnvironment held("UPDATER_TEST_PAUSE", pause.At(point).c_str());
      ASSERT_NE(open.Start(), nullptr);
    }
    ASSERT_TRUE(pause.WaitPaused(60000)) << open.EngineLogText(mark);
    harness::Process second, third;
    ASSERT_TRUE(open.install().Start(second, ""));
    ASSERT_TRUE(open.install().Start(third, ""));
    EXPECT_TRUE(second.WaitExit(30000).has_value()) << "the second launcher gives way to the first";
    EXPECT_TRUE(third.WaitExit(30000).has_value()) << "so does the third";
    if (second.Running()) second.Kill();
    if (third.Running()) third.Kill();
    EXPECT_EQ(open.CountEngine("the installation is another engine's: nothing recovered", mark), 2)
        << open.EngineLogText(mark);
    pause.Resume();

    // The end of the first launcher's update, whichever it is.
    const std::optional<std::string> end = open.WaitEngine("state 2 ", mark, 60000, true);
    ASSERT_TRUE(end.has_value()) << open.EngineLogText(mark);
    EXPECT_EQ(*end, "state 2 1") << open.EngineLogText(mark);
    EXPECT_EQ(open.GameDifference("m11"), "");
    EXPECT_EQ(open.InstalledVersion(), "1.1");
    EXPECT_EQ(open.CountEngine("interrupted switch", mark), 0) << open.EngineLogText(mark);
    EXPECT_EQ(open.CountEngine("failed: ", mark), 0) << open.EngineLogText(mark);
    ExpectNoSwitchLeftovers(open);
    ExpectEmptyCache(open);
    ASSERT_TRUE(open.Exit());

    // What the first one recorded is what the folder holds.
    ExpectNextStartFindsNothing(open);
  }
}

// The transfer settings of these tests: a short stall bound, and two attempts per server.
constexpr char kQuickTransfers[] = "StallTimeout=1\r\nRetries=2\r\n";

// A server that stalls, or answers more than a file can be, through the fault proxy: the engine
// gives each attempt up within its bound of time (1 s without data here) or bytes (the object's
// size, the bound of a compressed object's stream, the index's bound), keeps no part of a refused
// answer and no file of a refused index, and goes on to the next server where there is one.
TEST(OpenEngineFaults, ServersThatStallOrAnswerTooMuchCostOnlyTheirBounds) {
  constexpr long long kBuffers = 4 << 20;  // what the sockets' buffers take beyond what was read
  const struct Case {
    const char* name;
    const char* fault;      // the fault proxy's port the first server is
    const char* tree;
    const char* build;      // what the installation holds in the end, through the web server as
                            // the second server; "": the proxy is the only one and the run fails
    const char* state;      // the state that ends the run
    const char* logged;     // in the engine's log: how the fault was met
    const char* requested;  // the requests of the fault hold this in their path
    long long sentAtMost;   // body bytes the proxy may send for one of them (-1: not bounded here)
  } cases[] = {
      {"stalls after 50,000 bytes", "stall", "/r10", "b10", "state 2 1",
       " failed: no data came from the server for 1.0 s", "/objects/", 50000},
      {"sends the head, then nothing", "mute", "/r10", "b10", "state 2 1",
       " failed: no data came from the server for 1.0 s", "/objects/", 0},
      {"answers an object without end", "endless", "/r10", "", "state 2 0",
       " refused: the server sent more than the expected ", "/objects/", 1500000 + kBuffers},
      {"states 8 GiB for an object", "huge", "/r10", "", "state 2 0",
       " refused: the server announced 8589934592 bytes", "/objects/", kBuffers},
      {"answers a compressed object without end", "zlong", "/pipe", "", "state 2 0",
       " refused: the server sent more than the bound of ", ".z", 1200379 + kBuffers},
      {"sends bytes after a compressed object's stream", "ztrail", "/pipe", "", "state 2 0",
       "failed: a damaged file came from the server", ".z", -1},
      {"answers the index without end", "index", "/r10", "", "state 1 0",
       " refused: the server sent more than the bound of 1048576 bytes", "/index.txt", (1 << 20) + 1 + kBuffers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int port = ProxyPort(c.fault);
    ASSERT_GT(port, 0) << "the fault proxy is not running";
    const bool second = c.build[0] != '\0';
    OpenOptions options(c.tree);
    options.servers = {Server{"127.0.0.1", port}};
    if (second) options.servers.push_back(Server{});
    options.settings = kQuickTransfers;
    OpenInstall open(options);
    const std::size_t proxy = ProxyMark();
    ASSERT_NE(open.Start(), nullptr);
    ASSERT_TRUE(open.WaitEngine(c.state, 0, 60000)) << open.EngineLogText();
    EXPECT_GE(open.CountEngine(c.logged), 1) << open.EngineLogText();
    const std::string at = "fetch http://127.0.0.1:" + std::to_string(port) + "/";
    const long spent = EngineSpan(open, at, c.state);
    EXPECT_GE(spent, 0);
    EXPECT_LT(spent, 10000) << "from the first fetch through the proxy to the end\n" << open.EngineLogText();
    if (second) {
      EXPECT_EQ(open.GameDifference(c.build), "");
      EXPECT_GE(open.CountEngine("fetch http://127.0.0.1:" + std::to_string(WebPort()) + "/r10/objects/"), 1)
          << "the next server served";
    } else {
      ASSERT_TRUE(harness::Sync(open.main()));
      EXPECT_FALSE(open.install().dir().Exists("Game\\Data\\common.pak")) << "nothing was applied";
    }
    EXPECT_EQ(FilesEndingIn(open.Path("updater"), ".part"), std::vector<std::string>{})
        << "no part of a refused or empty answer stays";
    if (std::string(c.fault) == "index") {
      EXPECT_EQ(open.install().dir().List("updater\\incoming"), std::vector<std::string>{}) << "nothing of the index stays";
    }
    // What the proxy sent for one request: what the engine read, and what the sockets' buffers took.
    long long sent = -1;
    harness::WaitUntil([&] { return (sent = fault_proxy::MostSent(ProxyLog(proxy), c.fault, c.requested)) >= 0; }, 10000);
    ASSERT_GE(sent, 0) << ProxyLog(proxy);
    if (c.sentAtMost >= 0) {
      EXPECT_LE(sent, c.sentAtMost) << ProxyLog(proxy);
    }
    if (std::string(c.logged).find(" refused: ") != std::string::npos) {
      EXPECT_EQ(fault_proxy::Asked(ProxyLog(proxy), c.fault, c.requested), 1) << "a refused answer is not asked for again\n"
                                                                              << ProxyLog(proxy);
    }
    std::printf("[ measured ] %s: %ld ms from the first fetch through the proxy to \"%s\"; at most %lld bytes sent "
                "for one request\n", c.name, spent, c.state, sent);
    EXPECT_TRUE(open.Exit());
  }
}

// A cancel, and the launcher's exit, while the engine's read waits on a server that keeps its
// connection open without sending: both end at once, not at the stall bound (60 s here).
TEST(OpenEngineFaults, ACancelEndsADownloadThatWaitsInARead) {
  OpenOptions options;
  options.servers = {Server{"127.0.0.1", ProxyPort("mute")}};
  options.settings = "StallTimeout=60\r\n";
  OpenInstall open(options);
  for (const bool exit : {false, true}) {
    SCOPED_TRACE(exit ? "exit" : "cancel");
    const std::size_t proxy = ProxyMark(), mark = open.EngineMark();
    ASSERT_NE(open.Start(), nullptr);
    ASSERT_TRUE(harness::WaitUntil([&] { return fault_proxy::Held(ProxyLog(proxy), "mute", "/objects/"); }, 30000))
        << open.EngineLogText(mark);
    Sleep(300);  // the engine waits in its read
    const DWORD asked = GetTickCount();
    if (exit) {
      ASSERT_TRUE(open.Exit());
    } else {
      ASSERT_TRUE(harness::Command(open.main(), startup::kCancel));
      ASSERT_TRUE(open.WaitEngine("state 2 0", mark, 10000)) << open.EngineLogText(mark);
    }
    const DWORD spent = GetTickCount() - asked;
    EXPECT_LT(spent, exit ? 5000u : 2000u) << open.EngineLogText(mark);
    EXPECT_GE(open.CountEngine(" cancelled", mark), 1) << open.EngineLogText(mark);
    EXPECT_EQ(open.CountEngine("no data came", mark), 0);
    std::printf("[ measured ] %s while a read waits: %lu ms to %s\n", exit ? "exit" : "cancel", spent,
                exit ? "the launcher's end" : "state 2 0");
    if (!exit) {
      EXPECT_TRUE(open.Exit());
    }
  }
}

// Bytes the files below a folder take on a volume that gives them room a page at a time.
std::uint64_t PagesBelow(const std::string& folder) {
  std::uint64_t bytes = 0;
  for (const auto& file : FilesBelow(folder)) bytes += (file.second.size() + 4095) / 4096 * 4096;
  return bytes;
}

// A disk that fills during a download: the run fails at once with the disk-full text, without
// more attempts or servers, and what the download holds is kept for later. The installation is
// on a small volume of the test servers (tests/servers/fault-servers.sh): at 1.0 first, then
// filled up to what the launcher's start needs and 96 KiB more, and pointed at 1.1, whose new
// file is 250 KB.
TEST(OpenEngineFaults, AFullDiskEndsTheDownloadAtOnce) {
  const std::string volume = ServerDir() + "\\volumes\\install";
  if (GetFileAttributesA((volume + ".mounted").c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "no small volume (tests/servers/fault-servers.sh)";
  OpenOptions options;
  options.base = volume;
  options.servers = {Server{}, Server{"127.0.0.1", ProxyPort("pass")}};
  OpenInstall open(options);
  const std::string root = open.install().dir().Path();
  ASSERT_EQ(root.rfind(volume, 0), 0u) << root;
  ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText();
  // What the launcher writes at its start (it unpacks its skin into Res\ and removes it at its end).
  const std::uint64_t start = PagesBelow(open.Path("Res"));
  ASSERT_GT(start, 0u);
  ASSERT_TRUE(open.Exit());
  open.SetBasePath("/rel");

  // The engine's log gets its lines after the disk is full into the room left in its last page:
  // it is made to end at a page's end.
  std::string log = harness::ReadShared(open.Path("updater\\engine.log")).value_or("");
  log += std::string(4095 - log.size() % 4096, '#') + "\n";
  ASSERT_TRUE(open.install().dir().Write("updater\\engine.log", log));
  const std::string filler = open.Path("filler");
  {
    const framework::UniqueFileHandle file(CreateFileA(filler.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file);
    const std::uint64_t room = start + 96 * 1024;
    ULARGE_INTEGER free = {};
    DWORD written = 0;
    while (GetDiskFreeSpaceExA(root.c_str(), &free, nullptr, nullptr) && free.QuadPart > room) {
      const std::string block(static_cast<std::size_t>(std::min<std::uint64_t>(free.QuadPart - room, 1 << 20)), '\0');
      if (!WriteFile(file.Get(), block.data(), static_cast<DWORD>(block.size()), &written, nullptr)) break;
    }
  }
  const std::size_t access = AccessMark(), mark = open.EngineMark();
  ASSERT_NE(open.Start(), nullptr);
  const auto failed = open.WaitEngine("failed: ", mark, 30000, true);
  ASSERT_TRUE(failed.has_value()) << open.EngineLogText(mark);
  // The player is told how much space to free: at least what the rest of the update downloads.
  const auto status = open.WaitEngine(kStatusFailed, mark, 10000, true);
  ASSERT_TRUE(status.has_value()) << open.EngineLogText(mark);
  EXPECT_NE(status->find("磁盘空间不足，请再腾出 "), std::string::npos) << *status;
  EXPECT_TRUE(FailedWith(open, mark, " KB 空间后重试")) << "under a megabyte is left to free";
  ASSERT_TRUE(open.WaitEngine("state 2 0", mark, 10000)) << open.EngineLogText(mark);
  EXPECT_EQ(open.CountEngine(" disk full: ", mark), 1) << "no second attempt, no second server\n"
                                                      << open.EngineLogText(mark);
  EXPECT_EQ(open.CountEngine("fetch http://127.0.0.1:" + std::to_string(ProxyPort("pass")), mark), 0);
  const long spent = EngineSpan(open, " disk full: ", "state 2 0");
  EXPECT_GE(spent, 0);
  EXPECT_LT(spent, 1000) << open.EngineLogText(mark);
  // The object whose download filled the disk was asked for once.
  std::string object;
  for (const std::string& line : open.EngineLog())
    if (line.find(" disk full: ") != std::string::npos) {
      const std::size_t at = line.find("/objects/");
      object = at == std::string::npos ? line : line.substr(at, line.find(' ', at) - at);
    }
  EXPECT_EQ(Requests(access, object).size(), 1u) << object;
  EXPECT_EQ(open.InstalledVersion(), "1.0") << "nothing was applied";
  EXPECT_EQ(open.GameDifference("b10"), "");
  EXPECT_EQ(FilesEndingIn(open.Path("updater"), ".part").size(), 1u) << "what the download holds is kept";
  std::printf("[ measured ] full disk: %ld ms from the failed download's fetch line to state 2 0\n", spent);
  ASSERT_TRUE(harness::Sync(open.main()));
  EXPECT_TRUE(open.Exit());
  DeleteFileA(filler.c_str());
}

// A launcher started with "$3" does not register, so an ordinary start runs beside it. The
// ordinary one's engine does not get the installation at its start and recovers nothing; its
// version check takes the installation once the "$3" launcher is killed (the lock goes with the
// process), and its update goes through.
TEST(OpenEngineFaults, ALauncherBesideAnotherTakesTheInstallationWhenTheOtherIsKilled) {
  OpenInstall open;
  ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText();
  ASSERT_TRUE(open.Exit());
  open.SetBasePath("/rel");
  Pause pause;
  const std::size_t mark = open.EngineMark();
  harness::Process command;
  {
    // Its update finds the installed version in force (its kept index) and is held in the prune.
    startup::ScopedEnvironment held("UPDATER_TEST_PAUSE", pause.At("prune 1").c_str());
    ASSERT_TRUE(open.install().Start(command, "$3 main"));
  }
  ASSERT_TRUE(pause.WaitPaused(60000)) << open.EngineLogText(mark);
  ASSERT_NE(open.Start(), nullptr) << "the ordinary start runs beside the unregistered one";
  ASSERT_TRUE(open.WaitEngine("the installation is another engine's: nothing recovered", mark)) << open.EngineLogText(mark);
  ASSERT_TRUE(command.Kill());

  const std::optional<std::string> end = open.WaitEngine("state 2 ", mark, 60000, true);
  ASSERT_TRUE(end.has_value()) << open.EngineLogText(mark);
  EXPECT_EQ(*end, "state 2 1") << open.EngineLogText(mark);
  EXPECT_EQ(open.CountEngine("failed: ", mark), 0) << open.EngineLogText(mark);
  EXPECT_EQ(open.GameDifference("b11"), "");
  EXPECT_EQ(open.InstalledVersion(), "1.1");
  ExpectNoSwitchLeftovers(open);
  EXPECT_TRUE(open.Exit());
}

// Servers that are there but busy, or only sometimes good: the run gets its update all the same,
// without more requests than each case needs.
//   busy: the proxy answers the first request of each file 503 with "Retry-After: 2"; the engine
//         waits about that long before it asks again.
//   /busy/ of the web server: nginx's limit_req answers 503 to any request within 200 ms of the
//         one before; the engine's jittered pauses spread its requests out until they pass.
//   stale: the proxy serves the index of /r10 (signed, but older than the /rel one the
//         installation accepted before); the next server's index serves the run.
//   behind: every file as /r10 has it, a mirror that holds only the older release: its index
//         is refused, and it is asked for none of the newer index's files after that; as a file
//         server only (the index from the web server), it is asked for one object, answers 404,
//         and none after that.
//   nosig: no signature (a publish caught between the index and its signature): the next
//         server gives both, here the older /r10, not the signature of another index.
TEST(OpenEngineFaults, BusyServersAndStaleMirrorsStillServeTheUpdate) {
  const struct Case {
    const char* name;
    const char* before;  // tree the installation is brought to first ("" none)
    const char* tree;
    const char* first;   // the fault proxy's port the first server is ("" the web server)
    const char* second;  // the second server: "web" the web server, a fault proxy's, "" none
    const char* build;
    const char* logged;  // in the engine's log
    bool filesOnly = false;  // the first server's version server is the web server
    int fileAsks = -1;       // manifests and objects the first server is asked for (-1: any)
  } cases[] = {
      {"503 with Retry-After", "", "/r10", "busy", "", "b10", "(Retry-After: 2)"},
      {"nginx limiting the request rate", "", "/busy/r10", "", "", "b10", ": the server answered HTTP 503"},
      {"a mirror with an older index", "/rel", "/rel", "stale", "web", "b11",
       "is older than the one in use: the next server"},
      {"a mirror behind, then the patch", "/rel", "/rel12", "behind", "web", "b12",
       "is behind the index in force (its index is older", false, 0},
      {"a file server without the patch", "/rel", "/rel12", "behind", "web", "b12",
       "is behind the index in force (it has no objects/", true, 1},
      {"an index without its signature", "", "/rel", "nosig", "stale", "b10",
       "came without its signature: the next server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenOptions options(c.before[0] != '\0' ? c.before : c.tree);
    OpenInstall open(options);
    if (c.before[0] != '\0') {
      ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText();
      ASSERT_TRUE(open.Exit());
      if (std::string(c.tree) != c.before) open.SetBasePath(c.tree);
    }
    std::string ini = open.Path("Updexis.ini");
    if (c.first[0] != '\0') {
      const int port = ProxyPort(c.first);
      ASSERT_GT(port, 0) << "the fault proxy is not running";
      const std::string text = std::to_string(port), web = std::to_string(WebPort());
      const bool second = c.second[0] != '\0';
      ASSERT_TRUE(WritePrivateProfileStringA("ftp", "num", second ? "2" : "1", ini.c_str()));
      ASSERT_TRUE(WritePrivateProfileStringA("ftp", "port0", text.c_str(), ini.c_str()));
      ASSERT_TRUE(WritePrivateProfileStringA("ftp", "versionport0", (c.filesOnly ? web : text).c_str(), ini.c_str()));
      if (second) {
        const std::string port1 = std::string(c.second) == "web" ? web : std::to_string(ProxyPort(c.second));
        ASSERT_NE(port1, "0") << "the fault proxy is not running";
        ASSERT_TRUE(WritePrivateProfileStringA("ftp", "server1", "127.0.0.1", ini.c_str()));
        for (const char* key : {"port1", "versionport1"}) ASSERT_TRUE(WritePrivateProfileStringA("ftp", key, port1.c_str(), ini.c_str()));
      }
    }
    const std::size_t mark = open.EngineMark(), access = AccessMark(), proxy = ProxyMark();
    ASSERT_TRUE(open.RunToUpdated(120000)) << open.EngineLogText(mark);
    EXPECT_EQ(open.GameDifference(c.build), "");
    EXPECT_EQ(FailureLine(open, mark), "");
    EXPECT_GE(open.CountEngine(c.logged, mark), 1) << open.EngineLogText(mark);
    if (c.fileAsks >= 0) {
      const std::string log = ProxyLog(proxy);
      EXPECT_EQ(fault_proxy::Asked(log, c.first, "/objects/") + fault_proxy::Asked(log, c.first, "/manifests/"), c.fileAsks)
          << log << open.EngineLogText(mark);
    }
    if (std::string(c.first) == "busy") {
      // The first index request was told to wait 2 s: the next one came no sooner.
      const long waited = EngineSpan(open, "/index.txt failed", "/index.txt done");
      EXPECT_GE(waited, 1900) << open.EngineLogText(mark);
      std::printf("[ measured ] %s: %ld ms from the index's 503 to its answer\n", c.name, waited);
    }
    if (std::string(c.tree) == "/busy/r10") {
      int refused = 0;
      for (const Answer& a : Answers(access, "/busy/")) refused += a.status == 503;
      EXPECT_GE(refused, 1) << "nginx refused some requests";
      std::printf("[ measured ] %s: %d requests refused with 503 on the way\n", c.name, refused);
    }
    EXPECT_TRUE(open.Exit());
  }
}

// Three servers that answer every request 503: one run (the version check) asks them at most
// kRunRequestAllowance (12) times in all, though three servers of five attempts each would be
// 15, and the player is told to try again later or another server.
TEST(OpenEngineFaults, ServersThatRefuseEverythingCostABoundedNumberOfRequests) {
  constexpr int kRunRequestAllowance = 12;  // updater/Pacing.h
  OpenOptions options("/r10");
  options.servers.clear();
  for (const char* fault : {"refuse", "refuse2", "refuse3"}) {
    const int port = ProxyPort(fault);
    ASSERT_GT(port, 0) << "the fault proxy is not running";
    options.servers.push_back(Server{"127.0.0.1", port});
  }
  options.settings = "Retries=5\r\n";
  OpenInstall open(options);
  const std::size_t proxy = ProxyMark();
  ASSERT_NE(open.Start(), nullptr);
  ASSERT_TRUE(open.WaitEngine("state 1 0", 0, 120000)) << open.EngineLogText();
  EXPECT_TRUE(FailedWith(open, 0, kOtherServer));
  EXPECT_NE(FailureLine(open, 0).find("the run has made its 12 requests"), std::string::npos) << open.EngineLogText();
  int asked = 0;
  for (const char* fault : {"refuse", "refuse2", "refuse3"}) asked += fault_proxy::Asked(ProxyLog(proxy), fault, "/");
  EXPECT_LE(asked, kRunRequestAllowance) << ProxyLog(proxy);
  EXPECT_GE(fault_proxy::Asked(ProxyLog(proxy), "refuse2", "/"), 1) << "the next server was asked";
  std::printf("[ measured ] %d requests to three refusing servers in one run\n", asked);
  EXPECT_TRUE(open.Exit());
}

// A start that finds the index unchanged costs the index's 304 and no body: no signature, no
// manifest, no object. The kept index is still checked (the engine logs it loaded).
TEST(OpenEngineFaults, AStartThatFindsNothingNewCostsTheIndexes304) {
  OpenInstall open(OpenOptions{"/r10"});
  ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText();
  ASSERT_TRUE(open.Exit());
  const std::size_t access = AccessMark(), mark = open.EngineMark();
  ExpectNextStartFindsNothing(open);
  const std::vector<Answer> answers = Answers(access, "/r10/");
  long long bytes = 0;
  std::string seen;
  for (const Answer& a : answers) {
    bytes += a.bytes;
    seen += a.path + " " + std::to_string(a.status) + " " + std::to_string(a.bytes) + "\n";
  }
  ASSERT_EQ(answers.size(), 1u) << seen << harness::ReadShared(open.Path("updater\\state.ini")).value_or("");
  EXPECT_NE(answers[0].path.find("/index.txt"), std::string::npos) << seen;
  EXPECT_EQ(answers[0].status, 304) << seen;
  EXPECT_EQ(bytes, 0) << seen;
  EXPECT_GE(open.CountEngine("index not modified", mark), 1) << open.EngineLogText(mark);
  EXPECT_GE(open.CountEngine("kept index loaded", mark), 1) << open.EngineLogText(mark);
}

}  // namespace
}  // namespace updater_it
