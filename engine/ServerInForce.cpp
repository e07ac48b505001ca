#include "engine/ServerInForce.h"

#include <cstring>
#include <utility>

#include "engine/Engine.h"

namespace engine {

namespace {

static_assert(kServerTextBytes + 1 == kEngineServerSize, "a server text fills the engine's buffer");
static_assert(kDownTypeTextBytes + 1 == kEngineDownTypeSize, "a download type fills the engine's buffer");

// A buffer for one text of GetPatchParameter, with zeros past the size the engine is told: the
// engine's text may fill its part without a terminator. It starts with the fallback's text, which
// the engine overwrites and a missing operation keeps.
struct TextBuffer {
  TextBuffer(const std::string& fallback, int size) : size(size) {
    fallback.copy(bytes, static_cast<std::size_t>(size - 1));
  }
  std::string Text() const { return std::string(bytes, strnlen(bytes, sizeof bytes)); }
  const int size;
  char bytes[kEngineServerSize + 1] = {};
};

}  // namespace

ServerChoice ServerInForce(const ServerChoice& fallback) {
  ServerChoice read = fallback;
  TextBuffer server(fallback.server, kEngineServerSize), versionServer(fallback.versionServer, kEngineServerSize),
      downType(fallback.downType, kEngineDownTypeSize);
  GetPatchParameter(&read.needConfirm, server.bytes, server.size, &read.port, versionServer.bytes, versionServer.size,
                    &read.versionPort, downType.bytes, downType.size);
  read.server = server.Text();
  read.versionServer = versionServer.Text();
  read.downType = downType.Text();
  return WithinEngineBounds(std::move(read));
}

int CommitServerChoice(const ServerChoice& choice) {
  const ServerChoice bounded = WithinEngineBounds(choice);
  return SetPatchParameter(bounded.needConfirm, bounded.server.c_str(), bounded.port, bounded.versionServer.c_str(),
                           bounded.versionPort, bounded.downType.c_str());
}

}  // namespace engine
