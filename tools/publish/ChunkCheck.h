// Checking the chunked files of a release tree the way an engine reads them (updater/README.md,
// "Chunked files"), and counting what a client downloads of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tools/publish/Tree.h"
#include "updater/ChunkList.h"
#include "updater/Release.h"

namespace publish {

// A chunk list whose every piece was found where it says and has its hash.
struct CheckedChunks {
  updater::ChunkList list;
  std::uint64_t listStored = 0;              // bytes of the list object
  std::vector<updater::PackedChunk> chunks;  // in the file's order
};

// Checks the list of a chunks line and every piece it names: the list's size and hash, each
// segment's and chunk's piece inside its pack and of the hash it is named by (inflated when it
// is a zlib stream), and the chunks in order rebuilding the file of `size` bytes. The first
// fault of a list becomes one problem, named with `version`.
std::optional<CheckedChunks> CheckChunks(const std::string& tree, const std::string& version,
                                         const updater::ManifestChunks& entry, std::uint64_t size,
                                         std::vector<std::string>& problems);

// The chunks of an object's content cut with params: what a client cuts its installed copy into
// when that copy has no list of these sizes. Nothing when the object cannot be read.
std::optional<std::set<Sha256Digest>> CutObject(const std::string& tree, const updater::ManifestFile& file,
                                                const updater::ChunkParams& params);

// What a client fetches for the files it builds from chunks: the list of each, the segments and
// chunks it lacks, each piece once. Adjacent pieces of one pack are one range request.
class ChunkFetch {
 public:
  // have: the chunks of the client's copy of the file's path; haveSegments: the segments of that
  // copy's list.
  void Add(const CheckedChunks& file, const std::set<Sha256Digest>& have, const std::set<Sha256Digest>& haveSegments);
  std::uint64_t bytes() const;
  std::size_t requests() const;

 private:
  std::size_t lists_ = 0;
  std::uint64_t listBytes_ = 0;
  std::set<std::tuple<Sha256Digest, std::uint64_t, std::uint64_t>> ranges_;  // pack, offset, stored
};

}  // namespace publish
