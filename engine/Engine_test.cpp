#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/TestFiles.h"
#include "tests/harness/Harness.h"

namespace {

// A fresh folder under the temporary directory, removed with its files afterwards.
class Folder {
 public:
  explicit Folder(const char* name) : scratch_(name), path_(scratch_.str()) {}
  const std::string& path() const { return path_; }
  void Put(const char* builtFile, const char* name) const {
    ASSERT_TRUE(
        CopyFileA((harness::ExeDir() + "\\probe\\" + builtFile).c_str(), (path_ + "\\" + name).c_str(), FALSE))
        << builtFile;
  }
  bool Has(const char* name) const {
    return GetFileAttributesA((path_ + "\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

 private:
  launcher::testing::ScratchDir scratch_;
  std::string path_;
};

// With no engine every call is skipped: buffers keep their contents, results are failures.
TEST(EngineBinding, CallsWithoutEngineAreSkipped) {
  // Drops any engine an earlier test left loaded.
  ReleaseEngine();
  ASSERT_EQ(EngineModule, nullptr);
  char buffer[16] = "untouched";
  EXPECT_EQ(engine::GetMsgText("a", "b", nullptr, buffer, sizeof buffer), nullptr);
  EXPECT_EQ(engine::GetPatchIniData("info", "title", -1, "game", buffer, sizeof buffer), 0);
  int flag = 42;
  EXPECT_EQ(engine::GetPatchParameter(&flag, buffer, sizeof buffer, nullptr, nullptr, 0, nullptr, nullptr, 0), 0);
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(flag, 42);
  EXPECT_FALSE(engine::SetExp(0));
  EXPECT_EQ(engine::ExecuteUpdate(7, nullptr), 0);
  EXPECT_EQ(engine::StartGameEx("a;b"), 0);
  EXPECT_FALSE(engine::Provides("InitPatch"));
  ReleaseEngine();  // harmless twice
}

// An operation called with null and zero arguments, which only an engine would look at.
template <typename R, typename... Args>
auto CallWithNothing(const engine::detail::Operation<R(UPDEXIS_CALL*)(Args...)>& operation) {
  return operation(Args()...);
}

// Every operation of the list is skipped, with a failure as its result, both with no engine and
// with an engine that lacks it.
TEST(EngineBinding, EveryMissingOperationIsSkipped) {
#define EXPECT_SKIPPED(op)                                                                 \
  if (!engine::Provides(#op)) {                                                            \
    EXPECT_EQ(CallWithNothing(engine::op), decltype(CallWithNothing(engine::op))()) << #op; \
    ++skipped;                                                                             \
  }
  ReleaseEngine();
  int skipped = 0;
  UPDEXIS_OPERATIONS(EXPECT_SKIPPED)
  EXPECT_GT(skipped, 0);

  // The probe exports InitPatch, ExitPatch and GetMsgText only.
  Folder dir("engmissing");
  dir.Put("engine_probe.dll", UPDEXIS_DLL_NAME);
  dir.Put("engine_probe_dep.dll", "engine_probe_dep.dll");
  ASSERT_TRUE(LoadEngine("ready", dir.path().c_str(), "core.exe", 0));
  const int withoutEngine = skipped;
  skipped = 0;
  UPDEXIS_OPERATIONS(EXPECT_SKIPPED)
  EXPECT_EQ(skipped, withoutEngine - 3);
  EXPECT_TRUE(engine::ExitPatch()) << "an operation without a result tells that it was called";
  ReleaseEngine();
#undef EXPECT_SKIPPED
}

TEST(EngineBinding, LoadOutcomes) {
  Folder dir("engbind");
  dir.Put("engine_probe.dll", UPDEXIS_DLL_NAME);
  dir.Put("engine_probe_dep.dll", "engine_probe_dep.dll");
  Folder noInit("engnoinit");
  noInit.Put("engine_probe_noinit.dll", UPDEXIS_DLL_NAME);
  noInit.Put("engine_probe_dep.dll", "engine_probe_dep.dll");
  Folder empty("engempty");

  const struct {
    const char* game;
    std::string dir;
    bool loaded;
  } cases[] = {
      {"ready", dir.path(), true},
      {"ready", dir.path() + "\\", true},
      {"ready", dir.path() + "/", true},
      {"notready", dir.path(), false},
      {"two", dir.path(), false},  // only a byte of exactly 1 means ready
      {"ready", noInit.path(), false},
      {"ready", empty.path(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.game + std::string(" in ") + c.dir);
    std::memset(EngineCaption, 0, sizeof EngineCaption);
    EXPECT_EQ(LoadEngine(c.game, c.dir.c_str(), "core.exe", 0), c.loaded);
    EXPECT_EQ(EngineModule != nullptr, c.loaded);
    if (c.loaded) {
      EXPECT_EQ(std::strlen(EngineCaption), sizeof EngineCaption - 1u);
      EXPECT_EQ(EngineCaption[0], 'C');
      char buffer[64] = "x";
      EXPECT_STREQ(engine::GetMsgText("ui", "1", nullptr, buffer, sizeof buffer), "ui/1/-/7");
      // Operations the library lacks are skipped, not called through a null pointer.
      std::strcpy(buffer, "kept");
      EXPECT_EQ(engine::GetPatchIniData("info", "title", -1, "game", buffer, sizeof buffer), 0);
      EXPECT_STREQ(buffer, "kept");
      EXPECT_TRUE(engine::Provides("GetMsgText"));
      EXPECT_FALSE(engine::Provides("ExecuteUpdate"));
      DeleteFileA((dir.path() + "\\exitpatch.txt").c_str());
      ReleaseEngine();
      EXPECT_TRUE(dir.Has("exitpatch.txt")) << "ExitPatch runs before the library is unloaded";
    }
    EXPECT_EQ(EngineModule, nullptr);
  }
}

// A caption that fills its buffer with double-byte characters loses its whole last character
// to the terminator, not only that character's trail byte.
TEST(EngineBinding, FullCaptionIsCutWhereACharacterEnds) {
  Folder dir("engwide");
  dir.Put("engine_probe.dll", UPDEXIS_DLL_NAME);
  dir.Put("engine_probe_dep.dll", "engine_probe_dep.dll");
  std::memset(EngineCaption, 0, sizeof EngineCaption);
  ASSERT_TRUE(LoadEngine("wide", dir.path().c_str(), "core.exe", 0));
  std::string expected;
  for (std::size_t i = 0; i + 2 < sizeof EngineCaption; i += 2) expected += "\xB4\xED";
  EXPECT_EQ(std::string(EngineCaption), expected);
  ReleaseEngine();
}

// Neither the engine's dependencies nor plain library loads come from the current directory.
TEST(EngineBinding, CurrentDirectoryIsNotSearched) {
  // The dependency lies only in the folder that becomes current, while the engine's folder lacks
  // it.
  Folder withDep("engdep");
  withDep.Put("engine_probe_dep.dll", "engine_probe_dep.dll");
  Folder lonely("englonely");
  lonely.Put("engine_probe.dll", UPDEXIS_DLL_NAME);

  char oldDir[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, oldDir);
  ASSERT_TRUE(SetCurrentDirectoryA(withDep.path().c_str()));

  // Without this proof that the current directory is searched at first, the null result after the
  // restriction would show nothing.
  HMODULE fromCurrent = LoadLibraryA("engine_probe_dep.dll");
  EXPECT_NE(fromCurrent, nullptr) << "the unrestricted search finds the current directory";
  // A module still loaded would satisfy later requests for the same name without any search and
  // spoil the checks below.
  if (fromCurrent != nullptr) FreeLibrary(fromCurrent);

  RestrictDllSearchPath();
  EXPECT_EQ(LoadLibraryA("engine_probe_dep.dll"), nullptr);
  EXPECT_FALSE(LoadEngine("ready", lonely.path().c_str(), "core.exe", 0))
      << "the engine's dependency must not be taken from the current directory";
  EXPECT_EQ(EngineModule, nullptr);

  // With the dependency beside the engine it loads.
  lonely.Put("engine_probe_dep.dll", "engine_probe_dep.dll");
  EXPECT_TRUE(LoadEngine("ready", lonely.path().c_str(), "core.exe", 0));
  // The engine is unloaded and the old directory restored before the Folder destructors run, since
  // neither a loaded library nor the process's current directory can be removed.
  ReleaseEngine();
  SetCurrentDirectoryA(oldDir);
}

}  // namespace
