// The update servers: their order for a fetch (the player's choice, then the list, the one that
// answered last first), the server in force, and one fetch with its retries and the next server.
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
  Failure failure;  // when neither ok nor cancelled
};

// The chosen server first, then the others of the list in their order.
std::vector<engine::ServerChoice> ServersInOrder(const Settings& settings);

// BasePath names the release tree's folder on every server. Given as a whole address it would be
// put after the server's own, and every request would ask for an address that is not there.
bool IsWholeAddress(const std::string& basePath);
std::string WholeAddressError(const std::string& basePath);

// Fetches relative on each server in turn, a few attempts each with a growing pause. An answer
// refused as longer than the file can be goes to the next server at once (the same server would
// answer the same); a full disk ends the fetch at once. A fetch no server answered is a network
// failure; one that a server answered wrongly (not found, refused) is the servers'. versionServer: from the servers' version
// server (the index and the manifests).
Fetched FetchFromServers(const Settings& settings, const std::string& relative, const std::string& target,
                         std::uint64_t expectedSize, bool versionServer, const FetchProgress& progress,
                         std::uint32_t rateLimit = 0, std::uint64_t maxBytes = 0);

}  // namespace updater
