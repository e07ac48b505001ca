#include "updater/Settings.h"

#include <windows.h>

#include <algorithm>

#include "updater/Failure.h"
#include "updater/ServerOrder.h"

namespace updater {

namespace {

constexpr int kMaxServers = 64;

// A seed of its own for each installation and run: the players who start in the same second
// spread over the servers all the same.
std::uint64_t DrawSeed(const std::string& launcherDir) {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  std::uint64_t seed = static_cast<std::uint64_t>(counter.QuadPart) ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^
                       GetTickCount64();
  for (const char c : launcherDir) seed = (seed ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  return seed;
}

}  // namespace

std::string ReadSetting(const char* section, const char* key, const char* defaultValue, const std::string& file) {
  std::vector<char> value(2048, '\0');
  GetPrivateProfileStringA(section, key, defaultValue, value.data(), static_cast<DWORD>(value.size()), file.c_str());
  return value.data();
}

int ReadSettingInt(const char* section, const char* key, int defaultValue, const std::string& file) {
  return static_cast<int>(GetPrivateProfileIntA(section, key, defaultValue, file.c_str()));
}


Settings ReadSettings(const std::string& launcherDir) {
  Settings s;
  s.launcherDir = launcherDir;
  s.file = launcherDir + "\\Updexis.ini";
  const auto text = [&](const char* section, const char* key, const char* defaultValue) {
    return ReadSetting(section, key, defaultValue, s.file);
  };
  const auto number = [&](const char* section, const char* key, int defaultValue) {
    return ReadSettingInt(section, key, defaultValue, s.file);
  };
  s.product = text("updater", "Product", "");
  for (const char* name : {"PublicKey", "PublicKey2"})
    if (const auto key = ParseMinisignPublicKey(text("updater", name, ""))) s.keys.push_back(*key);
  s.basePath = text("updater", "BasePath", "/");
  s.retries = std::clamp(number("updater", "Retries", 3), 1, 10);
  s.stallSeconds = std::clamp(number("updater", "StallTimeout", 30), 1, 600);
  s.rateLimit = static_cast<std::uint32_t>(number("updater", "RateLimit", 0));
  s.needConfirm = number("updater", "NeedConfirm", 0);
  const int count = std::min(number("ftp", "num", 0), kMaxServers);
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    engine::ServerChoice server;
    server.server = text("ftp", ("server" + n).c_str(), "");
    server.port = number("ftp", ("port" + n).c_str(), 80);
    server.versionServer = text("ftp", ("versionserver" + n).c_str(), server.server.c_str());
    server.versionPort = number("ftp", ("versionport" + n).c_str(), server.port);
    server.downType = text("ftp", ("downtype" + n).c_str(), "http");
    const std::string weight = text("ftp", ("weight" + n).c_str(), "");
    if (server.server.empty()) continue;
    s.servers.push_back(server);
    s.weights.push_back(ParseWeight(weight));
    s.weighted = s.weighted || !weight.empty();
  }
  s.drawSeed = DrawSeed(launcherDir);
  s.launcherExeName = text("info", "GameExeName", "Launcher.exe");
  s.downloading = text("LANGUAGE", "DOWNLOADING_PKG", "正在下载更新包");
  Texts& t = s.texts;
  t.checking = text("updater-texts", "checking", "正在检查游戏版本..");
  t.upToDate = text("updater-texts", "uptodate", "游戏已是最新版本");
  t.applying = text("updater-texts", "applying", "正在更新游戏文件..");
  t.done = text("updater-texts", "done", "更新完成");
  t.cancelled = text("updater-texts", "cancelled", "更新已取消");
  t.failed = text("updater-texts", "failed", "更新失败: ");
  for (const FailureKind kind : kFailureKinds)
    t.failures[FailureTextKey(kind)] = text("updater-texts", FailureTextKey(kind), FailureTextDefault(kind));
  return s;
}

}  // namespace updater
