// An installation updates from a mirror that publish mirror made (tests/updater_it/mirror-test.sh)
// and a second nginx serves: the source's server sees none of it.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace updater_it
