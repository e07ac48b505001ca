// A temporary game installation for the startup tests: the launcher, the reference engine, the
// stand-in game and the settings files, and helpers to start the launcher and read the engine's
// call log.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/harness/Harness.h"

namespace startup {

constexpr wchar_t kTitle[] = L"Sample Game";

struct InstallOptions {
  std::string engine = "Updexis.dll";  // file of the reference engine's folder to install
  std::string info =                  // [info] of Updexis.ini
      "GameName=Game\r\nGameCoreExeName=core.exe\r\nGameExeName=Launcher.exe\r\n"
      "GameNewExeName=LauncherNew.exe\r\ntitle=Sample Game\r\n";
  std::string engineData;             // extra lines of refengine.ini
  std::string script;                 // refengine.script
  bool skin = true;                   // the sample skin (Skin.ini, Skin.dat) for the main window
  std::string folder;                 // installs into this subfolder of the temporary folder
                                      // (code-page text, e.g. "游戏 淺藍"); "" at its top
  std::string base;                   // the temporary folder is made here ("" <build>\tmp)
};

// Engine data every installation has after the test's own lines (which take precedence, as the
// first of equal sections counts): one update server, the one in force.
extern const char kDefaultEngineData[];

// Commands of the main window.
enum MainCommand {
  kFullUpdate = 100, kHomePage = 101, kPlayerPage = 102, kStartGame = 103, kRegister = 104, kFee = 105,
  kExit = 106, kUpdate = 107, kCancel = 108, kServer = 109, kSwitchVersion = 110, kAccount = 111,
  kVideoSetup = 112, kMinimize = 113, kShop = 114,
};

class Installation {
 public:
  explicit Installation(const InstallOptions& options = {});

  harness::TempInstall& dir() { return dir_; }
  std::string Path(const std::string& relative) const { return dir_.PathOf(relative); }

  // Starts a file of the installation (default the launcher) with the installation as the
  // current directory.
  bool Start(harness::Process& process, const std::string& args, const std::string& exe = "Launcher.exe");

  std::vector<std::string> Log() const;
  // The first call-log line that contains text, waiting for it.
  std::optional<std::string> WaitLog(const std::string& text, DWORD timeoutMs = harness::kWaitMs) const;
  bool Logged(const std::string& text) const;
  // How many call-log lines contain text; the position of the first one (-1: none).
  int Count(const std::string& text) const;
  int LogIndex(const std::string& text) const;

  // The compact dialog of a launcher process, once the engine knows its window.
  HWND WaitCompactDialog(DWORD pid, DWORD timeoutMs = harness::kWaitMs) const;
  // The main window of a launcher process (pid 0: any), once it has asked for its first update.
  HWND WaitMainWindow(DWORD pid, DWORD timeoutMs = harness::kWaitMs) const;

 private:
  harness::TempInstall dir_;
};

// A file of the build: the reference engine's folder or the launcher's.
std::string EngineFile(const std::string& name);
std::string LauncherFile();

// The main window of a launcher process (pid 0: any) with that caption, found by its buttons: also
// one the engine was never told about.
HWND WaitMainWindowOf(DWORD pid, DWORD timeoutMs = harness::kWaitMs, const std::wstring& caption = kTitle);

// Ends the main window of some launcher of this machine with the exit command and waits until no
// Launcher.exe runs any more.
bool ExitMainWindow(DWORD timeoutMs = harness::kWaitMs);

// An engine state change (code, sub-code) sent to the main window the way the engine sends it; the
// window has reacted when it returns.
bool SendState(HWND main, int code, int subCode);

// Selects an item of the main window's version combo box. The box stays hidden, and the harness's
// SelectCombo refuses a hidden control as it would a player, so the selection is set directly; the
// engine's code picks it up from there.
bool SelectVersion(HWND main, int item);

// The main window's six update-state buttons as "start update setup full exit cancel": on/off for
// the first four (which stay shown: "hidden" when one is not), shown/hidden (enabled and visible,
// or neither; "mixed" otherwise) for the last two; "missing" for a button the window lacks.
std::string LayoutOf(HWND main);
extern const char kBusy[];
extern const char kReady[];
extern const char kUpdated[];
extern const char kReadyNoFull[];
extern const char kSwitch[];
extern const char kOpen[];
extern const char kBusyWithExit[];
extern const char kPreDownloadRunning[];
extern const char kPreDownloadStopped[];
extern const char kPreDownloadFinished[];        // outside tray mode
extern const char kPreDownloadFinishedInTray[];

// A named event that an engine script waits for (wait-event).
class Gate {
 public:
  explicit Gate(const char* name) : event_(CreateEventA(nullptr, TRUE, FALSE, name)) {}
  ~Gate() { CloseHandle(event_); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  void Open() { SetEvent(event_); }

 private:
  HANDLE event_;
};

// Major version of a launcher build's version resource (0 for the older build of the tests, 1
// for the current one); -1 when it has none.
int MajorVersion(const std::string& path);

// Answers the memory warning with "继续" if the machine's memory is low enough to show it.
void ContinueIfMemoryWarning(DWORD pid, DWORD timeoutMs);
// Waits until done holds, answering the memory warning of process pid with "继续" whenever it
// comes meanwhile.
bool WaitPastMemoryWarning(DWORD pid, const std::function<bool()>& done, DWORD timeoutMs = harness::kWaitMs);
// The start command of a main window, then WaitPastMemoryWarning; false when the command cannot
// be given or done does not come to hold.
bool PressStart(HWND main, const std::function<bool()>& done, DWORD timeoutMs = harness::kWaitMs);

// Position of a progress bar.
int ProgressPos(HWND bar);

// Sets an environment variable for the launchers a test starts, and clears it afterwards.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) { SetEnvironmentVariableA(name, value); }
  ~ScopedEnvironment() { SetEnvironmentVariableA(name_, nullptr); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
};

}  // namespace startup
