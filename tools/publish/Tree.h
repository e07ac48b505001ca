// The pieces of a release tree that publishing and checking share: where objects and manifests
// lie, reading files whole or piece by piece, and writing a file through a temporary name.
#pragma once

#include <cstdint>
#include <cstdio>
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

// The content of an object given to sink in pieces: the file as it is, or what its zlib stream
// inflates to. False when it cannot be read, or the stream is damaged, ends early or goes on past
// its end.
bool ReadContentPieces(const std::string& path, bool compressed,
                       const std::function<void(const char*, std::size_t)>& sink);

// A zlib stream of bytes; false when zlib fails.
bool Deflate(std::string_view bytes, std::string& out);
// One zlib stream that must end exactly where in ends, inflated to at most limit bytes; false
// otherwise.
bool InflatePiece(std::string_view in, std::size_t limit, std::string& out);

// Ranges of files read one after the other, the file kept open between reads of the same one.
class RangeReader {
 public:
  RangeReader() = default;
  ~RangeReader();
  RangeReader(const RangeReader&) = delete;
  RangeReader& operator=(const RangeReader&) = delete;

  // size bytes of path from offset on; false when the file is missing or shorter.
  bool Read(const std::string& path, std::uint64_t offset, std::uint64_t size, std::string& out);

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  std::uint64_t at_ = 0;  // where the next read of file_ starts
};

// Writes bytes to path + ".tmp" and renames that onto path, so that path is either absent or
// whole. False (and no temporary file left) when any step fails.
bool WriteThrough(const std::string& path, std::string_view bytes);

}  // namespace publish
