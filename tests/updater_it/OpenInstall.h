// An installation whose engine is the open engine, updating from the release trees of
// make-releases.sh on the real test servers, driven through the real launcher. It is observed
// from outside: the main window's buttons, the files on disk against the build folders, the
// engine's log updater\engine.log and the web server's access log.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/startup/Installation.h"

namespace updater_it {

// The test servers' folder (LAUNCHER_SERVER_DIR) as a Windows path, and their ports.
std::string ServerDir();
int WebPort();
int FtpPort();

// A build folder of make-releases.sh, which the installation must hold once updated to it
// ("b10", "b11", "b12", "trial", "self", "names").
std::string ExpectedBuild(const std::string& build);

using harness::FilesBelow;
// Empty when the two folders hold the same files with the same bytes; else what differs.
std::string TreeDifference(const std::string& actual, const std::string& expected);

// The main window's update-state buttons (the startup fixture reads them).
using startup::LayoutOf;
using startup::kReady;
using startup::kUpdated;

struct Server {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: the web server's port (the FTP server's for downtype ftp)
  std::string downType = "http";
};

struct OpenOptions {
  OpenOptions() = default;
  explicit OpenOptions(const std::string& base) : basePath(base) {}
  std::string basePath = "/r10";
  std::vector<Server> servers = {Server{}};
  std::string launcher;  // a launcher build to install instead of the current one
  std::string base;      // the folder the installation is made in ("" the build's tmp folder)
  std::string settings;  // more lines of [updater] in Updexis.ini ("key=value\r\n" each)
};

class OpenInstall {
 public:
  explicit OpenInstall(const OpenOptions& options = {});
  ~OpenInstall();

  startup::Installation& install() { return install_; }
  std::string Path(const std::string& relative) const { return install_.Path(relative); }
  harness::Process& launcher() { return launcher_; }
  HWND main() const { return main_; }

  // [updater] BasePath of Updexis.ini.
  void SetBasePath(const std::string& basePath);

  // Starts the launcher and waits for its main window (nullptr on a miss).
  HWND Start();
  // The main window of some launcher process other than notPid (a restarted launcher).
  HWND WaitMainOf(DWORD notPid, DWORD timeoutMs);
  // Ends the main window with its exit command and waits for the process.
  bool Exit();

  // Lines of updater\engine.log without their time stamps.
  std::vector<std::string> EngineLog() const;
  std::size_t EngineMark() const { return EngineLog().size(); }
  // The first line from line `from` on equal to text (or containing it with contains), waiting.
  std::optional<std::string> WaitEngine(const std::string& text, std::size_t from = 0, DWORD timeoutMs = 30000,
                                        bool contains = false) const;
  int CountEngine(const std::string& text, std::size_t from = 0) const;
  std::string EngineLogText(std::size_t from = 0) const;

  // The launcher's run to the end of the update the main window asks for at its start: the
  // window, "state 2 1" after it, the layout settled. False on a miss.
  bool RunToUpdated(DWORD timeoutMs = 30000);

  // The 8 bytes of Version.dat and its version (bytes 4..7) as "major.minor".
  std::string InstalledVersion() const;
  // Game\ of the installation against the Game\ of a build ("" when equal).
  std::string GameDifference(const std::string& build) const;

 private:
  startup::Installation install_;
  harness::Process launcher_;
  HWND main_ = nullptr;
};

// Nothing of a switch is left in the installation's engine folder (stage, backups, journal).
void ExpectNoSwitchLeftovers(OpenInstall& open);
// Once a version is in place the cache holds no object of it (its files are live) nor of the
// version before.
void ExpectEmptyCache(OpenInstall& open);
// The launcher (not running) started again finds the installation up to date, as recorded, and
// is ended.
void ExpectNextStartFindsNothing(OpenInstall& open);

// The second web server, which serves the mirrors publish makes (LAUNCHER_MIRROR_DIR, started by
// scripts/test-servers.sh like the first), as a Windows path, and its port.
std::string MirrorDir();
int MirrorWebPort();

// A web server's access log (the test servers' unless another folder is given) from a byte
// offset on: request lines of GET requests.
std::size_t AccessMark(const std::string& servers = ServerDir());
std::vector<std::string> Requests(std::size_t from, const std::string& containing,
                                  const std::string& servers = ServerDir());

// The answers a web server gave from a byte offset of its access log on, to GET requests whose
// path holds containing: the path, the status and the body bytes sent.
struct Answer {
  std::string path;
  int status = 0;
  long long bytes = 0;
};
std::vector<Answer> Answers(std::size_t from, const std::string& containing, const std::string& servers = ServerDir());

// The fault proxy in front of the web server (tests/servers/fault-proxy.py): the port of a fault,
// and its log (tests/servers/FaultProxy.h reads it) from a byte offset on.
int ProxyPort(const std::string& fault);
std::size_t ProxyMark();
std::string ProxyLog(std::size_t from = 0);

// Files below a folder of the installation whose names end in suffix, relative to it.
std::vector<std::string> FilesEndingIn(const std::string& folder, const std::string& suffix);

}  // namespace updater_it
