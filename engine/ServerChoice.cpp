#include "engine/ServerChoice.h"

#include "config/TextCut.h"

namespace engine {

namespace {

void Cut(std::string& text, std::size_t maxBytes) {
  text.resize(launcher::CutAtCharBoundary(text.data(), text.size(), maxBytes));
}

}  // namespace

ServerChoice WithinEngineBounds(ServerChoice choice) {
  Cut(choice.server, kServerTextBytes);
  Cut(choice.versionServer, kServerTextBytes);
  Cut(choice.downType, kDownTypeTextBytes);
  return choice;
}

}  // namespace engine
