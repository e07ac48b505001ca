#include "updater/Chunker.h"

#include <algorithm>

namespace updater {
namespace {

// SplitMix64 seeded with 0, the high half of each of its first 256 outputs. Generated rather
// than written out so that the table can be checked against its definition; the test pins it.
constexpr std::array<std::uint32_t, 256> MakeGearTable() {
  std::array<std::uint32_t, 256> table{};
  std::uint64_t state = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    table[i] = static_cast<std::uint32_t>(z >> 32);
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kGear = MakeGearTable();

// The top `bits` bits: they depend on the last 32 bytes, the low ones only on the last few.
constexpr std::uint32_t TopBits(unsigned bits) { return ~std::uint32_t{0} << (32 - bits); }

unsigned Log2(std::uint32_t power) {
  unsigned bits = 0;
  while ((std::uint32_t{1} << bits) < power) ++bits;
  return bits;
}

// The length up to and including the first byte after which the hash has no bit of `mask` set,
// or 0 when no byte of [data, data + size) ends a chunk. This loop is where chunking spends its
// time. It takes two bytes a step: the hash after the second, (h << 2) + (gear << 1) + gear,
// does not wait for the one after the first, so the chain from step to step is one shift and
// one add for two bytes; both hashes are tested, so the cuts are those of one byte a step.
std::size_t FindCut(const std::uint8_t* data, std::size_t size, std::uint32_t& hash, std::uint32_t mask) {
  std::uint32_t h = hash;
  std::size_t i = 0;
  for (; i + 2 <= size; i += 2) {
    const std::uint32_t first = kGear[data[i]];
    const std::uint32_t odd = (h << 1) + first;
    h = (h << 2) + ((first << 1) + kGear[data[i + 1]]);
    if (((odd & mask) == 0) | ((h & mask) == 0)) {
      if ((odd & mask) == 0) {
        hash = odd;
        return i + 1;
      }
      hash = h;
      return i + 2;
    }
  }
  if (i < size) {
    h = (h << 1) + kGear[data[i]];
    if ((h & mask) == 0) {
      hash = h;
      return i + 1;
    }
  }
  hash = h;
  return 0;
}

}  // namespace

bool ValidChunkParams(const ChunkParams& p) {
  const bool powerOfTwo = p.average != 0 && (p.average & (p.average - 1)) == 0;
  return p.min >= 64 && p.min <= p.average && p.average <= p.max && p.max <= kMaxChunkSize && powerOfTwo;
}

const std::array<std::uint32_t, 256>& ChunkGearTable() { return kGear; }

std::optional<Chunker> Chunker::Make(const ChunkParams& params, ChunkHashing hashing) {
  if (!ValidChunkParams(params)) return std::nullopt;
  return Chunker(params, hashing);
}

Chunker::Chunker(const ChunkParams& params, ChunkHashing hashing)
    : params_(params), hashing_(hashing == ChunkHashing::Sha256) {
  // Normalized chunking: two bits more than the average asks for below it, two fewer above, so
  // chunk sizes crowd around the average instead of spreading geometrically.
  const unsigned bits = Log2(params.average);
  strictMask_ = TopBits(bits + 2);
  looseMask_ = TopBits(bits - 2);
}

void Chunker::Take(const std::uint8_t* data, std::size_t size) {
  if (hashing_ && size > 0) stream_.Update(data, size);
  length_ += static_cast<std::uint32_t>(size);
}

void Chunker::Cut(std::vector<Chunk>& out) {
  Chunk chunk;
  chunk.offset = offset_;
  chunk.length = length_;
  if (hashing_) chunk.digest = stream_.Finish();
  out.push_back(chunk);
  offset_ += length_;
  length_ = 0;
  hash_ = 0;
}

void Chunker::Add(const void* data, std::size_t size, std::vector<Chunk>& out) {
  const std::uint8_t* at = static_cast<const std::uint8_t*>(data);
  // Each round takes the input up to the next cut or to the end of a phase of the current
  // chunk (before `min`, before `average`, before `max`), so it ends: every round takes a byte.
  while (size > 0) {
    std::size_t take;
    bool cut = false;
    if (length_ < params_.min) {
      // The first `min` bytes of a chunk cannot end it, and are not hashed.
      take = std::min<std::size_t>(size, params_.min - length_);
    } else {
      const bool strict = length_ < params_.average;
      const std::size_t phase = (strict ? params_.average : params_.max) - length_;
      const std::size_t span = std::min(size, phase);
      const std::size_t found = FindCut(at, span, hash_, strict ? strictMask_ : looseMask_);
      cut = found != 0;
      take = cut ? found : span;
    }
    Take(at, take);
    at += take;
    size -= take;
    if (cut || length_ == params_.max) Cut(out);
  }
}

void Chunker::Finish(std::vector<Chunk>& out) {
  if (length_ > 0) Cut(out);
  offset_ = 0;
}

}  // namespace updater
