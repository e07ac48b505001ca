#include "updater/Servers.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "updater/Engine.h"
#include "updater/EngineState.h"
#include "updater/Messages.h"

namespace updater {

namespace {

std::string ServerKey(const engine::ServerChoice& s, bool versionServer) {
  return s.downType + " " + (versionServer ? s.versionServer : s.server) + ":" +
         std::to_string(versionServer ? s.versionPort : s.port);
}

}  // namespace

std::vector<engine::ServerChoice> ServersInOrder(const Settings& settings) {
  const engine::ServerChoice chosen = CurrentServer();
  std::vector<engine::ServerChoice> ordered;
  if (!chosen.server.empty()) ordered.push_back(chosen);
  for (const engine::ServerChoice& s : settings.servers)
    if (!(_stricmp(s.server.c_str(), chosen.server.c_str()) == 0 && s.port == chosen.port)) ordered.push_back(s);
  return ordered;
}

bool IsWholeAddress(const std::string& basePath) { return basePath.find("://") != std::string::npos; }

std::string WholeAddressError(const std::string& basePath) {
  return "the setting BasePath of [updater] is a whole address (" + basePath +
         "): give only the release tree's folder on the servers, such as /release";
}

Fetched FetchFromServers(const Settings& settings, const std::string& relative, const std::string& target,
                         std::uint64_t expectedSize, bool versionServer, const FetchProgress& progress,
                         std::uint32_t rateLimit, std::uint64_t maxBytes) {
  Fetched result;
  EngineState& state = State();
  std::vector<engine::ServerChoice> servers = ServersInOrder(settings);
  {
    framework::Locked hold(state.lock);
    const std::string& answered = state.answered[versionServer ? 1 : 0];
    std::stable_partition(servers.begin(), servers.end(),
                          [&](const engine::ServerChoice& s) { return ServerKey(s, versionServer) == answered; });
  }
  if (servers.empty()) {
    result.failure = {FailureKind::kSetup, "no update server is set ([ftp] of Updexis.ini)"};
    return result;
  }
  const std::string& basePath = settings.basePath;
  if (IsWholeAddress(basePath)) {
    result.failure = {FailureKind::kSetup, WholeAddressError(basePath)};
    return result;
  }
  bool answered = false;  // a server answered, but not with the file
  for (const engine::ServerChoice& s : servers) {
    const std::string url = ServerUrl(s.downType, versionServer ? s.versionServer : s.server,
                                      versionServer ? s.versionPort : s.port, basePath, relative);
    for (int attempt = 0; attempt < settings.retries; ++attempt) {
      if (state.cancel.load() || state.stop.load()) {
        result.cancelled = true;
        return result;
      }
      FetchOptions options;
      options.expectedSize = expectedSize;
      options.maxBytes = maxBytes;
      options.cancel = &state.cancel;
      options.progress = progress;
      options.rateLimit = rateLimit;
      options.stallMs = static_cast<std::uint32_t>(settings.stallSeconds) * 1000;
      const FetchResult r = FetchFile(url, target, options);
      const char* outcome = " failed";
      switch (r.status) {
        case FetchStatus::kDone: outcome = " done"; break;
        case FetchStatus::kCancelled: outcome = " cancelled"; break;
        case FetchStatus::kNotFound: outcome = " not found"; break;
        case FetchStatus::kRefused: outcome = " refused"; break;
        case FetchStatus::kDiskFull: outcome = " disk full"; break;
        case FetchStatus::kFailed: break;
      }
      Log("fetch " + url + outcome + (r.resumed ? " resumed" : "") + (r.restarted ? " restarted" : "") +
          (r.error.empty() ? "" : ": " + r.error));
      if (r.status == FetchStatus::kDone) {
        framework::Locked hold(state.lock);
        state.answered[versionServer ? 1 : 0] = ServerKey(s, versionServer);
        result.ok = true;
        return result;
      }
      if (r.status == FetchStatus::kCancelled) {
        result.cancelled = true;
        return result;
      }
      if (r.status == FetchStatus::kDiskFull) {
        // Another attempt or server would meet the same disk. The caller knows the space the
        // whole update needs; this file's own is the least.
        result.failure = {FailureKind::kDiskFull, url + ": " + r.error, "", expectedSize};
        return result;
      }
      const bool wrongAnswer = r.status == FetchStatus::kNotFound || r.status == FetchStatus::kRefused;
      answered = answered || wrongAnswer;
      result.failure = {answered ? FailureKind::kServer : FailureKind::kNetwork, url + ": " + r.error};
      if (wrongAnswer) break;  // another server may have it
      // 250 ms, 500 ms, 1 s ... between attempts, cut short by a cancel.
      const DWORD pause = 250u << (attempt < 4 ? attempt : 4);
      for (DWORD waited = 0; waited < pause && !state.cancel.load() && !state.stop.load(); waited += 50) Sleep(50);
    }
  }
  return result;
}

engine::ServerChoice CurrentServer() {
  EngineState& state = State();
  std::shared_ptr<const Settings> settings;
  {
    framework::Locked hold(state.lock);
    if (state.server) return *state.server;
    settings = state.settings;
  }
  engine::ServerChoice choice;
  const std::string saved = StateValue("server");
  if (!saved.empty()) {
    choice.server = saved;
    choice.port = std::atoi(StateValue("port", "80").c_str());
    choice.versionServer = StateValue("versionserver", saved.c_str());
    choice.versionPort = std::atoi(StateValue("versionport", "80").c_str());
    choice.downType = StateValue("downtype", "http");
  } else if (settings && !settings->servers.empty()) {
    choice = settings->servers.front();
    choice.needConfirm = settings->needConfirm;
  }
  framework::Locked hold(state.lock);
  state.server = choice;
  return choice;
}

void ChooseServer(const engine::ServerChoice& choice) {
  EngineState& state = State();
  {
    framework::Locked hold(state.lock);
    state.server = choice;
    state.server->needConfirm = 0;
    // The player's choice comes first again.
    state.answered[0].clear();
    state.answered[1].clear();
  }
  SetStateValue("server", choice.server);
  SetStateValue("port", std::to_string(choice.port));
  SetStateValue("versionserver", choice.versionServer);
  SetStateValue("versionport", std::to_string(choice.versionPort));
  SetStateValue("downtype", choice.downType);
}

}  // namespace updater
