// An installation below folders with Chinese names and blanks, the last one ending in a
// character whose second byte is a backslash ("淺" is 0x9C 0x5C in code page 936, and so is the
// last byte of the launcher directory): the ordinary start, the compact update and the
// self-replacement work there as anywhere else.
#include <gtest/gtest.h>

#include <string>

#include "tests/startup/ReplaceInstall.h"

namespace startup {
namespace {

// Stored in code page 936 in the program, as the player's system names the folders.
const char kFolder[] = "游戏 淺藍\\版本 淺";

InstallOptions InChineseFolder(InstallOptions options = {}) {
  options.folder = kFolder;
  return options;
}

// The installation's path ends in those two folders, read as the characters they are.
void ExpectChineseFolder(Installation& install) {
  const std::wstring path = harness::Widen(install.dir().Path());
  const std::wstring tail = L"\\游戏 淺藍\\版本 淺";
  ASSERT_GE(path.size(), tail.size()) << harness::Utf8(path);
  ASSERT_EQ(path.substr(path.size() - tail.size()), tail) << harness::Utf8(path);
}

TEST(ChineseNames, OrdinaryStartRunsTheMainWindow) {
  Installation install(InChineseFolder());
  ExpectChineseFolder(install);
  harness::Process launcher;
  ASSERT_TRUE(install.Start(launcher, "-server 1"));
  HWND main = install.WaitMainWindow(launcher.Id());
  ASSERT_NE(main, nullptr) << "the engine was found and the skin unpacked below the folder";
  EXPECT_TRUE(install.Logged("call InitPatch(\"Game\", \"" + install.dir().Path() + "\", \"core.exe\", buf[104], 0)"))
      << "the launcher directory, whole";
  EXPECT_TRUE(install.WaitLog("call StartUpdateVersion(2, "));
  EXPECT_TRUE(harness::Command(main, kExit));
  EXPECT_EQ(launcher.WaitExit(), 0u);
  EXPECT_TRUE(install.Logged("call ExitPatch"));
}

TEST(ChineseNames, CompactUpdateCopiesAFile) {
  InstallOptions options;
  options.script =
      "on ExecuteUpdate 7\r\n"
      "  copy \"Game\\Resource\\淺藍.pak\" \"Game\\Resource\\淺藍.pak\"\r\n"
      "  state 2 1\r\n";
  Installation install(InChineseFolder(options));
  ExpectChineseFolder(install);
  ASSERT_TRUE(install.dir().Write("mirror\\update.test\\Game\\Resource\\淺藍.pak", "new textures"));
  harness::Process launcher;
  ASSERT_TRUE(install.Start(launcher, "$5"));
  HWND dialog = install.WaitCompactDialog(launcher.Id());
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(install.WaitLog("call ExecuteUpdate(7, 0)"));
  EXPECT_TRUE(install.WaitLog("worker: ExecuteUpdate done"));
  EXPECT_EQ(install.dir().Read("Game\\Resource\\淺藍.pak"), std::optional<std::string>("new textures"));
  // Done: the start button is the way on.
  EXPECT_TRUE(harness::WaitUntil([&] { return harness::Enabled(harness::Control(dialog, 1025)); }));
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  EXPECT_EQ(launcher.WaitExit(), 0u);
}

// The old launcher (0.9) and an engine without ExecuteUpdate, the new builds and files for a
// subfolder of a Chinese name in UpdatePatch\: the staging step and the two launcher processes
// after it end with the new ones live and the files copied over.
TEST(ChineseNames, SelfReplacementEndsWithTheNewLauncher) {
  ReplaceInstall install(InChineseFolder(), "皮肤 淺");
  ExpectChineseFolder(install);
  ASSERT_TRUE(install.dir().Write("UpdatePatch\\皮肤 淺\\說明.txt", "extra"));
  ASSERT_EQ(MajorVersion(install.Path("Launcher.exe")), 0);

  harness::Process starter;
  ASSERT_TRUE(install.Start(starter, "-x  y", "starter.exe"));
  ASSERT_TRUE(install.WaitLog("Launcher.exe\\x22 $2 -x  y\"", harness::kChainWaitMs)) << "the replaced launcher started";
  ASSERT_NE(install.WaitMainWindow(0, harness::kChainWaitMs), nullptr);
  EXPECT_TRUE(install.Logged("call InitPatch(\"Game\", \"" + install.dir().Path() + "\", \"core.exe\", buf[104], 0)"));
  EXPECT_TRUE(ExitMainWindow());

  EXPECT_TRUE(install.LiveFilesAreNew());
  EXPECT_FALSE(install.dir().Exists("LauncherNew.exe"));
  EXPECT_FALSE(install.dir().Exists("__Updexis__.dll"));
  EXPECT_EQ(install.dir().Read("皮肤 淺\\說明.txt"), std::optional<std::string>("extra"));
  install.ExpectFilesCopiedOver();
}

}  // namespace
}  // namespace startup
