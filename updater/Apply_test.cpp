#include "updater/Apply.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/RemoveTree.h"
#include "config/TestFiles.h"
#include "tests/harness/Harness.h"
#include "updater/TestFolders.h"

using updater::ApplyCode;
using updater::ApplyOptions;
using updater::ApplyPlan;
using updater::Recovery;

namespace {

const std::string kHash(64, 'a');
const std::string kOtherHash(64, 'b');

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void WriteText(const std::string& path, const std::string& content) {
  ASSERT_TRUE(updater_test::WriteTestFile(path, content)) << path;
}

bool ReadAll(const std::string& path, std::string& content) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  content.resize(GetFileSize(f, nullptr));
  DWORD read = 0;
  const bool ok = content.empty() || ReadFile(f, &content[0], static_cast<DWORD>(content.size()), &read, nullptr);
  CloseHandle(f);
  return ok && read == content.size();
}

// Stands in for SHA-256 through the hashing seams: any content hash shows the same behaviour.
class TestHasher final : public updater::ContentHasher {
 public:
  void Add(const void* data, std::size_t size) override {
    for (std::size_t i = 0; i < size; ++i) h_ = (h_ ^ static_cast<const unsigned char*>(data)[i]) * 1099511628211ull;
  }
  std::string Hex() override {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", h_);
    return text;
  }

 private:
  unsigned long long h_ = 1469598103934665603ull;
};

std::string TestHash(const std::string& path) {
  std::string content;
  if (!ReadAll(path, content)) return "";
  TestHasher hasher;
  hasher.Add(content.data(), content.size());
  return hasher.Hex();
}

// Every file (with its bytes) and directory below root; the engine's updater\ folder is left out.
using Tree = std::map<std::string, std::string>;

void Walk(const std::string& root, const std::string& relative, Tree& tree) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((root + relative + "*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = data.cFileName;
    if (name == "." || name == ".." || (relative.empty() && name == "updater")) continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      tree[relative + name + "\\"] = "<dir>";
      Walk(root, relative + name + "\\", tree);
    } else {
      std::string content;
      tree[relative + name] = ReadAll(root + relative + name, content) ? content : "<unreadable>";
    }
  } while (FindNextFileA(find, &data));
  FindClose(find);
}

Tree Snapshot(const std::string& dir) {
  Tree tree;
  Walk(dir + "\\", "", tree);
  return tree;
}

// Names of the files below dir (full listing, updater\ included).
std::set<std::string> FileNamesBelow(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& file : harness::FilesBelow(dir)) names.insert(file.first);
  return names;
}

void CopyDir(const std::string& from, const std::string& to) {
  CreateDirectoryA(to.c_str(), nullptr);
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((from + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      CopyDir(from + "\\" + name, to + "\\" + name);
    } else {
      CopyFileA((from + "\\" + name).c_str(), (to + "\\" + name).c_str(), FALSE);
    }
  } while (FindNextFileA(find, &data));
  FindClose(find);
}

// Runs the child program on an installation, ended at the halt point halt ("" for none);
// returns its exit code (3: ended at the halt point), -1 when it did not end within 60 s.
int RunChild(const std::string& arguments, const std::string& halt) {
  const std::string exe = harness::ExeDir() + "\\updater_apply_child.exe";
  std::string command = "\"" + exe + "\" " + arguments;
  SetEnvironmentVariableA("UPDATER_TEST_HALT", halt.empty() ? nullptr : halt.c_str());
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  const BOOL started = CreateProcessA(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableA("UPDATER_TEST_HALT", nullptr);
  if (!started) return -2;
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(pi.hProcess, &code);
  } else {
    TerminateProcess(pi.hProcess, 9);
    WaitForSingleObject(pi.hProcess, 5000);
  }
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return static_cast<int>(code);
}

// An installation of the old version, with the new version's plan: a changed program, a file
// changed at the same size, two unchanged files (one with its object, one without), two added
// files in new directories, an added file at the top, a deleted file, a deletion of a file that
// is not there, and a file of the player's that no version lists. Names in code page 936 whose
// characters end in a backslash byte ("淺" is 0x9C 0x5C) take the same ways: a changed and a
// deleted file in a folder the game has, an added file in new folders, an added file at the top.
// Two paths change their kind: the file Data\old.pak becomes a folder with a file in it, and the
// folder "说明 淺" (two files, one in a folder of its own) becomes a file.
struct Install {
  const launcher::testing::ScratchDir scratch;
  std::string base, dir, objects;
  ApplyPlan plan;
  Tree oldTree, newTree;

  explicit Install(const std::string& name) : scratch("apply_" + name), base(scratch.str()) { Reset(); }

  void Reset() {
    launcher::RemoveTree(base + "\\");
    CreateDirectoryA(base.c_str(), nullptr);
    dir = base + "\\game";
    objects = dir + "\\updater\\objects";
    const std::map<std::string, std::string> old = {
        {"Game.exe", "old program"},       {"Data\\common.pak", "common data"}, {"Data\\map.dat", "map"},
        {"Data\\old.dat", "retired data"}, {"Data\\Sub\\level.dat", "level1"},  {"player.cfg", "mine"},
        {"舊 淺\\地圖 淺.dat", "old map"},   {"舊 淺\\淺.dat", "retired"},
        {"Data\\old.pak", "old pack"},     {"说明 淺\\a.txt", "a"},        {"说明 淺\\sub\\b.txt", "b"},
    };
    for (const auto& [path, content] : old) WriteText(dir + "\\" + path, content);
    plan = ApplyPlan{};
    plan.manifestHash = kHash;
    AddFile("Game.exe", "new program, longer");
    AddFile("Data\\common.pak", "common data");
    AddFile("Data\\map.dat", "map", false);
    AddFile("Data\\Sub\\level.dat", "level2");
    AddFile("Added\\Deep\\new.dat", "brand new");
    AddFile("Added\\top.dat", "top");  // a new folder with a file and a new folder in it
    AddFile("readme.txt", "read me");
    AddFile("舊 淺\\地圖 淺.dat", "new map");
    AddFile("新 淺\\資料 淺\\新 淺.dat", "new in new");
    AddFile("淺.txt", "shallow");
    AddFile("Data\\old.pak\\inner.dat", "inner");
    AddFile("说明 淺", "now a file");
    plan.deletes = {"Data\\old.dat", "Data\\gone.dat", "舊 淺\\淺.dat",
                    "Data\\old.pak",  "说明 淺\\a.txt", "说明 淺\\sub\\b.txt"};
    oldTree = Snapshot(dir);
    newTree = oldTree;
    for (const auto& file : plan.files) {
      std::string content;
      ReadAll(file.source.empty() ? dir + "\\" + file.path : file.source, content);
      newTree[file.path] = content;
    }
    for (const char* gone : {"Data\\old.dat", "舊 淺\\淺.dat", "Data\\old.pak", "说明 淺\\", "说明 淺\\a.txt",
                             "说明 淺\\sub\\", "说明 淺\\sub\\b.txt"}) {
      newTree.erase(gone);
    }
    newTree["Added\\"] = newTree["Added\\Deep\\"] = "<dir>";
    newTree["新 淺\\"] = newTree["新 淺\\資料 淺\\"] = "<dir>";
    newTree["Data\\old.pak\\"] = "<dir>";
  }

  void AddFile(const std::string& path, const std::string& content, bool withObject = true) {
    updater::ApplyFile file;
    file.path = path;
    file.size = content.size();
    const std::string object = objects + "\\" + std::to_string(plan.files.size());
    WriteText(object, content);
    file.sha256 = TestHash(object);
    if (withObject) {
      file.source = object;
    } else {
      DeleteFileA(object.c_str());
    }
    plan.files.push_back(file);
  }

  updater::ApplyFile& File(const std::string& path) {
    for (auto& file : plan.files) {
      if (file.path == path) return file;
    }
    throw std::out_of_range(path);
  }

  std::string Journal() const { return dir + "\\updater\\journal.txt"; }
  bool EngineFolderClean() const {
    return !Exists(dir + "\\updater\\stage") && !Exists(dir + "\\updater\\backup") && !Exists(Journal());
  }
  std::string SwitchArguments() const { return "switch \"" + dir + "\" " + kHash; }
};

ApplyOptions Hashed() {
  ApplyOptions options;
  options.hash = TestHash;
  return options;
}

ApplyOptions HashedWhileCopied() {
  ApplyOptions options = Hashed();
  options.hasher = [] { return std::make_unique<TestHasher>(); };
  return options;
}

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
  const std::uint64_t needed = updater::RequiredFreeBytes(19 + 6 + 9 + 3 + 7 + 7 + 10 + 7 + 5 + 10);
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

// The switching process is ended at every halt point in turn; the recovery at the next start
// leaves exactly one version, and a second recovery changes nothing.
TEST(ApplyTest, SwitchEndedAtAnyStepIsCompletedOrRolledBackByRecovery) {
  Install install("killed");
  std::set<Recovery> outcomes;
  int mixed = 0;
  int halt = 1;
  for (; halt < 200; ++halt) {
    SCOPED_TRACE("switch " + std::to_string(halt));
    install.Reset();
    ASSERT_TRUE(updater::StageVersion(install.dir, install.plan).ok());
    const int code = RunChild(install.SwitchArguments(), "switch " + std::to_string(halt));
    if (code == 0) break;  // past the last halt point
    ASSERT_EQ(code, 3);
    const Tree halted = Snapshot(install.dir);
    if (halted != install.oldTree && halted != install.newTree) ++mixed;

    std::vector<std::string> reported;
    ApplyOptions options;
    options.switched = [&](const std::string& hash, const std::vector<std::string>&) { reported.push_back(hash); };
    const updater::RecoveryResult recovered = updater::RecoverInterruptedSwitch(install.dir, options);
    outcomes.insert(recovered.outcome);
    ASSERT_NE(recovered.outcome, Recovery::kFailed) << recovered.error.message;
    const Tree after = Snapshot(install.dir);
    if (recovered.outcome == Recovery::kRolledBack) {
      EXPECT_EQ(after, install.oldTree);
      EXPECT_TRUE(reported.empty());
      EXPECT_TRUE(updater::IsStageReady(install.dir, kHash));
    } else {
      EXPECT_EQ(after, install.newTree);
      EXPECT_TRUE(install.EngineFolderClean());
      if (recovered.outcome == Recovery::kCompleted) {
        EXPECT_EQ(reported, std::vector<std::string>{kHash});
      }
    }
    EXPECT_FALSE(Exists(install.Journal()));
    EXPECT_EQ(updater::RecoverInterruptedSwitch(install.dir).outcome, Recovery::kNothing);
    EXPECT_EQ(Snapshot(install.dir), after);
    if (recovered.outcome == Recovery::kRolledBack) {
      EXPECT_TRUE(updater::SwitchVersion(install.dir, kHash).ok());
      EXPECT_EQ(Snapshot(install.dir), install.newTree);
    }
  }
  EXPECT_LT(halt, 200);
  EXPECT_GT(mixed, 5);  // the halts fell inside the switch, not only around it
  EXPECT_EQ(outcomes.count(Recovery::kRolledBack), 1u);
  EXPECT_EQ(outcomes.count(Recovery::kCompleted), 1u);
}

// The recovery is ended at each of its own steps too; the next one still ends in one version,
// the same one an uninterrupted recovery reaches.
TEST(ApplyTest, RecoveryEndedAtAnyStepIsFinishedByTheNextOne) {
  Install install("rekilled");
  int recoveryHalts = 0;
  for (int halt = 1; halt < 200; ++halt) {
    install.Reset();
    ASSERT_TRUE(updater::StageVersion(install.dir, install.plan).ok());
    const int code = RunChild(install.SwitchArguments(), "switch " + std::to_string(halt));
    if (code == 0) break;
    ASSERT_EQ(code, 3);
    const std::string saved = install.base + "\\saved";
    CopyDir(install.dir, saved);
    const Tree expected =
        updater::RecoverInterruptedSwitch(install.dir).outcome == Recovery::kRolledBack ? install.oldTree : install.newTree;
    for (int inner = 1; inner < 100; ++inner) {
      SCOPED_TRACE("switch " + std::to_string(halt) + ", recover " + std::to_string(inner));
      launcher::RemoveTree(install.dir + "\\");
      CopyDir(saved, install.dir);
      const int recoverCode = RunChild("recover \"" + install.dir + "\"", "recover " + std::to_string(inner));
      if (recoverCode == 0) break;
      ASSERT_EQ(recoverCode, 3);
      ++recoveryHalts;
      EXPECT_NE(updater::RecoverInterruptedSwitch(install.dir).outcome, Recovery::kFailed);
      EXPECT_EQ(Snapshot(install.dir), expected);
      EXPECT_FALSE(Exists(install.Journal()));
    }
    launcher::RemoveTree(saved + "\\");
  }
  EXPECT_GT(recoveryHalts, 10);
}

// Halts the switch at the first point where the game folder is a mix of both versions and some
// files were already moved; the installation is then copied to saved.
int HaltInsideSwitch(Install& install, const std::string& saved) {
  for (int halt = 1; halt < 200; ++halt) {
    install.Reset();
    if (!updater::StageVersion(install.dir, install.plan).ok()) return 0;
    if (RunChild(install.SwitchArguments(), "switch " + std::to_string(halt)) != 3) return 0;
    const Tree tree = Snapshot(install.dir);
    if (tree.count("Game.exe") && tree.at("Game.exe") == install.newTree.at("Game.exe") &&
        !tree.count("Data\\Sub\\level.dat")) {
      launcher::RemoveTree(saved + "\\");
      CopyDir(install.dir, saved);
      return halt;
    }
  }
  return 0;
}

// A journal cut at any byte, or overwritten, is handled: the plan comes from what can be read
// (or from the stage's ready mark) and the outcome is still exactly one version.
TEST(ApplyTest, TruncatedOrGarbledJournalStillLeavesOneVersion) {
  Install install("journal");
  const std::string saved = install.base + "\\saved";
  ASSERT_GT(HaltInsideSwitch(install, saved), 0);
  std::string journal;
  ASSERT_TRUE(ReadAll(install.Journal(), journal));
  ASSERT_NE(journal.find("\nplace "), std::string::npos) << journal;
  auto restore = [&] {
    launcher::RemoveTree(install.dir + "\\");
    CopyDir(saved, install.dir);
  };

  for (std::size_t cut = 0; cut < journal.size(); ++cut) {
    SCOPED_TRACE("journal cut at " + std::to_string(cut));
    restore();
    WriteText(install.Journal(), journal.substr(0, cut));
    EXPECT_EQ(updater::RecoverInterruptedSwitch(install.dir).outcome, Recovery::kRolledBack);
    EXPECT_EQ(Snapshot(install.dir), install.oldTree);
    EXPECT_TRUE(updater::IsStageReady(install.dir, kHash));
  }

  const std::string header = journal.substr(0, journal.find("begin "));
  const std::pair<const char*, std::string> garbled[] = {
      {"noise", std::string("\x01\xff garbage\n\n\xfe", 14)},
      {"hash not hex", "switch 1 " + std::string(64, 'z') + journal.substr(journal.find('\n'))},
      {"path leaving the installation", header + "file ..\\..\\boot.ini\nbegin 9\n"},
      {"count that does not match", header + "begin 99\n"},
      {"a step line of noise, then a false end", journal + "place \x01\nswitched\n"},
      {"a false end while files are still staged", journal + "switched\n"},
  };
  for (const auto& [name, text] : garbled) {
    SCOPED_TRACE(name);
    restore();
    WriteText(install.Journal(), text);
    EXPECT_EQ(updater::RecoverInterruptedSwitch(install.dir).outcome, Recovery::kRolledBack);
    EXPECT_EQ(Snapshot(install.dir), install.oldTree);
  }
}

TEST(ApplyTest, JournalCutAfterTheLastStepCompletesTheSwitch) {
  Install install("lastcut");
  // The last halt point before the journal records the end: every file is in place.
  int last = 0;
  for (int halt = 1; halt < 200 && last == 0; ++halt) {
    install.Reset();
    ASSERT_TRUE(updater::StageVersion(install.dir, install.plan).ok());
    ASSERT_EQ(RunChild(install.SwitchArguments(), "switch " + std::to_string(halt)), 3);
    std::string journal;
    ASSERT_TRUE(ReadAll(install.Journal(), journal));
    if (journal.find("switched") != std::string::npos) last = halt;
  }
  ASSERT_GT(last, 0);
  const std::string saved = install.base + "\\saved";
  install.Reset();
  ASSERT_TRUE(updater::StageVersion(install.dir, install.plan).ok());
  ASSERT_EQ(RunChild(install.SwitchArguments(), "switch " + std::to_string(last - 1)), 3);
  CopyDir(install.dir, saved);
  std::string journal;
  ASSERT_TRUE(ReadAll(install.Journal(), journal));
  for (std::size_t cut = 0; cut < journal.size(); ++cut) {
    SCOPED_TRACE("journal cut at " + std::to_string(cut));
    launcher::RemoveTree(install.dir + "\\");
    CopyDir(saved, install.dir);
    WriteText(install.Journal(), journal.substr(0, cut));
    EXPECT_EQ(updater::RecoverInterruptedSwitch(install.dir).outcome, Recovery::kCompleted);
    EXPECT_EQ(Snapshot(install.dir), install.newTree);
    EXPECT_TRUE(install.EngineFolderClean());
  }
}

// With neither the journal nor the ready mark readable nothing is known about the plan: no
// game file is touched, the journal and the backups are set aside and the engine is told.
TEST(ApplyTest, UnreadableJournalAndReadyMarkTouchNoGameFile) {
  Install install("unreadable");
  const std::string saved = install.base + "\\saved";
  ASSERT_GT(HaltInsideSwitch(install, saved), 0);
  WriteText(install.Journal(), "not a journal\n");
  WriteText(install.dir + "\\updater\\stage\\ready.txt", "ready 1 short\n");
  const Tree before = Snapshot(install.dir);
  const std::set<std::string> backups = FileNamesBelow(install.dir + "\\updater\\backup");
  ASSERT_FALSE(backups.empty());

  const updater::RecoveryResult result = updater::RecoverInterruptedSwitch(install.dir);
  EXPECT_EQ(result.outcome, Recovery::kFailed);
  EXPECT_EQ(result.error.code, ApplyCode::kJournalDamaged);
  EXPECT_FALSE(result.error.message.empty());
  EXPECT_EQ(Snapshot(install.dir), before);
  EXPECT_FALSE(Exists(install.Journal()));
  EXPECT_TRUE(Exists(install.Journal() + ".bad"));
  EXPECT_EQ(FileNamesBelow(install.dir + "\\updater\\backup.bad"), backups);
}

}  // namespace
