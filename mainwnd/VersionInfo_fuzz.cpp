// Version.dat bytes and game information texts from outside: any input gives a bounded result.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mainwnd/VersionInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int version = mainwnd::VersionFromDat(data, size);
  const std::string text(reinterpret_cast<const char*>(data), size);
  const mainwnd::GameInfo info = mainwnd::SplitGameInfo(text);
  if (info.head.size() + info.tail.size() > text.size()) __builtin_trap();
  const std::string line = mainwnd::VersionLine("current", info, version, "unknown");
  if (line.size() > text.size() + 32) __builtin_trap();
  return 0;
}
