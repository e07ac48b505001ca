// Integration-test harness: drives real Windows programs from outside, as a player and an
// engine would. Every wait takes a bound in milliseconds and returns a miss instead of hanging.
//
// Text: captions and control texts are compared as UTF-16 (std::wstring); paths and file
// contents are ANSI bytes in the active code page (936 under the test environment).
//
// A test in a folder under tests/ (harness_add_test comes from tests/harness/CMakeLists.txt):
//   harness_add_test(my_it SOURCES my_it.cpp DEPENDS launcher)
//
//   harness::TempInstall install;                         // declared before the processes
//   ASSERT_TRUE(install.CopyIn(HARNESS_TARGET_FILE(launcher)));
//   harness::Process program;
//   ASSERT_TRUE(program.Start(install.PathOf("launcher.exe")));
//   HWND wnd = harness::WaitWindow(L"标题", program.Id());
//   ASSERT_TRUE(harness::Click(harness::Control(wnd, IDOK)));
//   EXPECT_EQ(program.WaitExit(), std::optional<DWORD>(0));
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace harness {

// Default bound of every wait that means "eventually": only a hang may miss it, also on a
// machine of two cores with every core busy, where a cold process start under Wine takes
// seconds. A wait that is met returns at once, so the bound costs nothing then.
constexpr DWORD kWaitMs = 30000;
// The same for a chain of programs that each start the next (a self-replacement, a restart).
constexpr DWORD kChainWaitMs = 2 * kWaitMs;

// ---- Code page --------------------------------------------------------------------------------

std::wstring Widen(const std::string& ansi);  // CP_ACP -> UTF-16
std::string Narrow(const std::wstring& wide); // UTF-16 -> CP_ACP ('?' where it has no mapping)
std::string Utf8(const std::wstring& wide);   // for readable failure messages

// ---- Paths ------------------------------------------------------------------------------------

// A path handed over by the build (target files, source folders) as a Windows path: a
// "/x/y" path of the build machine becomes "Z:\x\y" (Wine maps Z: to the root).
std::string FromBuildPath(const std::string& path);
// a + "\" + b, without doubling a separator.
std::string JoinPath(const std::string& a, const std::string& b);
// Position of the last "\" or "/" of an ANSI path, or npos. The path is read as characters of
// the active code page, so the second byte of a double-byte character ("淺" is 0x9C 0x5C in
// code page 936) is no separator.
std::size_t LastSeparator(const std::string& path);
// The build tree and its screenshots folder (Windows paths); temporary installations go to
// the build tree's tmp folder.
std::string BuildDir();
std::string ScreenshotDir();
// The folder of the running test program, no trailing separator: the programs and libraries a
// unit test runs are built beside it.
std::string ExeDir();

// The file a test names in DEPENDS of harness_add_test(), e.g. HARNESS_TARGET_FILE(launcher).
#define HARNESS_TARGET_FILE(target) ::harness::FromBuildPath(HARNESS_FILE_##target)
// A file in the test's own source folder, e.g. HARNESS_SOURCE_FILE("fixtures\\a.ini").
#define HARNESS_SOURCE_FILE(relative) \
  ::harness::JoinPath(::harness::FromBuildPath(HARNESS_SOURCE_DIR), relative)

// ---- Waiting ----------------------------------------------------------------------------------

// Polls pred every pollMs until it holds (true) or timeoutMs passes (false). pred runs at
// least once, also with a zero bound.
bool WaitUntil(const std::function<bool()>& pred, DWORD timeoutMs = kWaitMs, DWORD pollMs = 10);

// ---- Temporary installation folder --------------------------------------------------------------

// A fresh folder <build>\tmp\<name>-<n>. At destruction, every program still running from it
// is ended (also those the test did not start itself, such as a restarted launcher), then the
// folder is removed with everything in it unless the environment variable HARNESS_KEEP_TEMP
// is set to a non-empty value other than "0".
// Relative names may contain subfolders ("skin\\a.bmp", '/' also works); a name that
// launcher::IsSafeEntryName refuses (absolute, climbing out with "..", a device name) is refused
// (false / empty result).
class TempInstall {
 public:
  // name defaults to "<suite>.<test>" of the running GoogleTest test. A subfolder (a relative
  // name in the active code page, e.g. "游戏 淺藍") puts the installation that much deeper:
  // Path() is then <build>\tmp\<name>-<n>\<subfolder>, created with its parents, and the
  // whole <name>-<n> folder goes at destruction. base, when given, is the existing folder to
  // make <name>-<n> in instead of <build>\tmp (another volume, say).
  explicit TempInstall(const std::string& name = {}, const std::string& subfolder = {},
                       const std::string& base = {});
  ~TempInstall();
  TempInstall(const TempInstall&) = delete;
  TempInstall& operator=(const TempInstall&) = delete;

  bool Valid() const { return !m_path.empty(); }
  const std::string& Path() const { return m_path; }  // Windows path, no trailing separator
  std::string PathOf(const std::string& relative) const;  // empty when refused

  // Copies a file in as relative (default: its own file name), creating subfolders.
  bool CopyIn(const std::string& source, const std::string& relative = {});
  bool Write(const std::string& relative, const std::string& bytes);
  std::optional<std::string> Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  bool Remove(const std::string& relative);
  // Names of the entries of a folder ("" = the folder itself), sorted; folders end in '\'.
  std::vector<std::string> List(const std::string& relative = {}) const;

 private:
  std::string m_root;  // the claimed folder, removed at destruction
  std::string m_path;
};

// Deletes a folder tree (bounded retries while another process lets go of its files).
bool RemoveTree(const std::string& path);

// ---- Processes --------------------------------------------------------------------------------

// A started program. Ends it (TerminateProcess) at destruction if it still runs, so a failed
// test leaves nothing behind.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts "exe" args in workDir (default: the folder of exe). With outputFile, the program's
  // standard output and error go to that file (under Wine a crash report lands there too).
  // False when CreateProcess fails.
  bool Start(const std::string& exe, const std::string& args = {}, const std::string& workDir = {},
             const std::string& outputFile = {});

  DWORD Id() const { return m_id; }
  HANDLE Handle() const { return m_process; }
  bool Running() const;
  // The exit code, or nothing when the program still runs after timeoutMs.
  std::optional<DWORD> WaitExit(DWORD timeoutMs = kWaitMs);
  // TerminateProcess and wait for it to be gone.
  bool Kill(UINT exitCode = 1, DWORD timeoutMs = kWaitMs);

 private:
  void Close();
  HANDLE m_process = nullptr;
  HANDLE m_thread = nullptr;
  DWORD m_id = 0;
};

// An exit code that is an exception status (0xC0000005 and the like): the program crashed.
constexpr bool IsCrashCode(DWORD exitCode) { return (exitCode & 0xC0000000u) == 0xC0000000u; }

// Ids of running processes whose image file name (e.g. "launcher.exe") matches, any case.
std::vector<DWORD> ProcessesByImage(const std::string& imageName);
// Ids of running processes whose executable lies in folder or below it.
std::vector<DWORD> ProcessesUnder(const std::string& folder);
// Ends those processes and waits (bounded) until they are gone; false if one stays.
bool KillProcessesUnder(const std::string& folder, DWORD timeoutMs = kWaitMs);

// ---- Windows ----------------------------------------------------------------------------------

enum class Match { kExact, kContains };

// Visible top-level windows with that caption, of process pid (0 = any process).
std::vector<HWND> FindWindows(const std::wstring& caption, Match match = Match::kExact, DWORD pid = 0);
HWND FindWindowByCaption(const std::wstring& caption, Match match = Match::kExact, DWORD pid = 0);
HWND WaitWindow(const std::wstring& caption, DWORD pid = 0, DWORD timeoutMs = kWaitMs,
                Match match = Match::kExact);
// Visible top-level windows of a process (0 = any), topmost first.
std::vector<HWND> TopWindows(DWORD pid);
DWORD WindowProcess(HWND wnd);
std::wstring ClassName(HWND wnd);

// A descendant control by id (direct children first), or nullptr.
HWND Control(HWND parent, int id);
HWND WaitControl(HWND parent, int id, DWORD timeoutMs = kWaitMs);

// Texts through WM_GETTEXT, so edit controls of other processes read right too; empty when the
// window does not answer within 2 s.
std::wstring Text(HWND wnd);
std::string TextA(HWND wnd);  // the same text in the active code page, as an ANSI program has it
bool WaitText(HWND wnd, const std::wstring& text, DWORD timeoutMs = kWaitMs);

bool Visible(HWND wnd);   // the window and all its parents are shown
bool Enabled(HWND wnd);
bool Checked(HWND button);  // BM_GETCHECK == BST_CHECKED

// Makes sure the window's thread has handled what was sent before (a WM_NULL round trip).
bool Sync(HWND wnd, DWORD timeoutMs = kWaitMs);
// Puts the window's top-level window above the windows of other processes that overlap it,
// without activating it. False when it does not answer or does not stay there.
bool Raise(HWND wnd, DWORD timeoutMs = 2000);

// A player's click on a button (BM_CLICK, posted so that a modal box it opens does not block
// the test). Refused (false) when the control is hidden or disabled, as for a real player.
bool Click(HWND button);
// Posted WM_LBUTTONDOWN/WM_LBUTTONUP at a client point, for controls without BM_CLICK.
bool ClickAt(HWND wnd, POINT client);
// A real mouse click (SendInput) at a client point; the window is raised first (Raise).
bool MouseClickAt(HWND wnd, POINT client);
// Posts WM_COMMAND(id, code) to wnd, with the control's handle when wnd has that child.
bool Command(HWND wnd, int id, int code = BN_CLICKED);
// Selects item index of a combo box and notifies its parent (CBN_SELCHANGE), as a player would.
bool SelectCombo(HWND combo, int index);
int ComboSelection(HWND combo);  // CB_ERR when none
std::vector<std::wstring> ComboItems(HWND combo);

// ---- Message boxes ----------------------------------------------------------------------------

struct MessageBoxInfo {
  HWND wnd = nullptr;
  std::wstring caption;
  std::wstring text;
  std::vector<int> buttons;  // ids of the visible buttons, left to right
};

// The static text control of a message box.
constexpr int kMessageBoxTextId = 0xFFFF;

// A visible message box (class "#32770" with the message text control) of process pid
// (0 = any), optionally with that caption.
std::optional<MessageBoxInfo> WaitMessageBox(DWORD pid, DWORD timeoutMs = kWaitMs,
                                             const std::wstring& caption = {});
std::optional<MessageBoxInfo> ReadMessageBox(HWND box);
// Presses the button with that id (IDOK, IDYES, ...). False when the box has no such button.
bool AnswerMessageBox(HWND box, int buttonId);

// ---- Files written by other processes ---------------------------------------------------------

// Puts the file's creation and last-write times back by seconds, as for a file that has been in
// an installation a while. False when the file cannot be opened or its times set.
bool AgeFile(const std::string& path, unsigned seconds);

// The whole file, opened with full sharing so a writer that keeps it open is no obstacle.
std::optional<std::string> ReadShared(const std::string& path);
// Every file below folder (subfolders walked, not listed), by its path relative to folder with
// "\" separators, with its bytes (read as ReadShared does; "<unreadable>" when that fails).
std::map<std::string, std::string> FilesBelow(const std::string& folder);
// Its lines without "\r\n"; an unfinished last line is left out (it may be half written).
std::vector<std::string> ReadLines(const std::string& path);
// The first line that satisfies pred, waiting for it to be appended.
std::optional<std::string> WaitLine(const std::string& path,
                                    const std::function<bool(const std::string&)>& pred,
                                    DWORD timeoutMs = kWaitMs);

// ---- Pictures ---------------------------------------------------------------------------------

// Pixels as 0x00RRGGBB, top row first.
struct Image {
  static constexpr std::uint32_t kOutside = 0xFFFFFFFF;  // no colour has these high bits

  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  // kOutside for a point off the picture.
  std::uint32_t At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height || pixels.size() != static_cast<size_t>(width) * height)
      return kOutside;
    return pixels[static_cast<size_t>(y) * width + x];
  }
};

constexpr std::uint32_t Rgb(int r, int g, int b) {
  return static_cast<std::uint32_t>((r << 16) | (g << 8) | b);
}
// A GDI colour (0x00BBGGRR) as a pixel value.
constexpr std::uint32_t FromColorRef(COLORREF c) {
  return Rgb(GetRValue(c), GetGValue(c), GetBValue(c));
}

// The whole window (caption and frame included) as it is on the screen; PrintWindow when the
// screen cannot be read.
std::optional<Image> CaptureWindow(HWND wnd);
// An RGB PNG (8 bits per channel, no interlace, filter 0, one zlib stream).
std::string EncodePng(const Image& image);
bool WritePng(const Image& image, const std::string& path);
// Captures wnd into <build>\screenshots\<name>.png and returns the picture.
std::optional<Image> Screenshot(HWND wnd, const std::string& name);
// The colour on the screen at a client point of wnd (a control or a window), taken from a
// capture of its top-level window; nothing when that point lies outside the top-level window.
std::optional<std::uint32_t> PixelAt(HWND wnd, POINT client);

}  // namespace harness
