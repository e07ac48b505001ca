// The engine's state beside the game: the installation's lock across processes, and the record
// of the live files with its folder listings.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>

#include "config/TestFiles.h"
#include "tests/harness/Harness.h"
#include "updater/FileRecord.h"
#include "updater/InstallLock.h"
#include "updater/TestFolders.h"

using launcher::testing::ScratchDir;
using updater::FileRecord;
using updater::InstallationLock;
using updater::LiveStamps;
using updater::LockOutcome;

namespace {

// The lock held by another process: refused there for as long as it lives, free once it is
// killed (no clean-up of its own runs), and not taken twice within one process either.
TEST(InstallationLockTest, HeldByOneProcessAtATimeAndFreedWhenItsHolderIsKilled) {
  const ScratchDir scratch("lock");
  const std::string dir = scratch.str();
  const std::string eventName = "updater-lock-test-" + std::to_string(GetCurrentProcessId());
  const framework::UniqueKernelHandle held(CreateEventA(nullptr, TRUE, FALSE, eventName.c_str()));
  ASSERT_TRUE(held);
  const std::string exe = harness::ExeDir() + "\\updater_apply_child.exe";
  std::string command = "\"" + exe + "\" lock \"" + dir + "\" " + eventName;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION child = {};
  ASSERT_TRUE(CreateProcessA(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &child));
  const framework::UniqueKernelHandle process(child.hProcess), thread(child.hThread);
  ASSERT_EQ(WaitForSingleObject(held.Get(), 30000), WAIT_OBJECT_0) << "the child did not take the lock";

  InstallationLock lock;
  EXPECT_EQ(lock.Take(dir, 0), LockOutcome::kHeldElsewhere);
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(lock.Take(dir, 300), LockOutcome::kHeldElsewhere);
  const ULONGLONG waited = GetTickCount64() - start;
  EXPECT_GE(waited, 250u);
  EXPECT_LT(waited, 10000u);
  std::atomic<bool> cancel{true};
  EXPECT_EQ(lock.Take(dir, 60000, &cancel), LockOutcome::kCancelled);
  EXPECT_FALSE(lock.Held());

  ASSERT_TRUE(TerminateProcess(process.Get(), 9));
  ASSERT_EQ(WaitForSingleObject(process.Get(), 30000), WAIT_OBJECT_0);
  EXPECT_EQ(lock.Take(dir, 0), LockOutcome::kTaken);
  EXPECT_TRUE(lock.Held());
  EXPECT_EQ(lock.Take(dir, 0), LockOutcome::kTaken) << "taken already";

  InstallationLock second;
  EXPECT_EQ(second.Take(dir, 0), LockOutcome::kHeldElsewhere);
  lock.Release();
  EXPECT_EQ(second.Take(dir, 0), LockOutcome::kTaken);
}

TEST(InstallationLockTest, ALockThatCannotBeMadeFailsAtOnce) {
  const ScratchDir scratch("nolock");
  const std::string dir = scratch.str();
  ASSERT_TRUE(updater_test::WriteTestFile(dir + "\\updater", "a file where the engine's folder goes"));
  InstallationLock lock;
  DWORD error = 0;
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(lock.Take(dir, 60000, nullptr, &error), LockOutcome::kFailed);
  EXPECT_LT(GetTickCount64() - start, 10000u);
  EXPECT_NE(error, 0u);
}

// Files found through their folders' listings whatever the case of the path, names in code page
// 936 whose second byte is a backslash ("淺" is 0x9C 0x5C) in their folders, and nothing for a
// folder or a missing file; the record knows a file only at its stamp, and finds the file that
// changed or went.
TEST(FileRecordTest, KnowsAFileOnlyAtItsStampAndFindsWhatChanged) {
  const ScratchDir scratch("record");
  const std::string dir = scratch.str();
  CreateDirectoryA((dir + "\\Data").c_str(), nullptr);
  CreateDirectoryA((dir + "\\Data\\淺").c_str(), nullptr);
  ASSERT_TRUE(updater_test::WriteTestFile(dir + "\\top.dat", "top"));
  ASSERT_TRUE(updater_test::WriteTestFile(dir + "\\Data\\map.dat", "map"));
  ASSERT_TRUE(updater_test::WriteTestFile(dir + "\\Data\\淺\\淺.dat", "shallow"));

  LiveStamps live(dir);
  for (const char* path : {"top.dat", "DATA\\MAP.DAT", "Data\\淺\\淺.dat"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(live.Of(path).has_value());
  }
  EXPECT_EQ(live.Of("Data\\map.dat")->size, 3u);
  EXPECT_EQ(live.Of("Data\\淺\\淺.dat")->size, 7u);
  EXPECT_FALSE(live.Of("Data").has_value()) << "a folder is not a file";
  EXPECT_FALSE(live.Of("Data\\gone.dat").has_value());
  EXPECT_FALSE(live.Of("Missing\\x.dat").has_value());

  const std::string hashA(64, 'a'), hashB(64, 'b');
  FileRecord record;
  for (const char* path : {"top.dat", "Data\\map.dat", "Data\\淺\\淺.dat"}) record.Set(path, *live.Of(path), hashA);
  record.SetComplete(hashB);
  EXPECT_EQ(record.HashOf("DATA\\Map.dat", *live.Of("Data\\map.dat")), hashA);
  launcher::FileStamp other = *live.Of("Data\\map.dat");
  other.written += 1;
  EXPECT_EQ(record.HashOf("Data\\map.dat", other), "") << "another stamp";
  EXPECT_EQ(updater::FirstChangedFile(record, live), "");

  const std::string file = dir + "\\files.txt";
  ASSERT_TRUE(record.Save(file));
  FileRecord loaded;
  ASSERT_TRUE(loaded.Load(file));
  EXPECT_EQ(loaded.complete(), hashB);
  EXPECT_EQ(loaded.entries().size(), 3u);
  EXPECT_EQ(loaded.HashOf("Data\\淺\\淺.dat", *live.Of("Data\\淺\\淺.dat")), hashA);

  // Another hash for one of the files: the record no longer holds the whole version.
  loaded.Set("top.dat", *live.Of("top.dat"), hashB);
  EXPECT_EQ(loaded.complete(), "");

  // Changed in size, and gone: each found by a fresh listing.
  ASSERT_TRUE(updater_test::WriteTestFile(dir + "\\Data\\map.dat", "map, longer"));
  LiveStamps after(dir);
  EXPECT_EQ(updater::FirstChangedFile(record, after), "Data\\map.dat");
  ASSERT_TRUE(updater_test::WriteTestFile(dir + "\\Data\\map.dat", "map"));
  ASSERT_TRUE(DeleteFileA((dir + "\\Data\\淺\\淺.dat").c_str()));
  record.Set("Data\\map.dat", *LiveStamps(dir).Of("Data\\map.dat"), hashA);
  LiveStamps gone(dir);
  EXPECT_EQ(updater::FirstChangedFile(record, gone), "Data\\淺\\淺.dat");
}

// A record the engine cannot read whole is no record: nothing is known and no version is
// complete, so every file is read again.
TEST(FileRecordTest, ARecordThatDoesNotReadWholeKnowsNothing) {
  const ScratchDir scratch("badrecord");
  const std::string dir = scratch.str();
  const std::string hash(64, 'c');
  const std::string line = hash + " 3 132000000000000000 132000000000000000 Data\\map.dat\n";
  const std::string good = "files 1 " + hash + "\n" + line + "end 1\n";
  const std::string file = dir + "\\files.txt";
  ASSERT_TRUE(updater_test::WriteTestFile(file, good));
  FileRecord record;
  ASSERT_TRUE(record.Load(file));
  ASSERT_EQ(record.complete(), hash);

  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    ASSERT_TRUE(updater_test::WriteTestFile(file, good.substr(0, cut)));
    EXPECT_FALSE(record.Load(file));
    EXPECT_TRUE(record.entries().empty());
    EXPECT_EQ(record.complete(), "");
  }
  const std::pair<const char*, std::string> damaged[] = {
      {"another format", "files 2 " + hash + "\n" + line + "end 1\n"},
      {"a count that does not match", "files 1 " + hash + "\n" + line + "end 2\n"},
      {"a line after the end", good + line},
      {"a hash in upper case", "files 1 -\n" + std::string(64, 'C') + line.substr(64) + "end 1\n"},
      {"a size that is not a number", "files 1 -\n" + hash + " 3x 1 1 a.dat\nend 1\n"},
      {"a path leaving the folder", "files 1 -\n" + hash + " 3 1 1 ..\\..\\boot.ini\nend 1\n"},
      {"one path twice, in two cases", "files 1 -\n" + line + hash + " 3 1 1 DATA\\MAP.DAT\nend 2\n"},
      {"noise", std::string("\x01\xff\n\nend 0\n", 9)},
  };
  for (const auto& [name, text] : damaged) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(updater_test::WriteTestFile(file, text));
    EXPECT_FALSE(record.Load(file));
    EXPECT_TRUE(record.entries().empty());
    EXPECT_EQ(record.complete(), "");
  }
  EXPECT_FALSE(record.Load(dir + "\\missing.txt"));
}

}  // namespace
