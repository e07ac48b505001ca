// The harness against a small Win32 program of its own (sample_app.cpp).
#include "tests/harness/Harness.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace harness {
namespace {

// Control ids of the sample program.
constexpr int kChange = 101, kStatus = 102, kAsk = 103, kOption = 104, kDisabled = 105, kHidden = 106,
              kChoice = 107, kPad = 108, kEdit = 109, kCrash = 110,
              kHang = 111;
// Each instance of the sample has this same caption, so the tests add the process id to tell them
// apart.
const wchar_t kCaption[] = L"测试窗口";

TEST(HarnessText, AnsiAndWide) {
  // Widen and Narrow follow the active code page, so the byte strings below hold under GBK alone;
  // any other page ends the test here.
  ASSERT_EQ(GetACP(), 936u) << "tests run with LC_ALL=zh_CN.GBK";
  struct Case {
    std::string ansi;
    std::wstring wide;
  };
  const Case cases[] = {
      {"", L""},
      {"abc 123", L"abc 123"},
      {"\xB4\xED\xCE\xF3", L"错误"},
      {"测试窗口", L"测试窗口"},  // narrow literals are stored in GBK
      {"a\\b\xCA\xFD\\c", L"a\\b数\\c"},
  };
  // Each row is checked in both directions. In the mixed row the two bytes CA FD become one wide
  // character, while the backslashes around them stay separators.
  for (const Case& c : cases) {
    EXPECT_EQ(Widen(c.ansi), c.wide) << c.ansi;
    EXPECT_EQ(Narrow(c.wide), c.ansi) << c.ansi;
  }
  // Two characters of three bytes each in UTF-8, where GBK needs two bytes each.
  EXPECT_EQ(Utf8(L"错误"), "\xE9\x94\x99\xE8\xAF\xAF");
}

TEST(HarnessPaths, BuildPathsAndJoins) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A path with one leading slash gets the drive Z:, where Wine shows the Unix root. Drive paths
  // only have their slashes turned, and a share path with two leading backslashes stays as it is.
  const Case build[] = {
      {"/usr/src/x.exe", "Z:\\usr\\src\\x.exe"},
      {"C:/build/x.exe", "C:\\build\\x.exe"},
      {"C:\\build\\x.exe", "C:\\build\\x.exe"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"", ""},
  };
  for (const Case& c : build) EXPECT_EQ(FromBuildPath(c.in), c.out) << c.in;

  struct Join {
    const char* a;
    const char* b;
    const char* out;
  };
  // Exactly one separator ends up between the parts, whether neither, one or both sides bring it.
  // An empty side adds none.
  const Join joins[] = {
      {"C:\\a", "b", "C:\\a\\b"}, {"C:\\a\\", "b", "C:\\a\\b"}, {"C:\\a", "\\b", "C:\\a\\b"},
      {"C:\\a\\", "\\b", "C:\\a\\b"}, {"", "b", "b"}, {"a", "", "a"},
  };
  for (const Join& j : joins) EXPECT_EQ(JoinPath(j.a, j.b), j.out) << j.a << " + " << j.b;
}

TEST(HarnessTempInstall, FilesInAndOut) {
  // Declared outside the block, because it is needed after the destructors have run.
  std::string path;
  {
    TempInstall install;
    ASSERT_TRUE(install.Valid());
    path = install.Path();
    EXPECT_NE(path.find("HarnessTempInstall.FilesInAndOut-"), std::string::npos) << path;

    // The explicit length keeps the zero byte: a, 0, b, CR, LF and two GBK bytes make 7. A
    // text-mode write or a C string would change or cut them.
    const std::string bytes("a\0b\r\n\xB4\xED", 7);
    // Mixed separators and two missing folders: Write has to normalise the name and create the
    // parents.
    ASSERT_TRUE(install.Write("skin/sub\\data.bin", bytes));
    EXPECT_EQ(install.Read("skin\\sub\\data.bin"), bytes);
    ASSERT_TRUE(install.Write("log.txt", "first\r\nsecond\nunfinished"));
    // Both line endings are accepted and stripped, and the last piece without a newline is not
    // reported.
    EXPECT_EQ(ReadLines(install.PathOf("log.txt")), (std::vector<std::string>{"first", "second"}));
    ASSERT_TRUE(install.CopyIn(install.PathOf("log.txt"), "copy\\renamed.txt"));
    // No target name is given, so the copy lands as data.bin in the top folder, away from its
    // source in skin\\sub.
    ASSERT_TRUE(install.CopyIn(install.PathOf("skin\\sub\\data.bin")));
    EXPECT_EQ(install.Read("data.bin"), bytes);
    EXPECT_TRUE(install.Exists("copy\\renamed.txt"));
    EXPECT_FALSE(install.CopyIn(install.PathOf("missing.txt")));
    EXPECT_EQ(install.List(), (std::vector<std::string>{"copy\\", "data.bin", "log.txt", "skin\\"}));
    EXPECT_EQ(install.List("skin"), (std::vector<std::string>{"sub\\"}));
    EXPECT_TRUE(install.Remove("copy"));
    EXPECT_FALSE(install.Exists("copy\\renamed.txt"));
    EXPECT_FALSE(install.Read("copy\\renamed.txt"));

    // Names that would leave the folder are refused and create nothing beside it.
    const std::string outside = JoinPath(path, "..\\escaped.txt");
    // In order: empty, a climb with either slash, a climb hidden behind a folder, rooted,
    // absolute, and relative to a drive's current folder.
    for (const char* bad : {"", "..\\escaped.txt", "../escaped.txt", "a\\..\\..\\escaped.txt", "\\escaped.txt",
                            "C:\\escaped.txt", "C:escaped.txt"}) {
      EXPECT_FALSE(install.Write(bad, "x")) << bad;
      EXPECT_EQ(install.PathOf(bad), "") << bad;
      EXPECT_FALSE(install.Exists(bad)) << bad;
    }
    EXPECT_EQ(GetFileAttributesA(outside.c_str()), INVALID_FILE_ATTRIBUTES);

    // Both objects live at once and share the test's name, so the second must move on to the next
    // free number.
    TempInstall second;
    ASSERT_TRUE(second.Valid());
    EXPECT_NE(second.Path(), path);
  }
  EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << "not removed: " << path;
}

TEST(HarnessTempInstall, KeptWhenAsked) {
  std::string path;
  // The variable is read in the destructor, so it has to be set until the block ends.
  _putenv("HARNESS_KEEP_TEMP=1");
  {
    TempInstall install;
    path = install.Path();
    ASSERT_TRUE(install.Write("kept.txt", "x"));
  }
  // An empty value removes the variable, so later tests in this process clean up again.
  _putenv("HARNESS_KEEP_TEMP=");
  EXPECT_NE(GetFileAttributesA(JoinPath(path, "kept.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  // The kept folder is now this test's to delete.
  EXPECT_TRUE(RemoveTree(path));
  EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

// A sample program started in a fresh installation folder; its log is sample.log there.
class SampleTest : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so each one gets its own folder and its
  // own log. The copy keeps the name harness_sample.exe, which Start relies on.
  void SetUp() override { ASSERT_TRUE(m_install.CopyIn(HARNESS_TARGET_FILE(harness_sample))); }

  // Starts one more instance and waits for its window.
  HWND Start(Process* process, const std::string& args = {}) {
    // Null stands for both a program that did not start and a window that did not appear in time.
    if (!process->Start(m_install.PathOf("harness_sample.exe"), args, m_install.Path())) return nullptr;
    return WaitWindow(kCaption, process->Id());
  }
  std::string LogPath() const { return m_install.PathOf("sample.log"); }
  bool Logged(const std::string& line, DWORD timeoutMs = kWaitMs) const {
    // The whole line must be equal, so "pressed 106" is not found by "pressed 10". Lines logged
    // before the call count as well.
    return WaitLine(LogPath(), [&](const std::string& l) { return l == line; }, timeoutMs).has_value();
  }

  TempInstall m_install;  // declared first: the processes end before their folder goes
  Process m_process;
};

TEST_F(SampleTest, FindsWindowAndReadsControls) {
  HWND wnd = Start(&m_process);
  ASSERT_NE(wnd, nullptr);
  EXPECT_EQ(WindowProcess(wnd), m_process.Id());
  // The wanted text is the first half of the caption: found as a part, but not as an exact match.
  EXPECT_EQ(FindWindowByCaption(L"测试", Match::kContains, m_process.Id()), wnd);
  EXPECT_EQ(FindWindowByCaption(L"测试", Match::kExact, m_process.Id()), nullptr);
  // The caption fits but the process id does not, so the filter must reject the window.
  EXPECT_EQ(FindWindowByCaption(kCaption, Match::kExact, m_process.Id() + 4), nullptr);
  EXPECT_EQ(Text(wnd), kCaption);

  struct Case {
    int id;
    std::wstring text;
    bool visible, enabled, checked;
  };
  // Visible and enabled are independent: the hidden control still counts as enabled, and Control
  // finds it although nobody can see it.
  const Case cases[] = {
      {kStatus, L"等待", true, true, false},   {kChange, L"改变", true, true, false},
      {kOption, L"选项", true, true, true},    {kDisabled, L"禁用", true, false, false},
      {kHidden, L"隐藏", false, true, false},  {kEdit, L"可编辑", true, true, false},
  };
  for (const Case& c : cases) {
    HWND control = Control(wnd, c.id);
    ASSERT_NE(control, nullptr) << c.id;
    EXPECT_EQ(Text(control), c.text) << c.id;
    EXPECT_EQ(Visible(control), c.visible) << c.id;
    EXPECT_EQ(Enabled(control), c.enabled) << c.id;
    EXPECT_EQ(Checked(control), c.checked) << c.id;
  }
  EXPECT_EQ(TextA(Control(wnd, kStatus)), "等待");  // the program's GBK bytes
  EXPECT_EQ(Control(wnd, 999), nullptr);
  EXPECT_EQ(ClassName(Control(wnd, kPad)), L"HarnessSamplePad");
}

TEST_F(SampleTest, WindowOfTheGivenProcess) {
  Process other;
  HWND first = Start(&m_process);
  HWND second = Start(&other);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(WindowProcess(second), other.Id());
  EXPECT_EQ(FindWindowByCaption(kCaption, Match::kExact, m_process.Id()), first);
  // Other windows with this caption may be open on the same desktop, so the test asks for
  // membership and not for an exact list.
  const std::vector<HWND> all = FindWindows(kCaption);
  EXPECT_NE(std::find(all.begin(), all.end(), first), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), second), all.end());
  // With a process id the list is exact: the sample shows a single top-level window.
  EXPECT_EQ(TopWindows(other.Id()), std::vector<HWND>{second});
}

TEST_F(SampleTest, ClicksLikeAPlayer) {
  HWND wnd = Start(&m_process);
  ASSERT_NE(wnd, nullptr);
  ASSERT_TRUE(Click(Control(wnd, kChange)));
  EXPECT_TRUE(WaitText(Control(wnd, kStatus), L"已点击"));
  EXPECT_TRUE(Logged("click"));

  // A player cannot press what is disabled or hidden; a command reaches the window anyway.
  EXPECT_FALSE(Click(Control(wnd, kDisabled)));
  EXPECT_FALSE(Click(Control(wnd, kHidden)));
  ASSERT_TRUE(Command(wnd, kHidden));
  EXPECT_TRUE(Logged("pressed 106"));
  EXPECT_FALSE(Logged("pressed 105", 0));

  HWND choice = Control(wnd, kChoice);
  EXPECT_EQ(ComboItems(choice), (std::vector<std::wstring>{L"一", L"二", L"三"}));
  EXPECT_EQ(ComboSelection(choice), 0);
  ASSERT_TRUE(SelectCombo(choice, 2));
  EXPECT_TRUE(Logged("combo 2"));
  EXPECT_EQ(ComboSelection(choice), 2);
  EXPECT_FALSE(SelectCombo(choice, 3));

  HWND pad = Control(wnd, kPad);
  ASSERT_TRUE(ClickAt(pad, POINT{30, 20}));
  EXPECT_TRUE(Logged("pad 30 20"));

  // A real click lands on the window it is meant for, also when another one was on top of it.
  Process cover;
  HWND coverWnd = Start(&cover, "--log cover.log");
  ASSERT_NE(coverWnd, nullptr);
  ASSERT_TRUE(Sync(coverWnd));
  ASSERT_TRUE(MouseClickAt(pad, POINT{50, 10}));
  EXPECT_TRUE(Logged("pad 50 10"));
  ASSERT_TRUE(Sync(coverWnd));
  EXPECT_EQ(ReadLines(m_install.PathOf("cover.log")), std::vector<std::string>{"start"});
}

TEST_F(SampleTest, AnswersMessageBoxes) {
  HWND wnd = Start(&m_process);
  ASSERT_NE(wnd, nullptr);
  // Each answer goes through the whole cycle again: ask, read the box, answer, and see the result
  // in the window and in the log.
  for (int answer : {IDNO, IDYES, IDCANCEL}) {
    SCOPED_TRACE(answer);
    // The click must be posted: a sent one would not return until the box was closed, and nobody
    // would be left to answer it.
    ASSERT_TRUE(Click(Control(wnd, kAsk)));
    const std::optional<MessageBoxInfo> box = WaitMessageBox(m_process.Id());
    ASSERT_TRUE(box);
    EXPECT_EQ(box->caption, L"提示");
    EXPECT_EQ(box->text, L"确定要继续吗？");
    EXPECT_EQ(box->buttons, (std::vector<int>{IDYES, IDNO, IDCANCEL}));
    EXPECT_FALSE(ReadMessageBox(wnd)) << "the main window is no message box";
    EXPECT_FALSE(AnswerMessageBox(box->wnd, IDOK)) << "no such button";
    ASSERT_TRUE(AnswerMessageBox(box->wnd, answer));
    // The program shows the number of the button, so IDNO gives "answer 7" and IDYES "answer 6".
    EXPECT_TRUE(WaitText(Control(wnd, kStatus), L"answer " + std::to_wstring(answer)));
    EXPECT_TRUE(Logged("answer " + std::to_string(answer)));
    // The old box has to be gone before the next round, or the wait for a new one could find it
    // again.
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(box->wnd); }));
  }
}

TEST_F(SampleTest, ExitCodesAndProcessList) {
  // An unusual exit code, so that the later check cannot pass on a default of 0 or 1.
  HWND wnd = Start(&m_process, "--exit 7");
  ASSERT_NE(wnd, nullptr);
  Process other;
  ASSERT_NE(Start(&other), nullptr);
  EXPECT_TRUE(m_process.Running());

  // Written in capitals on purpose: image names are compared without regard to case.
  std::vector<DWORD> ids = ProcessesByImage("HARNESS_SAMPLE.EXE");
  EXPECT_NE(std::find(ids.begin(), ids.end(), m_process.Id()), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), other.Id()), ids.end());

  PostMessageW(wnd, WM_CLOSE, 0, 0);
  // Comparing with an optional also fails when the wait runs out and there is no code at all.
  EXPECT_EQ(m_process.WaitExit(), std::optional<DWORD>(7));
  EXPECT_FALSE(m_process.Running());
  EXPECT_TRUE(Logged("close"));

  ASSERT_TRUE(other.Kill(3));
  // A wait of zero right after Kill: the process must have ended by the time Kill returns.
  EXPECT_EQ(other.WaitExit(0), std::optional<DWORD>(3));
  ids = ProcessesByImage("harness_sample.exe");
  EXPECT_EQ(std::find(ids.begin(), ids.end(), other.Id()), ids.end());
  // A finished process must leave the list even while its Process object still exists.
  EXPECT_EQ(std::find(ids.begin(), ids.end(), m_process.Id()), ids.end());

  // An object whose start failed reports neither a running program nor an exit code.
  Process missing;
  EXPECT_FALSE(missing.Start(m_install.PathOf("missing.exe")));
  EXPECT_FALSE(missing.Running());
  EXPECT_FALSE(missing.WaitExit(0));
}

TEST_F(SampleTest, FolderEndsWhatRunsFromIt) {
  // Started behind the harness's back, as a program restarting itself would be.
  HANDLE started = nullptr;
  DWORD startedId = 0;
  {
    // Lies beside the fixture's folder under the same parent, not inside it, so the two can be
    // told apart by path.
    TempInstall inner("inner");
    ASSERT_TRUE(inner.CopyIn(HARNESS_TARGET_FILE(harness_sample), "sub\\started.exe"));
    // The quotes keep a path with spaces together as one argument. CreateProcess may write into
    // the command line, so it gets a modifiable string.
    std::string line = "\"" + inner.PathOf("sub\\started.exe") + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, inner.Path().c_str(), &si, &pi));
    CloseHandle(pi.hThread);
    // The open handle keeps the process object alive after its end, so the result can still be
    // asked for once the folder is gone.
    started = pi.hProcess;
    startedId = pi.dwProcessId;
    ASSERT_NE(WaitWindow(kCaption, startedId), nullptr);

    // Only what runs from that folder counts; the fixture's own program runs elsewhere.
    ASSERT_NE(Start(&m_process), nullptr);
    EXPECT_EQ(ProcessesUnder(inner.Path()), std::vector<DWORD>{startedId});
    // A trailing separator on the folder must not change the result.
    EXPECT_EQ(ProcessesUnder(inner.Path() + "\\"), std::vector<DWORD>{startedId});
    const std::vector<DWORD> mine = ProcessesUnder(m_install.Path());
    EXPECT_EQ(std::find(mine.begin(), mine.end(), startedId), mine.end());
    EXPECT_NE(std::find(mine.begin(), mine.end(), m_process.Id()), mine.end());
  }
  // No waiting here: the destructor of inner has to have ended the program before it returned.
  EXPECT_EQ(WaitForSingleObject(started, 0), WAIT_OBJECT_0) << "still running";
  CloseHandle(started);
  // Ending what runs from one folder must leave programs in a neighbouring one alone.
  EXPECT_TRUE(m_process.Running());
}

TEST_F(SampleTest, CrashIsSeenInExitCodeAndOutput) {
  const std::string output = m_install.PathOf("output.txt");
  // Started directly, since the fixture's Start has no parameter for the output file.
  ASSERT_TRUE(m_process.Start(m_install.PathOf("harness_sample.exe"), {}, m_install.Path(), output));
  HWND wnd = WaitWindow(kCaption, m_process.Id());
  ASSERT_NE(wnd, nullptr);
  ASSERT_TRUE(Command(wnd, kCrash));
  const std::optional<DWORD> code = m_process.WaitExit();
  ASSERT_TRUE(code);
  // The status code for an access violation, which Windows makes the exit code of a process that
  // dies from one.
  EXPECT_EQ(*code, 0xC0000005u);
  EXPECT_TRUE(IsCrashCode(*code));
  // The report can reach the file later than the exit code is known, so the file is polled.
  EXPECT_TRUE(WaitUntil([&] {
    const std::optional<std::string> text = ReadShared(output);
    return text && text->find("Unhandled exception") != std::string::npos;
  }));
  // Small ordinary codes, and two status values whose top bits mark them as information and
  // warning, not as an error like 0xC0000005.
  for (DWORD clean : {0u, 1u, 7u, 255u, 0x40010005u, 0x80000003u}) EXPECT_FALSE(IsCrashCode(clean)) << clean;
}

TEST_F(SampleTest, BoundedWaitsMissQuickly) {
  HWND wnd = Start(&m_process);
  ASSERT_NE(wnd, nullptr);
  // Short enough to keep the test quick, yet far above the tick granularity allowed for below.
  const DWORD bound = 300;
  struct Case {
    const char* what;
    std::function<bool()> hit;
  };
  const Case cases[] = {
      {"window", [&] { return WaitWindow(L"没有这个窗口", 0, bound) != nullptr; }},
      {"window of process", [&] { return WaitWindow(kCaption, m_process.Id() + 4, bound) != nullptr; }},
      {"control", [&] { return WaitControl(wnd, 999, bound) != nullptr; }},
      {"text", [&] { return WaitText(Control(wnd, kStatus), L"已点击", bound); }},
      {"message box", [&] { return WaitMessageBox(m_process.Id(), bound).has_value(); }},
      {"exit", [&] { return m_process.WaitExit(bound).has_value(); }},
      {"log line", [&] { return Logged("never", bound); }},
      {"predicate", [&] { return WaitUntil([] { return false; }, bound); }},
  };
  for (const Case& c : cases) {
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(c.hit()) << c.what;
    const ULONGLONG took = GetTickCount64() - start;
    // Returning early would be as wrong as hanging: a wait that gives up at once would miss slow
    // programs. With 300 the floor is 280 ms.
    EXPECT_GE(took, bound - 20) << c.what;  // tick granularity
    EXPECT_LT(took, 5000u) << c.what;
  }
  EXPECT_TRUE(m_process.Running());
}

TEST_F(SampleTest, HungWindowGivesBoundedAnswers) {
  HWND wnd = Start(&m_process);
  ASSERT_NE(wnd, nullptr);
  HWND status = Control(wnd, kStatus);
  HWND choice = Control(wnd, kChoice);
  ASSERT_TRUE(Command(wnd, kHang));
  // The line proves that the program has reached its hang; questions asked earlier might still get
  // a normal answer.
  ASSERT_TRUE(Logged("hang"));
  struct Case {
    const char* what;
    std::function<bool()> ok;  // the answer a hung window must give
  };
  // Functions without a timeout parameter are held by the fixed bound for one message, and they
  // stop at the first message that fails, so a list does not add up one bound per item.
  const Case cases[] = {
      {"sync", [&] { return !Sync(wnd, 300); }},
      {"text", [&] { return Text(status).empty(); }},
      {"ansi text", [&] { return TextA(status).empty(); }},
      {"checked", [&] { return !Checked(Control(wnd, kOption)); }},
      {"combo items", [&] { return ComboItems(choice).empty(); }},
      {"combo selection", [&] { return ComboSelection(choice) == CB_ERR; }},
      {"select", [&] { return !SelectCombo(choice, 1); }},
      {"raise", [&] { return !Raise(wnd, 300); }},
      {"capture", [&] { return CaptureWindow(wnd).has_value(); }},  // the screen still shows it
      {"message box", [&] { return !WaitMessageBox(m_process.Id(), 300); }},
  };
  for (const Case& c : cases) {
    const ULONGLONG start = GetTickCount64();
    EXPECT_TRUE(c.ok()) << c.what;
    // Leaves room for several message bounds in a row, but still catches a call that waits for the
    // program without end.
    EXPECT_LT(GetTickCount64() - start, 10000u) << c.what;
  }
  EXPECT_TRUE(m_process.Running());
  EXPECT_TRUE(m_process.Kill());
}

// A minimal PNG reader for what EncodePng writes: checks the structure and returns the pixels.
std::optional<Image> DecodePng(const std::string& png) {
  // PNG stores numbers with the high byte first: 00 00 01 2C is 300. The casts keep bytes from 80
  // up from being extended as negative values.
  auto be32 = [&](size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(png[at]) << 24 |
                                      static_cast<unsigned char>(png[at + 1]) << 16 |
                                      static_cast<unsigned char>(png[at + 2]) << 8 |
                                      static_cast<unsigned char>(png[at + 3]));
  };
  if (png.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) return std::nullopt;
  std::vector<std::string> types;
  std::string header, idat;
  // A chunk is length, type, data and checksum, so 12 bytes plus the data. IHDR with 13 bytes of
  // data takes 25, and the next chunk starts at 8 + 25 = 33.
  for (size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = be32(at);
    if (at + 12 + length > png.size()) return std::nullopt;
    const std::string body = png.substr(at + 4, 4 + length);
    // The checksum covers the type and the data but not the length field, which is why body starts
    // at the type.
    if (crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())) != be32(at + 8 + length))
      return std::nullopt;
    types.push_back(body.substr(0, 4));
    if (types.back() == "IHDR") header = body.substr(4);
    if (types.back() == "IDAT") idat += body.substr(4);
    at += 12 + length;
  }
  // The list must match exactly, so pixel data split over two IDAT chunks or any extra chunk is
  // refused here.
  if (types != std::vector<std::string>{"IHDR", "IDAT", "IEND"} || header.size() != 13) return std::nullopt;
  // Eight bits per channel, colour type 2 for RGB, and zero for compression, filter and interlace.
  // The length is given because the string contains zeros.
  if (header.substr(8) != std::string("\x08\x02\x00\x00\x00", 5)) return std::nullopt;
  Image image;
  // Of the four size bytes the lower two are read, enough for sizes up to 65535.
  image.width = static_cast<int>(static_cast<unsigned char>(header[2]) << 8 | static_cast<unsigned char>(header[3]));
  image.height = static_cast<int>(static_cast<unsigned char>(header[6]) << 8 | static_cast<unsigned char>(header[7]));
  // Three bytes per pixel and one filter byte before each row: width 3 gives 10, and two rows give
  // 20.
  const size_t stride = static_cast<size_t>(image.width) * 3 + 1;
  std::string raw(stride * image.height, '\0');
  uLongf rawSize = static_cast<uLongf>(raw.size());
  // rawSize goes in as the room available and comes back as the bytes produced; less than the full
  // size is an error too.
  if (uncompress(reinterpret_cast<Bytef*>(&raw[0]), &rawSize, reinterpret_cast<const Bytef*>(idat.data()),
                 static_cast<uLong>(idat.size())) != Z_OK ||
      rawSize != raw.size())
    return std::nullopt;
  for (int y = 0; y < image.height; ++y) {
    const unsigned char* row = reinterpret_cast<const unsigned char*>(raw.data()) + y * stride;
    if (row[0] != 0) return std::nullopt;  // we write filter None only
    for (int x = 0; x < image.width; ++x)
      image.pixels.push_back(Rgb(row[1 + 3 * x], row[2 + 3 * x], row[3 + 3 * x]));
  }
  return image;
}

TEST(HarnessPng, RoundTrip) {
  Image image;
  image.width = 3;
  image.height = 2;
  // Row by row from the top. The last pixel has three different values, so swapped channels would
  // show.
  image.pixels = {Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255), Rgb(0, 0, 0), Rgb(255, 255, 255), Rgb(1, 2, 3)};
  const std::optional<Image> back = DecodePng(EncodePng(image));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 3);
  EXPECT_EQ(back->height, 2);
  EXPECT_EQ(back->pixels, image.pixels);

  Image wrong = image;
  // Five pixels for a size of 3 by 2: the encoder must refuse instead of reading past the end.
  wrong.pixels.pop_back();
  EXPECT_EQ(EncodePng(wrong), "");
  EXPECT_EQ(EncodePng(Image{}), "");
}

TEST_F(SampleTest, ScreenshotOfTheWindow) {
  HWND wnd = Start(&m_process);
  ASSERT_NE(wnd, nullptr);
  // A second window with a blue pad lies on top of the first one; the picture is of the first.
  Process cover;
  ASSERT_NE(Start(&cover, "--pad 0000FF"), nullptr);
  const std::optional<Image> shot = Screenshot(wnd, "harness_sample");
  ASSERT_TRUE(shot);
  RECT window, pad;
  // The picture starts at the window's outer corner, so screen positions become picture positions
  // by subtracting the window's left and top.
  GetWindowRect(wnd, &window);
  GetWindowRect(Control(wnd, kPad), &pad);
  EXPECT_EQ(shot->width, window.right - window.left);
  EXPECT_EQ(shot->height, window.bottom - window.top);
  // The pad paints itself red; the space beside it is the window's own background.
  const int x = (pad.left + pad.right) / 2 - window.left;
  const int y = (pad.top + pad.bottom) / 2 - window.top;
  EXPECT_EQ(shot->At(x, y), Rgb(255, 0, 0));
  // Its first row and column sit exactly where the window places it.
  const int left = pad.left - window.left, top = pad.top - window.top;
  // Red on the edge and another colour one pixel before it: a picture shifted by a single pixel
  // fails one of the two checks.
  EXPECT_EQ(shot->At(left, y), Rgb(255, 0, 0));
  EXPECT_NE(shot->At(left - 1, y), Rgb(255, 0, 0));
  EXPECT_EQ(shot->At(x, top), Rgb(255, 0, 0));
  EXPECT_NE(shot->At(x, top - 1), Rgb(255, 0, 0));
  // The right edge of a RECT is already outside it, so this point is clear of the pad by ten
  // pixels.
  EXPECT_EQ(shot->At(pad.right - window.left + 10, y), FromColorRef(GetSysColor(COLOR_BTNFACE)));
  EXPECT_EQ(shot->At(-1, 0), Image::kOutside);
  // Valid columns end at width - 1, so the width itself is the first one outside.
  EXPECT_EQ(shot->At(shot->width, 0), Image::kOutside);

  // The same through a control's own client coordinates.
  HWND padWnd = Control(wnd, kPad);
  EXPECT_EQ(PixelAt(padWnd, POINT{0, 0}), std::optional<std::uint32_t>(Rgb(255, 0, 0)));
  // The pad is 120 by 60, so this is its last pixel; x = 120 in the next check is the first one
  // beyond it, on the window's background.
  EXPECT_EQ(PixelAt(padWnd, POINT{119, 59}), std::optional<std::uint32_t>(Rgb(255, 0, 0)));
  EXPECT_EQ(PixelAt(padWnd, POINT{120, 30}), std::optional<std::uint32_t>(FromColorRef(GetSysColor(COLOR_BTNFACE))));
  // Points beside the control still have a colour while they lie in the window; this one leaves
  // the window and gives nothing.
  EXPECT_FALSE(PixelAt(padWnd, POINT{-100, 0})) << "left of the window";

  // Screenshot also saves the picture under the given name; the file is read back to compare it
  // pixel by pixel with the one in memory.
  const std::optional<std::string> file = ReadShared(JoinPath(ScreenshotDir(), "harness_sample.png"));
  ASSERT_TRUE(file);
  const std::optional<Image> decoded = DecodePng(*file);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, shot->width);
  EXPECT_EQ(decoded->pixels, shot->pixels);
}

}  // namespace
}  // namespace harness
