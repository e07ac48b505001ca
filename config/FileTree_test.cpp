#include "config/FileTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "config/TestFiles.h"

namespace launcher {
namespace {

namespace fsys = std::filesystem;
using testing::CurrentDirScope;
using testing::ScratchDir;
using testing::TreeOf;
using testing::WriteFile;
using Tree = std::map<std::string, std::string>;

// "淺" in code page 936, as the launcher holds it: its second byte is a backslash (0x5C).
#define SHALLOW "\x9C\x5C"
// The same character as a tree listing names it: UTF-8 where the file system keeps Unicode names,
// the bytes themselves on POSIX.
#ifdef _WIN32
#define SHALLOW_LISTED u8"\u6DFA"
#else
#define SHALLOW_LISTED SHALLOW
#endif

TEST(SplitPath, Pieces) {
  struct Case {
    const char* path;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"", {}},
      {"\\", {}},
      {"a", {"a"}},
      {"a\\b\\c.bmp", {"a", "b", "c.bmp"}},
      {"\\\\a\\\\b\\", {"a", "b"}},
      {"C:\\x", {"C:", "x"}},
      // A backslash that is the second byte of a double-byte character separates nothing.
      {"a\\" SHALLOW "b\\c.txt", {"a", SHALLOW "b", "c.txt"}},
      {SHALLOW "\\" SHALLOW, {SHALLOW, SHALLOW}},
      {"x" SHALLOW SHALLOW "\\\\y", {"x" SHALLOW SHALLOW, "y"}},
      {"a\\\x9C", {"a", "\x9C"}},  // a lead byte at the very end is a character of its own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> pieces = {"kept"};
    SplitPath(c.path, '\\', pieces);
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(pieces, expected);
  }
}

TEST(MakeDirectories, CreatesEveryParent) {
  struct Case {
    const char* path;
    bool isDirectory;
    Tree after;
  };
  const Case cases[] = {
      {"a\\b\\c.bmp", false, {{"a/", ""}, {"a/b/", ""}}},
      {"a\\b\\c", true, {{"a/", ""}, {"a/b/", ""}, {"a/b/c/", ""}}},
      {"a\\\\b\\", true, {{"a/", ""}, {"a/b/", ""}}},
      {"file.bmp", false, {}},
      // No stray folder named by the lead byte or by the character cut short.
      {"a\\" SHALLOW "b\\c.txt", false, {{"a/", ""}, {"a/" SHALLOW_LISTED "b/", ""}}},
      {"x" SHALLOW "\\y", true, {{"x" SHALLOW_LISTED "/", ""}, {"x" SHALLOW_LISTED "/y/", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ScratchDir dir;
    // From the drive (or file-system) root, as the unpacker calls it.
    EXPECT_TRUE(MakeDirectories(dir.str() + "\\" + c.path, c.isDirectory));
    EXPECT_EQ(TreeOf(dir.path()), c.after);
  }
}

TEST(ListTree, DepthFirstWithSizes) {
  ScratchDir dir;
  fsys::create_directories(dir.path() / "sub" / "deeper");
  fsys::create_directories(dir.path() / "empty");
  WriteFile(dir.path() / "a.txt", "12345");
  WriteFile(dir.path() / "sub" / "b.bmp", "12");
  WriteFile(dir.path() / "sub" / "deeper" / "c", "");

  for (const std::string& root : {dir.str(), dir.str() + "\\"}) {
    std::vector<FileTreeEntry> entries;
    ListTree(root, entries, "");
    std::map<std::string, std::pair<bool, std::uint32_t>> found;
    for (const FileTreeEntry& e : entries) found[e.path] = {e.isDirectory, e.size};
    const std::map<std::string, std::pair<bool, std::uint32_t>> expected = {
        {"a.txt", {false, 5}},      {"empty\\", {true, 0}},         {"sub\\", {true, 0}},
        {"sub\\b.bmp", {false, 2}}, {"sub\\deeper\\", {true, 0}}, {"sub\\deeper\\c", {false, 0}},
    };
    EXPECT_EQ(found, expected);
    ASSERT_EQ(entries.size(), expected.size());
    // Each directory is directly followed by everything below it.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!entries[i].isDirectory) continue;
      const std::string& prefix = entries[i].path;
      const auto inside = [&](const FileTreeEntry& e) { return e.path.compare(0, prefix.size(), prefix) == 0; };
      const std::size_t below = static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), inside));
      for (std::size_t j = i; j < i + below; ++j) EXPECT_TRUE(inside(entries[j])) << prefix << " then " << entries[j].path;
    }
  }

  std::vector<FileTreeEntry> entries;
  ListTree(dir.str(), entries, "sub\\deeper");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, "sub\\deeper\\c");
  entries.clear();
  ListTree(dir.str(), entries, "empty");
  ListTree(dir.str() + "\\missing", entries, "");
  EXPECT_TRUE(entries.empty());
}

TEST(CopyTree, SparesTopLevelInstallationFiles) {
  ScratchDir dir;
  CurrentDirScope cwd(dir.path());
  const fsys::path patch = dir.path() / "UpdatePatch";
  fsys::create_directories(patch / "sub");
  fsys::create_directories(patch / "nodir");
  WriteFile(patch / "Version.dat", "new version");
  WriteFile(patch / "FILE.DAT", "new");
  WriteFile(patch / "remoteversion.dat", "new");
  WriteFile(patch / "gamesetting.INI", "new");
  WriteFile(patch / "a.txt", "new a");
  WriteFile(patch / "sub" / "Version.dat", "sub version");
  WriteFile(patch / "nodir" / "x.txt", "lost");
  fsys::create_directories(dir.path() / "sub");
  WriteFile(dir.path() / "Version.dat", "installed");
  WriteFile(dir.path() / "a.txt", "old a");

  CopyTree("UpdatePatch\\", "");
  Tree tree = TreeOf(dir.path());
  for (auto it = tree.begin(); it != tree.end();) {
    it = it->first.compare(0, 12, "UpdatePatch/") == 0 ? tree.erase(it) : std::next(it);
  }
  EXPECT_EQ(tree, (Tree{{"Version.dat", "installed"},
                        {"a.txt", "new a"},
                        {"sub/", ""},
                        {"sub/Version.dat", "sub version"}}));

  // Null names the current directory itself: copying it onto a subfolder.
  fsys::create_directories(dir.path() / "mirror");
  CopyTree(nullptr, "mirror\\");
  EXPECT_EQ(testing::ReadFile(dir.path() / "mirror" / "a.txt"), "new a");
  EXPECT_FALSE(fsys::exists(dir.path() / "mirror" / "Version.dat"));
}

TEST(FileTree, PathsBeyondThePlatformLimitAreSkipped) {
  ScratchDir dir;
  CurrentDirScope cwd(dir.path());
  fsys::path deep = dir.path() / "src";
  fsys::create_directories(deep);
  WriteFile(deep / "short.txt", "s");
  std::error_code error;
  while (deep.string().size() < 300 && !error) {
    deep /= std::string(40, 'd');
    fsys::create_directory(deep, error);
  }
  if (!error) WriteFile(deep / "deep.txt", "d");
  if (error) GTEST_SKIP() << "this file system refuses long paths";

  std::vector<FileTreeEntry> entries;
  ListTree(dir.str() + "\\src", entries, "");
  for (const FileTreeEntry& e : entries) EXPECT_LT((dir.str() + "\\src\\" + e.path).size(), 260u) << e.path;
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const FileTreeEntry& e) { return e.path == "short.txt"; }));

  fsys::create_directories(dir.path() / "dst");
  CopyTree("src", "dst");
  EXPECT_EQ(testing::ReadFile(dir.path() / "dst" / "short.txt"), "s");
}

// A folder whose name ends in a double-byte character with a backslash as its second byte: the
// current directory keeps that byte and gets a separator of its own, and a tree below it lists
// and copies as below any other folder.
TEST(FileTree, FolderNameEndingInABackslashByte) {
  ScratchDir dir;
  const fsys::path folder = dir.path() / fsys::u8path("x" SHALLOW_LISTED);
  fsys::create_directories(folder / "UpdatePatch" / "sub");
  WriteFile(folder / "UpdatePatch" / "a.txt", "a");
  WriteFile(folder / "UpdatePatch" / "sub" / "b.txt", "b");
  fsys::create_directories(folder / "sub");
  CurrentDirScope cwd(folder);
  const std::string current = GetCurrentDirPath();
  const std::string tail = "\\x" SHALLOW "\\";
  ASSERT_GE(current.size(), tail.size());
  EXPECT_EQ(current.substr(current.size() - tail.size()), tail);

  std::vector<FileTreeEntry> entries;
  ListTree(current.substr(0, current.size() - 1), entries, "UpdatePatch");
  std::vector<std::string> paths;
  for (const FileTreeEntry& e : entries) paths.push_back(e.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"UpdatePatch\\a.txt", "UpdatePatch\\sub\\", "UpdatePatch\\sub\\b.txt"}));

  CopyTree("UpdatePatch", nullptr);
  EXPECT_EQ(testing::ReadFile(folder / "a.txt"), "a");
  EXPECT_EQ(testing::ReadFile(folder / "sub" / "b.txt"), "b");
}

TEST(GetCurrentDirPath, EndsWithOneSeparator) {
  ScratchDir dir;
  CurrentDirScope cwd(dir.path());
  std::string expected = dir.str();
  for (char& c : expected) {
    if (c == '/') c = '\\';
  }
  EXPECT_EQ(GetCurrentDirPath(), expected + "\\");
}

}  // namespace
}  // namespace launcher
