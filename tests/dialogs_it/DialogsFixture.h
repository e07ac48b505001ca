// A test installation for the hosted update and settings dialogs: the dialog host, the
// reference engine with its server table, a skin made of plain coloured bitmaps, and readers
// for what the host and the engine leave behind.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/harness/Harness.h"

namespace dialogs_it {

// A 24-bit bottom-up BMP file of one colour (0x00RRGGBB).
std::string MakeBmp(int width, int height, std::uint32_t rgb);
// A skin archive (gzip of the entry list) holding these files.
std::string MakeSkinArchive(const std::vector<std::pair<std::string, std::string>>& files);
// The archive of the fixture skin; origin.txt inside it holds `origin`.
std::string FixtureSkinArchive(const std::string& origin);
// Skin.ini of the fixture skin with this Project_Info IniVersion.
std::string FixtureSkinIni(int iniVersion);

struct Server {
  std::string name;
  std::string server;
  std::string port;  // empty: key left out
  std::string versionServer;
  std::string versionPort;  // empty: key left out
  std::string downType;
};

class Install {
 public:
  Install();
  harness::TempInstall& Dir() { return m_dir; }

  // refengine.ini with the server table and the [ui] texts; mirror folder per server value.
  // num: the table's count as written, default the number of servers.
  void WriteEngine(const std::vector<Server>& servers, const std::string& extra = {}, const std::string& num = {});
  void WriteScript(const std::string& script);
  // Installs the fixture skin: Skin.ini and Skin.dat (already unpacked into Res\ as well).
  void WriteSkin(int iniVersion = 1);

  bool Start(const std::string& args);
  harness::Process& Host() { return m_host; }
  // Waits for the host to end; its exit code.
  std::optional<DWORD> Finish(DWORD timeoutMs = harness::kWaitMs) { return m_host.WaitExit(timeoutMs); }

  // key=value lines of host_result.txt / host_state.txt.
  std::map<std::string, std::string> Result() const;
  std::map<std::string, std::string> State();  // asks the running host first

  std::vector<std::string> CallLog() const;
  std::vector<std::string> Calls(const std::string& operation) const;

  // The first visible top-level window of the host with control id, or null.
  HWND WaitDialogWith(int controlId, DWORD timeoutMs = harness::kWaitMs);

 private:
  harness::TempInstall m_dir;
  harness::Process m_host;
};

std::map<std::string, std::string> ParseKeyValues(const std::string& text);

}  // namespace dialogs_it
