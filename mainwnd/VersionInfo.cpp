/*
 * Decodes a version number from raw bytes, splits the game information text, and joins both
 * results into one display line.
 */
#include "mainwnd/VersionInfo.h"

#include <cstdint>

namespace mainwnd {

namespace {

int LittleEndian32(const unsigned char* p) {
  // Widened to unsigned first: a top byte of 0x80 or more shifted as int would reach the sign bit.
  const std::uint32_t value = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                              static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  return static_cast<int>(value);
}

}  // namespace

int VersionFromDat(const unsigned char* bytes, std::size_t size) {
  if (bytes == nullptr || size < 4) return kUnknownVersion;
  if (size < 8) return LittleEndian32(bytes);
  return LittleEndian32(bytes + 4);
}

GameInfo SplitGameInfo(const std::string& text) {
  const std::size_t hash = text.find('#');
  if (hash == std::string::npos) return {text, ""};
  return {text.substr(0, hash), text.substr(hash + 1)};
}

std::string VersionLine(const std::string& currentText, const GameInfo& info, int version,
                        const std::string& unknownText) {
  std::string part = info.head + ":" + info.tail;
  // Bytes FF FF FF FF decode to -1 too and so show as unknown.
  if (version == kUnknownVersion) {
    part += unknownText;
  } else {
    // Unsigned, so the shift brings in zeros: 0x00020005 gives 2 and 5.
    const std::uint32_t v = static_cast<std::uint32_t>(version);
    part += std::to_string(v >> 16) + "." + std::to_string(v & 0xFFFFu);
  }
  return currentText + ": " + part;
}

}  // namespace mainwnd
