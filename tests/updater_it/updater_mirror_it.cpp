// An installation updates from a mirror that publish mirror made (tests/updater_it/mirror-test.sh)
// and a second nginx serves: the source's server sees none of it. A mirrored chunked tree carries
// its chunk lists and packs: the patch builds its large file from ranges, as from the source.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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
