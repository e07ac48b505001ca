#include "tests/startup/Installation.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include "res/resource.h"

namespace startup {

// Keeps the engine's folder including its last backslash and appends the name:
// "C:\out\refengine.dll" and "x.exe" give "C:\out\x.exe".
std::string EngineFile(const std::string& name) {
  const std::string dll = HARNESS_TARGET_FILE(refengine);
  return dll.substr(0, dll.rfind('\\') + 1) + name;
}

std::string LauncherFile() { return HARNESS_TARGET_FILE(launcher); }

const char kDefaultEngineData[] =
    "[engine]\r\nServer=update.test\r\nPort=21\r\nVersionServer=update.test\r\nVersionPort=21\r\nDownType=ftp\r\n"
    "[ftp]\r\nnum=1\r\nserver0=update.test\r\nport0=21\r\nversionserver0=update.test\r\nversionport0=21\r\n"
    "downtype0=ftp\r\nname0=Test server\r\n"
    "[ui]\r\n1=No update server.\r\n2=Choose a server.\r\ncfgname=Update servers\r\n";

Installation::Installation(const InstallOptions& options) : dir_({}, options.folder, options.base) {
  EXPECT_TRUE(dir_.Valid());
  EXPECT_TRUE(dir_.CopyIn(LauncherFile(), "Launcher.exe"));
  if (!options.engine.empty()) {
    EXPECT_TRUE(dir_.CopyIn(EngineFile(options.engine), "Updexis.dll"));
  }
  EXPECT_TRUE(dir_.CopyIn(EngineFile("standin_game.exe"), "Game\\core.exe"));
  EXPECT_TRUE(dir_.Write("Updexis.ini",
                         "[info]\r\n" + options.info +
                             "[LANGUAGE]\r\nGAMENAME=no game name\r\nERRORGAMENAME=(missing)\r\n"
                             "GAMECOREEXENAME=no core name\r\nERRORGAMECOREEXENAME=(core missing)\r\n"
                             "ERRORGAMEEXENAME=no launcher name\r\nERRORGAMENEWEXENAME=no staged name\r\n"));
  EXPECT_TRUE(dir_.Write("refengine.ini",
                         "[info]\r\ntitle=Sample Game\r\n[Experience]\r\n1=Start\r\n2=Checking the game files\r\n"
                         "3=Please wait\r\n4=Trial update\r\n5=Trial files\r\n10=The game is running.\r\n"
                         "11=End it?\r\n12=End the game now?\r\n13=Could not end the game.\r\n"
                         "15=Stop the update?\r\n" +
                             options.engineData + kDefaultEngineData));
  EXPECT_TRUE(dir_.Write("refengine.script", options.script));
  if (options.skin) {
    EXPECT_TRUE(dir_.CopyIn(harness::FromBuildPath(SAMPLE_SKIN_INI), "Skin.ini"));
    EXPECT_TRUE(dir_.CopyIn(harness::FromBuildPath(SAMPLE_SKIN_DAT), "Skin.dat"));
    // As in an installation that has been there a while: the launcher unpacks a skin archive
    // written moments ago on its window's thread, not early.
    EXPECT_TRUE(harness::AgeFile(dir_.PathOf("Skin.dat"), 3600));
  }
}

bool Installation::Start(harness::Process& process, const std::string& args, const std::string& exe) {
  // The launcher looks for the game title in the Updexis.ini of its current directory.
  char old[MAX_PATH];
  // The current directory belongs to the whole test process, so it is put back whether or not the
  // start succeeded.
  GetCurrentDirectoryA(MAX_PATH, old);
  SetCurrentDirectoryA(dir_.Path().c_str());
  const bool started = process.Start(Path(exe), args, dir_.Path());
  SetCurrentDirectoryA(old);
  return started;
}

std::vector<std::string> Installation::Log() const { return harness::ReadLines(dir_.PathOf("refengine.log")); }

// A matching line that is already in the log satisfies the wait at once. To wait for a repeated
// call, compare Count before and after.
std::optional<std::string> Installation::WaitLog(const std::string& text, DWORD timeoutMs) const {
  return harness::WaitLine(dir_.PathOf("refengine.log"),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; }, timeoutMs);
}

bool Installation::Logged(const std::string& text) const {
  for (const std::string& line : Log())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

int Installation::Count(const std::string& text) const {
  int count = 0;
  // Adds 0 or 1 per line, so a line holding the text twice counts once.
  for (const std::string& line : Log()) count += line.find(text) != std::string::npos;
  return count;
}

// Two positions show the order of calls, but -1 sorts before every real position, so check for it
// first.
int Installation::LogIndex(const std::string& text) const {
  const std::vector<std::string> lines = Log();
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

HWND Installation::WaitCompactDialog(DWORD pid, DWORD timeoutMs) const {
  // Both waits get the full timeout, so the call can take up to twice timeoutMs. The log line is
  // not tied to pid; only the window search is.
  if (!WaitLog("call SetMainHwnd", timeoutMs)) return nullptr;
  return harness::WaitWindow(kTitle, pid, timeoutMs);
}

HWND Installation::WaitMainWindow(DWORD pid, DWORD timeoutMs) const {
  if (!WaitLog("call SetMainHwnd", timeoutMs)) return nullptr;
  return WaitMainWindowOf(pid, timeoutMs);
}

// The compact dialog is looked up by the same default caption, so the start button is what
// identifies the main window. With several matches the last one found wins; on timeout the result
// is null.
HWND WaitMainWindowOf(DWORD pid, DWORD timeoutMs, const std::wstring& caption) {
  HWND wnd = nullptr;
  harness::WaitUntil([&] {
    for (HWND candidate : harness::FindWindows(caption, harness::Match::kExact, pid))
      if (harness::Control(candidate, kStartGame) != nullptr) wnd = candidate;
    return wnd != nullptr;
  }, timeoutMs);
  return wnd;
}

bool ExitMainWindow(DWORD timeoutMs) {
  // Every round repeats the exit command, which also reaches a main window that appears only after
  // the first round.
  return harness::WaitUntil([] {
    for (HWND wnd : harness::FindWindows(kTitle))
      if (harness::Control(wnd, kStartGame) != nullptr) harness::Command(wnd, kExit);
    return harness::ProcessesByImage("Launcher.exe").empty();
  }, timeoutMs, 100);
}

bool SendState(HWND main, int code, int subCode) {
  DWORD_PTR result = 0;
  // Reports only that the window answered in time; the answer itself is dropped.
  return SendMessageTimeoutW(main, WM_USER + 3, static_cast<WPARAM>(code), static_cast<LPARAM>(subCode),
                             SMTO_ABORTIFHUNG, 5000, &result) != 0;
}

bool SelectVersion(HWND main, int item) {
  HWND combo = harness::Control(main, IDC_MAIN_VERSIONS);
  DWORD_PTR result = 0;
  return combo != nullptr &&
         SendMessageTimeoutW(combo, CB_SETCURSEL, static_cast<WPARAM>(item), 0, SMTO_ABORTIFHUNG, 5000, &result) &&
         static_cast<LRESULT>(result) == item;
}

std::string LayoutOf(HWND main) {
  std::string layout;
  for (int id : {kStartGame, kUpdate, kServer, kFullUpdate}) {
    HWND button = harness::Control(main, id);
    // Its own style: the window as a whole may be hidden in the tray.
    const bool shown = (GetWindowLongW(button, GWL_STYLE) & WS_VISIBLE) != 0;
    // The missing button is tested first, because the style of a null handle reads as 0 and would
    // pass for hidden.
    layout += button == nullptr ? "missing " : !shown ? "hidden " : harness::Enabled(button) ? "on " : "off ";
  }
  for (int id : {kExit, kCancel}) {
    HWND button = harness::Control(main, id);
    const bool visible = harness::Visible(button), enabled = harness::Enabled(button);
    layout += button == nullptr ? "missing "
              : visible && enabled ? "shown "
              : (!visible && !enabled ? "hidden " : "mixed ");
  }
  // Each word was added with a trailing blank; the last must go for the text to equal the
  // constants below.
  layout.pop_back();
  return layout;
}

const char kBusy[] = "off off off off hidden shown";
const char kReady[] = "on on on on shown hidden";
const char kUpdated[] = "on off on on shown hidden";
const char kReadyNoFull[] = "on on on off shown hidden";
const char kSwitch[] = "on on off off hidden shown";
const char kOpen[] = "on on on on shown shown";
const char kBusyWithExit[] = "off off off off shown hidden";
const char kPreDownloadRunning[] = "on off off off hidden shown";
const char kPreDownloadStopped[] = "on off off off shown hidden";
// Same text as kUpdated, so the layout alone does not tell these two states apart;
// kPreDownloadStopped and kPreDownloadFinishedInTray coincide likewise.
const char kPreDownloadFinished[] = "on off on on shown hidden";
const char kPreDownloadFinishedInTray[] = "on off off off shown hidden";

int MajorVersion(const std::string& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return -1;
  std::string data(size, '\0');
  if (!GetFileVersionInfoA(path.c_str(), 0, size, &data[0])) return -1;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &length)) return -1;
  // The high word holds the major number: version 1.2 is stored as 0x00010002 and gives 1. info
  // points into data, so it is valid only as long as that buffer.
  return HIWORD(info->dwFileVersionMS);
}

void ContinueIfMemoryWarning(DWORD pid, DWORD timeoutMs) {
  HWND box = harness::WaitWindow(L"计算机配置检测", pid, timeoutMs);
  if (box != nullptr) harness::Click(harness::Control(box, 1018));
}

bool WaitPastMemoryWarning(DWORD pid, const std::function<bool()>& done, DWORD timeoutMs) {
  return harness::WaitUntil([&] {
    // A zero timeout makes this a single look per round, so the warning is answered whenever it
    // turns up. done runs once per round and must bear being called repeatedly.
    ContinueIfMemoryWarning(pid, 0);
    return done();
  }, timeoutMs);
}

bool PressStart(HWND main, const std::function<bool()>& done, DWORD timeoutMs) {
  return harness::Command(main, kStartGame) && WaitPastMemoryWarning(harness::WindowProcess(main), done, timeoutMs);
}

int ProgressPos(HWND bar) {
  // Starts at 0, so a bar that does not answer in time also reads as 0.
  DWORD_PTR pos = 0;
  SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 5000, &pos);
  return static_cast<int>(pos);
}

}  // namespace startup
