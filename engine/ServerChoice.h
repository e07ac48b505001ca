// One update server as the engine's server table and the player's choice carry it: the
// download server, the version server and the transfer kind. The server dialog hands the
// launcher one of these, the launcher commits it to the engine in one call, and both engines
// keep the one in force in this form.
#pragma once

#include <cstddef>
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

// The longest texts an engine takes for a server and for a download type: its parameter
// buffers hold 256 and 101 bytes with the terminator, and an operator's engine copies what it
// is handed into such buffers.
constexpr std::size_t kServerTextBytes = 255;
constexpr std::size_t kDownTypeTextBytes = 100;

// choice with its servers and download type cut to those lengths, each at a character boundary
// of code page 936, so that no engine receives half of a double-byte character.
ServerChoice WithinEngineBounds(ServerChoice choice);

}  // namespace engine
