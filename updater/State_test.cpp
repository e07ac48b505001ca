// The engine's state beside the game: the installation's lock across processes.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>

#include "config/RemoveTree.h"
#include "updater/InstallLock.h"
#include "updater/TestFolders.h"

using updater::InstallationLock;
using updater::LockOutcome;

namespace {

struct TempDir {
  std::string path;
  explicit TempDir(const char* name) : path(updater_test::FreshTempFolder(name)) {}
  ~TempDir() { launcher::RemoveTree(path + "\\"); }
};

bool Write(const std::string& path, const std::string& content) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(f, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                  written == content.size();
  CloseHandle(f);
  return ok;
}

// The lock held by another process: refused there for as long as it lives, free once it is
// killed (no clean-up of its own runs), and not taken twice within one process either.
TEST(InstallationLockTest, HeldByOneProcessAtATimeAndFreedWhenItsHolderIsKilled) {
  TempDir dir("lock_");
  const std::string eventName = "updater-lock-test-" + std::to_string(GetCurrentProcessId());
  HANDLE held = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
  ASSERT_NE(held, nullptr);
  const std::string exe = updater_test::ExeDir() + "\\updater_apply_child.exe";
  std::string command = "\"" + exe + "\" lock \"" + dir.path + "\" " + eventName;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION child = {};
  ASSERT_TRUE(CreateProcessA(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &child));
  ASSERT_EQ(WaitForSingleObject(held, 30000), WAIT_OBJECT_0) << "the child did not take the lock";

  InstallationLock lock;
  EXPECT_EQ(lock.Take(dir.path, 0), LockOutcome::kHeldElsewhere);
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(lock.Take(dir.path, 300), LockOutcome::kHeldElsewhere);
  const ULONGLONG waited = GetTickCount64() - start;
  EXPECT_GE(waited, 250u);
  EXPECT_LT(waited, 10000u);
  std::atomic<bool> cancel{true};
  EXPECT_EQ(lock.Take(dir.path, 60000, &cancel), LockOutcome::kCancelled);
  EXPECT_FALSE(lock.Held());

  ASSERT_TRUE(TerminateProcess(child.hProcess, 9));
  ASSERT_EQ(WaitForSingleObject(child.hProcess, 30000), WAIT_OBJECT_0);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  CloseHandle(held);
  EXPECT_EQ(lock.Take(dir.path, 0), LockOutcome::kTaken);
  EXPECT_TRUE(lock.Held());
  EXPECT_EQ(lock.Take(dir.path, 0), LockOutcome::kTaken) << "taken already";

  InstallationLock second;
  EXPECT_EQ(second.Take(dir.path, 0), LockOutcome::kHeldElsewhere);
  lock.Release();
  EXPECT_EQ(second.Take(dir.path, 0), LockOutcome::kTaken);
}

TEST(InstallationLockTest, ALockThatCannotBeMadeFailsAtOnce) {
  TempDir dir("nolock_");
  ASSERT_TRUE(Write(dir.path + "\\updater", "a file where the engine's folder goes"));
  InstallationLock lock;
  DWORD error = 0;
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(lock.Take(dir.path, 60000, nullptr, &error), LockOutcome::kFailed);
  EXPECT_LT(GetTickCount64() - start, 10000u);
  EXPECT_NE(error, 0u);
}

}  // namespace
