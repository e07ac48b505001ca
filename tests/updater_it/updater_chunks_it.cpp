// Large files published in chunks (make-releases.sh: chunks10, chunks, chunkscut): a patch
// fetches the chunks around the edits by range and builds the file from its live copy, ending
// byte for byte whatever the servers do, and resumes where it was ended.
#include <winsock2.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "framework/Handles.h"
#include "tests/updater_it/OpenInstall.h"

namespace updater_it {
namespace {

constexpr long long kPackSize = 3000000 + 100000;  // world.pak of c11
// What c11 changed: three runs of 20,000 bytes of the pack, 100,000 inserted in it, one.dat,
// config.ini and the new file new.dat.
constexpr long long kChanged = 3 * 20000 + 100000 + 1010 + 40 + 250000;

// Body bytes and ranges the web server sent for the objects of a tree from a mark on.
struct Served {
  long long bytes = 0;
  int ranges = 0;  // answers of 206
  long long rangeBytes = 0;
  int requests = 0;
  std::string lines;
};

Served ServedFrom(std::size_t mark, const std::string& tree) {
  Served served;
  for (const Answer& a : Answers(mark, tree + "/")) {
    served.bytes += a.bytes;
    served.ranges += a.status == 206;
    if (a.status == 206) served.rangeBytes += a.bytes;
    ++served.requests;
    served.lines += a.path + " " + std::to_string(a.status) + " " + std::to_string(a.bytes) + "\n";
  }
  return served;
}

// The cache holds no copy of a file once its version is in place: only the chunk lists and
// segments of the installed files (a few KiB each) stay.
void ExpectNoCopyInTheCache(OpenInstall& open) {
  std::string large;
  for (const auto& entry : FilesBelow(open.Path("updater\\objects")))
    if (entry.second.size() > 64 * 1024) large += entry.first + " ";
  EXPECT_EQ(large, "") << open.EngineLogText();
}

// Writes text over the bytes of path from offset on. keepTimes: the file's times are put back
// afterwards, as some tools do, so its stamp does not show the change. False on any failure.
bool ChangeInPlace(const std::string& path, long offset, const std::string& text, bool keepTimes) {
  const framework::UniqueFileHandle file(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0,
                                                     nullptr, OPEN_EXISTING, 0, nullptr));
  FILETIME created{}, accessed{}, written{};
  DWORD put = 0;
  return file && GetFileTime(file.Get(), &created, &accessed, &written) &&
         SetFilePointer(file.Get(), offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
         WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &put, nullptr) && put == text.size() &&
         (!keepTimes || SetFileTime(file.Get(), &created, &accessed, &written));
}

// An installation at c10, installed from the chunked tree.
void InstallC10(OpenInstall& open) {
  const std::size_t access = AccessMark();
  ASSERT_TRUE(open.RunToUpdated(60000)) << open.EngineLogText();
  ASSERT_EQ(open.GameDifference("c10"), "");
  ASSERT_TRUE(open.Exit());
  const Served fresh = ServedFrom(access, "/chunks10");
  // Nothing to take chunks from: every file comes whole, in one request each, and a chunked
  // file's list and segments besides (its segments by range: a few KiB), for its first patch.
  EXPECT_LT(fresh.rangeBytes, 100000) << fresh.lines;
  std::printf("[ measured ] fresh installation: %lld bytes in %d requests (%d ranges)\n", fresh.bytes, fresh.requests,
              fresh.ranges);
}

TEST(OpenEngineChunks, APatchFetchesTheChunksAroundItsEditsAndEndsByteForByte) {
  OpenInstall open(OpenOptions{"/chunks10"});
  InstallC10(open);
  open.SetBasePath("/chunks");
  const std::size_t access = AccessMark(), mark = open.EngineMark();
  ASSERT_TRUE(open.RunToUpdated(60000)) << open.EngineLogText(mark);
  EXPECT_EQ(open.GameDifference("c11"), "") << open.EngineLogText(mark);
  EXPECT_EQ(open.InstalledVersion(), "1.1");
  EXPECT_EQ(open.CountEngine("status: ", mark), 0) << "no failure for the player: " << open.EngineLogText(mark);
  // The pack's chunks came from its live copy, found in the chunk list its installation kept.
  EXPECT_TRUE(open.WaitEngine("reused (its chunks kept)", mark, 1000, true)) << open.EngineLogText(mark);
  const Served patch = ServedFrom(access, "/chunks");
  std::printf("[ measured ] patch: %lld bytes served for %lld changed (%.2fx; the pack is %lld) in %d requests, %d ranges\n",
              patch.bytes, kChanged, static_cast<double>(patch.bytes) / kChanged, kPackSize, patch.requests, patch.ranges);
  // The changed bytes and a few chunks of 4 KiB around each edit, lists and manifests; far
  // from the pack.
  EXPECT_LT(patch.bytes, kChanged * 3 / 2) << patch.lines;
  EXPECT_LE(patch.ranges, 16) << patch.lines;
  ExpectNoSwitchLeftovers(open);
  ExpectNoCopyInTheCache(open);
  ExpectNextStartFindsNothing(open);

  // So does the next patch, in the list this one kept: the file is not read.
  open.SetBasePath("/chunks12");
  const std::size_t access12 = AccessMark(), mark12 = open.EngineMark();
  ASSERT_TRUE(open.RunToUpdated(60000)) << open.EngineLogText(mark12);
  EXPECT_EQ(open.GameDifference("c12"), "") << open.EngineLogText(mark12);
  EXPECT_TRUE(open.WaitEngine("reused (its chunks kept)", mark12, 1000, true)) << open.EngineLogText(mark12);
  const Served second = ServedFrom(access12, "/chunks12");
  std::printf("[ measured ] second patch (10,000 bytes): %lld bytes served in %d ranges\n", second.bytes, second.ranges);
  EXPECT_LT(second.bytes, 100000) << second.lines;
  ExpectNoCopyInTheCache(open);
  EXPECT_TRUE(open.Exit());
}

// The pre-download of the next version builds its pack from chunks while the game runs, beside
// the live copy, and changes no game file; the update to that version then fetches nothing.
TEST(OpenEngineChunks, ThePreDownloadBuildsTheNextVersionsPackFromChunks) {
  OpenInstall open(OpenOptions{"/chunksnext"});
  ASSERT_TRUE(open.RunToUpdated(60000)) << open.EngineLogText();
  ASSERT_EQ(open.GameDifference("c10"), "");
  const std::size_t mark = open.EngineMark();
  ASSERT_TRUE(startup::PressStart(open.main(), [&] { return open.install().dir().Exists("Game\\standin_game.log"); }))
      << "the game was started";
  ASSERT_TRUE(open.WaitEngine("state 7 1", mark, 60000)) << open.EngineLogText(mark);
  EXPECT_TRUE(open.WaitEngine("world.pak reused (its chunks kept)", mark, 1000, true)) << open.EngineLogText(mark);
  EXPECT_TRUE(open.launcher().WaitExit(harness::kWaitMs).has_value());
  EXPECT_EQ(open.GameDifference("c10"), "") << "the pre-download changes no game file";
  harness::KillProcessesUnder(open.Path("Game"));

  open.SetBasePath("/chunks");
  const std::size_t access = AccessMark(), apply = open.EngineMark();
  ASSERT_TRUE(open.RunToUpdated(60000)) << open.EngineLogText(apply);
  EXPECT_EQ(open.GameDifference("c11"), "") << open.EngineLogText(apply);
  EXPECT_EQ(Requests(access, "/chunks/objects/").size(), 0u) << "the objects came with the pre-download";
  ExpectNoCopyInTheCache(open);
  EXPECT_TRUE(open.Exit());
}

// Over FTP a range is a transfer started with REST and ended once its bytes are in: the same
// patch, built from the same chunks.
TEST(OpenEngineChunks, APatchOverFtpIsBuiltFromRangesToo) {
  OpenOptions options("/chunks10");
  options.servers = {Server{"127.0.0.1", 0, "ftp"}};
  OpenInstall open(options);
  ASSERT_TRUE(open.RunToUpdated(60000)) << open.EngineLogText();
  ASSERT_EQ(open.GameDifference("c10"), "");
  ASSERT_TRUE(open.Exit());
  open.SetBasePath("/chunks");
  const std::size_t mark = open.EngineMark();
  ASSERT_TRUE(open.RunToUpdated(60000)) << open.EngineLogText(mark);
  EXPECT_EQ(open.GameDifference("c11"), "") << open.EngineLogText(mark);
  EXPECT_EQ(open.CountEngine("status: ", mark), 0) << "no failure for the player: " << open.EngineLogText(mark);
  EXPECT_EQ(open.CountEngine("cannot be used", mark), 0) << open.EngineLogText(mark);
  EXPECT_TRUE(open.WaitEngine("built from chunks", mark, 1000, true)) << open.EngineLogText(mark);
  ExpectNoCopyInTheCache(open);
  EXPECT_TRUE(open.Exit());
}

// Servers that do not serve the chunks as they should: the patch ends byte for byte all the same,
// from chunks fetched again or from the whole file (which every tree keeps for engines without
// chunks).
TEST(OpenEngineChunks, RangesThatComeDamagedWholeOrCutStillEndByteForByte) {
  const struct Case {
    const char* name;
    const char* fault;  // the fault proxy's port ("" the web server)
    const char* tree;
    const char* logged;
    bool whole;  // the pack came whole
  } cases[] = {
      {"a damaged range, once", "flip1", "/chunks", "damaged, attempt 1", false},
      {"every range damaged", "flip", "/chunks", "cannot be used", true},
      {"a range answered with the whole pack", "", "/norange/chunks", "cannot be used", true},
      {"a pack cut short (416)", "", "/chunkscut", "cannot be used", true},
      // The FTP server starts each range where REST says and sends what the file has past it.
      {"a pack cut short, over FTP", "ftp", "/chunkscut", "cannot be used", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenInstall open(OpenOptions{"/chunks10"});
    InstallC10(open);
    open.SetBasePath(c.tree);
    const bool ftp = std::string(c.fault) == "ftp";
    if (ftp) {
      const std::string ini = open.Path("Updexis.ini"), text = std::to_string(FtpPort());
      for (const char* key : {"port0", "versionport0"}) ASSERT_TRUE(WritePrivateProfileStringA("ftp", key, text.c_str(), ini.c_str()));
      ASSERT_TRUE(WritePrivateProfileStringA("ftp", "downtype0", "ftp", ini.c_str()));
    } else if (c.fault[0] != '\0') {
      const int port = ProxyPort(c.fault);
      ASSERT_GT(port, 0) << "the fault proxy is not running";
      const std::string ini = open.Path("Updexis.ini"), text = std::to_string(port);
      for (const char* key : {"port0", "versionport0"}) ASSERT_TRUE(WritePrivateProfileStringA("ftp", key, text.c_str(), ini.c_str()));
    }
    const std::size_t mark = open.EngineMark(), access = AccessMark();
    ASSERT_TRUE(open.RunToUpdated(120000)) << open.EngineLogText(mark);
    EXPECT_EQ(open.GameDifference("c11"), "") << open.EngineLogText(mark);
    EXPECT_EQ(open.CountEngine("status: ", mark), 0) << "no failure for the player: " << open.EngineLogText(mark);
    EXPECT_GE(open.CountEngine(c.logged, mark), 1) << open.EngineLogText(mark);
    const Served served = ServedFrom(access, c.tree);
    if (!ftp) {  // the web server's log counts what it served
      std::printf("[ measured ] %s: %lld bytes served\n", c.name, served.bytes);
      if (c.whole) EXPECT_GE(served.bytes, kPackSize) << served.lines;
      else EXPECT_LT(served.bytes, kPackSize / 2) << served.lines;
    }
    ExpectNoSwitchLeftovers(open);
    ExpectNoCopyInTheCache(open);
    EXPECT_TRUE(open.Exit());
  }
}

// Ended between two ranges of the pack, the next start takes the build up where it was: the
// ranges fetched before are not fetched again.
TEST(OpenEngineChunks, APatchEndedBetweenItsRangesResumesWithTheChunksItHad) {
  int uninterrupted = 0;  // the ranges of the patch when nothing ends it
  {
    OpenInstall open(OpenOptions{"/chunks10"});
    InstallC10(open);
    open.SetBasePath("/chunks");
    const std::size_t access = AccessMark();
    ASSERT_TRUE(open.RunToUpdated(60000)) << open.EngineLogText();
    uninterrupted = ServedFrom(access, "/chunks").ranges;
    ASSERT_TRUE(open.Exit());
  }
  for (int n = 2; n < 16; ++n) {
    SCOPED_TRACE("ended at fetch " + std::to_string(n));
    OpenInstall open(OpenOptions{"/chunks10"});
    InstallC10(open);
    open.SetBasePath("/chunks");
    const std::size_t mark = open.EngineMark(), access = AccessMark();
    {
      startup::ScopedEnvironment halt("UPDATER_TEST_HALT", ("fetch " + std::to_string(n)).c_str());
      ASSERT_NE(open.Start(), nullptr);
      ASSERT_TRUE(harness::WaitUntil([&] { return !open.launcher().Running(); }, 60000, 50)) << open.EngineLogText(mark);
    }
    ASSERT_EQ(open.CountEngine("state 2 1", mark), 0) << "the patch has fewer fetch points: " << open.EngineLogText(mark);
    const Served before = ServedFrom(access, "/chunks");
    // A build with its progress: a range of the pack came before the end.
    const bool resumable = !FilesEndingIn(open.Path("updater\\objects"), ".build.at").empty();
    const std::size_t again = open.EngineMark(), access2 = AccessMark();
    ASSERT_TRUE(open.RunToUpdated(60000)) << open.EngineLogText(again);
    EXPECT_EQ(open.GameDifference("c11"), "") << open.EngineLogText(again);
    if (!resumable) {
      EXPECT_TRUE(open.Exit());
      continue;
    }
    EXPECT_GE(open.CountEngine("resumed after", again), 1) << open.EngineLogText(again);
    const Served after = ServedFrom(access2, "/chunks");
    std::printf("[ measured ] ended at fetch %d: %d ranges before, %d after, %d uninterrupted\n", n, before.ranges,
                after.ranges, uninterrupted);
    EXPECT_GE(before.ranges, 1);
    EXPECT_LE(before.ranges + after.ranges, uninterrupted) << before.lines << after.lines;
    ExpectNoCopyInTheCache(open);
    EXPECT_TRUE(open.Exit());
    return;
  }
  FAIL() << "no fetch point between two ranges of the pack was found";
}

// A pack the player's copy of which was changed by hand: the full update reads it, keeps what
// still matches and fetches only the chunks around the change.
TEST(OpenEngineChunks, AChangedLiveCopyIsRepairedFromItsOwnChunks) {
  OpenInstall open(OpenOptions{"/chunks"});
  ASSERT_TRUE(open.RunToUpdated(60000)) << open.EngineLogText();
  ASSERT_EQ(open.GameDifference("c11"), "");
  ASSERT_TRUE(open.Exit());
  ASSERT_TRUE(ChangeInPlace(open.Path("Game\\Data\\world.pak"), 1234567, "changed by hand", false));
  const std::size_t mark = open.EngineMark(), access = AccessMark();
  ASSERT_TRUE(open.RunToUpdated(60000)) << open.EngineLogText(mark);
  EXPECT_EQ(open.GameDifference("c11"), "") << open.EngineLogText(mark);
  EXPECT_TRUE(open.WaitEngine("reused (its chunks read)", mark, 1000, true)) << open.EngineLogText(mark);
  const Served repair = ServedFrom(access, "/chunks");
  std::printf("[ measured ] repair of 15 bytes: %lld bytes served in %d ranges\n", repair.bytes, repair.ranges);
  EXPECT_LT(repair.bytes, 200000) << repair.lines;
  EXPECT_TRUE(open.Exit());
}

// A tree that cuts the pack with other sizes than those it was installed with: the kept list of
// the live copy names none of the new chunks, so the copy is cut with the new sizes (one read)
// and the patch still costs the chunks around the edits, not the whole pack.
TEST(OpenEngineChunks, NewChunkSizesCutTheLiveCopyAgainInsteadOfUsingItsKeptList) {
  OpenInstall open(OpenOptions{"/chunks10"});
  InstallC10(open);
  open.SetBasePath("/chunkssizes");
  const std::size_t mark = open.EngineMark(), access = AccessMark();
  ASSERT_TRUE(open.RunToUpdated(60000)) << open.EngineLogText(mark);
  EXPECT_EQ(open.GameDifference("c11"), "") << open.EngineLogText(mark);
  EXPECT_TRUE(open.WaitEngine("reused (its chunks read)", mark, 1000, true)) << open.EngineLogText(mark);
  const Served patch = ServedFrom(access, "/chunkssizes");
  std::printf("[ measured ] patch with new chunk sizes: %lld bytes served in %d ranges\n", patch.bytes, patch.ranges);
  EXPECT_LT(patch.bytes, kPackSize / 2) << patch.lines;
  EXPECT_TRUE(open.Exit());
}

// A live copy changed behind its stamp (its times put back, as some tools do): the chunks its
// kept list promises are not all there, the built file's hash says so, and the build is made
// again with every chunk taken from the copy checked.
TEST(OpenEngineChunks, ALiveCopyChangedBehindItsStampIsCaughtByTheFilesHash) {
  OpenInstall open(OpenOptions{"/chunks10"});
  InstallC10(open);
  open.SetBasePath("/chunks");  // a patch by chunks
  ASSERT_TRUE(open.RunToUpdated(60000)) << open.EngineLogText();
  ASSERT_EQ(open.GameDifference("c11"), "");
  ASSERT_TRUE(open.Exit());
  ASSERT_TRUE(ChangeInPlace(open.Path("Game\\Data\\world.pak"), 2800000, "behind the stamp", true));
  open.SetBasePath("/chunks12");
  const std::size_t mark = open.EngineMark();
  ASSERT_TRUE(open.RunToUpdated(60000)) << open.EngineLogText(mark);
  EXPECT_EQ(open.GameDifference("c12"), "") << open.EngineLogText(mark);
  EXPECT_GE(open.CountEngine("were not all its own: built again, each checked", mark), 1) << open.EngineLogText(mark);
  EXPECT_EQ(open.CountEngine("status: ", mark), 0) << open.EngineLogText(mark);
  EXPECT_TRUE(open.Exit());
}

}  // namespace
}  // namespace updater_it
