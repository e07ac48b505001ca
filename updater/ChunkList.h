// How a large file is published as content-defined chunks (updater/Chunker.h), and the two texts
// that say where its chunks are (updater/README.md, "Chunked files"):
//
//   the chunk list   an object of the tree, named in the manifest's chunks= line: the file's size,
//                    the chunk sizes it was cut with, and its chunks in segments;
//   a segment        up to kMaxSegmentChunks chunks, each with its hash, length and place in a
//                    pack; stored inside a pack itself, named by the SHA-256 of its text.
//   a pack           an object of the tree: chunks (and segments) one after the other, each as is
//                    or as a zlib stream. Each publish appends what no earlier pack holds, in the
//                    file's order, so the missing chunks of a patch lie in few runs, each one
//                    range request.
//
// Segments end where a chunk's hash says (EndsSegment), so an edit changes only the segments
// around it, as it changes only the chunks around it: a patch fetches the list (a line per
// segment) and the changed segments, not a line per chunk of the whole file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "updater/Chunker.h"
#include "updater/Crypto.h"
#include "updater/Release.h"

namespace updater {

inline constexpr std::size_t kMaxSegmentChunks = 256;
// A segment's text: 256 chunk lines and a place line for each of them at most.
inline constexpr std::size_t kMaxSegmentSize = 64 << 10;

// Where stored bytes lie: a range of a pack object.
struct PackRange {
  Sha256Digest pack{};
  std::uint64_t offset = 0;
  std::uint64_t stored = 0;   // bytes in the pack
  bool compressed = false;    // a zlib stream of the content
  bool operator==(const PackRange& other) const {
    return pack == other.pack && offset == other.offset && stored == other.stored && compressed == other.compressed;
  }
};

struct SegmentRef {
  Sha256Digest hash{};      // of the segment's text
  std::uint32_t chunks = 0; // 1 to kMaxSegmentChunks
  std::uint64_t bytes = 0;  // of the file
  PackRange at;             // the stored text
};

struct ChunkList {
  std::uint64_t size = 0;  // of the file; the segments' bytes add up to it
  ChunkParams params;
  std::vector<SegmentRef> segments;  // in the file's order; none for an empty file
};

struct PackedChunk {
  Sha256Digest hash{};      // of the chunk's bytes
  std::uint32_t length = 0; // of the chunk's bytes, 1 to params.max
  PackRange at;             // stored is at most DeflatedSizeBound(length)
};

struct ChunkSegment {
  std::vector<PackedChunk> chunks;
};

// The segment that a chunk with this hash is the `count`-th of ends after it: one chunk in 64
// on average, by its hash, or at kMaxSegmentChunks.
bool EndsSegment(const Sha256Digest& chunk, std::size_t count);

// The parse checks every bound: sizes against params, each segment's count and bytes against
// its chunks (ParseChunkSegment), the list's size against its segments.
Parsed<ChunkList> ParseChunkList(std::string_view text);
std::string FormatChunkList(const ChunkList& list);

// A segment must hold what its reference says: `ref.chunks` chunks of `ref.bytes` bytes in all,
// none longer than params.max.
Parsed<ChunkSegment> ParseChunkSegment(std::string_view text, const SegmentRef& ref, const ChunkParams& params);
std::string FormatChunkSegment(const ChunkSegment& segment);

}  // namespace updater
