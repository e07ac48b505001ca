#include "config/RemoveTree.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "config/TestFiles.h"

namespace launcher {
namespace {

using testing::ScratchDir;
using testing::WriteFile;

// A new folder of the scratch folder, named as RemoveTree takes it (with a trailing backslash).
std::string Folder(const ScratchDir& scratch, const char* name) {
  const std::string dir = scratch.str() + "\\" + name + "\\";
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST(RemoveTree, RemovesNestedTreesAndStopsAtAFileThatStays) {
  ScratchDir scratch;
  const std::string dir = Folder(scratch, "tree");
  CreateDirectoryA((dir + "sub").c_str(), nullptr);
  CreateDirectoryA((dir + "sub\\deeper").c_str(), nullptr);
  WriteFile(dir + "a.txt", "a");
  WriteFile(dir + "sub\\deeper\\b.txt", "b");
  EXPECT_TRUE(RemoveTree(dir));
  EXPECT_FALSE(Exists(dir));
  EXPECT_TRUE(RemoveTree(dir)) << "a missing directory counts as removed";

  CreateDirectoryA(dir.c_str(), nullptr);
  WriteFile(dir + "held.txt", "x");
  HANDLE held = CreateFileA((dir + "held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_FALSE(RemoveTree(dir));
  EXPECT_TRUE(Exists(dir + "held.txt"));
  CloseHandle(held);
  EXPECT_TRUE(RemoveTree(dir));
}

// A directory link inside a removed tree goes with the tree; what it points to stays.
TEST(RemoveTree, LeavesTheTargetsOfDirectoryLinks) {
  ScratchDir scratch;
  const std::string outside = Folder(scratch, "linktarget");
  WriteFile(outside + "keep.txt", "keep");
  const std::string dir = Folder(scratch, "linkedtree");
  WriteFile(dir + "gone.txt", "gone");
  const std::string link = dir + "link";
  // Wine answers success without making the link: check that it is there.
  if (!CreateSymbolicLinkA(link.c_str(), outside.substr(0, outside.size() - 1).c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) ||
      !(GetFileAttributesA(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) || !Exists(link)) {
    GTEST_SKIP() << "directory links cannot be made here (error " << GetLastError() << ")";
  }
  EXPECT_TRUE(RemoveTree(dir));
  EXPECT_FALSE(Exists(dir + "gone.txt"));
  EXPECT_EQ(testing::ReadFile(outside + "keep.txt"), "keep");
}

}  // namespace
}  // namespace launcher
