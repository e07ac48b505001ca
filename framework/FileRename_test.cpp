// A file renamed through its open handle: the handle goes on naming the file under its new name,
// an existing target is kept unless replacing is asked for, names of the ANSI code page (Chinese
// under code page 936) come through, and a name too long for the calls by name is refused.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "framework/FileRename.h"
#include "framework/Handles.h"

namespace {

std::string ReadText(const std::string& path) {
  framework::UniqueFileHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return "<missing>";
  char buffer[64];
  DWORD got = 0;
  ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr);
  return std::string(buffer, got);
}

void WriteText(HANDLE file, const std::string& text) {
  DWORD put = 0;
  ASSERT_TRUE(WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &put, nullptr));
}

TEST(FileRenameTest, RenamesThroughTheHandleIntoAnotherFolder) {
  char temp[MAX_PATH];
  ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
  const std::string root = std::string(temp) + "filerename" + std::to_string(GetCurrentProcessId());
  const std::string to = root + "\\\xD0\xC2\xCE\xC4\xBC\xFE\xBC\xD0";  // "新文件夹" in code page 936
  CreateDirectoryA(root.c_str(), nullptr);
  CreateDirectoryA(to.c_str(), nullptr);
  const std::string deep = to + "\\" + std::string(120, 'd');  // each name short, the whole one long
  CreateDirectoryA(deep.c_str(), nullptr);
  struct Case {
    const char* what;
    bool targetThere;
    bool replace;
    bool renamed;
    bool tooLong = false;  // a full name beyond what the ANSI calls reach
  };
  const Case cases[] = {
      {"a new name", false, false, true},
      {"a name taken, not replaced", true, false, false},
      {"a name taken, replaced", true, true, true},
      {"a name too long for the calls by name", false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = root + "\\source.dat",
                      target = c.tooLong ? deep + "\\" + std::string(MAX_PATH - deep.size(), 'n') + ".dat"
                                         : to + "\\\xB5\xD8\xCD\xBC.dat";  // "地图"
    DeleteFileA(target.c_str());
    if (c.targetThere) {
      framework::UniqueFileHandle other(CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
      WriteText(other.Get(), "there");
    }
    {
      framework::UniqueFileHandle file(CreateFileA(source.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
      ASSERT_TRUE(file);
      WriteText(file.Get(), "moved");
      EXPECT_EQ(framework::RenameOpenFile(file.Get(), target, c.replace), c.renamed);
      WriteText(file.Get(), "+");  // the handle still names the file, wherever it is now
    }
    EXPECT_EQ(ReadText(target), c.renamed ? "moved+" : c.targetThere ? "there" : "<missing>");
    EXPECT_EQ(ReadText(source), c.renamed ? "<missing>" : "moved+");
    DeleteFileA(source.c_str());
    DeleteFileA(target.c_str());
  }
  RemoveDirectoryA(deep.c_str());
  RemoveDirectoryA(to.c_str());
  RemoveDirectoryA(root.c_str());
}

}  // namespace
