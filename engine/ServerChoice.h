// One update server as the engine's server table and the player's choice carry it: the
// download server, the version server and the transfer kind. The server dialog hands the
// launcher one of these, the launcher commits it to the engine in one call, and both engines
// keep the one in force in this form.
#pragma once

#include <string>

namespace engine {

struct ServerChoice {
  int needConfirm = 0;
  std::string server;
  int port = 0;
  std::string versionServer;
  int versionPort = 0;
  std::string downType;
};

}  // namespace engine
