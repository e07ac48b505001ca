#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>

#include "launch/Launcher.h"
#include "launch/Process.h"
#include "launch/SelfReplace.h"
#include "config/RemoveTree.h"
#include "config/TestFiles.h"
#include "tests/harness/Harness.h"

using launcher::RemoveTree;
using launcher::testing::ScratchDir;

namespace {

// A fresh scratch folder, as RemoveTree takes it: with a trailing backslash.
std::string FolderOf(const ScratchDir& scratch) { return scratch.str() + "\\"; }

// Returns void because ASSERT_NE needs that; a failure leaves this function only, and the calling
// test goes on.
void WriteText(const std::string& path, const std::string& content) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  WriteFile(f, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(f);
}

// The marker text keeps a file that cannot be opened distinct from an empty one. Reads at most 256
// bytes, enough for the short contents used here.
std::string ReadText(const std::string& path) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return "<missing>";
  char buffer[256];
  DWORD read = 0;
  ReadFile(f, buffer, sizeof buffer, &read, nullptr);
  CloseHandle(f);
  return std::string(buffer, read);
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Owns a started process and ends it on scope exit, so a failed check leaves no sleeper running.
struct Child {
  PROCESS_INFORMATION pi = {};
  explicit Child(const std::string& exe) {
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    // CreateProcessA takes a non-const command line, hence the local string; the quotes keep a
    // path with blanks together as one argument.
    std::string cmd = "\"" + exe + "\"";
    EXPECT_TRUE(CreateProcessA(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) << exe;
  }
  ~Child() {
    if (pi.hProcess != nullptr) {
      TerminateProcess(pi.hProcess, 0);
      // Termination is asynchronous, and Windows will not delete the file of a running program, so
      // this waits before the folder is removed.
      WaitForSingleObject(pi.hProcess, 5000);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
  }
  bool Running() const { return WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT; }
};

// Two installations run a program of the same name; only the one in the named folder counts.
TEST(ProcessUtilities, GameProcessIsMatchedByFullPath) {
  const ScratchDir mineScratch("procmine");
  const std::string mine = FolderOf(mineScratch);
  const ScratchDir otherScratch("procother");
  const std::string other = FolderOf(otherScratch);
  const std::string sleeper = harness::ExeDir() + "\\launch_test_sleeper.exe";
  ASSERT_TRUE(CopyFileA(sleeper.c_str(), (mine + "Game.exe").c_str(), FALSE));
  ASSERT_TRUE(CopyFileA(sleeper.c_str(), (other + "Game.exe").c_str(), FALSE));
  {
    Child theirs(other + "Game.exe");
    EXPECT_EQ(FindProcessByImagePath("game.exe", (mine + "Game.exe").c_str()), 0u);
    EXPECT_TRUE(KillProcessesByImagePath("game.exe", (mine + "Game.exe").c_str()));

    Child ours(mine + "Game.exe");
    EXPECT_EQ(FindProcessByImagePath("GAME.EXE", (mine + "game.exe").c_str()), ours.pi.dwProcessId);
    EXPECT_TRUE(KillProcessesByImagePath("Game.exe", (mine + "Game.exe").c_str()));
    EXPECT_EQ(WaitForSingleObject(ours.pi.hProcess, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(ours.pi.hProcess, &code);
    EXPECT_EQ(code, 1u);
    EXPECT_EQ(FindProcessByImagePath("Game.exe", (mine + "Game.exe").c_str()), 0u);
    EXPECT_TRUE(theirs.Running()) << "the other installation's game is left alone";
  }
  EXPECT_TRUE(RemoveTree(mine));
  EXPECT_TRUE(RemoveTree(other));
}

TEST(ProcessUtilities, OtherProcessByNameNeverReturnsTheExceptedId) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  const std::string name = std::string(self).substr(std::string(self).rfind('\\') + 1);
  EXPECT_EQ(FindOtherProcessByName(name.c_str(), GetCurrentProcessId()), 0u);
  EXPECT_EQ(FindOtherProcessByName(name.c_str(), 0), GetCurrentProcessId());

  const ScratchDir scratch("procname");
  const std::string dir = FolderOf(scratch);
  const std::string sleeper = harness::ExeDir() + "\\launch_test_sleeper.exe";
  ASSERT_TRUE(CopyFileA(sleeper.c_str(), (dir + "Other.exe").c_str(), FALSE));
  {
    Child child(dir + "Other.exe");
    EXPECT_EQ(FindOtherProcessByName("other.EXE", GetCurrentProcessId()), child.pi.dwProcessId);
    EXPECT_EQ(FindOtherProcessByName("other.exe", child.pi.dwProcessId), 0u);
  }
}

TEST(ProcessUtilities, UnknownPrivilegeFails) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token));
  EXPECT_FALSE(EnablePrivilege(token, "SeNoSuchPrivilege", true));
  EXPECT_TRUE(EnablePrivilege(token, "SeDebugPrivilege", true));
  CloseHandle(token);
}

// The live name always holds a complete file: the old one until the rename, then the new one.
TEST(ReplaceFileAtomically, LiveFileIsNeverPartial) {
  const ScratchDir scratch("replace");
  const std::string dir = FolderOf(scratch);
  WriteText(dir + "new.bin", "new build");
  WriteText(dir + "live.bin", "old build");

  HANDLE held = CreateFileA((dir + "live.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReplaceFileAtomically(dir + "new.bin", dir + "live.bin")) << "a file held without sharing";
  CloseHandle(held);
  EXPECT_EQ(ReadText(dir + "live.bin"), "old build");
  EXPECT_FALSE(Exists(dir + "live.bin.tmp~")) << "no temporary file is left behind";

  EXPECT_FALSE(ReplaceFileAtomically(dir + "missing.bin", dir + "live.bin"));
  EXPECT_EQ(ReadText(dir + "live.bin"), "old build");

  EXPECT_TRUE(ReplaceFileAtomically(dir + "new.bin", dir + "live.bin"));
  EXPECT_EQ(ReadText(dir + "live.bin"), "new build");
  EXPECT_EQ(ReadText(dir + "new.bin"), "new build");
  EXPECT_FALSE(Exists(dir + "live.bin.tmp~"));
}

}  // namespace

namespace {

// Reads the text of this process's next message box and presses OK.
std::string AnswerNextBox() {
  // Polls for up to 300 rounds of 10 ms, about three seconds, since the box appears some time
  // after this thread starts.
  for (int i = 0; i < 300; ++i) {
    HWND box = FindWindowA("#32770", nullptr);
    DWORD pid = 0;
    if (box != nullptr) GetWindowThreadProcessId(box, &pid);
    // FindWindowA searches the whole desktop, so a dialog of another process has to be passed
    // over.
    if (box != nullptr && pid == GetCurrentProcessId() && IsWindowVisible(box)) {
      char text[600] = {};
      GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
      // Posted, not sent, so this thread does not wait on the one running the box. The text is
      // read first because the click closes the box.
      PostMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
      return text;
    }
    Sleep(10);
  }
  return "<no box>";
}

TEST(EngineMessageBox, ArgumentNeverReadsTheStack) {
  HWND owner = CreateWindowExA(0, "STATIC", "owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  // None of these three calls has a helper thread to press OK; a box shown here would block the
  // test.
  EXPECT_EQ(EngineMessageBox(nullptr, nullptr, "text", MB_OK, nullptr, 0), IDNO) << "no owner: nothing shown";
  EXPECT_EQ(EngineMessageBox(owner, nullptr, nullptr, MB_OK, nullptr, 0), IDNO);
  EXPECT_EQ(EngineMessageBox(owner, "ui", "1", MB_OK, nullptr, 0), IDNO) << "no engine: nothing shown";

  // Only the number specifier is replaced: 255 turns "%n%x" into "%nff", while "%s" and "%n" stay
  // as plain text and are never used to fetch an argument.
  const struct {
    const char* text;
    int argument;
    const char* shown;
  } cases[] = {
      {"%s and %d", 5, "%s and 5"},
      {"%d%%", 0, "%d%%"},  // without an argument the text is shown as it is
      {"%n%x", 255, "%nff"},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Started before the call, which does not return until the box is closed. The join must come
    // before shown is read, as the helper writes to it.
    std::thread helper([&] { shown = AnswerNextBox(); });
    EXPECT_EQ(EngineMessageBox(owner, nullptr, c.text, MB_OK, nullptr, c.argument), IDOK);
    helper.join();
    EXPECT_EQ(shown, c.shown) << c.text;
  }
  DestroyWindow(owner);
}

}  // namespace
