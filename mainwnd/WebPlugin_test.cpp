#include "mainwnd/WebPlugin.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include "config/TestFiles.h"
#include "tests/harness/Harness.h"

namespace {

std::string PluginFile(const char* version) {
  return harness::JoinPath(harness::FromBuildPath(PLUGIN_DIR), std::string("plugin_standin_") + version + ".dll");
}

// A file that cannot be opened reads as "<missing>", which keeps it apart from an empty one.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A launcher folder, a Windows folder and a system folder of their own; the registration
// program runs in the launcher folder, where the stand-in control writes its marks.
class WebPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.str();
    for (const char* sub : {"", "\\launcher", "\\launcher\\addition", "\\windows", "\\windows\\Downloaded Program Files",
                            "\\system"})
      CreateDirectoryA((root_ + sub).c_str(), nullptr);
    places_.source = root_ + "\\launcher\\addition\\PelnoWebPlugin.ocx";
    places_.firstInstalled = root_ + "\\windows\\Downloaded Program Files\\PelnoWebPlugin.ocx";
    places_.secondInstalled = root_ + "\\system\\PelnoWebPlugin.ocx";
    GetCurrentDirectoryA(MAX_PATH, oldDir_);
    SetCurrentDirectoryA((root_ + "\\launcher").c_str());
  }
  void TearDown() override {
    SetCurrentDirectoryA(oldDir_);
  }

  // Waits (bounded, 30 s: the registration program starts slowly on a busy machine) for the
  // stand-in's registration mark.
  // The registration program of the case before may still hold the installed copy while it
  // ends: the copy is made once it lets go (within 30 s).
  static bool CopyWhenFree(const std::string& from, const std::string& to) {
    for (int i = 0; i < 600; ++i) {
      if (CopyFileA(from.c_str(), to.c_str(), FALSE)) return true;
      Sleep(50);
    }
    return false;
  }

  bool Registered() {
    for (int i = 0; i < 600; ++i) {
      if (Bytes(root_ + "\\launcher\\marks.txt").find("register PelnoWebPlugin.ocx") != std::string::npos) return true;
      Sleep(50);
    }
    return false;
  }

  // A space in the folder's name, as in a real installation path.
  const launcher::testing::ScratchDir scratch_{"plugin test"};
  std::string root_;
  char oldDir_[MAX_PATH] = {};
  WebPluginPlaces places_;
};

TEST_F(WebPluginTest, WithoutTheAdditionFolderNothingIsDone) {
  EXPECT_FALSE(RegisterWebPlugin(places_));
  EXPECT_FALSE(Exists(places_.secondInstalled));
  EXPECT_FALSE(Exists(places_.firstInstalled));
}

TEST_F(WebPluginTest, FirstInstallCopiesAndRegisters) {
  ASSERT_TRUE(CopyFileA(PluginFile("1_0_0_10").c_str(), places_.source.c_str(), FALSE));
  EXPECT_TRUE(RegisterWebPlugin(places_));
  EXPECT_EQ(Bytes(places_.secondInstalled), Bytes(places_.source));
  EXPECT_FALSE(Exists(places_.secondInstalled + ".tmp~")) << "copied through a temporary file and a rename";
  EXPECT_TRUE(Registered());
}

// The installed copy in the folder with blanks: replaced only when older (by number, not text),
// registered either way; the quoted path reaches the file.
TEST_F(WebPluginTest, InstalledCopyIsRefreshedWhenOlderAndRegistered) {
  const struct {
    const char* installed;
    const char* source;
    bool replaced;
  } cases[] = {
      {"1_0_0_9", "1_0_0_10", true},
      {"2_0_0_0", "1_0_0_10", false},
      {"1_0_0_10", "1_0_0_10", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.installed);
    DeleteFileA((root_ + "\\launcher\\marks.txt").c_str());
    ASSERT_TRUE(CopyFileA(PluginFile(c.source).c_str(), places_.source.c_str(), FALSE));
    ASSERT_TRUE(CopyWhenFree(PluginFile(c.installed), places_.firstInstalled));
    const std::string before = Bytes(places_.firstInstalled);
    EXPECT_TRUE(RegisterWebPlugin(places_));
    EXPECT_EQ(Bytes(places_.firstInstalled), c.replaced ? Bytes(places_.source) : before);
    EXPECT_FALSE(Exists(places_.secondInstalled)) << "the first place counts";
    EXPECT_TRUE(Registered());
  }
}

TEST_F(WebPluginTest, VersionTextHasFourNumbers) {
  std::string text;
  ASSERT_TRUE(GetFileVersionText(PluginFile("1_300_0_0"), text));
  EXPECT_EQ(text, "1.300.0.0");
  ASSERT_TRUE(GetFileVersionText(PluginFile("1_0_0_10"), text));
  EXPECT_EQ(text, "1.0.0.10");
  EXPECT_FALSE(GetFileVersionText(root_ + "\\none.ocx", text));
}

}  // namespace
