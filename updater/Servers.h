// The update servers: their order for a fetch (the player's choice, then the list in its weighted
// order, the one that answered last first), the server in force, and one fetch with its paced
// retries and the next server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ServerChoice.h"
#include "updater/Failure.h"
#include "updater/Settings.h"
#include "updater/Transfer.h"

namespace updater {

struct Fetched {
  bool ok = false;
  bool cancelled = false;
  bool notModified = false;  // ok, by a 304 to FetchExtras::headers: nothing was written
  Failure failure;           // when neither ok nor cancelled
  std::string server;        // ServerKey of the server that answered, when ok
  std::string host;          // its HostKey
  std::string etag, lastModified;  // its answer's validators
};

// What a few fetches ask besides the file.
struct FetchExtras {
  std::string headers;            // more request headers (an index's validators)
  std::string headersFor;         // the only server (ServerKey) headers go to; "" every server
  std::vector<std::string> skip;  // servers (ServerKey) not to ask
  bool range = false;             // expectedSize bytes from rangeStart (FetchOptions::range)
  std::uint64_t rangeStart = 0;
  std::string onlyFrom;           // the only server (ServerKey) to ask; "" any
};

// The player's chosen server first, then the others of the list: in the weighted order this run
// drew when the list gives weights, else in the list's order.
std::vector<engine::ServerChoice> ServersInOrder(const Settings& settings);
// "type host:port" of a server, as the version server (the index and manifests) or not.
std::string ServerKey(const engine::ServerChoice& s, bool versionServer);

// A server is behind the index in force when its own index is older (a mirror not yet synced) or
// it answers "not found" for a manifest or object that index names (it does not hold that
// release, whatever its index says). Every later fetch asks it after the others, until the index
// is fetched again, so it costs its attempts once; it stays a last resort, never dropped, since
// asking it last costs nothing while another server answers. key: "host:port" (HostKey).
void MarkBehind(const std::string& key, const std::string& why);
void ClearBehind();
std::string HostKey(const std::string& host, int port);

// BasePath names the release tree's folder on every server. Given as a whole address it would be
// put after the server's own, and every request would ask for an address that is not there.
bool IsWholeAddress(const std::string& basePath);
std::string WholeAddressError(const std::string& basePath);

// Fetches relative on each server in turn, a few attempts each (Settings::retries) with a
// jittered pause between them (updater/Pacing.h). A busy server (HTTP 503 or 429) is asked again
// after the pause its Retry-After names (at most kRetryAfterCapMs), or a jittered one, up to
// kBusyAttempts times. An answer
// refused as longer than the file can be goes to the next server at once (the same server would
// answer the same); a full disk ends the fetch at once; so does the run's last request
// (Settings::requests). A fetch no server answered is a network failure; one that a server
// answered wrongly (not found, refused, busy) is the servers'. versionServer: from the servers'
// version server (the index and the manifests).
Fetched FetchFromServers(const Settings& settings, const std::string& relative, const std::string& target,
                         std::uint64_t expectedSize, bool versionServer, const FetchProgress& progress,
                         std::uint32_t rateLimit = 0, std::uint64_t maxBytes = 0, const FetchExtras& extras = {});

// How often a busy server is asked again within one fetch. A rate-limiting server (nginx's
// limit_req answers 503 beyond its rate) is there and answers once the pause has spread the
// requests out: more tries than for a failure, each still within the run's budget.
constexpr int kBusyAttempts = 8;

}  // namespace updater
