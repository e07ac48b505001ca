// Staging a version and switching it in: what changes, and what stops a switch before it changes anything.
#include "updater/ApplyTestInstall.h"

#include <string>

namespace {

using namespace apply_test;

TEST(ApplyTest, PlacesChangedAndAddedFilesRemovesDeletedOnesAndLeavesUnchangedOnes) {
  for (const int seam : {0, 1, 2, 3}) {
    SCOPED_TRACE(seam == 0   ? "hashed while copied"
                 : seam == 1 ? "hashed after the copy"
                 : seam == 2 ? "sizes and bytes only"
                             : "hashed while copied, flushed two files at a time");
    Install install("switch");
    ApplyOptions options = seam == 0 || seam == 3 ? HashedWhileCopied() : seam == 1 ? Hashed() : ApplyOptions{};
    if (seam == 3) options.flushBatch = 2;
    std::set<std::string> hashed;  // files read through the hashing seam
    if (options.hash) options.hash = [&](const std::string& path) { return hashed.insert(path), TestHash(path); };
    std::vector<std::string> reported;
    options.switched = [&](const std::string& hash, const std::vector<std::string>&) { reported.push_back(hash); };

    ASSERT_EQ(updater::StageVersion(install.dir, install.plan, options).code, ApplyCode::kOk);
    EXPECT_EQ(Snapshot(install.dir), install.oldTree);
    // A file the engine names without a source is known to be current: it is not read.
    EXPECT_EQ(hashed.count(install.dir + "\\Data\\map.dat"), 0u);
    if (seam == 1) {
      EXPECT_EQ(hashed.count(install.dir + "\\Data\\common.pak"), 1u);
    }
    // Hashed while copied: no staged file is read again for its hash.
    if (seam == 0 || seam == 3) {
      const std::string stage = install.dir + "\\updater\\stage\\";
      for (const std::string& path : hashed) EXPECT_NE(path.rfind(stage, 0), 0u) << path;
    }
    // Only what differs is staged; the same-size change is found by its hash or its bytes.
    const std::set<std::string> staged = {"files\\Game.exe", "files\\Data\\Sub\\level.dat",
                                          "files\\Added\\Deep\\new.dat", "files\\Added\\top.dat",
                                          "files\\readme.txt", "files\\舊 淺\\地圖 淺.dat",
                                          "files\\新 淺\\資料 淺\\新 淺.dat", "files\\淺.txt",
                                          "files\\Data\\old.pak\\inner.dat", "files\\说明 淺",
                                          "ready.txt"};
    EXPECT_EQ(FileNamesBelow(install.dir + "\\updater\\stage"), staged);
    EXPECT_TRUE(updater::IsStageReady(install.dir, kHash));
    EXPECT_FALSE(updater::IsStageReady(install.dir, kOtherHash));
    EXPECT_EQ(updater::SwitchVersion(install.dir, kOtherHash, options).code, ApplyCode::kNotStaged);

    ASSERT_EQ(updater::SwitchVersion(install.dir, kHash, options).code, ApplyCode::kOk);
    EXPECT_EQ(Snapshot(install.dir), install.newTree);
    EXPECT_TRUE(install.EngineFolderClean());
    EXPECT_EQ(reported, std::vector<std::string>{kHash});
    // The objects are copied, never consumed.
    EXPECT_TRUE(Exists(install.File("Game.exe").source));
    EXPECT_EQ(updater::RecoverInterruptedSwitch(install.dir).outcome, Recovery::kNothing);
  }
}

// Holds the copy thread that hashes through it in its first Add until let go, as a disk that
// stopped answering holds a copy in a read or a write.
class HeldHasher final : public updater::ContentHasher {
 public:
  HeldHasher(HANDLE release, HANDLE left) : release_(release), left_(left) {}
  ~HeldHasher() override { SetEvent(left_); }
  void Add(const void* data, std::size_t size) override {
    if (!held_) WaitForSingleObject(release_, 60000);
    held_ = true;
    inner_.Add(data, size);
  }
  std::string Hex() override { return inner_.Hex(); }

 private:
  HANDLE release_, left_;
  bool held_ = false;
  TestHasher inner_;
};

TEST(ApplyTest, StageThatStopsGettingOnFailsAtItsStallBoundAndIsBuiltAgainLater) {
  Install install("stall");
  const framework::UniqueKernelHandle release(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  const framework::UniqueKernelHandle left(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  ApplyOptions options = HashedWhileCopied();
  options.stallMs = 300;
  std::atomic<int> made{0};
  options.hasher = [&]() -> std::unique_ptr<updater::ContentHasher> {
    if (made++ == 0) return std::make_unique<HeldHasher>(release.Get(), left.Get());
    return std::make_unique<TestHasher>();
  };
  const DWORD started = GetTickCount();
  const updater::ApplyResult stalled = updater::StageVersion(install.dir, install.plan, options);
  const DWORD spent = GetTickCount() - started;
  EXPECT_EQ(stalled.code, ApplyCode::kWriteFailed);
  EXPECT_EQ(stalled.systemError, static_cast<unsigned long>(ERROR_TIMEOUT));
  EXPECT_LT(spent, 20000u);  // the stall bound and the bounded end of the threads, not the held copy
  EXPECT_FALSE(updater::IsStageReady(install.dir, kHash));
  EXPECT_EQ(Snapshot(install.dir), install.oldTree);

  // The held copy ends by itself once let go; the stage is then built afresh and switched in.
  SetEvent(release.Get());
  ASSERT_EQ(WaitForSingleObject(left.Get(), 10000), WAIT_OBJECT_0);
  ApplyOptions again = HashedWhileCopied();
  updater::ApplyResult staged;
  // The held thread closes its file just after its hasher goes: a stage may find it open once.
  for (const DWORD until = GetTickCount() + 10000; GetTickCount() < until;) {
    staged = updater::StageVersion(install.dir, install.plan, again);
    if (staged.ok()) break;
    Sleep(50);
  }
  ASSERT_EQ(staged.code, ApplyCode::kOk) << staged.message;
  ASSERT_EQ(updater::SwitchVersion(install.dir, kHash, again).code, ApplyCode::kOk);
  EXPECT_EQ(Snapshot(install.dir), install.newTree);
  EXPECT_TRUE(install.EngineFolderClean());
}

// Faults found before anything is written: the game folder and the engine folder stay as they were.
TEST(ApplyTest, StopsBeforeAnyChangeOnFullDiskReadOnlyTargetOrBadInput) {
  // The disk of the test machine cannot be filled, so a seam reports the free space; one case
  // asks the real volume for more than any disk holds.
  const std::uint64_t placed = 19 + 6 + 9 + 3 + 7 + 7 + 10 + 7 + 5 + 10;  // Game.exe's 19 first
  const std::uint64_t needed = updater::RequiredFreeBytes(placed);
  struct Case {
    const char* name;
    ApplyCode expected;
    std::function<void(Install&, ApplyOptions&)> arrange;
  };
  const Case cases[] = {
      {"one byte short", ApplyCode::kNoSpace,
       [&](Install&, ApplyOptions& o) { o.freeSpace = [&](const std::string&, std::uint64_t& f) { return f = needed - 1, true; }; }},
      {"free space unknown", ApplyCode::kNoSpace,
       [](Install&, ApplyOptions& o) { o.freeSpace = [](const std::string&, std::uint64_t&) { return false; }; }},
      {"a petabyte on the real volume", ApplyCode::kNoSpace,
       [](Install& i, ApplyOptions&) { i.File("Game.exe").size = std::uint64_t{1} << 50; }},
      {"read-only file to replace", ApplyCode::kReadOnly,
       [](Install& i, ApplyOptions&) { SetFileAttributesA((i.dir + "\\Game.exe").c_str(), FILE_ATTRIBUTE_READONLY); }},
      {"read-only file to delete", ApplyCode::kReadOnly,
       [](Install& i, ApplyOptions&) { SetFileAttributesA((i.dir + "\\Data\\old.dat").c_str(), FILE_ATTRIBUTE_READONLY); }},
      {"object missing", ApplyCode::kSourceMissing,
       [](Install& i, ApplyOptions&) { DeleteFileA(i.File("readme.txt").source.c_str()); }},
      {"object that is a folder, found by a copy thread", ApplyCode::kSourceMissing,
       [](Install& i, ApplyOptions&) {
         const std::string object = i.File("readme.txt").source;
         DeleteFileA(object.c_str());
         CreateDirectoryA(object.c_str(), nullptr);
       }},
      {"changed file without an object", ApplyCode::kSourceMissing,
       [](Install& i, ApplyOptions&) { i.File("Game.exe").source.clear(); }},
      {"object of another size", ApplyCode::kVerifyFailed,
       [](Install& i, ApplyOptions&) { WriteText(i.File("readme.txt").source, "read me, longer"); }},
      {"object of other content", ApplyCode::kVerifyFailed,
       [](Install& i, ApplyOptions& o) { o = Hashed(); WriteText(i.File("readme.txt").source, "read us"); }},
      {"object of other content, hashed while copied", ApplyCode::kVerifyFailed,
       [](Install& i, ApplyOptions& o) { o = HashedWhileCopied(); WriteText(i.File("readme.txt").source, "read us"); }},
      {"path leaving the installation", ApplyCode::kBadPlan,
       [](Install& i, ApplyOptions&) { i.File("readme.txt").path = "..\\evil.dll"; }},
      {"path into the engine folder", ApplyCode::kBadPlan,
       [](Install& i, ApplyOptions&) { i.File("readme.txt").path = "Updater\\journal.txt"; }},
      {"separator doubled after a character ending in a backslash byte", ApplyCode::kBadPlan,
       [](Install& i, ApplyOptions&) { i.File("readme.txt").path = "新 淺\\\\readme.txt"; }},
      {"separator at the end after such a character", ApplyCode::kBadPlan,
       [](Install& i, ApplyOptions&) { i.File("readme.txt").path = "新 淺\\"; }},
      {"one path twice", ApplyCode::kBadPlan,
       [](Install& i, ApplyOptions&) { i.plan.deletes.push_back("GAME.EXE"); }},
      {"one path as a file and as a folder", ApplyCode::kBadPlan,
       [](Install& i, ApplyOptions&) { i.File("readme.txt").path = "GAME.EXE\\readme.txt"; }},
      {"a file of the player's in a folder that becomes a file", ApplyCode::kPathInTheWay,
       [](Install& i, ApplyOptions&) { WriteText(i.dir + "\\说明 淺\\sub\\mine.txt", "mine"); }},
      {"a file the plan does not delete where a new folder goes", ApplyCode::kPathInTheWay,
       [](Install& i, ApplyOptions&) { i.plan.deletes.erase(i.plan.deletes.begin() + 3); }},
      {"exactly enough space", ApplyCode::kOk,
       [&](Install&, ApplyOptions& o) { o.freeSpace = [&](const std::string&, std::uint64_t& f) { return f = needed, true; }; }},
      {"a file moved in takes no space of its own", ApplyCode::kOk,
       [&](Install& i, ApplyOptions& o) {
         i.File("Game.exe").move = true;
         o.freeSpace = [&](const std::string&, std::uint64_t& f) { return f = updater::RequiredFreeBytes(placed - 19), true; };
       }},
  };
  for (const Case& c : cases) {
    for (const std::size_t batch : {std::size_t{0}, std::size_t{2}}) {
      SCOPED_TRACE(c.name + std::string(batch != 0 ? ", flushed two files at a time" : ""));
      Install install("faults");
      ApplyOptions options;
      c.arrange(install, options);
      if (batch != 0) options.flushBatch = batch;
      const Tree before = Snapshot(install.dir);
      const updater::ApplyResult result = updater::StageVersion(install.dir, install.plan, options);
      EXPECT_EQ(result.code, c.expected);
      EXPECT_EQ(Snapshot(install.dir), before);
      EXPECT_FALSE(Exists(install.base + "\\evil.dll"));
      if (c.expected == ApplyCode::kOk) {
        EXPECT_TRUE(updater::IsStageReady(install.dir, kHash));
      } else {
        EXPECT_FALSE(result.message.empty());
        EXPECT_FALSE(Exists(install.dir + "\\updater\\stage"));
      }
      SetFileAttributesA((install.dir + "\\Game.exe").c_str(), FILE_ATTRIBUTE_NORMAL);
      SetFileAttributesA((install.dir + "\\Data\\old.dat").c_str(), FILE_ATTRIBUTE_NORMAL);
    }
  }
}

// Found only once the stage is ready: nothing is switched, and the stage stays for a new try.
TEST(ApplyTest, ReadOnlyFileOrPlayersFileFoundAtTheSwitchChangesNothing) {
  const struct Case {
    const char* name;
    const char* path;  // made read-only, or written
    ApplyCode expected;
  } cases[] = {
      {"a read-only file to replace", "Data\\Sub\\level.dat", ApplyCode::kReadOnly},
      {"a file of the player's in a folder that becomes a file", "说明 淺\\sub\\mine.txt", ApplyCode::kPathInTheWay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install install("atswitch");
    ASSERT_TRUE(updater::StageVersion(install.dir, install.plan).ok());
    const std::string path = install.dir + "\\" + c.path;
    if (c.expected == ApplyCode::kReadOnly) {
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
    } else {
      WriteText(path, "mine");
      install.oldTree[c.path] = "mine";
    }
    const updater::ApplyResult result = updater::SwitchVersion(install.dir, kHash);
    EXPECT_EQ(result.code, c.expected);
    EXPECT_EQ(result.path, c.path);
    EXPECT_EQ(Snapshot(install.dir), install.oldTree);
    EXPECT_FALSE(Exists(install.Journal()));
    EXPECT_TRUE(updater::IsStageReady(install.dir, kHash));
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// The game holds one file open without sharing: files switched before it are put back.
TEST(ApplyTest, FileInUseStopsTheSwitchAndRollsBackWhatWasSwitched) {
  for (const char* held : {"Data\\Sub\\level.dat", "Data\\old.dat", "舊 淺\\地圖 淺.dat", "Data\\old.pak",
                           "说明 淺\\sub\\b.txt"}) {
    SCOPED_TRACE(held);
    Install install("locked");
    ASSERT_TRUE(updater::StageVersion(install.dir, install.plan).ok());
    HANDLE lock = CreateFileA((install.dir + "\\" + held).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    ApplyOptions options;
    options.lockAttempts = 2;
    bool reported = false;
    options.switched = [&](const std::string&, const std::vector<std::string>&) { reported = true; };
    const updater::ApplyResult result = updater::SwitchVersion(install.dir, kHash, options);
    CloseHandle(lock);
    EXPECT_EQ(result.code, ApplyCode::kLocked);
    EXPECT_EQ(result.path, held);
    EXPECT_NE(result.message.find(held), std::string::npos) << result.message;
    EXPECT_FALSE(reported);
    EXPECT_EQ(Snapshot(install.dir), install.oldTree);
    EXPECT_FALSE(Exists(install.Journal()));
    // The stage is whole again: once the game has ended, the switch goes through.
    ASSERT_TRUE(updater::IsStageReady(install.dir, kHash));
    EXPECT_TRUE(updater::SwitchVersion(install.dir, kHash).ok());
    EXPECT_EQ(Snapshot(install.dir), install.newTree);
  }
}

// A staged file held without delete sharing (a scanner reading it) makes its rename wait, within
// the bound a file in use is waited for: released in time, the switch goes through; held past
// it, the switch stops with kLocked without waiting longer, and what was switched is put back.
TEST(ApplyTest, HeldStagedFileIsWaitedForWithinTheLockBound) {
  struct Case {
    const char* name;
    int lockAttempts;
    DWORD releaseAfterMs;  // INFINITE: held until the switch returns
    ApplyCode expected;
  };
  const Case cases[] = {
      {"released while waited for", 20, 300, ApplyCode::kOk},
      {"held past the bound", 2, INFINITE, ApplyCode::kLocked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install install("heldstage");
    ASSERT_TRUE(updater::StageVersion(install.dir, install.plan).ok());
    const std::string staged = install.dir + "\\updater\\stage\\files\\Game.exe";
    HANDLE scan = CreateFileA(staged.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(scan, INVALID_HANDLE_VALUE);
    std::thread release;
    if (c.releaseAfterMs != INFINITE) release = std::thread([&] {
        Sleep(c.releaseAfterMs);
        CloseHandle(scan);
      });
    ApplyOptions options;
    options.lockAttempts = c.lockAttempts;
    const ULONGLONG start = GetTickCount64();
    const updater::ApplyResult result = updater::SwitchVersion(install.dir, kHash, options);
    const ULONGLONG elapsed = GetTickCount64() - start;
    if (release.joinable()) {
      release.join();
    } else {
      CloseHandle(scan);
    }
    EXPECT_EQ(result.code, c.expected) << result.message;
    if (c.expected == ApplyCode::kOk) {
      EXPECT_EQ(Snapshot(install.dir), install.newTree);
      continue;
    }
    EXPECT_EQ(result.path, "Game.exe");
    // Two rounds are 100 ms of waiting; a rename with a bound of its own would wait seconds.
    EXPECT_LT(elapsed, 1000u);
    EXPECT_EQ(Snapshot(install.dir), install.oldTree);
    EXPECT_FALSE(Exists(install.Journal()));
    EXPECT_TRUE(updater::IsStageReady(install.dir, kHash));
  }
}

}  // namespace

// A file nothing needs after the stage (a large file built from chunks, an object no later
// version names) is moved in, not copied, so it is never on the disk twice and the cache has
// nothing to delete; it goes back to its source when the stage fails, when an engine ended after
// moving it (the stage without its ready mark) stages again, and when the switch could not be
// made (ReturnMovedSources), so the next attempt finds it in the cache.
TEST(ApplyTest, MovedSourceGoesIntoTheStageAndBackWhenTheStageDoesNotComeAbout) {
  for (const char* how : {"staged and switched", "verification fails", "ended after the move", "the switch fails"}) {
    SCOPED_TRACE(how);
    Install install("move");
    updater::ApplyFile& built = install.File("Data\\Sub\\level.dat");
    built.move = true;
    const std::string source = built.source, staged = install.dir + "\\updater\\stage\\files\\Data\\Sub\\level.dat";
    const std::string content = install.newTree["Data\\Sub\\level.dat"];
    ApplyOptions options = HashedWhileCopied();
    std::set<std::string> hashed;
    options.hash = [&](const std::string& path) { return hashed.insert(path), TestHash(path); };
    if (std::string(how) == "verification fails") {
      const std::string right = built.sha256;
      built.sha256 = kOtherHash;
      EXPECT_EQ(updater::StageVersion(install.dir, install.plan, options).code, ApplyCode::kVerifyFailed);
      std::string back;
      EXPECT_TRUE(ReadAll(source, back) && back == content) << "the built file is back where it was";
      EXPECT_FALSE(Exists(install.dir + "\\updater\\stage"));
      EXPECT_EQ(Snapshot(install.dir), install.oldTree);
      built.sha256 = right;
    }
    if (std::string(how) == "ended after the move") {
      ASSERT_TRUE(CreateDirectoryA((install.dir + "\\updater\\stage").c_str(), nullptr));
      CreateDirectoryA((install.dir + "\\updater\\stage\\files").c_str(), nullptr);
      CreateDirectoryA((install.dir + "\\updater\\stage\\files\\Data").c_str(), nullptr);
      CreateDirectoryA((install.dir + "\\updater\\stage\\files\\Data\\Sub").c_str(), nullptr);
      ASSERT_TRUE(MoveFileA(source.c_str(), staged.c_str()));
    }
    if (std::string(how) == "the switch fails") {
      ASSERT_EQ(updater::StageVersion(install.dir, install.plan, options).code, ApplyCode::kOk);
      const std::string live = install.dir + "\\Game.exe";
      framework::UniqueFileHandle held(CreateFileA(live.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(held);
      ApplyOptions once = options;
      once.lockAttempts = 1;
      EXPECT_EQ(updater::SwitchVersion(install.dir, kHash, once).code, ApplyCode::kLocked);
      held.Reset();
      updater::ReturnMovedSources(install.dir, install.plan);
      std::string back;
      EXPECT_TRUE(ReadAll(source, back) && back == content) << "back in the cache for the next attempt";
      EXPECT_EQ(Snapshot(install.dir), install.oldTree);
    }
    ASSERT_EQ(updater::StageVersion(install.dir, install.plan, options).code, ApplyCode::kOk);
    EXPECT_FALSE(Exists(source)) << "moved, not copied";
    ASSERT_EQ(updater::SwitchVersion(install.dir, kHash, options).code, ApplyCode::kOk);
    EXPECT_EQ(Snapshot(install.dir), install.newTree);
  }
  // Verified as it was built: not read again.
  Install install("move_verified");
  updater::ApplyFile& built = install.File("Data\\Sub\\level.dat");
  built.move = built.verified = true;
  ApplyOptions options = HashedWhileCopied();
  std::set<std::string> hashed;
  options.hash = [&](const std::string& path) { return hashed.insert(path), TestHash(path); };
  ASSERT_EQ(updater::StageVersion(install.dir, install.plan, options).code, ApplyCode::kOk);
  EXPECT_EQ(hashed.count(install.dir + "\\updater\\stage\\files\\Data\\Sub\\level.dat"), 0u);
}

// A stage left behind for one version (ready but not switched in while the game ran, or ended
// after its moves) and the next run planning another one (the pre-download of the next version,
// or an index that moved on): the staged file under a path does not hold the other plan's
// content, and must not become that content's object. Of the same size, the cache would take it
// by its size alone.
TEST(ApplyTest, StageOfOneVersionGivesNothingToAnotherVersionsObjects) {
  for (const char* left : {"ready, not switched", "ended after its move"}) {
    SCOPED_TRACE(left);
    Install install("move_other");
    updater::ApplyFile& level = install.File("Data\\Sub\\level.dat");
    level.move = std::string(left) == "ended after its move";
    const std::string staged = install.dir + "\\updater\\stage\\files\\Data\\Sub\\level.dat";
    if (level.move) {
      ASSERT_TRUE(CreateDirectoryA((install.dir + "\\updater\\stage").c_str(), nullptr));
      CreateDirectoryA((install.dir + "\\updater\\stage\\files").c_str(), nullptr);
      CreateDirectoryA((install.dir + "\\updater\\stage\\files\\Data").c_str(), nullptr);
      CreateDirectoryA((install.dir + "\\updater\\stage\\files\\Data\\Sub").c_str(), nullptr);
      ASSERT_TRUE(MoveFileA(level.source.c_str(), staged.c_str()));
    } else {
      ASSERT_EQ(updater::StageVersion(install.dir, install.plan, HashedWhileCopied()).code, ApplyCode::kOk);
    }
    // The other version changes the same file to content of the same size, not fetched yet.
    updater::ApplyPlan other = install.plan;
    other.manifestHash = kOtherHash;
    const std::string notFetched = install.objects + "\\not-fetched";
    for (updater::ApplyFile& file : other.files) {
      file.move = file.path == "Data\\Sub\\level.dat";
      if (file.move) file.source = notFetched, file.sha256 = kOtherHash;
    }
    updater::ReturnMovedSources(install.dir, other, TestHash);
    std::string content;
    EXPECT_FALSE(ReadAll(notFetched, content)) << "took the other version's bytes: " << content;
    // The same content under another version's path goes back, whichever way it was staged.
    updater::ApplyPlan same = other;
    for (updater::ApplyFile& file : same.files)
      if (file.move) file.sha256 = level.sha256, file.move = false;
    updater::ReturnMovedSources(install.dir, same, TestHash);
    EXPECT_TRUE(ReadAll(notFetched, content) && content == install.newTree["Data\\Sub\\level.dat"]);
  }
}
