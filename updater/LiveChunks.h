// The chunks of a chunked file's live copy, as the build takes them (updater/ChunkedObject.h):
// found by cutting the copy, or without reading it from the chunk list the cache keeps of the
// content the record says the copy is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "updater/ChunkList.h"
#include "updater/Crypto.h"
#include "updater/Release.h"

namespace updater {

// What the engine knows of the live copy of a file without reading it: the hash the record of
// the live files holds for its stamp, and the installed version's manifest, whose chunk list of
// that content (with its segments, which the cache keeps for the installed version) says where
// each of its chunks is.
struct LiveCopy {
  std::optional<Sha256Digest> recorded;
  const Manifest* installed = nullptr;
};

// A chunk of the live copy, found by its hash.
struct LiveChunk {
  Sha256Digest hash{};
  std::uint64_t offset = 0;
  bool operator<(const LiveChunk& other) const { return hash < other.hash; }
};

// A segment of the kept list that the next list names too: its chunks lie in the live copy one
// after the other from offset on, as they lie in the file, so a build takes them as one run.
struct LiveSegment {
  Sha256Digest hash{};
  std::uint64_t offset = 0;
  std::uint64_t bytes = 0;
  bool operator<(const LiveSegment& other) const { return hash < other.hash; }
};

// The live copy as the kept list of its recorded content gives it for a build of next: the
// segments next names too, found without reading them, and the chunks of the other segments
// (read from the cache), each sorted by hash. Nothing (found false) when that list was cut with
// other sizes than next, or what it needs is not in the cache.
struct KeptLive {
  bool found = false;
  std::vector<LiveSegment> segments;
  std::vector<LiveChunk> chunks;
};

// The chunks of the live copy at path, cut with params and sorted by hash; empty when there is
// no copy or it cannot be read.
std::vector<LiveChunk> LiveChunks(const std::string& path, const ChunkParams& params);
// The chunks of the live copy from the kept list of its recorded content, when that was cut with
// params, sorted by hash; empty when anything of it is not in the cache.
std::vector<LiveChunk> KeptLiveChunks(const LiveCopy& live, const ChunkParams& params);
KeptLive KeptLiveSegments(const LiveCopy& live, const ChunkList& next);
const LiveChunk* FindLive(const std::vector<LiveChunk>& live, const Sha256Digest& hash);
const LiveSegment* FindLive(const std::vector<LiveSegment>& live, const Sha256Digest& hash);

// A chunk list in the cache, checked by its hash; a segment the same way (parsed when asked for).
bool KeptList(const Sha256Digest& hash, ChunkList& list);
bool KeptSegment(const SegmentRef& ref, const ChunkParams& params, ChunkSegment* segment = nullptr);

// The chunk lists and segments of the contents manifest has in chunks, as far as the cache holds
// them (the hex names of their objects): what the prune keeps for the installed version.
std::vector<std::string> KeptChunkObjects(const Manifest& manifest);

}  // namespace updater
