#include "engine/ServerInForce.h"

#include <cstring>
#include <utility>

#include "engine/Engine.h"

namespace engine {

namespace {

static_assert(kServerTextBytes + 1 == kEngineServerSize, "a server text fills the engine's buffer");
static_assert(kDownTypeTextBytes + 1 == kEngineDownTypeSize, "a download type fills the engine's buffer");

// A text buffer of the engine's size with the fallback in it: a missing operation keeps it. The
// engine's text may fill the buffer without a terminator.
struct TextBuffer {
  explicit TextBuffer(const std::string& fallback) {
    fallback.copy(bytes, sizeof bytes - 1);
  }
  std::string Text() const { return std::string(bytes, strnlen(bytes, sizeof bytes)); }
  // One byte past the engine's size, always zero.
  char bytes[kEngineServerSize + 1] = {};
};

}  // namespace

ServerChoice ServerInForce(const ServerChoice& fallback) {
  ServerChoice read = fallback;
  TextBuffer server(fallback.server), versionServer(fallback.versionServer), downType(fallback.downType);
  GetPatchParameter(&read.needConfirm, server.bytes, kEngineServerSize, &read.port, versionServer.bytes,
                    kEngineServerSize, &read.versionPort, downType.bytes, kEngineDownTypeSize);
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
