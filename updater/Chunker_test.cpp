#include "updater/Chunker.h"
#include "updater/TestBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace updater {
namespace {

constexpr ChunkParams kSmall{256, 1024, 4096};

// Bytes that look like a compressed pack (updater/TestBytes.h).
std::string RandomBytes(std::size_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  updater::RandomStream(seed).Fill(reinterpret_cast<std::uint8_t*>(bytes.data()), size);
  return bytes;
}

std::vector<Chunk> ChunksOf(const std::string& bytes, const ChunkParams& params, std::size_t piece,
                            ChunkHashing hashing = ChunkHashing::None) {
  std::optional<Chunker> chunker = Chunker::Make(params, hashing);
  EXPECT_TRUE(chunker.has_value());
  std::vector<Chunk> chunks;
  if (!chunker) return chunks;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    chunker->Add(bytes.data() + at, std::min(piece, bytes.size() - at), chunks);
  }
  chunker->Finish(chunks);
  return chunks;
}

std::vector<std::uint32_t> Lengths(const std::vector<Chunk>& chunks) {
  std::vector<std::uint32_t> lengths;
  for (const Chunk& chunk : chunks) lengths.push_back(chunk.length);
  return lengths;
}

std::set<std::string> DigestsOf(const std::vector<Chunk>& chunks) {
  std::set<std::string> digests;
  for (const Chunk& chunk : chunks) digests.insert(chunk.digest ? HexOf(*chunk.digest) : "<none>");
  return digests;
}

// Random data with a long run of zeros, where the hash never finds a cut and `max` must.
std::string MixedBytes(std::size_t size) {
  std::string bytes = RandomBytes(size, 11);
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(size / 3), bytes.begin() + static_cast<std::ptrdiff_t>(size / 2),
            '\0');
  return bytes;
}

TEST(Chunker, ParamsOutsideTheRulesAreRefused) {
  struct Case {
    ChunkParams params;
    bool valid;
  };
  const Case cases[] = {
      {kDefaultChunkParams, true},
      {kSmall, true},
      {{64, 64, 64}, true},
      {{4096, 4096, 4096}, true},
      {{1u << 20, 4u << 20, kMaxChunkSize}, true},
      {{63, 1024, 4096}, false},             // min too small
      {{2048, 1024, 4096}, false},           // min above average
      {{256, 1000, 4096}, false},            // average not a power of two
      {{256, 8192, 4096}, false},            // average above max
      {{256, 1024, kMaxChunkSize + 1}, false},
      {{0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.params.min << "/" << c.params.average << "/" << c.params.max);
    EXPECT_EQ(ValidChunkParams(c.params), c.valid);
    EXPECT_EQ(Chunker::Make(c.params).has_value(), c.valid);
  }
}

// The engine reads a file in whatever pieces its reads return; publish may read it in others.
TEST(Chunker, CutsDoNotDependOnHowTheInputIsSplit) {
  struct Case {
    ChunkParams params;
    std::size_t size;
  };
  for (const Case& c : {Case{kSmall, 200000}, Case{kDefaultChunkParams, 3u << 20}}) {
    const std::string bytes = MixedBytes(c.size);
    const std::vector<Chunk> whole = ChunksOf(bytes, c.params, bytes.size(), ChunkHashing::Sha256);
    ASSERT_GT(whole.size(), 10u);
    for (const Chunk& chunk : whole) {
      ASSERT_TRUE(chunk.digest.has_value());
      EXPECT_EQ(HexOf(*chunk.digest), HexOf(*Sha256(bytes.data() + chunk.offset, chunk.length))) << chunk.offset;
    }
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4093}, std::size_t{65537}}) {
      if (piece == 1 && c.size > 1000000) continue;  // a byte at a time is slow under the sanitizers
      SCOPED_TRACE(testing::Message() << "pieces of " << piece << ", max " << c.params.max);
      const std::vector<Chunk> split = ChunksOf(bytes, c.params, piece, ChunkHashing::Sha256);
      ASSERT_EQ(split.size(), whole.size());
      for (std::size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(split[i].offset, whole[i].offset);
        EXPECT_EQ(split[i].length, whole[i].length);
        EXPECT_EQ(split[i].digest, whole[i].digest);
      }
    }
  }
}

TEST(Chunker, ChunksCoverTheFileWithinTheirBounds) {
  const ChunkParams sets[] = {kSmall, kDefaultChunkParams, ChunkParams{64, 64, 64}, ChunkParams{1024, 1024, 8192}};
  for (const ChunkParams& params : sets) {
    SCOPED_TRACE(testing::Message() << params.min << "/" << params.average << "/" << params.max);
    const std::string bytes = MixedBytes(params.max * 60 + 12345);
    const std::vector<Chunk> chunks = ChunksOf(bytes, params, 100000);
    ASSERT_FALSE(chunks.empty());
    std::uint64_t next = 0;
    std::size_t atMax = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].offset, next);
      next += chunks[i].length;
      EXPECT_LE(chunks[i].length, params.max);
      EXPECT_GT(chunks[i].length, 0u);
      if (i + 1 < chunks.size()) {
        EXPECT_GE(chunks[i].length, std::min(params.min + 1, params.max));
      }
      if (chunks[i].length == params.max) ++atMax;
    }
    EXPECT_EQ(next, bytes.size());
    EXPECT_GT(atMax, 0u) << "the run of zeros is cut at max";
    // In the random part, the sizes crowd around the average: a mask too strict or too loose
    // moves the mean far from it.
    std::uint64_t randomBytes = 0, randomChunks = 0;
    for (const Chunk& chunk : chunks) {
      if (chunk.offset + chunk.length < bytes.size() / 3) randomBytes += chunk.length, ++randomChunks;
    }
    ASSERT_GT(randomChunks, 5u);
    const double mean = static_cast<double>(randomBytes) / static_cast<double>(randomChunks);
    EXPECT_GE(mean, params.average * 0.75);
    EXPECT_LE(mean, std::min<double>(params.average * 1.75, params.max));
  }
}

// What chunking is for: an edit costs the chunks around it, and every chunk away from it is
// found again by its hash.
TEST(Chunker, AnEditChangesOnlyTheChunksAroundIt) {
  const ChunkParams params = kDefaultChunkParams;
  const std::string before = RandomBytes(8u << 20, 5);
  const std::size_t middle = before.size() / 2 + 12345;
  struct Case {
    const char* name;
    std::size_t removed;
    std::string inserted;
  };
  const Case cases[] = {
      {"insert 1 byte", 0, "x"},
      {"insert 100 KiB", 0, RandomBytes(100 << 10, 9)},
      {"delete 3000 bytes", 3000, ""},
      {"overwrite 5000 bytes", 5000, std::string(5000, 'y')},
  };
  const std::vector<Chunk> old = ChunksOf(before, params, 1 << 20, ChunkHashing::Sha256);
  const std::set<std::string> oldDigests = DigestsOf(old);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string after = before;
    after.replace(middle, c.removed, c.inserted);
    const std::vector<Chunk> now = ChunksOf(after, params, 1 << 20, ChunkHashing::Sha256);
    std::size_t newChunks = 0;
    std::uint64_t newBytes = 0;
    for (const Chunk& chunk : now) {
      if (oldDigests.count(HexOf(*chunk.digest)) == 0) ++newChunks, newBytes += chunk.length;
    }
    EXPECT_GE(newChunks, 1u);
    // Usually one chunk; an edit that makes a cut of its own can shift the next few until the
    // cuts meet again (over 300 random places, up to 8 chunks for a few of them; these do not).
    EXPECT_LE(newChunks, 4u + c.inserted.size() / params.min);
    EXPECT_LE(newBytes, c.inserted.size() + 4u * params.max);
    // Every old chunk that ends more than a chunk before the edit or starts more than four after
    // its end is still there.
    const std::set<std::string> nowDigests = DigestsOf(now);
    for (const Chunk& chunk : old) {
      const bool farBefore = chunk.offset + chunk.length + params.max < middle;
      const bool farAfter = chunk.offset > middle + c.removed + 4 * params.max;
      if (farBefore || farAfter) {
        EXPECT_EQ(nowDigests.count(HexOf(*chunk.digest)), 1u) << "old chunk at " << chunk.offset;
      }
    }
  }
}

TEST(Chunker, ShortAndEmptyFiles) {
  // Shorter than min, and exactly min (no cut can fall inside the first min bytes).
  for (std::size_t size : {std::size_t{1}, std::size_t{100}, std::size_t{kSmall.min}}) {
    const std::string bytes = RandomBytes(size, 3);
    const std::vector<Chunk> chunks = ChunksOf(bytes, kSmall, 37, ChunkHashing::Sha256);
    ASSERT_EQ(chunks.size(), 1u) << size;
    EXPECT_EQ(chunks[0].offset, 0u);
    EXPECT_EQ(chunks[0].length, size);
    EXPECT_EQ(chunks[0].digest, Sha256(bytes));
  }

  std::optional<Chunker> chunker = Chunker::Make(kSmall, ChunkHashing::Sha256);
  ASSERT_TRUE(chunker.has_value());
  std::vector<Chunk> chunks;
  chunker->Add(nullptr, 0, chunks);
  chunker->Finish(chunks);
  EXPECT_TRUE(chunks.empty());
  // After an empty file, and after a file, the next one starts at offset 0 with fresh state.
  const std::string bytes = RandomBytes(20000, 4);
  const std::vector<Chunk> first = ChunksOf(bytes, kSmall, bytes.size(), ChunkHashing::Sha256);
  for (int round = 0; round < 2; ++round) {
    chunks.clear();
    chunker->Add(bytes.data(), bytes.size(), chunks);
    chunker->Finish(chunks);
    ASSERT_EQ(chunks.size(), first.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].offset, first[i].offset);
      EXPECT_EQ(chunks[i].digest, first[i].digest);
    }
  }
}

// The cuts are a release format: publish and every engine version must agree on them forever,
// or an installed copy no longer finds the chunks it has. These figures were computed once from
// the rule and table of updater/README.md (the table hashed as little-endian words) and must
// never be updated to follow a change of the code; a change that breaks them is a new format.
TEST(Chunker, FixedInputGivesTheStoredCuts) {
  const std::array<std::uint32_t, 256>& gear = ChunkGearTable();
  EXPECT_EQ(gear[0], 0xE220A839u);
  EXPECT_EQ(gear[1], 0x6E789E6Au);
  EXPECT_EQ(gear[255], 0x5A5832BBu);
  EXPECT_EQ(HexOf(*Sha256(gear.data(), sizeof(gear))),
            "03914a412554b12d6c511c541127b67fd84c0b765a2e8dc4f2623507c8eb06f0");

  const std::string small = RandomBytes(24 << 10, 1);
  EXPECT_EQ(Lengths(ChunksOf(small, kSmall, small.size())),
            (std::vector<std::uint32_t>{1447, 495, 1366, 1215, 1089, 1360, 1906, 1999, 2812, 1272, 1122, 1758, 2026,
                                        1239, 1353, 1437, 680}));

  const std::string large = MixedBytes(2u << 20);
  // Sizes given as numbers: the pinned cuts are the format's, whatever the default becomes.
  const std::vector<Chunk> chunks = ChunksOf(large, ChunkParams{16u << 10, 64u << 10, 256u << 10}, 100000, ChunkHashing::Sha256);
  EXPECT_EQ(Lengths(chunks), (std::vector<std::uint32_t>{
      67703, 79521, 72761, 91721, 92725, 84916, 84777, 79494, 262144, 135581, 88096, 29929, 88086, 81711,
      65745, 78488, 55861, 35724, 29706, 65814, 85034, 81424, 67037, 80219, 37384, 50716, 24835}));
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(HexOf(*chunks.front().digest), "fa41fd6a88f7b43f1bde1ec71fe4417d9d42b50bb09649b9be97fd6cf86a4cc3");
}

}  // namespace
}  // namespace updater
