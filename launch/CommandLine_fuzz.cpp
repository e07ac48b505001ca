// Fuzzes the command-line reader: any bytes give bounded results that keep the reader's promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "launch/CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const launcher::LaunchParameters p = launcher::ParseLaunchParameters(line.c_str());
  if (p.gameArgs.size() >= launcher::kCommandLineCopySize) std::abort();
  if (p.updateCommandText.size() >= launcher::kUpdateCommandTextSize) std::abort();
  if (p.marker != launcher::LaunchMarker::kUpdateCommand && !p.updateCommandText.empty()) std::abort();
  if (!p.gameArgs.empty() && p.gameArgs[0] == ' ') std::abort();  // leading blanks are dropped
  return 0;
}
