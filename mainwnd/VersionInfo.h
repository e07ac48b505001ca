// The installed version the main window shows: Version.dat's number, the engine's game
// information text, and the version line built from them. Pure logic, shared by the Windows
// build and the host build.
#pragma once

#include <cstddef>
#include <string>

namespace mainwnd {

// Version number for unknown.
constexpr int kUnknownVersion = -1;

// The number Version.dat gives, from the first bytes read (at most 8 are looked at): fewer than
// 4 bytes give kUnknownVersion; 4 to 7 bytes give the first 4, little-endian; 8 or more give
// bytes 4 to 7 (high 16 bits the major, low 16 bits the minor number).
int VersionFromDat(const unsigned char* bytes, std::size_t size);

// The game information text split at its first "#": the head, and what follows ("" without "#").
struct GameInfo {
  std::string head;
  std::string tail;
};
GameInfo SplitGameInfo(const std::string& text);

// "<current>: <head>:<tail><version>", the version as "major.minor" of the two unsigned 16-bit
// halves, or unknownText for kUnknownVersion.
std::string VersionLine(const std::string& currentText, const GameInfo& info, int version,
                        const std::string& unknownText);

}  // namespace mainwnd
