// An installation updates from a mirror that publish mirror made (tests/updater_it/mirror-test.sh)
// and a second nginx serves: the source's server sees none of it; the weights of the server list
// send an installation to the server they name. A mirrored chunked tree carries its chunk lists
// and packs: the patch builds its large file from ranges, as from the source.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

#include "tests/updater_it/OpenInstall.h"

namespace updater_it {
namespace {

TEST(OpenEngineMirror, UpdatesFromTheMirrorAlone) {
  ASSERT_GT(MirrorWebPort(), 0) << "the mirror's web server is not running (LAUNCHER_MIRROR_DIR)";
  OpenOptions options("/rel");
  options.servers = {Server{"127.0.0.1", MirrorWebPort()}};
  OpenInstall open(options);
  const std::size_t source = AccessMark(), mirror = AccessMark(MirrorDir());
  ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText();
  EXPECT_TRUE(open.WaitEngine("index accepted: serial 4, current main", 0, 0));
  EXPECT_EQ(open.InstalledVersion(), "1.1");
  EXPECT_EQ(open.GameDifference("b11"), "");
  EXPECT_EQ(Requests(mirror, "/rel/index.txt", MirrorDir()).size(), 2u) << "the index and its signature";
  EXPECT_GE(Requests(mirror, "/rel/objects/", MirrorDir()).size(), 5u);
  EXPECT_EQ(Requests(source, "/rel/").size(), 0u) << "nothing from the source";
  EXPECT_TRUE(open.Exit());
}

// Weights of [ftp] in Updexis.ini between two real web servers, the origin (the test servers'
// nginx) and the mirror (the second nginx), both serving the same release: the engine asks the
// server the weights send it to, and never a server of weight 0 while the other answers; the
// player's own choice still comes first, even of a server whose weight is 0.
TEST(OpenEngineMirror, WeightsOfTheServerListSendTheUpdateToTheirServer) {
  ASSERT_GT(MirrorWebPort(), 0) << "the mirror's web server is not running (LAUNCHER_MIRROR_DIR)";
  const struct Case {
    const char* name;
    const char* originWeight;
    const char* mirrorWeight;
    bool originChosen;  // the player chose the origin (updater\state.ini, as SetPatchParameter keeps it)
    bool fromMirror;    // the update comes from the mirror, else from the origin
  } cases[] = {
      {"weight 0 for the origin, 1 for the mirror", "0", "1", false, true},
      {"the player chose the origin of weight 0", "0", "1", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenOptions options("/rel");
    options.servers = {Server{"127.0.0.1", WebPort()}, Server{"127.0.0.1", MirrorWebPort()}};
    OpenInstall open(options);
    const std::string ini = open.Path("Updexis.ini");
    ASSERT_TRUE(WritePrivateProfileStringA("ftp", "weight0", c.originWeight, ini.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("ftp", "weight1", c.mirrorWeight, ini.c_str()));
    if (c.originChosen) {
      CreateDirectoryA(open.Path("updater").c_str(), nullptr);
      const std::string state = open.Path("updater\\state.ini"), web = std::to_string(WebPort());
      for (const auto& [key, value] : {std::pair<const char*, std::string>{"server", "127.0.0.1"}, {"port", web},
                                       {"versionserver", "127.0.0.1"}, {"versionport", web}, {"downtype", "http"}})
        ASSERT_TRUE(WritePrivateProfileStringA("state", key, value.c_str(), state.c_str()));
    }
    const std::size_t source = AccessMark(), mirror = AccessMark(MirrorDir());
    ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText();
    EXPECT_EQ(open.InstalledVersion(), "1.1");
    EXPECT_EQ(open.GameDifference("b11"), "");
    const std::size_t fromSource = Requests(source, "/rel/").size(), fromMirror = Requests(mirror, "/rel/", MirrorDir()).size();
    // The index, its signature, the manifest and the objects of 1.1, all from one server.
    EXPECT_GE(c.fromMirror ? fromMirror : fromSource, 5u) << open.EngineLogText();
    EXPECT_EQ(c.fromMirror ? fromSource : fromMirror, 0u) << open.EngineLogText();
    EXPECT_EQ(Requests(c.fromMirror ? mirror : source, "/rel/index.txt", c.fromMirror ? MirrorDir() : ServerDir()).size(),
              2u)
        << "the index and its signature";
    EXPECT_TRUE(open.Exit());
  }
}

TEST(OpenEngineMirror, APatchFromTheMirrorBuildsTheChunkedFileFromRanges) {
  ASSERT_GT(MirrorWebPort(), 0) << "the mirror's web server is not running (LAUNCHER_MIRROR_DIR)";
  OpenOptions options("/chunks10");
  options.servers = {Server{"127.0.0.1", MirrorWebPort()}};
  OpenInstall open(options);
  ASSERT_TRUE(open.RunToUpdated(60000)) << open.EngineLogText();
  ASSERT_EQ(open.GameDifference("c10"), "");
  ASSERT_TRUE(open.Exit());
  open.SetBasePath("/chunks");
  const std::size_t source = AccessMark(), mirror = AccessMark(MirrorDir()), mark = open.EngineMark();
  ASSERT_TRUE(open.RunToUpdated(60000)) << open.EngineLogText(mark);
  EXPECT_EQ(open.GameDifference("c11"), "") << open.EngineLogText(mark);
  EXPECT_EQ(open.InstalledVersion(), "1.1");
  EXPECT_EQ(open.CountEngine("status: ", mark), 0) << "no failure for the player: " << open.EngineLogText(mark);
  EXPECT_TRUE(open.WaitEngine("Game\\Data\\world.pak reused", mark, 1000, true)) << open.EngineLogText(mark);
  EXPECT_GE(open.CountEngine(" built from chunks: ", mark), 1) << open.EngineLogText(mark);
  long long bytes = 0;
  int ranges = 0;
  for (const Answer& a : Answers(mirror, "/chunks/objects/", MirrorDir())) {
    bytes += a.bytes;
    ranges += a.status == 206;
  }
  std::printf("[ measured ] patch from the mirror: %lld bytes of objects in %d ranges\n", bytes, ranges);
  EXPECT_GE(ranges, 1);
  // world.pak is 3,100,000 bytes in c11: its whole object would take more than all of this.
  EXPECT_LT(bytes, 1000000);
  EXPECT_EQ(Requests(source, "/chunks").size(), 0u) << "nothing from the source";
  EXPECT_TRUE(open.Exit());
}

}  // namespace
}  // namespace updater_it
