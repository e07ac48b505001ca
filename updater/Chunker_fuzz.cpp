// Fuzzes the chunker with any parameters, any bytes and any split into pieces: parameters it takes
// give chunks that cover the input, keep their bounds and do not depend on the split.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "updater/Chunker.h"

namespace {

std::uint32_t Read32(const std::uint8_t* data) {
  std::uint32_t value;
  std::memcpy(&value, data, sizeof(value));
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 13) return 0;
  // Raw parameters first, so that the refusal of bad ones is fuzzed too; then small ones that
  // are valid more often, so that the input holds many chunks.
  updater::ChunkParams params{Read32(data), Read32(data + 4), Read32(data + 8)};
  if (updater::Chunker::Make(params).has_value() != updater::ValidChunkParams(params)) std::abort();
  if (!updater::ValidChunkParams(params)) {
    params.min = 64 + (params.min % 256);
    params.average = 64u << (params.average % 5);
    params.max = params.average + (params.max % 2048);
    if (params.min > params.average) params.min = params.average;
  }
  std::optional<updater::Chunker> whole = updater::Chunker::Make(params);
  std::optional<updater::Chunker> pieces = updater::Chunker::Make(params);
  if (!whole || !pieces) std::abort();
  const std::size_t piece = 1 + data[12] % 97;
  data += 13;
  size -= 13;

  std::vector<updater::Chunk> expected, got;
  whole->Add(data, size, expected);
  whole->Finish(expected);
  for (std::size_t at = 0; at < size; at += piece) pieces->Add(data + at, size - at < piece ? size - at : piece, got);
  pieces->Finish(got);

  if (got.size() != expected.size()) std::abort();
  std::uint64_t next = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i].offset != expected[i].offset || got[i].length != expected[i].length) std::abort();
    if (got[i].offset != next || got[i].length == 0 || got[i].length > params.max) std::abort();
    if (i + 1 < got.size() && got[i].length < params.min + 1 && got[i].length != params.max) std::abort();
    next += got[i].length;
  }
  if (next != size) std::abort();
  return 0;
}
