// The pieces of a release tree that publishing and checking share: where objects and manifests
// lie, reading files whole or piece by piece, and writing a file through a temporary name.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "updater/Crypto.h"

namespace publish {

using updater::Sha256Digest;

// "objects/ab/abcd...", with ".z" for the compressed form ("/" separators, as on the server).
std::string ObjectName(const std::string& hex, bool compressed);
// "manifests/<hex>.txt".
std::string ManifestName(const std::string& hex);

// The whole file, or nothing when it cannot be read or is larger than limit.
std::optional<std::string> ReadWhole(const std::string& path, std::uint64_t limit);
// The same into bytes, whose storage is reused from one file to the next.
bool ReadInto(const std::string& path, std::uint64_t limit, std::string& bytes);

// Hands the file's bytes to sink in pieces; false when it cannot be read to its end.
bool ReadPieces(const std::string& path, const std::function<void(const char*, std::size_t)>& sink);

struct Content {
  Sha256Digest hash{};
  std::uint64_t size = 0;
};

// SHA-256 and size of a file, read piece by piece.
std::optional<Content> HashFile(const std::string& path);
// SHA-256 and size of what a zlib stream file inflates to; nothing when the stream is damaged,
// ends early or goes on past its end.
std::optional<Content> HashInflated(const std::string& path);

// Writes bytes to path + ".tmp" and renames that onto path, so that path is either absent or
// whole. False (and no temporary file left) when any step fails.
bool WriteThrough(const std::string& path, std::string_view bytes);

}  // namespace publish
