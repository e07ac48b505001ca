// A file published in chunks (updater/ChunkList.h), built as its object in the cache from the
// chunks its live copy already has and the others fetched by range from the packs: a patch of a
// large file costs the chunks around its edits, not the whole file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "updater/LiveChunks.h"
#include "updater/Release.h"
#include "updater/Servers.h"
#include "updater/Settings.h"
#include "updater/Transfer.h"

namespace updater {

struct ChunkedBuild {
  Fetched fetched;
  bool built = false;             // the object was built by this call, its hash taken as written
  std::uint64_t reused = 0;       // bytes taken from the live copy
  std::uint64_t downloaded = 0;   // bytes of the packs fetched (lists and segments included)
  int ranges = 0;                 // range requests made
};

// Leaves ObjectPath(file's hash) holding the file, built in `<object>.build` (kept with its
// progress, `<object>.build.at`, when the run ends early, and resumed by the next). The chunk
// list comes through the cache; a segment is kept there under its hash once verified. The live
// copy at file.path has its chunks from the kept list of its content (the segments both lists
// have taken whole, unread), or else is cut with the list's sizes (one read); what is taken from
// it is checked by the whole file's hash, and a build that fails it is made again with each chunk
// checked by its own. A run of adjacent missing pieces is one range request, fetched into
// `<pack>.r<offset>` and verified piece by piece: a damaged piece is fetched once more, then the
// build fails. halt: the run's fetch points, one before each range. Nothing of the file is held
// in memory beyond a few blocks of 1 MiB.
ChunkedBuild EnsureChunkedObject(const Settings& settings, const ManifestFile& file, const ManifestChunks& chunks,
                                 const LiveCopy& live, const FetchProgress& progress, std::uint32_t rateLimit = 0,
                                 const std::function<void()>& halt = nullptr);

// The chunk list of file and its segments, fetched into the cache (adjacent segments in one range)
// without building anything: after a first installation, which takes the file whole, so that its
// first patch finds the copy's chunks without reading it. False when they cannot be had (logged;
// that patch cuts the copy instead).
bool EnsureChunkList(const Settings& settings, const ManifestFile& file, const ManifestChunks& chunks,
                     std::uint32_t rateLimit = 0);

}  // namespace updater
