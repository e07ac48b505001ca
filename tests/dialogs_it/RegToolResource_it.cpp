// The launcher carries the component registration tool exactly as it was built.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/harness/Harness.h"

namespace {

std::string ReadFileBytes(const std::string& path) {
  // Binary mode keeps line-end bytes untranslated. A file that cannot be opened yields an empty
  // string, which the size assertion in the test catches.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RegToolResource, LauncherHoldsTheBuiltToolAsExe230Chinese) {
  const std::string tool = ReadFileBytes(HARNESS_TARGET_FILE(regtool));
  ASSERT_GT(tool.size(), 1024u);
  // Loading as a data file maps the launcher for resource access without running its code.
  HMODULE launcher = LoadLibraryExA(HARNESS_TARGET_FILE(launcher).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(nullptr, launcher);
  HRSRC found = FindResourceExA(launcher, "EXE", MAKEINTRESOURCEA(230), MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED));
  ASSERT_NE(nullptr, found);
  const DWORD size = SizeofResource(launcher, found);
  const void* data = LockResource(LoadResource(launcher, found));
  ASSERT_NE(nullptr, data);
  EXPECT_EQ(tool.size(), size);
  // The size is checked first so that differing lengths skip the byte comparison. It must precede
  // FreeLibrary, because data points into the mapped launcher.
  EXPECT_TRUE(size == tool.size() && std::string(static_cast<const char*>(data), size) == tool);
  FreeLibrary(launcher);
}

}  // namespace
