// The reference engine loaded in-process from a temporary installation: its answers, the
// messages its worker sends to a real window of this (UI) thread, and its call log.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/TestFiles.h"
#include "engine/EngineApi.h"
#include "tests/harness/Harness.h"

namespace {

// Binary mode keeps the CR LF pairs of the texts exactly as given. The ASSERT leaves just this
// helper: on failure the test is marked failed, but the caller goes on with its next statement.
void WriteFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// The file's bytes, read while the engine may still write to it.
bool ReadFile(const std::string& path, std::string* text) {
  const std::optional<std::string> bytes = harness::ReadShared(path);
  *text = bytes.value_or("");
  return bytes.has_value();
}

// Splits at LF and drops one CR before it: "a\r\n\r\nb" gives "a", "" and "b". A line end at the
// very end adds no empty entry, and a last line without one still counts.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    // For a last line without LF, end is text.size(), so start moves past the size and the loop
    // stops.
    start = end + 1;
  }
  return lines;
}

// Every operation of the interface, looked up by its plain name.
struct EngineApi {
// The operation list is expanded twice, here into one null pointer per operation and in Load into
// one lookup per operation, so a new entry in the list reaches both.
#define REFENGINE_FIELD(op) op##Fn op = nullptr;
  UPDEXIS_OPERATIONS(REFENGINE_FIELD)
#undef REFENGINE_FIELD
  void Load(HMODULE module) {
// GetProcAddress gives null for an export the build lacks, so such a pointer is null after Load;
// Unload tests ExitPatch for that before calling it.
#define REFENGINE_LOOKUP(op) op = reinterpret_cast<op##Fn>(reinterpret_cast<void*>(GetProcAddress(module, #op)));
    UPDEXIS_OPERATIONS(REFENGINE_LOOKUP)
#undef REFENGINE_LOOKUP
  }
};

// One received engine message, rendered as the tables below spell them.
struct Received {
  std::string what;
  // True for a message that came by SendMessage from another thread. A posted message, or one sent
  // by the window's own thread, leaves ISMEX_SEND clear.
  bool sentFromOtherThread = false;
};
// Needs no lock although the worker causes the entries: Windows runs a window procedure on the
// thread that created the window, so the recorder and the tests share one thread.
std::vector<Received> g_received;
// Called with each recorded message, from inside its handler.
std::function<void(const std::string&)> g_onMessage;

// Turns an engine message into text while the sender is still waiting in SendMessage. The text is
// copied here because the pointers in wParam belong to the sender and need not outlive the call.
// Longer texts are cut to the 600 bytes of the buffer.
LRESULT CALLBACK RecorderProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  char text[600];
  switch (message) {
    case WM_ENGINE_STATUS_TEXT:
      std::snprintf(text, sizeof text, "0x402 %s", wParam ? reinterpret_cast<const char*>(wParam) : "(null)");
      break;
    case WM_ENGINE_STATE:
      std::snprintf(text, sizeof text, "0x403 %u %ld", static_cast<unsigned>(wParam), static_cast<long>(lParam));
      break;
    case WM_ENGINE_PROGRESS:
      // lParam tells how to read wParam: for a fraction it is a pointer to a float, otherwise the
      // number itself. The number is printed after lParam, so "progress-int 4096" shows up as
      // "0x404 1 4096". A null fraction pointer is shown as -1.0000.
      if (lParam == kEngineProgressFraction) {
        std::snprintf(text, sizeof text, "0x404 fraction %.4f",
                      wParam ? static_cast<double>(*reinterpret_cast<const float*>(wParam)) : -1.0);
      } else {
        std::snprintf(text, sizeof text, "0x404 %ld %u", static_cast<long>(lParam), static_cast<unsigned>(wParam));
      }
      break;
    case WM_ENGINE_FILE_READY:
      std::snprintf(text, sizeof text, "0x732 %s %ld", wParam ? reinterpret_cast<const char*>(wParam) : "(null)",
                    static_cast<long>(lParam));
      break;
    default:
      // Window creation depends on this: answering 0 to WM_NCCREATE would make CreateWindowExA
      // fail. Messages handled here are not recorded.
      return DefWindowProcA(window, message, wParam, lParam);
  }
  // Recorded before the callback runs, so the callback already finds its message in g_received.
  g_received.push_back({text, (InSendMessageEx(nullptr) & ISMEX_SEND) != 0});
  // The callback may call back into the engine while the worker still waits for this message's
  // answer, as the test that exits from a handler does.
  if (g_onMessage) g_onMessage(text);
  return 0;
}

// Leaves out the sending thread, so that a whole sequence can be compared with a list of expected
// texts in one step.
std::vector<std::string> ReceivedTexts() {
  std::vector<std::string> out;
  for (const Received& r : g_received) out.push_back(r.what);
  return out;
}

// Handles this thread's messages until done() holds or timeoutMs has passed.
template <typename Done>
bool PumpUntil(Done done, DWORD timeoutMs) {
  // Unsigned subtraction keeps the elapsed time right when the tick counter wraps: from 0xFFFFFFF0
  // to 0x10 it gives 32.
  const DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    // Messages sent by other threads are delivered inside PeekMessageA, without ever being
    // returned in msg. This is where RecorderProc runs for the worker's messages.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    // Tested after the queue has been emptied, so even a timeout of 0 handles what is waiting and
    // checks the condition once.
    if (done()) return true;
    const DWORD spent = GetTickCount() - start;
    if (spent >= timeoutMs) return false;
    // Wakes early for input, sent messages included, and otherwise after at most 50 ms, because
    // some conditions (a file's content, another process's window) change without a message to
    // this thread. Near the end it waits just the rest: with a timeout of 300 and 280 spent, 20
    // ms.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs - spent < 50 ? timeoutMs - spent : 50, QS_ALLINPUT);
  }
}

// Counts everything in g_received since it was last cleared, so a test with several cases clears
// it before each. It returns as soon as the count is reached; to show that nothing further comes,
// a test must go on pumping or join the worker. A count of 0 succeeds after one pass.
bool PumpForCount(size_t count, DWORD timeoutMs = 10000) {
  return PumpUntil([&] { return g_received.size() >= count; }, timeoutMs);
}

// The data file of every test; caption is [engine] Caption.
std::string Data(const std::string& caption = "Sample Updater") {
  // The tests compare against these values, so a change here must be matched there. Server
  // together with its line under [mirrors] is what makes downloads come from mirror\main, and
  // server0 and server1 serve the lookups by index.
  return "[engine]\r\nInitResult=1\r\nCaption=" + caption +
         "\r\nServer=10.0.0.1\r\nPort=2121\r\n"
         "VersionServer=ver.example\r\nVersionPort=8080\r\nDownType=http\r\nMirrorDir=mirror\r\n"
         "[mirrors]\r\n10.0.0.1=main\r\n"
         "[info]\r\ntitle=Sample Game\r\nGameName=Game\r\nGameCoreExeName=core.exe\r\n"
         "[ftp]\r\nnum=2\r\nserver0=10.0.0.1\r\nserver1=mirror.example\r\n"
         "[ui]\r\n1=No server\r\ncfgname=Choose a server\r\nblocked=hidden\r\n"
         "[Experience]\r\n2=Line one\r\n3=Line two\r\n";
}

// A text as the call log quotes it.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  // An inner quote becomes the four characters \x22, so the outer quotes are the only real ones;
  // say "hi" is logged as "say \x22hi\x22". Backslashes and other characters stay as they are.
  for (char c : text) out += c == '"' ? std::string("\\x22") : std::string(1, c);
  return out + "\"";
}

// A temporary installation holding a copy of one engine build, its data file and its script,
// with the engine loaded and a recording window of this thread handed to it.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = std::make_unique<launcher::testing::ScratchDir>("refengine_test");
    dir_ = scratch_->str();
    g_received.clear();
    g_onMessage = nullptr;

    static ATOM windowClass = 0;
    if (!windowClass) {
      WNDCLASSA wc = {};
      wc.lpfnWndProc = RecorderProc;
      wc.hInstance = GetModuleHandleA(nullptr);
      wc.lpszClassName = "RefEngineRecorder";
      windowClass = RegisterClassA(&wc);
    }
    window_ = CreateWindowExA(0, "RefEngineRecorder", "recorder", WS_OVERLAPPED, 0, 0, 10, 10, HWND_MESSAGE,
                              nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
  }

  void TearDown() override {
    g_onMessage = nullptr;
    Unload();
    if (window_) DestroyWindow(window_);
    scratch_.reset();
  }

  // Copies the engine build named dll into the installation as Updexis.dll and loads it.
  void Load(const std::string& script, const std::string& data = Data(),
            const std::string& dll = "Updexis.dll") {
    WriteFile(Path("refengine.ini"), data);
    WriteFile(Path("refengine.script"), script);
    ASSERT_TRUE(CopyFileA((harness::ExeDir() + "\\" + dll).c_str(), Path("Updexis.dll").c_str(), FALSE)) << dll;
    module_ = LoadLibraryA(Path("Updexis.dll").c_str());
    ASSERT_NE(module_, nullptr);
    api_.Load(module_);
  }

  // Stops the worker before giving up the module: a running worker holds the DLL, so FreeLibrary
  // alone would leave it loaded and its file locked. With module_ null it does nothing, so a test
  // may unload by itself before TearDown does so again.
  void Unload() {
    if (!module_) return;
    if (api_.ExitPatch) api_.ExitPatch();
    FreeLibrary(module_);
    module_ = nullptr;
  }

  // Needs Load first, as the pointers in api_ are null until then. It sets the game folder and
  // program that StartGameEx uses and gives the worker its window. InitPatch gets no size for any
  // of the three buffers, so they must have the full sizes of the interface.
  void Init() {
    char game[kEnginePathBufferSize] = "Game";
    char core[kEnginePathBufferSize] = "core.exe";
    char caption[kEngineCaptionSize] = {};
    ASSERT_EQ(api_.InitPatch(game, dir_.c_str(), core, caption, 0), 1);
    ASSERT_EQ(api_.SetMainHwnd(window_), 1);
  }

  std::string Path(const std::string& name) const { return dir_ + "\\" + name; }

  // Reads the whole log anew at each call, and a log that does not exist yet gives an empty list.
  // Tests that look at one call note the number of lines before it and start from that index
  // afterwards.
  std::vector<std::string> LogLines() const {
    std::string text;
    ReadFile(Path("refengine.log"), &text);
    return Lines(text);
  }

  std::unique_ptr<launcher::testing::ScratchDir> scratch_;
  std::string dir_;
  HWND window_ = nullptr;
  HMODULE module_ = nullptr;
  // Unloading does not reset the pointers, so after FreeLibrary they must not be called until Load
  // has filled them again.
  EngineApi api_;
};

// "[1234] call ..." -> 1234, and the rest.
DWORD LogThread(const std::string& line, std::string* rest) {
  unsigned long tid = 0;
  int used = 0;
  // The result of sscanf does not count %n, so used == 0 is what reveals a number without the
  // closing bracket. For "[1234] call" used is 7, the start of "call". A line of another form
  // returns 0, which is no valid thread id, and leaves rest as it was.
  if (std::sscanf(line.c_str(), "[%lu] %n", &tid, &used) < 1 || used == 0) return 0;
  *rest = line.substr(static_cast<size_t>(used));
  return tid;
}

// Carries the process id into the EnumWindows callback and the window back out, through the
// callback's single LPARAM.
struct WindowSearch {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK FindStandinWindow(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  if (owner == search->pid && std::strcmp(name, "StandinGameWindow") == 0) search->found = window;
  // Returning FALSE ends the enumeration at the first match.
  return search->found ? FALSE : TRUE;
}

// The stand-in game's window of one process (it may take a moment to appear).
HWND WindowOfProcess(DWORD pid) {
  WindowSearch search{pid, nullptr};
  PumpUntil(
      [&] {
        // Enumerates all top-level windows again on each pass of the pump, for up to 5 seconds; if
        // none turns up, found is still null and the caller gets that.
        EnumWindows(FindStandinWindow, reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
      },
      5000);
  return search.found;
}

// compare stops at the end of a shorter text, which then counts as different, so no length check
// is needed.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// Each case makes one call and then checks three things: the result, the messages the window got,
// and the log lines written since. The two blocks for command 2 differ in their argument: (2, 2)
// takes the one with "return 5", (2, 0) the other. Command 3 has no block, so it returns 1 and
// sends nothing.
TEST_F(EngineTest, ScriptedMessagesArriveInOrderBySendMessageFromTheWorker) {
  Load(
      "# the compact mode\n"
      "on ExecuteUpdate 7\n"
      "  text \"Checking Launcher.exe\"\n"
      "  state 2 1\n"
      "  progress-int 4096\n"
      "  progress-fraction 0.25\n"
      "  file-ready Launcher.exe 1\n"
      "on ExecuteUpdate 2 2\n"
      "  return 5\n"
      "  state 2 1\n"
      "on ExecuteUpdate 2\n"
      "  text update\n"
      "  sleep 20\n"
      "  state 1 0\n");
  Init();
  struct Case {
    int command;
    // The operation takes a pointer here, but these calls pass a small number in its place. The
    // log shows it as a number for commands 7 and 2, and as (null) for command 3.
    intptr_t argument;
    int result;
    std::vector<std::string> messages;
    std::string callLine;
  };
  const Case cases[] = {
      {7, 0, 1,
       {"0x402 Checking Launcher.exe", "0x403 2 1", "0x404 1 4096", "0x404 fraction 0.2500", "0x732 Launcher.exe 1"},
       "call ExecuteUpdate(7, 0) = 1"},
      {2, 2, 5, {"0x403 2 1"}, "call ExecuteUpdate(2, 2) = 5"},
      {2, 0, 1, {"0x402 update", "0x403 1 0"}, "call ExecuteUpdate(2, 0) = 1"},
      {3, 0, 1, {}, "call ExecuteUpdate(3, (null)) = 1"},
  };
  const DWORD uiThread = GetCurrentThreadId();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.callLine);
    g_received.clear();
    // Taken before the call, so the loop below sees the lines of this case and none of the earlier
    // ones.
    const size_t logStart = LogLines().size();
    EXPECT_EQ(api_.ExecuteUpdate(c.command, reinterpret_cast<const char*>(c.argument)), c.result);
    EXPECT_TRUE(PumpForCount(c.messages.size()));
    // Joining the worker delivers anything it still sends, so extra messages show up here.
    api_.ExitPatch();
    EXPECT_EQ(ReceivedTexts(), c.messages);
    for (const Received& r : g_received) EXPECT_TRUE(r.sentFromOtherThread) << r.what;

    // The call line (from this thread) comes before one send line per message (from another).
    std::vector<std::string> lines = LogLines();
    std::vector<std::string> calls, sends;
    std::set<DWORD> senders;
    int done = 0;
    for (size_t i = logStart; i < lines.size(); ++i) {
      std::string rest;
      const DWORD tid = LogThread(lines[i], &rest);
      if (StartsWith(rest, "call ExecuteUpdate")) {
        EXPECT_EQ(tid, uiThread);
        EXPECT_TRUE(sends.empty()) << "message sent before the call was logged";
        calls.push_back(rest);
      } else if (rest == "worker: ExecuteUpdate done") {
        // The worker logs this line after the last action of a block, so by then as many send
        // lines must have been read as there are expected messages.
        EXPECT_EQ(sends.size(), c.messages.size()) << "block reported done before its last message";
        ++done;
      } else if (StartsWith(rest, "send ")) {
        EXPECT_NE(tid, uiThread) << rest;
        senders.insert(tid);
        sends.push_back(rest);
      }
    }
    EXPECT_EQ(calls, std::vector<std::string>{c.callLine});
    EXPECT_EQ(sends.size(), c.messages.size());
    // All messages of one call must come from a single thread; the case without messages leaves
    // the set empty, hence at most one.
    EXPECT_LE(senders.size(), 1u);
    // A call without a block queues nothing, so no done line may appear for it.
    EXPECT_EQ(done, c.messages.empty() ? 0 : 1);
  }
  const std::vector<std::string> lines = LogLines();
  bool sawTextLine = false;
  for (const std::string& line : lines) sawTextLine = sawTextLine || line.find("send 0x402 text \"Checking Launcher.exe\"") != std::string::npos;
  EXPECT_TRUE(sawTextLine);
}

TEST(EngineVariants, EachBuildExportsAllOperationsButTheOnesLeftOut) {
  struct Case {
    const char* dll;
    const char* missing;
  };
  const Case cases[] = {
      {"Updexis.dll", ""},
      {"Updexis_no_InitPatch.dll", "InitPatch"},
      {"Updexis_no_GetMsgText.dll", "GetMsgText"},
      {"Updexis_no_ExecuteUpdate.dll", "ExecuteUpdate"},
  };
#define REFENGINE_NAME(op) #op,
  const char* operations[] = {UPDEXIS_OPERATIONS(REFENGINE_NAME)};
#undef REFENGINE_NAME
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dll);
    HMODULE module = LoadLibraryA((harness::ExeDir() + "\\" + c.dll).c_str());
    ASSERT_NE(module, nullptr);
    for (const char* op : operations) {
      const bool present = GetProcAddress(module, op) != nullptr;
      EXPECT_EQ(present, std::strcmp(op, c.missing) != 0) << op;
    }
    FreeLibrary(module);
  }
}

TEST_F(EngineTest, MalformedScriptLinesAreLoggedAndSkipped) {
  Load(
      "text \"before any block\"\n"          // 1
      "on NoSuchOperation\n"                 // 2
      "  text skipped-with-its-block\n"      // 3
      "on ExecuteUpdate 7\n"                 // 4
      "  frobnicate 1\n"                     // 5
      "  sleep many\n"                       // 6
      "  text \"unterminated\n"              // 7
      "  state 2\n"                          // 8
      "  progress-fraction nan\n"            // 9
      "  \x01\xFF\xFE\n"                     // 10
      "  sleep 9999999\n"                    // 11
      "  return x\n"                         // 12
      "  text \"still here\"\n"              // 13
      "  state 2 1\n"                        // 14
      "  block 600001\n"                     // 15
      "  block\n");                          // 16
  Init();
  EXPECT_EQ(api_.ExecuteUpdate(7, nullptr), 1);
  EXPECT_TRUE(PumpForCount(2));
  api_.ExitPatch();
  EXPECT_EQ(ReceivedTexts(), (std::vector<std::string>{"0x402 still here", "0x403 2 1"}));
  std::set<int> reported;
  for (const std::string& line : LogLines()) {
    int number = 0;
    const size_t at = line.find("script error: line ");
    // Scans from the place where the phrase was found, because the thread id and any other text
    // come before it.
    if (at != std::string::npos && std::sscanf(line.c_str() + at, "script error: line %d", &number) == 1) {
      reported.insert(number);
    }
  }
  EXPECT_EQ(reported, (std::set<int>{1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16}));
}

// An index of 0 or more is appended to the key, so "server" with 1 reads server1; -1 uses the key
// as it is. The size includes the closing null: "Sample Game" with size 5 becomes "Samp" and
// returns 4, and with size 1 it becomes "" and returns 0. A missing key, a null section or an
// index of -2 gives the fallback, and a null fallback gives an empty text.
TEST_F(EngineTest, IniDataIsCutToTheBufferAndDefaultsApply) {
  Load("");
  struct Case {
    const char* section;
    const char* key;
    int index;
    const char* fallback;
    int size;
    const char* expected;
  };
  const Case cases[] = {
      {"info", "title", -1, "game", 260, "Sample Game"},
      {"info", "title", -1, "game", 5, "Samp"},
      {"info", "title", -1, "game", 1, ""},
      {"info", "nokey", -1, "fallback", 260, "fallback"},
      {"info", "nokey", -1, nullptr, 260, ""},
      {"ftp", "num", -1, "0", 32, "2"},
      {"ftp", "server", 1, "", 260, "mirror.example"},
      {"ftp", "server", 2, "none", 260, "none"},
      {"ftp", "server", -2, "none", 260, "none"},
      {nullptr, "title", -1, "game", 260, "game"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section ? c.section : "(null)") + "/" + c.key + " " + std::to_string(c.index) +
                 " size " + std::to_string(c.size));
    char buffer[300];
    // Filling with '#' makes a write past the given size visible at buffer[c.size]. The largest
    // size used is 260, so that index stays inside the 300 bytes.
    std::memset(buffer, '#', sizeof buffer);
    const int copied = api_.GetPatchIniData(c.section, c.key, c.index, c.fallback, buffer, c.size);
    EXPECT_STREQ(buffer, c.expected);
    EXPECT_EQ(copied, static_cast<int>(std::strlen(c.expected)));
    EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer";
  }
  // No buffer to fill: nothing is written and nothing breaks.
  char untouched[8] = "keep";
  EXPECT_EQ(api_.GetPatchIniData("info", "title", -1, "game", nullptr, 260), 0);
  EXPECT_EQ(api_.GetPatchIniData("info", "title", -1, "game", untouched, 0), 0);
  EXPECT_EQ(api_.GetPatchIniData("info", "title", -1, "game", untouched, -1), 0);
  EXPECT_STREQ(untouched, "keep");
}

// A second key adds its text after CR LF; a null, empty or unknown second key leaves the first
// text alone. Size 6 cuts the joined text to the five characters "Line ". The scripted "return 0"
// turns an existing text into no text.
TEST_F(EngineTest, MessageTextsJoinTheSecondKeyAndMissingOnesAreNull) {
  Load("on GetMsgText ui blocked\n  return 0\n");
  struct Case {
    const char* section;
    const char* key;
    const char* secondKey;
    int size;
    const char* expected;  // null: no text
  };
  const Case cases[] = {
      {"ui", "1", nullptr, 520, "No server"},
      {"ui", "1", "", 520, "No server"},
      {"Experience", "2", "3", 520, "Line one\r\nLine two"},
      {"Experience", "2", "nokey", 520, "Line one"},
      {"Experience", "2", "3", 6, "Line "},
      {"ui", "nokey", nullptr, 520, nullptr},
      {"ui", "blocked", nullptr, 520, nullptr},
      {"ui", "1", nullptr, 0, nullptr},
      {nullptr, "1", nullptr, 520, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " size " + std::to_string(c.size));
    char buffer[600];
    std::memset(buffer, '#', sizeof buffer);
    const char* result = api_.GetMsgText(c.section, c.key, c.secondKey, buffer, c.size);
    if (!c.expected) {
      EXPECT_EQ(result, nullptr);
      // A null answer must also leave the buffer as it was, so a caller's earlier content survives
      // it.
      EXPECT_EQ(buffer[0], '#');
      continue;
    }
    // On success the operation returns the caller's own buffer, so the pointers are compared and
    // not just the texts.
    EXPECT_EQ(result, buffer);
    EXPECT_STREQ(buffer, c.expected);
    EXPECT_EQ(buffer[c.size], '#');
  }
  EXPECT_EQ(api_.GetMsgText("ui", "1", nullptr, nullptr, 520), nullptr);
}

TEST_F(EngineTest, PatchParametersAndCaptionStayInsideTheirBuffers) {
  const std::string longCaption(150, 'C');
  Load("", Data(longCaption));
  char game[kEnginePathBufferSize] = "Game";
  char core[kEnginePathBufferSize] = "core.exe";
  // InitPatch is told no caption size and must keep to kEngineCaptionSize. The 16 extra bytes keep
  // the marker at that index inside the array.
  char caption[kEngineCaptionSize + 16];
  std::memset(caption, '#', sizeof caption);
  EXPECT_EQ(api_.InitPatch(game, dir_.c_str(), core, caption, 0), 1);
  EXPECT_EQ(std::string(caption), longCaption.substr(0, kEngineCaptionSize - 1));
  EXPECT_EQ(caption[kEngineCaptionSize], '#');

  struct Values {
    int needConfirm;
    std::string server;
    int port;
    std::string versionServer;
    int versionPort;
    std::string downType;
  };
  // Reads all parameters with the given sizes for two of the texts. The numbers start at -1, so
  // one that is not filled in shows up, and the markers sit just past each size, which must
  // therefore stay below 300.
  auto read = [&](int serverSize, int downTypeSize) {
    Values v{-1, "", -1, "", -1, ""};
    char server[300], versionServer[300], downType[300];
    std::memset(server, '#', sizeof server);
    std::memset(versionServer, '#', sizeof versionServer);
    std::memset(downType, '#', sizeof downType);
    EXPECT_EQ(api_.GetPatchParameter(&v.needConfirm, server, serverSize, &v.port, versionServer, kEngineServerSize,
                                     &v.versionPort, downType, downTypeSize),
              1);
    EXPECT_EQ(server[serverSize], '#');
    EXPECT_EQ(downType[downTypeSize], '#');
    v.server = server;
    v.versionServer = versionServer;
    v.downType = downType;
    return v;
  };
  // From the data file first.
  Values v = read(kEngineServerSize, kEngineDownTypeSize);
  EXPECT_EQ(v.needConfirm, 0);
  EXPECT_EQ(v.server, "10.0.0.1");
  EXPECT_EQ(v.port, 2121);
  EXPECT_EQ(v.versionServer, "ver.example");
  EXPECT_EQ(v.versionPort, 8080);
  EXPECT_EQ(v.downType, "http");

  EXPECT_EQ(api_.SetPatchParameter(1, "second.example", 21, "v2.example", 9090, "ftp"), 1);
  // Values that were set replace those from the data file, and each text is cut on its own:
  // "second.example" with size 5 gives "seco", and "ftp" with size 1 gives "".
  v = read(5, 1);
  EXPECT_EQ(v.needConfirm, 1);
  EXPECT_EQ(v.server, "seco");
  EXPECT_EQ(v.port, 21);
  EXPECT_EQ(v.versionServer, "v2.example");
  EXPECT_EQ(v.versionPort, 9090);
  EXPECT_EQ(v.downType, "");

  // Only the flag, as the main window asks for it; the rest is left alone.
  int flag = -1;
  EXPECT_EQ(api_.GetPatchParameter(&flag, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0), 1);
  EXPECT_EQ(flag, 1);
  char server[8] = "keep";
  // Each output is optional by itself: a null pointer with a size and a buffer with size 0 are
  // both passed over, and the call still returns 1.
  EXPECT_EQ(api_.GetPatchParameter(nullptr, server, 0, nullptr, nullptr, 256, nullptr, nullptr, 101), 1);
  EXPECT_STREQ(server, "keep");

  // Null texts become empty ones.
  EXPECT_EQ(api_.SetPatchParameter(0, nullptr, 1, nullptr, 2, nullptr), 1);
  v = read(kEngineServerSize, kEngineDownTypeSize);
  EXPECT_EQ(v.server, "");
  EXPECT_EQ(v.versionServer, "");
  EXPECT_EQ(v.downType, "");
}

TEST_F(EngineTest, DownloadsCopyFromTheCurrentServersMirrorFolder) {
  Load("on DownFileFromVersion Blocked.ini\n  return 0\n");
  CreateDirectoryA(Path("mirror").c_str(), nullptr);
  CreateDirectoryA(Path("mirror\\main").c_str(), nullptr);
  CreateDirectoryA(Path("mirror\\other.example").c_str(), nullptr);
  WriteFile(Path("mirror\\main\\Skin.ini"), "[skin]\r\nfrom=main\r\n");
  WriteFile(Path("mirror\\main\\Blocked.ini"), "blocked");
  WriteFile(Path("mirror\\other.example\\Skin.ini"), "[skin]\r\nfrom=other\r\n");
  CreateDirectoryA(Path("got").c_str(), nullptr);
  struct Case {
    const char* server;  // null: the data file's
    const char* remote;
    const char* local;   // inside the installation
    const char* content;  // null: fails and no file appears
  };
  const Case cases[] = {
      {nullptr, "Skin.ini", "got\\a.ini", "[skin]\r\nfrom=main\r\n"},
      {nullptr, "Missing.ini", "got\\b.ini", nullptr},
      {nullptr, "..\\refengine.ini", "got\\c.ini", nullptr},
      {nullptr, "C:\\windows\\win.ini", "got\\d.ini", nullptr},
      {nullptr, "Blocked.ini", "got\\e.ini", nullptr},
      {"other.example", "Skin.ini", "got\\f.ini", "[skin]\r\nfrom=other\r\n"},
      {"unmapped", "Skin.ini", "got\\g.ini", nullptr},
      {"..", "refengine.ini", "got\\h.ini", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local);
    // The server stays set for later calls, so the rows that rely on the data file's server must
    // come before the first row that names one.
    if (c.server) api_.SetPatchParameter(0, c.server, 21, c.server, 21, "ftp");
    const int result = api_.DownFileFromVersion(c.remote, Path(c.local).c_str());
    std::string content;
    const bool exists = ReadFile(Path(c.local), &content);
    if (c.content) {
      EXPECT_NE(result, 0);
      EXPECT_EQ(content, c.content);
    } else {
      EXPECT_EQ(result, 0);
      // A failed download must not leave an empty or partial file behind, as a caller could take
      // it for a finished one.
      EXPECT_FALSE(exists);
    }
  }
  EXPECT_EQ(api_.DownFileFromVersion(nullptr, Path("got\\x").c_str()), 0);
  EXPECT_EQ(api_.DownFileFromVersion("Skin.ini", nullptr), 0);
}

// The first copy reports progress after each 64 KB. The file has 153600 bytes, so the fractions
// are 65536 / 153600 = 0.4267, then 0.8533, then 1.0000. The missing file and the target outside
// the installation send nothing, and the block still goes on to its state, which makes four
// messages in all.
TEST_F(EngineTest, CopyActionInstallsAMirrorFileWithRisingFractions) {
  Load(
      "on ExecuteUpdate 2 0\n"
      "  copy \"data\\big.bin\" \"data\\big.bin\"\n"
      "  copy \"data\\missing.bin\" \"data\\missing.bin\"\n"
      "  copy \"data\\big.bin\" \"..\\outside.bin\"\n"
      "  state 2 1\n");
  CreateDirectoryA(Path("mirror").c_str(), nullptr);
  CreateDirectoryA(Path("mirror\\main").c_str(), nullptr);
  // The data folder is made in the mirror alone; the copy has to create the one in the
  // installation.
  CreateDirectoryA(Path("mirror\\main\\data").c_str(), nullptr);
  std::string big(150 * 1024, '\0');
  // As 7 is odd, each stretch of 256 bytes holds every byte value, zero, CR and LF among them, so
  // a copy that treated the content as text would change it.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 256);
  WriteFile(Path("mirror\\main\\data\\big.bin"), big);
  Init();
  EXPECT_EQ(api_.ExecuteUpdate(2, nullptr), 1);
  EXPECT_TRUE(PumpForCount(4));
  api_.ExitPatch();
  char first[40], second[40];
  std::snprintf(first, sizeof first, "0x404 fraction %.4f", 65536.0 / big.size());
  std::snprintf(second, sizeof second, "0x404 fraction %.4f", 131072.0 / big.size());
  EXPECT_EQ(ReceivedTexts(), (std::vector<std::string>{first, second, "0x404 fraction 1.0000", "0x403 2 1"}));
  std::string installed;
  EXPECT_TRUE(ReadFile(Path("data\\big.bin"), &installed));
  // Comparing inside EXPECT_TRUE keeps 150 KB of binary data out of a failure message.
  EXPECT_TRUE(installed == big);
  // No temporary .part file may remain beside the finished one.
  EXPECT_EQ(GetFileAttributesA(Path("data\\big.bin.part").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesA(Path("data\\missing.bin").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesA((dir_ + "\\..\\outside.bin").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(EngineTest, StartGameExStartsTheGameWithItsArguments) {
  Load("");
  CreateDirectoryA(Path("Game").c_str(), nullptr);
  ASSERT_TRUE(CopyFileA((harness::ExeDir() + "\\standin_game.exe").c_str(), Path("Game\\core.exe").c_str(), FALSE));
  Init();
  struct Case {
    const char* arguments;
    const char* recorded;
  };
  const Case cases[] = {
      {"-server;10.0.0.1;-fast", "-server 10.0.0.1 -fast"},
      {nullptr, ""},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    EXPECT_EQ(api_.StartGameEx(c.arguments), 1);
    expected.push_back(c.recorded);
  }
  std::string recorded;
  PumpUntil([&] { return ReadFile(Path("Game\\standin_game.log"), &recorded) && Lines(recorded).size() >= expected.size(); },
            10000);
  std::vector<std::string> lines = Lines(recorded);
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);

  // The log names each started process; end them (they run until closed).
  int started = 0;
  for (const std::string& line : LogLines()) {
    const size_t at = line.find(" pid ");
    if (line.find("call StartGameEx(") == std::string::npos || at == std::string::npos) continue;
    EXPECT_NE(line.find("dir \"" + Path("Game") + "\""), std::string::npos) << line;
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, std::stoul(line.substr(at + 5)));
    EXPECT_NE(process, nullptr) << line;
    if (!process) continue;
    ++started;
    EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the game ended by itself";
    // The first one is closed through its window, as a player would; the others are terminated.
    HWND game = started == 1 ? WindowOfProcess(GetProcessId(process)) : nullptr;
    if (started == 1) {
      EXPECT_NE(game, nullptr);
    }
    if (game) {
      PostMessageA(game, WM_CLOSE, 0, 0);
    } else {
      TerminateProcess(process, 0);
    }
    EXPECT_EQ(WaitForSingleObject(process, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    if (game) {
      DWORD code = 1;
      GetExitCodeProcess(process, &code);
      EXPECT_EQ(code, 0u);
    }
    TerminateProcess(process, 0);
    CloseHandle(process);
  }
  EXPECT_EQ(started, 2);
}

// InitPatch accepts the path that leads out of the installation and still returns 1; the refusal
// comes from StartGameEx, which returns 0.
TEST_F(EngineTest, StartGameExRefusesAGameOutsideTheInstallation) {
  Load("");
  char game[kEnginePathBufferSize] = "..\\elsewhere";
  char core[kEnginePathBufferSize] = "core.exe";
  char caption[kEngineCaptionSize];
  ASSERT_EQ(api_.InitPatch(game, dir_.c_str(), core, caption, 0), 1);
  EXPECT_EQ(api_.StartGameEx("a"), 0);
}

// Neither the event nor the file ever comes to exist, so each of the three waits would last its
// full 60 seconds. The first message shows that the worker has begun the block before the stop is
// asked for.
TEST_F(EngineTest, ExitPatchEndsAWorkerThatIsWaiting) {
  struct Case {
    const char* wait;
  };
  const Case cases[] = {{"sleep 60000"}, {"wait-event refengine_test_never 60000"}, {"wait-file never.flag 60000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wait);
    Load(std::string("on ExecuteUpdate 2\n  text started\n  ") + c.wait + "\n  text never\n");
    Init();
    g_received.clear();
    EXPECT_EQ(api_.ExecuteUpdate(2, nullptr), 1);
    EXPECT_TRUE(PumpForCount(1));
    const DWORD start = GetTickCount();
    api_.ExitPatch();
    // A bound far below the scripted wait: the stop has to interrupt it.
    EXPECT_LT(GetTickCount() - start, 10000u);
    // The condition never holds, so this pumps for a fixed 100 ms and gives a late "never" message
    // the chance to be recorded.
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(ReceivedTexts(), std::vector<std::string>{"0x402 started"});
    const std::vector<std::string> lines = LogLines();
    ASSERT_FALSE(lines.empty());
    // The join must be the last line of the log: a worker still running after it would write
    // behind it.
    EXPECT_NE(lines.back().find("ExitPatch: worker joined"), std::string::npos) << lines.back();
    // Each case loads a new script under the same file names, so the DLL must be gone before the
    // next round copies it again.
    Unload();
  }
}

TEST_F(EngineTest, ExitPatchFromTheHandlerOfAWorkerMessageStillJoinsTheWorker) {
  // The launcher ends itself (and so the engine) from inside its state handler.
  Load("on ExecuteUpdate 2\n  state 4 1\n  sleep 60000\n  text never\n");
  Init();
  bool exited = false;
  g_onMessage = [&](const std::string& what) {
    if (what != "0x403 4 1") return;
    // The worker is still inside SendMessage, waiting for this very handler. ExitPatch has to end
    // and join it before the handler returns, so an engine that simply waited for the thread here
    // would hang.
    api_.ExitPatch();
    // Reached once ExitPatch has come back, so the pump below tests the return from it and not
    // just the arrival of the message.
    exited = true;
  };
  EXPECT_EQ(api_.ExecuteUpdate(2, nullptr), 1);
  EXPECT_TRUE(PumpUntil([&] { return exited; }, 10000));
  // The callback refers to the local exited, so it must be gone before that variable is.
  g_onMessage = nullptr;
  EXPECT_EQ(ReceivedTexts(), std::vector<std::string>{"0x403 4 1"});
  const std::vector<std::string> lines = LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("ExitPatch: worker joined"), std::string::npos) << lines.back();
}

TEST_F(EngineTest, BlockHoldsTheCallOnItsOwnThreadAndExitPatchStillJoinsTheWorker) {
  Load(
      "on InitPatch\n  block 300\n"
      "on ExecuteUpdate 2\n  text queued\n  block 300\n  state 2 1\n"
      "on ExecuteUpdate 7\n  sleep 60000\n  text never\n"
      "on ExitPatch\n  log closing\n  block 300\n  text ignored\n  sleep 60000\n");
  ASSERT_EQ(api_.SetMainHwnd(window_), 1);
  char game[kEnginePathBufferSize] = "Game";
  char core[kEnginePathBufferSize] = "core.exe";
  char caption[kEngineCaptionSize] = {};
  struct Case {
    const char* operation;
    std::function<void()> call;
    // This thread's log lines after the call line, all written before the call returns.
    std::vector<std::string> callerLines;
    // What the worker sends once the call has returned.
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"InitPatch", [&] { EXPECT_EQ(api_.InitPatch(game, dir_.c_str(), core, caption, 0), 1); },
       {"cmdline " + Quoted(GetCommandLineA()), "block 300", "block ended"}, {}},
      {"ExecuteUpdate", [&] { EXPECT_EQ(api_.ExecuteUpdate(2, nullptr), 1); }, {"block 300", "block ended"},
       {"0x402 queued", "0x403 2 1"}},
      // With the worker inside a long sleep: after the block the stop still ends and joins it.
      {"ExitPatch", [&] { api_.ExitPatch(); },
       {"note \"closing\"", "block 300", "block ended", "ExitPatch: worker joined"}, {}},
  };
  const DWORD self = GetCurrentThreadId();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    if (std::strcmp(c.operation, "ExitPatch") == 0) {
      ASSERT_EQ(api_.ExecuteUpdate(7, nullptr), 1);
    }
    g_received.clear();
    const size_t logStart = LogLines().size();
    const DWORD start = GetTickCount();
    c.call();
    const DWORD spent = GetTickCount() - start;
    EXPECT_GE(spent, 250u);
    EXPECT_LT(spent, 10000u);
    // Read as the call returns: the block has begun and ended already, and no worker action was
    // run before the block ended. Once the call has returned the worker may run them at any time,
    // so only the sends logged before the end of the block count.
    const std::vector<std::string> lines = LogLines();
    std::vector<std::string> caller;
    std::vector<std::string> sentDuringTheBlock;
    bool blockEnded = false;
    for (size_t i = logStart; i < lines.size(); ++i) {
      std::string rest;
      if (LogThread(lines[i], &rest) == self) {
        caller.push_back(rest);
        if (rest == "block ended") blockEnded = true;
      } else if (!blockEnded && StartsWith(rest, "send ")) {
        sentDuringTheBlock.push_back(rest);
      }
    }
    EXPECT_TRUE(blockEnded);
    EXPECT_EQ(sentDuringTheBlock, std::vector<std::string>{});
    ASSERT_FALSE(caller.empty());
    EXPECT_TRUE(StartsWith(caller.front(), std::string("call ") + c.operation + "(")) << caller.front();
    EXPECT_EQ(std::vector<std::string>(caller.begin() + 1, caller.end()), c.callerLines);
    PumpForCount(c.messages.size(), 5000);
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(ReceivedTexts(), c.messages);
  }
  WriteFile(Path("refengine.script"), "");
}

// The text is queued by the first call, then GetMsgText holds the window thread for a second. The
// worker must log its send meanwhile and then wait in SendMessage until this thread pumps again.
TEST_F(EngineTest, ABlockOnTheWindowThreadHandlesNoMessages) {
  Load("on ExecuteUpdate 7\n  text during\non GetMsgText\n  block 1000\n");
  Init();
  g_received.clear();
  EXPECT_EQ(api_.ExecuteUpdate(7, nullptr), 1);
  char buffer[64];
  EXPECT_EQ(api_.GetMsgText("ui", "1", nullptr, buffer, sizeof buffer), buffer);
  // The worker got as far as its SendMessage to this thread while the call blocked (the
  // block holds nothing it needs), and the block answered nothing.
  EXPECT_TRUE(g_received.empty());
  const std::vector<std::string> lines = LogLines();
  // The number of lines stands for "not found". So ended < lines.size() proves the block's end was
  // logged, and send < ended proves both that the send was logged and that it came earlier.
  size_t send = lines.size(), ended = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string rest;
    LogThread(lines[i], &rest);
    if (rest == "send 0x402 text \"during\"") send = i;
    if (rest == "block ended") ended = i;
  }
  EXPECT_LT(ended, lines.size());
  EXPECT_LT(send, ended);
  EXPECT_TRUE(PumpForCount(1));
  EXPECT_EQ(ReceivedTexts(), std::vector<std::string>{"0x402 during"});
}

TEST_F(EngineTest, UnloadWithoutExitPatchLeavesTheRunningWorkerItsCode) {
  Load("on ExecuteUpdate 2\n  sleep 200\n  text after-unload\n");
  Init();
  EXPECT_EQ(api_.ExecuteUpdate(2, nullptr), 1);
  // Called directly because Unload would run ExitPatch first, and this test needs the worker to be
  // still running. module_ is cleared so that TearDown does not free the module a second time.
  FreeLibrary(module_);
  module_ = nullptr;
  // The worker holds the DLL: it goes on and its message arrives instead of a crash.
  EXPECT_TRUE(PumpForCount(1));
  EXPECT_EQ(ReceivedTexts(), std::vector<std::string>{"0x402 after-unload"});
  // Loading it again finds the same module; ExitPatch then ends the worker and the DLL goes.
  module_ = LoadLibraryA(Path("Updexis.dll").c_str());
  ASSERT_NE(module_, nullptr);
  api_.Load(module_);
  api_.ExitPatch();
  FreeLibrary(module_);
  module_ = nullptr;
  // No handle for the path means that no reference to the DLL is left, neither the test's nor the
  // worker's.
  EXPECT_EQ(GetModuleHandleA(Path("Updexis.dll").c_str()), nullptr);
}

TEST_F(EngineTest, HeldWorkContinuesOnTheEventOrEndsOnCancel) {
  // Event names are shared across the session, so the process id keeps a second test program from
  // releasing this worker.
  const std::string event = "refengine_test_go_" + std::to_string(GetCurrentProcessId());
  Load("on ExecuteUpdate 7\n  text first\n  wait-event " + event +
       " 20000\n  text second\non CancelPatch\n  state 1 3\n");
  Init();
  // A manual-reset event stays set once signalled, so it is reset at the start of each case;
  // otherwise the wait of the next case would pass at once.
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, event.c_str());
  ASSERT_NE(go, nullptr);
  struct Case {
    bool cancel;
    std::vector<std::string> messages;
  };
  // Released, the block goes on to its second text. Cancelled, the rest of the block is dropped,
  // so "second" does not appear, and the state from the CancelPatch block comes in its place.
  const Case cases[] = {
      {false, {"0x402 first", "0x402 second"}},
      {true, {"0x402 first", "0x403 1 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cancel ? "cancel" : "release");
    g_received.clear();
    ResetEvent(go);
    EXPECT_EQ(api_.ExecuteUpdate(7, nullptr), 1);
    EXPECT_TRUE(PumpForCount(1));
    // Held: nothing more comes until the event is set.
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(g_received.size(), 1u);
    if (c.cancel) {
      EXPECT_EQ(api_.CancelPatch(), 1);
    } else {
      SetEvent(go);
    }
    EXPECT_TRUE(PumpForCount(2));
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(ReceivedTexts(), c.messages);
  }
  api_.ExitPatch();
  CloseHandle(go);
}

// Must stay at or below 1000: the threads number their calls from id * 1000, and a larger count
// would make the ranges overlap and the log lines no longer distinct.
constexpr int kCalls = 150;

// Passed to its thread by pointer, so it has to live until the thread has ended; the test keeps
// the array and waits for all threads before it leaves.
struct Caller {
  EngineApi* api;
  int id;
};

// Thread 2 logs SetExp(2000) to SetExp(2149), so each line in the log can belong to just one call.
DWORD WINAPI CallSetExp(LPVOID param) {
  auto* caller = static_cast<Caller*>(param);
  for (int i = 0; i < kCalls; ++i) caller->api->SetExp(caller->id * 1000 + i);
  return 0;
}

TEST_F(EngineTest, CallLogKeepsEveryLineWhenThreadsCallAtOnce) {
  Load("");
  constexpr int kThreads = 4;
  Caller callers[kThreads];
  HANDLE threads[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    callers[t] = {&api_, t};
    threads[t] = CreateThread(nullptr, 0, CallSetExp, &callers[t], 0, nullptr);
    ASSERT_NE(threads[t], nullptr);
  }
  EXPECT_EQ(WaitForMultipleObjects(kThreads, threads, TRUE, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
  for (HANDLE thread : threads) CloseHandle(thread);
  std::set<std::string> seen;
  for (const std::string& line : LogLines()) {
    std::string rest;
    LogThread(line, &rest);
    if (StartsWith(rest, "call SetExp(")) seen.insert(rest);
  }
  // 4 threads with 150 calls give 600 different lines. The set holds each text once, so a lost
  // line makes it smaller, and a repeated one cannot make up for that.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kCalls));
}

// Compares the full log, in order, with the expected lines, so an unexpected extra line fails the
// test as well.
TEST_F(EngineTest, CallLogRecordsArgumentsAndTheHostCommandLine) {
  Load("");
  Init();
  // The entries after the first two are null; the count of 2 decides how many the log lists.
  const char* remote[kEngineVersionFiles] = {"login.ini", "webconfig.ini"};
  const char* local[kEngineVersionFiles] = {"login.ini", "webconfig.ini"};
  api_.StartUpdateVersion(2, remote, local);
  api_.ExecuteUpdate(4, "say \"hi\"");
  api_.SetExp(1);
  // A count of 99 with null arrays must be logged as (null) without reading any entry.
  api_.StartUpdateVersion(99, nullptr, nullptr);
  const std::vector<std::string> expected = {
      "call InitPatch(\"Game\", \"" + dir_ + "\", \"core.exe\", buf[104], 0) = 1 caption \"Sample Updater\"",
      "cmdline " + Quoted(GetCommandLineA()),
      "call StartUpdateVersion(2, [\"login.ini\", \"webconfig.ini\"], [\"login.ini\", \"webconfig.ini\"]) = 1",
      "call ExecuteUpdate(4, \"say \\x22hi\\x22\") = 1",
      "call SetExp(1) = void",
      "call StartUpdateVersion(99, (null), (null)) = 1",
  };
  std::vector<std::string> lines;
  for (const std::string& line : LogLines()) {
    std::string rest;
    LogThread(line, &rest);
    // This line contains the window handle, which differs from run to run.
    if (StartsWith(rest, "call SetMainHwnd")) continue;
    lines.push_back(rest);
  }
  EXPECT_EQ(lines, expected);
}

}  // namespace
