// The publish side of chunked files (updater/README.md, "Chunked files"): where the tree holds
// each chunk and segment already, and a large file published as chunks beside its whole object,
// in one read of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "tools/publish/Tree.h"
#include "updater/ChunkList.h"
#include "updater/Release.h"

namespace publish {

// Where the tree holds each chunk and segment: those of the chunk lists read so far, and those
// the publish under way has added. The first place found for a hash is the one kept.
struct ChunkStore {
  std::map<Sha256Digest, updater::PackedChunk> chunks;  // by the chunk's hash
  std::map<Sha256Digest, updater::PackRange> segments;  // by the hash of the segment's text
};

// The stored piece at range, inflated when it is a zlib stream (to at most limit bytes). False
// when the pack is missing or shorter, or the stream is damaged.
bool ReadPiece(RangeReader& reader, const std::string& tree, const updater::PackRange& range, std::size_t limit,
               std::string& out);

// The same from a pack file at path (a partial file being checked).
bool ReadPieceAt(RangeReader& reader, const std::string& path, const updater::PackRange& range, std::size_t limit,
                 std::string& out);

// The most bytes the stored object of a chunk list may take.
std::uint64_t StoredListBound(const updater::ManifestChunks& entry);

// The text of a chunk list from its stored bytes, inflated when the line says so, checked
// against the manifest's line: its size and hash. Nothing, with why, otherwise.
std::optional<std::string> ChunkListText(std::string stored, const updater::ManifestChunks& entry, std::string& why);

// The text of a chunk list object of the tree, checked against the manifest's line: its size
// and hash. Nothing, with why, otherwise.
std::optional<std::string> ReadChunkListText(const std::string& tree, const updater::ManifestChunks& entry,
                                             std::string& why);

// Reads a chunk list of the tree and every segment it names into store. False, with why, when a
// list or segment cannot be read or does not have its hash.
bool LoadChunkList(const std::string& tree, const updater::ManifestChunks& entry, ChunkStore& store,
                   std::string& error);

struct ChunkedFile {
  std::string native;  // where it is read from
  std::string shown;   // the path in messages
  bool compress = false;
  updater::ChunkParams params;
  // The tree probably has its whole object (the version before had a file of this size at this
  // path): the read that cuts it makes no copy, and a second one does when the guess is wrong.
  bool expectPresent = false;
};

// What publishing one chunked file made.
struct ChunkedResult {
  Content content;
  bool compressed = false;         // the whole object is <hash>.z
  updater::ManifestChunks chunks;  // the manifest's chunks line
  bool objectWritten = false;      // the whole object, when the tree lacked it
  std::uint64_t objectBytes = 0;
  std::size_t piecesWritten = 0;   // the chunk pack, the segment pack, the list: those written
  std::uint64_t pieceBytes = 0;
  std::uint64_t newChunkBytes = 0; // of the file, in chunks the tree did not have
  bool packIsWhole = false;        // the chunk pack is the whole object, stored once
};

// Reads the file once: cuts it, hashes each chunk and the whole, and writes, each through a
// temporary name, the whole object (unless the tree has it), the pack of the chunks that store
// lacks, the pack of the new segments and the chunk list. Adds what it wrote to store.
bool PublishChunked(const std::string& tree, const ChunkedFile& file, ChunkStore& store, ChunkedResult& result,
                    std::string& error);

}  // namespace publish
