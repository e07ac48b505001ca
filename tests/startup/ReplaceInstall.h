// An installation for the self-replacement: the old launcher and the old engine live, the new
// builds waiting in UpdatePatch\. Its test names launcher_old and replace_starter in DEPENDS.
#pragma once

#include <string>

#include "tests/startup/Installation.h"

namespace startup {

// Files the update folder holds new copies of that the replacement must leave as they are.
inline const char* const kProtected[] = {"Version.dat", "file.dat", "remoteversion.dat", "GameSetting.ini"};

inline std::string FileBytes(const std::string& path) { return harness::ReadShared(path).value_or("<missing>"); }

inline std::string OldLauncherFile() { return HARNESS_TARGET_FILE(launcher_old); }
inline std::string StarterFile() { return HARNESS_TARGET_FILE(replace_starter); }

// The old launcher and the old engine (one without ExecuteUpdate), the starter of the chain as
// starter.exe, and the new builds with extra files and the protected names in UpdatePatch\: an
// extra file at the top and one in the subfolder sub, which the installation has too, holding
// keep.txt.
struct ReplaceInstall : Installation {
  explicit ReplaceInstall(const InstallOptions& options = {}, const std::string& sub = "sub")
      : Installation(options), sub(sub) {
    EXPECT_TRUE(dir().CopyIn(OldLauncherFile(), "Launcher.exe"));
    EXPECT_TRUE(dir().CopyIn(EngineFile("Updexis_no_ExecuteUpdate.dll"), "Updexis.dll"));
    EXPECT_TRUE(dir().CopyIn(StarterFile(), "starter.exe"));
    EXPECT_TRUE(dir().CopyIn(LauncherFile(), "UpdatePatch\\Launcher.exe"));
    EXPECT_TRUE(dir().CopyIn(EngineFile("Updexis.dll"), "UpdatePatch\\Updexis.dll"));
    EXPECT_TRUE(dir().Write("UpdatePatch\\extra.txt", "extra"));
    EXPECT_TRUE(dir().Write("UpdatePatch\\" + sub + "\\deep.txt", "deep"));
    EXPECT_TRUE(dir().Write(sub + "\\keep.txt", "keep"));
    for (const char* name : kProtected) {
      EXPECT_TRUE(dir().Write(std::string("UpdatePatch\\") + name, "new"));
      EXPECT_TRUE(dir().Write(name, "old"));
    }
  }
  // Stages the new builds as the old launcher would have left them.
  void Stage(bool withEngine = true) {
    EXPECT_TRUE(dir().CopyIn(LauncherFile(), "LauncherNew.exe"));
    if (withEngine) {
      EXPECT_TRUE(dir().CopyIn(EngineFile("Updexis.dll"), "__Updexis__.dll"));
    }
  }
  bool LiveFilesAreNew() { return MajorVersion(Path("Launcher.exe")) == 1 && EngineIs("Updexis.dll"); }
  bool EngineIs(const std::string& build) { return FileBytes(Path("Updexis.dll")) == FileBytes(EngineFile(build)); }
  // The update folder's files are there, and the subfolder's own file is still there beside them.
  void ExpectFilesCopiedOver() {
    EXPECT_EQ(dir().Read("extra.txt"), std::optional<std::string>("extra"));
    EXPECT_EQ(dir().Read(sub + "\\deep.txt"), std::optional<std::string>("deep"));
    EXPECT_EQ(dir().Read(sub + "\\keep.txt"), std::optional<std::string>("keep")) << "the folder was added to";
  }

  const std::string sub;
};

}  // namespace startup
