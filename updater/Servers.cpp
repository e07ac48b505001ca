#include "updater/Servers.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "updater/Engine.h"
#include "updater/EngineState.h"
#include "updater/Messages.h"
#include "updater/Pacing.h"
#include "updater/ServerOrder.h"

namespace updater {

namespace {

// A draw for a pause: the run's seed stirred with the tick count and a counter of the process,
// so that two installations that failed at the same moment do not pause alike.
std::uint64_t PauseDraw(const Settings& settings) {
  static std::atomic<std::uint64_t> count{0};
  std::uint64_t z = settings.drawSeed ^ (GetTickCount64() << 20) ^ (++count * 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Waits ms, cut short by a cancel or the engine's stop.
void Pause(std::uint32_t ms) {
  const EngineState& state = State();
  for (std::uint32_t waited = 0; waited < ms && !state.cancel.load() && !state.stop.load(); waited += 50) Sleep(50);
}

}  // namespace

std::string ServerKey(const engine::ServerChoice& s, bool versionServer) {
  return s.downType + " " + (versionServer ? s.versionServer : s.server) + ":" +
         std::to_string(versionServer ? s.versionPort : s.port);
}

std::string HostKey(const std::string& host, int port) { return host + ":" + std::to_string(port); }

void MarkBehind(const std::string& key, const std::string& why) {
  EngineState& state = State();
  {
    framework::Locked hold(state.lock);
    if (std::find(state.behind.begin(), state.behind.end(), key) != state.behind.end()) return;
    state.behind.push_back(key);
  }
  Log(key + " is behind the index in force (" + why + "): asked after the other servers");
}

void ClearBehind() {
  EngineState& state = State();
  framework::Locked hold(state.lock);
  state.behind.clear();
}

std::vector<engine::ServerChoice> ServersInOrder(const Settings& settings) {
  const engine::ServerChoice chosen = CurrentServer();
  bool playerChose = false;
  {
    EngineState& state = State();
    framework::Locked hold(state.lock);
    playerChose = state.serverChosen;
  }
  const auto same = [&](const engine::ServerChoice& s) {
    return _stricmp(s.server.c_str(), chosen.server.c_str()) == 0 && s.port == chosen.port;
  };
  std::vector<engine::ServerChoice> ordered;
  if (!settings.weighted) {
    // Without weights the list's order stands, its first server being the one in force.
    if (!chosen.server.empty()) ordered.push_back(chosen);
    for (const engine::ServerChoice& s : settings.servers)
      if (!same(s)) ordered.push_back(s);
    return ordered;
  }
  // The player's own choice stays first, as the player set it (it may not be in the list).
  std::size_t chosenAt = static_cast<std::size_t>(-1);
  if (playerChose && !chosen.server.empty()) {
    ordered.push_back(chosen);
    for (std::size_t i = 0; i < settings.servers.size(); ++i)
      if (same(settings.servers[i])) chosenAt = i;
  }
  for (const std::size_t i : WeightedOrder(settings.weights, settings.drawSeed, chosenAt))
    if (i != chosenAt) ordered.push_back(settings.servers[i]);
  return ordered;
}

bool IsWholeAddress(const std::string& basePath) { return basePath.find("://") != std::string::npos; }

std::string WholeAddressError(const std::string& basePath) {
  return "the setting BasePath of [updater] is a whole address (" + basePath +
         "): give only the release tree's folder on the servers, such as /release";
}

Fetched FetchFromServers(const Settings& settings, const std::string& relative, const std::string& target,
                         std::uint64_t expectedSize, bool versionServer, const FetchProgress& progress,
                         std::uint32_t rateLimit, std::uint64_t maxBytes, const FetchExtras& extras) {
  Fetched result;
  EngineState& state = State();
  std::vector<engine::ServerChoice> servers = ServersInOrder(settings);
  const auto host = [versionServer](const engine::ServerChoice& s) {
    return versionServer ? HostKey(s.versionServer, s.versionPort) : HostKey(s.server, s.port);
  };
  // The server that answered last goes first: this run's draw put it first among those that
  // answer, so it keeps the operator's shares, and a server that is down costs its attempts once
  // per run, not once per file. Servers behind the index in force come after all the others, the
  // one that answered last too.
  {
    framework::Locked hold(state.lock);
    const std::string& answered = state.answered[versionServer ? 1 : 0];
    std::stable_partition(servers.begin(), servers.end(),
                          [&](const engine::ServerChoice& s) { return ServerKey(s, versionServer) == answered; });
    const std::vector<std::string>& behind = state.behind;
    std::stable_partition(servers.begin(), servers.end(), [&](const engine::ServerChoice& s) {
      return std::find(behind.begin(), behind.end(), host(s)) == behind.end();
    });
  }
  servers.erase(std::remove_if(servers.begin(), servers.end(),
                               [&](const engine::ServerChoice& s) {
                                 const std::string key = ServerKey(s, versionServer);
                                 return std::find(extras.skip.begin(), extras.skip.end(), key) != extras.skip.end() ||
                                        (!extras.onlyFrom.empty() && key != extras.onlyFrom);
                               }),
                servers.end());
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
    const bool headersHere = extras.headersFor.empty() || extras.headersFor == ServerKey(s, versionServer);
    int failures = 0, busy = 0;
    while (failures < settings.retries && busy < kBusyAttempts) {
      if (state.cancel.load() || state.stop.load()) {
        result.cancelled = true;
        return result;
      }
      if (!settings.requests->Take()) {
        // The run's bound: past it, asking again only adds to a load the servers could not carry.
        const std::string spent = "the run has made its " + std::to_string(settings.requests->Allowed()) + " requests";
        Log("fetch " + url + " not asked: " + spent);
        result.failure = {answered ? FailureKind::kServer : FailureKind::kNetwork,
                          spent + (result.failure.detail.empty() ? "" : "; the last: " + result.failure.detail)};
        return result;
      }
      FetchOptions options;
      options.expectedSize = expectedSize;
      options.maxBytes = maxBytes;
      options.cancel = &state.cancel;
      options.progress = progress;
      options.rateLimit = rateLimit;
      options.stallMs = static_cast<std::uint32_t>(settings.stallSeconds) * 1000;
      if (headersHere) options.headers = extras.headers;
      options.range = extras.range;
      options.rangeStart = extras.rangeStart;
      const FetchResult r = FetchFile(url, target, options);
      const char* outcome = " failed";
      switch (r.status) {
        case FetchStatus::kDone: outcome = " done"; break;
        case FetchStatus::kNotModified: outcome = " not modified"; break;
        case FetchStatus::kCancelled: outcome = " cancelled"; break;
        case FetchStatus::kNotFound: outcome = " not found"; break;
        case FetchStatus::kRefused: outcome = " refused"; break;
        case FetchStatus::kDiskFull: outcome = " disk full"; break;
        case FetchStatus::kFailed: break;
      }
      Log("fetch " + url + outcome + (r.resumed ? " resumed" : "") + (r.restarted ? " restarted" : "") +
          (r.error.empty() ? "" : ": " + r.error) + (r.retryAfter.empty() ? "" : " (Retry-After: " + r.retryAfter + ")"));
      // A 304 is an answer only to validators this fetch sent.
      const bool notModified = r.status == FetchStatus::kNotModified && !options.headers.empty();
      if (r.status == FetchStatus::kDone || notModified) {
        framework::Locked hold(state.lock);
        state.answered[versionServer ? 1 : 0] = ServerKey(s, versionServer);
        result.ok = true;
        result.notModified = notModified;
        result.server = ServerKey(s, versionServer);
        result.host = host(s);
        result.etag = r.etag;
        result.lastModified = r.lastModified;
        result.failure = {};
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
      const bool isBusy = r.httpStatus == 503 || r.httpStatus == 429;
      answered = answered || wrongAnswer || isBusy;
      result.failure = {answered ? FailureKind::kServer : FailureKind::kNetwork,
                        url + ": " + (r.error.empty() ? std::string("no answer") : r.error)};
      if (wrongAnswer) {
        // Another server may have it. A manifest or object is named by its hash in the index in
        // force: a server without it does not hold that release.
        if (r.status == FetchStatus::kNotFound && (relative.rfind("objects/", 0) == 0 || relative.rfind("manifests/", 0) == 0))
          MarkBehind(host(s), "it has no " + relative);
        break;
      }
      const int attempt = failures + busy;
      std::uint32_t pause = JitteredPauseMs(attempt, PauseDraw(settings));
      if (isBusy) {
        ++busy;
        // The server's own pause, within the bound a player waits at an empty bar.
        if (const std::optional<std::uint32_t> asked = RetryAfterMs(r.retryAfter, std::time(nullptr)))
          pause = BusyPauseMs(*asked, PauseDraw(settings));
      } else {
        ++failures;
      }
      // No pause before the next server: it has not been asked yet.
      if (failures < settings.retries && busy < kBusyAttempts) Pause(pause);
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
  const bool chosen = !saved.empty();
  if (chosen) {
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
  state.serverChosen = chosen;
  return choice;
}

void ChooseServer(const engine::ServerChoice& choice) {
  EngineState& state = State();
  {
    framework::Locked hold(state.lock);
    state.server = choice;
    state.server->needConfirm = 0;
    state.serverChosen = true;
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
