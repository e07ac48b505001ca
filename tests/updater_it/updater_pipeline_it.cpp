// The self-test of a release pipeline: three versions published one after another into one
// tree; an installation at each earlier version, and one that starts without the game's
// files, all reach the newest through the real launcher and engine, byte for byte its build;
// and a build named in UTF-8 on the host arrives under its code page 936 names.
#include <gtest/gtest.h>

#include <optional>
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

// A build folder named in UTF-8 on a Linux host, published there: the installation holds its
// files under their code page 936 names.
TEST(ReleasePipeline, HostNamesArriveInCodePage936) {
  OpenInstall open{OpenOptions("/names")};
  ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText();
  EXPECT_EQ(open.InstalledVersion(), "1.0");
  EXPECT_EQ(open.CountEngine("failed:"), 0) << open.EngineLogText();

  // "地图" and "技能" in code page 936, spelt out so that the bytes are plain here.
  const std::string folder = "\xB5\xD8\xCD\xBC", file = "\xBC\xBC\xC4\xDC" "1.dat";
  WIN32_FIND_DATAA data;
  // The pattern joins the folder's path afterwards: a wildcard is no name inside the installation.
  HANDLE find = FindFirstFileA(harness::JoinPath(open.Path("Game\\Data\\" + folder), "*.dat").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE) << "no folder of that name";
  EXPECT_EQ(std::string(data.cFileName), file);
  EXPECT_FALSE(FindNextFileA(find, &data)) << "one file only";
  FindClose(find);
  const std::optional<std::string> installed = harness::ReadShared(open.Path("Game\\Data\\" + folder + "\\" + file));
  const std::optional<std::string> built =
      harness::ReadShared(ExpectedBuild("names") + "\\Game\\Data\\" + folder + "\\" + file);
  ASSERT_TRUE(built.has_value() && built->size() == 70000u) << "the build folder's file, as Wine shows its name";
  EXPECT_TRUE(installed == built) << "byte for byte the build's file";
  EXPECT_EQ(open.GameDifference("names"), "");
  EXPECT_TRUE(open.Exit());
}

}  // namespace
}  // namespace updater_it
