// The compact update ("$5", "$6"): the running-game question, the dialog's texts, progress and
// buttons, the game start, the cancel question and the texture check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/startup/Installation.h"

namespace startup {
namespace {

// The tests drive a real launcher process from outside: they start it in a fresh installation with
// "$5" or "$6", then watch its windows, its message boxes and the engine's log. What the engine
// does is set by a script whose "on ExecuteUpdate" block carries the number the mode leads to, 7
// for "$5" and 8 for "$6". Named gates can hold that script between two steps, so that a passing
// state of the dialog stays still while it is checked. Games that a launcher starts are traced
// through the process id in the log and ended by the test.
constexpr int kInfo = 1023, kFile = 1022, kProgress = 1021, kStart = 1025, kCancel = 1026;

// Waits until the engine was asked to start the game, passing the memory warning should this
// machine's free memory be low enough to show it.
std::optional<std::string> WaitGameStart(Installation& install, DWORD pid) {
  std::optional<std::string> line;
  // The wait of 0 makes the lambda a single look at the log, so repeated calls can alternate with
  // the handling of the warning. When the line does not turn up, the result stays empty.
  WaitPastMemoryWarning(pid, [&] {
    line = install.WaitLog("call StartGameEx", 0);
    return line.has_value();
  });
  return line;
}

// Id of the game process that the engine's StartGameEx line names, 0 when none.
DWORD StartedGame(const std::string& line) {
  const std::size_t at = line.rfind(" pid ");
  // The 5 is the length of " pid ", so a line ending in " pid 4321" gives 4321. Searching from the
  // end keeps the same text inside the logged game arguments from being taken for the id.
  return at == std::string::npos ? 0 : static_cast<DWORD>(std::strtoul(line.c_str() + at + 5, nullptr, 10));
}

// Ends a game the launcher had started; true when it was still running.
bool EndGame(DWORD pid) {
  // SYNCHRONIZE is needed for the two waits, PROCESS_TERMINATE for the ending. An id of 0, as
  // StartedGame gives for a line without one, cannot be opened and so counts as not running.
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return false;
  // This has to be read before the process is terminated, as afterwards a game that had ended by
  // itself would look the same.
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  TerminateProcess(process, 0);
  // TerminateProcess only begins the ending; the wait lets the process go before the caller
  // carries on.
  WaitForSingleObject(process, 5000);
  CloseHandle(process);
  return running;
}

TEST(CompactUpdate, UpdateProgressAndGameStart) {
  InstallOptions options;
  options.script =
      "on ExecuteUpdate 7\r\n"
      "  null-text\r\n"
      "  progress-fraction 0.999\r\n"
      "  text \"Game\\Resource\\a rather long folder name\\and another one\\that does not fit\\textures.pak\"\r\n"
      "  wait-event compact-step1 30000\r\n"
      "  progress-fraction 1.0\r\n"
      "  progress-int 5\r\n"
      "  send 0x404 0 2\r\n"
      "  wait-event compact-step2 30000\r\n"
      "  state 2 1\r\n";
  // The gates exist before the launcher starts, so the script cannot reach a wait-event line ahead
  // of them.
  Gate step1("compact-step1"), step2("compact-step2");
  Installation install(options);
  harness::Process launcher;
  const DWORD started = GetTickCount();
  ASSERT_TRUE(install.Start(launcher, "$5 a b c"));
  HWND dialog = install.WaitCompactDialog(launcher.Id());
  ASSERT_NE(dialog, nullptr);
  // The unsigned difference stays right even when the tick count wraps round to 0 in between.
  EXPECT_GE(GetTickCount() - started, 1000u) << "the dialog opens after the pause";
  EXPECT_FALSE(harness::WaitMessageBox(launcher.Id(), 0).has_value()) << "no game runs: no question";

  EXPECT_EQ(harness::Text(harness::Control(dialog, kInfo)), L"Checking the game files\r\nPlease wait");
  HWND start = harness::Control(dialog, kStart), cancel = harness::Control(dialog, kCancel);
  EXPECT_EQ(harness::Text(start), L"Start");
  EXPECT_FALSE(harness::Enabled(start));
  EXPECT_TRUE(harness::Enabled(cancel));
  EXPECT_TRUE(install.WaitLog("call ExecuteUpdate(7, 0)"));

  HWND bar = harness::Control(dialog, kProgress);
  // 0.999 must show as 99: the percentage is cut, not rounded, so the bar is not full before the
  // fraction reaches 1.0.
  EXPECT_TRUE(harness::WaitUntil([&] { return ProgressPos(bar) == 99; })) << ProgressPos(bar);
  // The file line keeps a long path whole (a null text before it changed nothing).
  EXPECT_TRUE(harness::WaitText(harness::Control(dialog, kFile),
                                L"Game\\Resource\\a rather long folder name\\and another one\\that does not fit\\textures.pak"));
  const auto picture = harness::Screenshot(dialog, "compact_update_in_progress");
  ASSERT_TRUE(picture.has_value());
  // The info text is drawn in the weekday's colour: red on Sundays, blue on Saturdays, else black.
  const std::time_t now = std::time(nullptr);
  // tm_wday counts from 0 for Sunday to 6 for Saturday.
  const int weekday = std::localtime(&now)->tm_wday;
  const std::uint32_t ink = weekday == 0 ? harness::Rgb(255, 0, 0) : weekday == 6 ? harness::Rgb(0, 0, 255) : 0;
  RECT window, info;
  GetWindowRect(dialog, &window);
  GetWindowRect(harness::Control(dialog, kInfo), &info);
  int inked = 0;
  // Both rectangles are in screen coordinates while the picture starts at the dialog's corner:
  // with the dialog's top at 100 and the text's at 130, the rows start at 30. The picture's size
  // bounds the loops as well.
  for (int y = info.top - window.top; y < info.bottom - window.top && y < picture->height; ++y)
    for (int x = info.left - window.left; x < info.right - window.left && x < picture->width; ++x)
      inked += picture->At(x, y) == ink;
  EXPECT_GT(inked, 20) << "info text pixels in the weekday colour";

  step1.Open();
  EXPECT_TRUE(harness::WaitUntil([&] { return ProgressPos(bar) == 100; })) << ProgressPos(bar);
  ASSERT_TRUE(install.WaitLog("send 0x404 raw 0 2"));
  // The bar already stood at 100, so reading it too early would prove nothing; the dialog has to
  // work off the messages sent to it first.
  harness::Sync(dialog);
  EXPECT_EQ(ProgressPos(bar), 100) << "a transfer-rate message and a null fraction change nothing";
  // A full bar is not the end of the update: the start button waits for the "state 2 1" behind the
  // second gate.
  EXPECT_FALSE(harness::Enabled(start));

  step2.Open();
  // Both buttons belong in one condition, as they may change one after the other.
  EXPECT_TRUE(harness::WaitUntil([&] { return harness::Enabled(start) && !harness::Enabled(cancel); }));
  ASSERT_TRUE(harness::Click(start));
  const auto call = WaitGameStart(install, launcher.Id());
  ASSERT_TRUE(call.has_value());
  // The words after "$5" reach the engine joined by semicolons, while the game's own log shows
  // them with blanks again.
  EXPECT_NE(call->find("call StartGameEx(\"a;b;c\") = 1 started"), std::string::npos) << *call;
  EXPECT_TRUE(harness::WaitLine(install.Path("Game\\standin_game.log"), [](const std::string& l) { return l == "a b c"; }));
  EXPECT_EQ(launcher.WaitExit(), 0u);
  EXPECT_TRUE(install.Logged("call ExitPatch"));
  EXPECT_TRUE(EndGame(StartedGame(*call))) << "the stand-in game runs";
}

TEST(CompactUpdate, SecondModeAndEngineEnd) {
  InstallOptions options;
  options.script = "on ExecuteUpdate 8\r\n  null-text\r\n  progress-fraction 0.5\r\n  state 2 2\r\n";
  Installation install(options);
  harness::Process launcher;
  ASSERT_TRUE(install.Start(launcher, "$6"));
  EXPECT_TRUE(install.WaitLog("call ExecuteUpdate(8, 0)"));
  // No button is pressed here, so the exit can only come from the script's last state.
  EXPECT_EQ(launcher.WaitExit(), 0u) << "state 2/2 ends the dialog";
  EXPECT_TRUE(install.Logged("call GetMsgText(\"Experience\", \"4\", \"5\""));
  EXPECT_TRUE(install.Logged("call ExitPatch"));
}

TEST(CompactUpdate, CancelAsksFirst) {
  Installation install;
  harness::Process launcher;
  ASSERT_TRUE(install.Start(launcher, "$6"));
  HWND dialog = install.WaitCompactDialog(launcher.Id());
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(harness::Text(harness::Control(dialog, kInfo)), L"Trial update\r\nTrial files");

  // No has to come first, since Yes ends the launcher.
  for (int answer : {IDNO, IDYES}) {
    ASSERT_TRUE(harness::Click(harness::Control(dialog, kCancel)));
    const auto box = harness::WaitMessageBox(launcher.Id(), harness::kWaitMs, kTitle);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->text, L"Stop the update?");
    EXPECT_EQ(box->buttons, (std::vector<int>{IDYES, IDNO}));
    ASSERT_TRUE(harness::AnswerMessageBox(box->wnd, answer));
    if (answer == IDNO) {
      // Without this wait the second round could find the first box again while it is closing.
      EXPECT_TRUE(harness::WaitUntil([&] { return !IsWindow(box->wnd); }));
      harness::Sync(dialog);
      EXPECT_TRUE(IsWindowVisible(dialog)) << "No keeps the update going";
    }
  }
  EXPECT_EQ(launcher.WaitExit(), 0u);
}

// A game of this installation runs: Retry asks again, Ignore-No asks again, Ignore-Yes ends it
// (and only it) and opens the dialog; Abort starts the game directly, without the dialog.
TEST(CompactUpdate, RunningGameQuestion) {
  const struct {
    const char* args;
    std::vector<std::pair<int, int>> answers;  // (question, answer): 1 = running, 2 = end it?
    // True for the cases that end in Abort; setExp and gameCall are read only for these and are
    // null otherwise.
    bool direct;
    const char* setExp;
    const char* gameCall;
  } cases[] = {
      {"$5 x y", {{1, IDRETRY}, {1, IDIGNORE}, {2, IDNO}, {1, IDIGNORE}, {2, IDYES}}, false, nullptr, nullptr},
      {"$5 x y", {{1, IDABORT}}, true, "call SetExp(0)", "call StartGameEx(\"x;y\")"},
      {"$6", {{1, IDRETRY}, {1, IDABORT}}, true, "call SetExp(1)", "call StartGameEx((null))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args + std::string(c.direct ? " abort" : " ignore"));
    Installation install;
    // The second game has the same file name in another folder, so a launcher that picked its
    // target by name alone would end both.
    ASSERT_TRUE(install.dir().CopyIn(EngineFile("standin_game.exe"), "Other\\Game\\core.exe"));
    harness::Process game, otherGame;
    ASSERT_TRUE(game.Start(install.Path("Game\\core.exe")));
    ASSERT_TRUE(otherGame.Start(install.Path("Other\\Game\\core.exe")));

    harness::Process launcher;
    ASSERT_TRUE(install.Start(launcher, c.args));
    HWND previous = nullptr;
    for (const auto& [question, answer] : c.answers) {
      std::optional<harness::MessageBoxInfo> box;
      ASSERT_TRUE(harness::WaitUntil([&] {
        box = harness::WaitMessageBox(launcher.Id(), 0, kTitle);
        // The first question can come up twice with the same text, so only a different window
        // handle shows that the box is a new one and not the one just answered.
        return box.has_value() && box->wnd != previous;
      })) << "question " << question;
      if (question == 1) {
        EXPECT_EQ(box->text, L"The game is running.\r\nEnd it?");
        EXPECT_EQ(box->buttons, (std::vector<int>{IDABORT, IDRETRY, IDIGNORE}));
      } else {
        EXPECT_EQ(box->text, L"End the game now?");
      }
      previous = box->wnd;
      ASSERT_TRUE(harness::AnswerMessageBox(box->wnd, answer));
    }
    if (c.direct) {
      if (!install.Logged("call StartGameEx")) WaitGameStart(install, launcher.Id());
      EXPECT_EQ(launcher.WaitExit(), 0u);
      EXPECT_TRUE(install.Logged(c.setExp));
      EXPECT_TRUE(install.Logged(c.gameCall));
      EXPECT_FALSE(install.Logged("call SetMainHwnd")) << "no dialog";
      EXPECT_FALSE(install.Logged("call ExitPatch")) << "the engine is not released on this path";
      EXPECT_TRUE(game.Running());
      if (const auto call = install.WaitLog("call StartGameEx", 0)) EndGame(StartedGame(*call));
    } else {
      HWND dialog = install.WaitCompactDialog(launcher.Id());
      EXPECT_NE(dialog, nullptr);
      // Exit code 1 shows who ended the game, as EndGame in this file uses 0.
      EXPECT_EQ(game.WaitExit(), 1u) << "this installation's game is ended";
      EXPECT_TRUE(otherGame.Running()) << "another installation's game is left alone";
      launcher.Kill();
    }
  }
}

// The game data file: missing or held open by another process means an empty package.
TEST(CompactUpdate, TextureCheck) {
  const struct {
    const char* name;
    bool present, held, nullPackage;
  } cases[] = {
      {"missing", false, false, true},
      {"present", true, false, false},
      {"held open", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation install;
    if (c.present) {
      ASSERT_TRUE(install.dir().Write("Game\\Resource\\Textures.pcg", "pcg"));
    }
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.held) {
      // Share mode 0 keeps other processes from opening the file for as long as this handle is
      // open.
      held = CreateFileA(install.Path("Game\\Resource\\Textures.pcg").c_str(), GENERIC_READ, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    harness::Process launcher;
    ASSERT_TRUE(install.Start(launcher, "$5"));
    HWND dialog = install.WaitCompactDialog(launcher.Id());
    ASSERT_NE(dialog, nullptr);
    // Logged is asked only once below, so the test first waits for the update call; otherwise a
    // missing SetNullPackage line could merely mean that the launcher had not got that far.
    ASSERT_TRUE(install.WaitLog("call ExecuteUpdate(7, 0)"));
    EXPECT_EQ(install.Logged("call SetNullPackage()"), c.nullPackage);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    launcher.Kill();
  }
}

}  // namespace
}  // namespace startup
