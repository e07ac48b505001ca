// Content-defined chunks of a large file: where publish cuts a file and where the engine cuts
// its installed copy, so that both name the same chunks and an edit moves only the chunks
// around it. The cut rule and the gear table are a release format (updater/README.md,
// "Chunks"): changing either renames every chunk of every published file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "updater/Crypto.h"

namespace updater {

// The sizes of a chunk in bytes. Every chunk but a file's last is at least `min` + 1 and at most
// `max` long; `average` is where the cut rule turns from strict to loose (the mean chunk comes
// out somewhat above it). Valid: 64 <= min <= average <= max <= kMaxChunkSize, average a power
// of two.
struct ChunkParams {
  std::uint32_t min = 0;
  std::uint32_t average = 0;
  std::uint32_t max = 0;
};

inline constexpr std::uint32_t kMaxChunkSize = 16u << 20;
// Chosen by bench/chunking and bench/chunked (their READMEs have the figures): the patch of a
// 1 GiB pack, lists and every request included, below what rsync and zsync fetch for the same
// change, in as many requests as larger sizes; a file keeps the sizes it was published with.
inline constexpr ChunkParams kDefaultChunkParams{2u << 10, 8u << 10, 32u << 10};

bool ValidChunkParams(const ChunkParams& params);

struct Chunk {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  std::optional<Sha256Digest> digest;  // set when the chunker hashes and the library is usable
};

enum class ChunkHashing { None, Sha256 };

// Cuts a stream given in pieces of any size; the cuts depend only on the bytes, never on how they
// were split into pieces. One file at a time: Finish ends it and the next Add starts another.
class Chunker {
 public:
  // Nothing for parameters that are not valid.
  static std::optional<Chunker> Make(const ChunkParams& params, ChunkHashing hashing = ChunkHashing::None);

  // Appends to `out` every chunk that ends within these bytes.
  void Add(const void* data, std::size_t size, std::vector<Chunk>& out);
  // Appends the file's last chunk (none for an empty file) and starts over at offset 0.
  void Finish(std::vector<Chunk>& out);

  const ChunkParams& params() const { return params_; }

 private:
  Chunker(const ChunkParams& params, ChunkHashing hashing);
  void Take(const std::uint8_t* data, std::size_t size);
  void Cut(std::vector<Chunk>& out);

  ChunkParams params_;
  std::uint32_t strictMask_ = 0;  // below `average`
  std::uint32_t looseMask_ = 0;   // from `average` on
  bool hashing_ = false;
  Sha256Stream stream_;
  std::uint64_t offset_ = 0;  // where the current chunk starts
  std::uint32_t length_ = 0;  // its bytes so far
  std::uint32_t hash_ = 0;    // the gear hash of its bytes from `min` on
};

// The 256 values the gear hash adds, one per byte value (updater/README.md says how they are made).
const std::array<std::uint32_t, 256>& ChunkGearTable();

}  // namespace updater
