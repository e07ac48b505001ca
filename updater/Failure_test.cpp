// What the player reads when a run fails: a text per kind, the operator's own texts in their
// place, and no English detail on the status line.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "updater/Failure.h"

using updater::Failure;
using updater::FailureKind;
using updater::PlayerFailureText;
using updater::ReadableSize;

namespace {

std::string BuiltIn(const char*, const char* builtIn) { return builtIn; }

TEST(FailureTextTest, EachKindTellsWhatToDoAndKeepsTheDetailForTheLog) {
  struct Case {
    Failure failure;
    const char* expected;
  } cases[] = {
      {{FailureKind::kNetwork, "the release index cannot be fetched from http://a/b/index.txt: error 12029", ""},
       "更新失败: 无法连接更新服务器，请检查网络连接后重试"},
      {{FailureKind::kServer, "objects/ab/abcd: not found (404)", ""}, "更新失败: 更新服务器上的文件有误，请稍后重试或选择其他服务器"},
      {{FailureKind::kUntrusted, "signed with key 77B19", ""}, "更新失败: 更新文件未通过安全校验，请联系游戏运营商"},
      {{FailureKind::kSetup, "no PublicKey in Updexis.ini", ""}, "更新失败: 更新设置有误，请联系游戏运营商"},
      {{FailureKind::kDiskFull, "writing the stage: error 112", "", 1536ull * 1024 * 1024},
       "更新失败: 磁盘空间不足，请再腾出 1.5 GB 空间后重试"},
      {{FailureKind::kInUse, "sharing violation (32)", "Game\\Data\\地图.dat"}, "更新失败: 游戏文件正在使用中，请关闭游戏后重试：Game\\Data\\地图.dat"},
      {{FailureKind::kNoWrite, "access denied (5)", "Game\\a.dat"}, "更新失败: 无法写入游戏文件，请检查文件权限：Game\\a.dat"},
  };
  for (const Case& c : cases) {
    const std::string line = PlayerFailureText(c.failure, BuiltIn);
    EXPECT_EQ(line, c.expected) << c.failure.detail;
    EXPECT_EQ(line.find(c.failure.detail), std::string::npos) << line;
    EXPECT_NE(updater::FailureLogLine(c.failure).find(c.failure.detail), std::string::npos);
  }
}

TEST(FailureTextTest, TheOperatorsTextsReplaceTheBuiltInOnes) {
  const std::map<std::string, std::string> settings = {
      {"failed", "Update failed: "}, {"network", "check your cable"}, {"diskfull", "free {size} on the disk"},
      {"inuse", "close "}};
  const auto text = [&](const char* key, const char* builtIn) {
    const auto it = settings.find(key);
    return it == settings.end() ? std::string(builtIn) : it->second;
  };
  EXPECT_EQ(PlayerFailureText({FailureKind::kNetwork, "x", ""}, text), "Update failed: check your cable");
  EXPECT_EQ(PlayerFailureText({FailureKind::kDiskFull, "x", "", 3 * 1024 * 1024 + 1}, text),
            "Update failed: free 3.1 MB on the disk");
  EXPECT_EQ(PlayerFailureText({FailureKind::kInUse, "x", "Game.exe"}, text), "Update failed: close Game.exe");
  // A disk-full text without the place for the size still tells it; an unknown size is not made up.
  const auto noPlace = [](const char* key, const char* builtIn) {
    return std::string(key) == "diskfull" ? std::string("disk full") : std::string(builtIn);
  };
  EXPECT_EQ(PlayerFailureText({FailureKind::kDiskFull, "x", "", 2048}, noPlace), "更新失败: disk full (2 KB)");
  EXPECT_EQ(PlayerFailureText({FailureKind::kDiskFull, "x", "", 0}, noPlace), "更新失败: disk full");
}

TEST(FailureTextTest, SizesAreRoundedUpSoThatFreeingThemIsEnough) {
  const struct {
    unsigned long long bytes;
    const char* expected;
  } cases[] = {
      {1, "1 KB"},
      {1024, "1 KB"},
      {1025, "1.1 KB"},
      {10 * 1024 + 1, "11 KB"},
      {1024 * 1024, "1 MB"},
      {1024 * 1024 + 1, "1.1 MB"},
      {5ull * 1024 * 1024 * 1024 - 1, "5 GB"},
      {3ull << 40, "3 TB"},
      {~0ull, "16777216 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadableSize(c.bytes), c.expected) << c.bytes;
}

}  // namespace
