#include "tests/updater_it/OpenInstall.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace updater_it {

namespace {

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A missing file and text that is not a number both give 0, which the constructor reports for the
// web port.
int PortFile(const char* name) {
  return std::atoi(harness::ReadShared(harness::JoinPath(ServerDir(), name)).value_or("0").c_str());
}

// The second line of a minisign public key file.
std::string PublicKey() {
  const std::string text = harness::ReadShared(ServerDir() + "\\releases\\release.pub").value_or("");
  const std::size_t first = text.find('\n');
  if (first == std::string::npos) return {};
  // Everything after the first line break is taken, so the file is expected to hold two lines; the
  // trimming keeps a trailing line break out of the ini value.
  return Trimmed(text.substr(first + 1));
}

}  // namespace


std::string ServerDir() {
  const char* dir = std::getenv("LAUNCHER_SERVER_DIR");
  return dir != nullptr ? harness::FromBuildPath(dir) : std::string();
}
int WebPort() { return PortFile("web.port"); }
int FtpPort() { return PortFile("ftp.port"); }

std::string ExpectedBuild(const std::string& build) { return ServerDir() + "\\releases\\builds\\" + build; }

std::string TreeDifference(const std::string& actual, const std::string& expected) {
  const std::map<std::string, std::string> want = FilesBelow(expected), have = FilesBelow(actual);
  if (want.empty()) return "no files in " + expected;
  std::string diff;
  for (const auto& w : want) {
    const auto h = have.find(w.first);
    if (h == have.end()) diff += "missing " + w.first + "; ";
    else if (h->second != w.second) diff += "different " + w.first + "; ";
  }
  for (const auto& h : have)
    if (want.count(h.first) == 0) diff += "extra " + h.first + "; ";
  return diff;
}

OpenInstall::OpenInstall(const OpenOptions& options) : install_([&] {
  startup::InstallOptions o;
  o.engine.clear();  // the open engine instead of the reference one
  o.base = options.base;
  return o;
}()) {
  EXPECT_FALSE(ServerDir().empty()) << "LAUNCHER_SERVER_DIR is not set";
  EXPECT_GT(WebPort(), 0) << "the web server is not running";
  EXPECT_TRUE(install_.dir().CopyIn(HARNESS_TARGET_FILE(updater), "Updexis.dll"));
  if (!options.launcher.empty()) {
    EXPECT_TRUE(install_.dir().CopyIn(options.launcher, "Launcher.exe"));
  }
  const std::string key = PublicKey();
  EXPECT_FALSE(key.empty()) << "no public key of the release trees";
  std::string ini = install_.dir().Read("Updexis.ini").value_or("");
  ini += "[updater]\r\nProduct=Sample Game\r\nPublicKey=" + key + "\r\nBasePath=" + options.basePath + "\r\n" +
         options.settings;
  ini += "[ftp]\r\nnum=" + std::to_string(options.servers.size()) + "\r\n";
  for (std::size_t i = 0; i < options.servers.size(); ++i) {
    const Server& s = options.servers[i];
    const int port = s.port != 0 ? s.port : (s.downType == "ftp" ? FtpPort() : WebPort());
    const std::string n = std::to_string(i);
    ini += "server" + n + "=" + s.host + "\r\nport" + n + "=" + std::to_string(port) + "\r\nversionserver" + n + "=" +
           s.host + "\r\nversionport" + n + "=" + std::to_string(port) + "\r\ndowntype" + n + "=" + s.downType +
           "\r\nname" + n + "=Server " + n + "\r\n";
  }
  ini += "[ui]\r\n1=No update server.\r\n2=Choose a server.\r\ncfgname=Update servers\r\n"
         "[Experience]\r\n1=Start\r\n2=Checking the game files\r\n3=Please wait\r\n10=The game is running.\r\n"
         "11=End it?\r\n12=End the game now?\r\n13=Could not end the game.\r\n15=Stop the update?\r\n";
  EXPECT_TRUE(install_.dir().Write("Updexis.ini", ini));
}

OpenInstall::~OpenInstall() {
  // A test that stopped at an ASSERT can leave the launcher running; it is ended before install_
  // is destroyed.
  if (launcher_.Running()) launcher_.Kill();
}

void OpenInstall::SetBasePath(const std::string& basePath) {
  EXPECT_TRUE(WritePrivateProfileStringA("updater", "BasePath", basePath.c_str(), Path("Updexis.ini").c_str()));
}

HWND OpenInstall::Start() {
  main_ = nullptr;
  launcher_ = harness::Process();
  if (!install_.Start(launcher_, "")) return nullptr;
  harness::WaitUntil([&] {
    for (HWND wnd : harness::FindWindows(startup::kTitle, harness::Match::kExact, launcher_.Id()))
      if (harness::Control(wnd, startup::kStartGame) != nullptr) main_ = wnd;
    return main_ != nullptr;
  });
  return main_;
}

// Leaves main_ and launcher_ alone: Exit and RunToUpdated still act on the process that Start
// launched.
HWND OpenInstall::WaitMainOf(DWORD notPid, DWORD timeoutMs) {
  HWND found = nullptr;
  harness::WaitUntil([&] {
    for (HWND wnd : harness::FindWindows(startup::kTitle))
      if (harness::WindowProcess(wnd) != notPid && harness::Control(wnd, startup::kStartGame) != nullptr) found = wnd;
    return found != nullptr;
  }, timeoutMs, 50);
  return found;
}

bool OpenInstall::Exit() {
  if (main_ != nullptr) harness::Command(main_, startup::kExit);
  return launcher_.WaitExit(harness::kWaitMs).has_value();
}

std::vector<std::string> OpenInstall::EngineLog() const {
  std::vector<std::string> lines = harness::ReadLines(Path("updater\\engine.log"));
  for (std::string& line : lines) {
    // "12:00:00.250 state 2 1" becomes "state 2 1", which lets WaitEngine compare whole lines. A
    // line without a blank stays as it is.
    const std::size_t blank = line.find(' ');  // after the time stamp
    line = blank == std::string::npos ? line : line.substr(blank + 1);
  }
  return lines;
}

std::optional<std::string> OpenInstall::WaitEngine(const std::string& text, std::size_t from, DWORD timeoutMs,
                                                   bool contains) const {
  std::optional<std::string> found;
  harness::WaitUntil([&] {
    const std::vector<std::string> lines = EngineLog();
    for (std::size_t i = from; i < lines.size(); ++i)
      if (contains ? lines[i].find(text) != std::string::npos : lines[i] == text) {
        found = lines[i];
        return true;
      }
    return false;
  }, timeoutMs, 50);
  return found;
}

int OpenInstall::CountEngine(const std::string& text, std::size_t from) const {
  const std::vector<std::string> lines = EngineLog();
  int count = 0;
  // Counts lines, not occurrences: a line holding the text twice adds 1.
  for (std::size_t i = from; i < lines.size(); ++i) count += lines[i].find(text) != std::string::npos;
  return count;
}

std::string OpenInstall::EngineLogText(std::size_t from) const {
  std::string text;
  const std::vector<std::string> lines = EngineLog();
  for (std::size_t i = from; i < lines.size(); ++i) text += lines[i] + "\n";
  return text;
}

bool OpenInstall::RunToUpdated(DWORD timeoutMs) {
  const std::size_t mark = EngineMark();
  if (Start() == nullptr) return false;
  if (!WaitEngine("state 2 1", mark, timeoutMs)) return false;
  return harness::Sync(main_) && harness::WaitUntil([&] { return LayoutOf(main_) == kUpdated; });
}

std::string OpenInstall::InstalledVersion() const {
  const std::string bytes = harness::ReadShared(Path("Version.dat")).value_or("");
  if (bytes.size() < 8) return "<no Version.dat>";
  // The cast to unsigned char stops a byte of 0x80 or more from being sign-extended into the
  // higher bits.
  auto byte = [&](int i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])); };
  // Little-endian, major in the upper half: bytes 01 00 01 00 give 0x00010001, hence "1.1".
  const unsigned packed = byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
  return std::to_string(packed >> 16) + "." + std::to_string(packed & 0xFFFF);
}

std::string OpenInstall::GameDifference(const std::string& build) const {
  // Only Game\Data is compared; a change elsewhere below Game does not show here.
  return TreeDifference(Path("Game\\Data"), ExpectedBuild(build) + "\\Game\\Data");
}

void ExpectNoSwitchLeftovers(OpenInstall& open) {
  for (const char* name : {"updater\\stage", "updater\\backup", "updater\\journal.txt"})
    EXPECT_FALSE(open.install().dir().Exists(name)) << name;
}

void ExpectEmptyCache(OpenInstall& open) {
  std::string left;
  for (const auto& entry : FilesBelow(open.Path("updater\\objects"))) left += entry.first + " ";
  EXPECT_EQ(left, "") << open.EngineLogText();
}

void ExpectNextStartFindsNothing(OpenInstall& open) {
  const std::size_t mark = open.EngineMark();
  ASSERT_TRUE(open.RunToUpdated()) << open.EngineLogText(mark);
  EXPECT_EQ(open.CountEngine("state 1 1", mark), 0) << open.EngineLogText(mark);
  EXPECT_EQ(open.CountEngine("apply ", mark), 0) << open.EngineLogText(mark);
  EXPECT_TRUE(open.Exit());
}

std::string MirrorDir() {
  const char* dir = std::getenv("LAUNCHER_MIRROR_DIR");
  return dir != nullptr ? harness::FromBuildPath(dir) : std::string();
}
int MirrorWebPort() {
  return std::atoi(harness::ReadShared(harness::JoinPath(MirrorDir(), "web.port")).value_or("0").c_str());
}

std::size_t AccessMark(const std::string& servers) {
  return harness::ReadShared(servers + "\\nginx\\access.log").value_or("").size();
}

std::vector<std::string> Requests(std::size_t from, const std::string& containing, const std::string& servers) {
  const std::string log = harness::ReadShared(servers + "\\nginx\\access.log").value_or("");
  std::vector<std::string> requests;
  std::size_t at = from < log.size() ? from : log.size();
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    const std::size_t get = line.find("\"GET ");
    if (get != std::string::npos) {
      const std::size_t stop = line.find(' ', get + 5);
      const std::string path = line.substr(get + 5, stop == std::string::npos ? std::string::npos : stop - get - 5);
      if (path.find(containing) != std::string::npos) requests.push_back(path);
    }
    at = end + 1;
  }
  return requests;
}

std::vector<Answer> Answers(std::size_t from, const std::string& containing, const std::string& servers) {
  const std::string log = harness::ReadShared(servers + "\\nginx\\access.log").value_or("");
  std::vector<Answer> answers;
  std::size_t at = from < log.size() ? from : log.size();
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    at = end + 1;
    // ... "GET <path> HTTP/1.1" <status> <bytes> "<referer>" ...
    const std::size_t get = line.find("\"GET ");
    if (get == std::string::npos) continue;
    const std::size_t stop = line.find(' ', get + 5), quote = line.find('"', get + 5);
    if (stop == std::string::npos || quote == std::string::npos) continue;
    Answer answer;
    answer.path = line.substr(get + 5, stop - get - 5);
    if (answer.path.find(containing) == std::string::npos) continue;
    if (std::sscanf(line.c_str() + quote + 1, " %d %lld", &answer.status, &answer.bytes) != 2) continue;
    answers.push_back(answer);
  }
  return answers;
}

int ProxyPort(const std::string& fault) {
  return std::atoi(harness::ReadShared(ServerDir() + "\\proxy\\" + fault + ".port").value_or("0").c_str());
}

std::size_t ProxyMark() { return ProxyLog().size(); }

std::string ProxyLog(std::size_t from) {
  const std::string log = harness::ReadShared(ServerDir() + "\\proxy\\proxy.log").value_or("");
  return from < log.size() ? log.substr(from) : std::string();
}

std::vector<std::string> FilesEndingIn(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> found;
  for (const auto& file : FilesBelow(folder))
    if (file.first.size() >= suffix.size() && file.first.compare(file.first.size() - suffix.size(), suffix.size(), suffix) == 0)
      found.push_back(file.first);
  return found;
}

}  // namespace updater_it
