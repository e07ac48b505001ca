// The self-test of a release pipeline: three versions published one after another into one
// tree; an installation at each earlier version, and one that starts without the game's
// files, all reach the newest through the real launcher and engine, byte for byte its build.
#include <gtest/gtest.h>

#include <string>

#include "tests/updater_it/OpenInstall.h"

namespace updater_it {
namespace {

TEST(ReleasePipeline, EveryEarlierVersionReachesTheNewest) {
  const struct {
    const char* from;     // the tree as it stood when the installation took its version
    const char* build;    // what the installation holds then
    const char* version;
  } cases[] = {
      {"/p10", "b10", "1.0"},
      {"/p11", "b11", "1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    OpenInstall open{OpenOptions(c.from)};
    ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText();
    ASSERT_EQ(open.InstalledVersion(), c.version);
    ASSERT_EQ(open.GameDifference(c.build), "");
    ASSERT_TRUE(open.Exit());

    open.SetBasePath("/pipe");
    const std::size_t mark = open.EngineMark();
    ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText(mark);
    EXPECT_EQ(open.InstalledVersion(), "1.2");
    EXPECT_EQ(open.GameDifference("b12"), "") << "byte for byte the newest build";
    EXPECT_EQ(open.CountEngine("failed:", mark), 0) << open.EngineLogText(mark);
    EXPECT_EQ(open.CountEngine(".z done", mark), 1) << "the new table comes compressed\n" << open.EngineLogText(mark);
    EXPECT_TRUE(open.Exit());
  }
}

// An installation without the game's data files: the newest version arrives whole.
TEST(ReleasePipeline, AFreshInstallationGetsTheNewest) {
  OpenInstall open{OpenOptions("/pipe")};
  ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText();
  EXPECT_EQ(open.InstalledVersion(), "1.2");
  EXPECT_EQ(open.GameDifference("b12"), "");
  EXPECT_TRUE(open.Exit());
}

}  // namespace
}  // namespace updater_it
