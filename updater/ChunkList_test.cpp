#include "updater/ChunkList.h"

#include <gtest/gtest.h>

#include <string>

namespace updater {
namespace {

constexpr ChunkParams kParams{4096, 16384, 65536};

Sha256Digest Digest(unsigned char first) {
  Sha256Digest digest{};
  digest.fill(0x5a);
  digest[0] = first;
  return digest;
}

PackedChunk Stored(unsigned char id, std::uint32_t length, unsigned char pack, std::uint64_t offset,
                   std::uint64_t stored, bool compressed = false) {
  return PackedChunk{Digest(id), length, PackRange{Digest(pack), offset, stored, compressed}};
}

TEST(ChunkList, ListAndSegmentTextsReadBackAsWritten) {
  ChunkList list;
  list.params = kParams;
  list.size = 30000 + 5;
  list.segments.push_back({Digest(1), 2, 30000, {Digest(9), 0, 120, false}});
  list.segments.push_back({Digest(2), 1, 5, {Digest(9), 120, 80, true}});
  const Parsed<ChunkList> back = ParseChunkList(FormatChunkList(list));
  ASSERT_TRUE(back.ok()) << back.text;
  ASSERT_EQ(back.value.segments.size(), 2u);
  EXPECT_EQ(back.value.size, list.size);
  EXPECT_EQ(back.value.params.max, kParams.max);
  EXPECT_EQ(back.value.segments[1].hash, Digest(2));
  EXPECT_EQ(back.value.segments[1].at, list.segments[1].at);

  // Two chunks one after the other in a new pack, then one of an older pack: one place line each
  // for the runs, none between neighbours.
  ChunkSegment segment;
  segment.chunks = {Stored(3, 20000, 7, 100, 20000), Stored(4, 9000, 7, 20100, 4000, true), Stored(5, 1000, 8, 0, 1000)};
  const std::string text = FormatChunkSegment(segment);
  std::size_t places = 0;
  for (std::size_t at = text.find("\nat="); at != std::string::npos; at = text.find("\nat=", at + 1)) ++places;
  EXPECT_EQ(places, 2u) << text;
  const Parsed<ChunkSegment> chunks = ParseChunkSegment(text, {Digest(1), 3, 30000, {}}, kParams);
  ASSERT_TRUE(chunks.ok()) << chunks.text;
  ASSERT_EQ(chunks.value.chunks.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(chunks.value.chunks[i].hash, segment.chunks[i].hash);
    EXPECT_EQ(chunks.value.chunks[i].length, segment.chunks[i].length);
    EXPECT_EQ(chunks.value.chunks[i].at, segment.chunks[i].at) << i;
  }
}

TEST(ChunkList, TextsThatDoNotAddUpAreRefused) {
  const std::string hash(64, 'a');
  const std::string head = "format=1\nsize=100\nparams=4096 16384 65536\n";
  const struct {
    const char* what;
    std::string text;
  } lists[] = {
      {"size not the segments' sum", head + "segment=" + hash + " 1 99 " + hash + " 0 99 -\n"},
      {"a segment before the sizes", "format=1\nsize=100\nsegment=" + hash + " 1 100 " + hash + " 0 100 -\nparams=4096 16384 65536\n"},
      {"sizes the chunker refuses", "format=1\nsize=0\nparams=4096 10000 65536\n"},
      {"more chunks than a segment holds", head + "segment=" + hash + " 257 100 " + hash + " 0 100 -\n"},
      {"a segment longer than its chunks can be", "format=1\nsize=200000\nparams=4096 16384 65536\nsegment=" + hash +
                                                       " 2 200000 " + hash + " 0 100 -\n"},
      {"a stored size beyond the segment bound", head + "segment=" + hash + " 1 100 " + hash + " 0 70000 -\n"},
      {"an offset that wraps", head + "segment=" + hash + " 1 100 " + hash + " 9223372036854775800 100 -\n"},
      {"upper-case hash", head + "segment=" + std::string(64, 'A') + " 1 100 " + hash + " 0 100 -\n"},
      {"no size", "format=1\nparams=4096 16384 65536\n"},
      {"format 2", "format=2\nsize=0\nparams=4096 16384 65536\n"},
  };
  for (const auto& row : lists) EXPECT_FALSE(ParseChunkList(row.text).ok()) << row.what;
  EXPECT_TRUE(ParseChunkList(head + "segment=" + hash + " 1 100 " + hash + " 0 100 -\n").ok());

  const SegmentRef ref{Digest(1), 2, 8000, {}};
  const struct {
    const char* what;
    std::string text;
  } segments[] = {
      {"a chunk before its pack", "format=1\nchunk=" + hash + " 4000 4000 -\nchunk=" + hash + " 4000 4000 -\n"},
      {"fewer chunks than listed", "format=1\nat=" + hash + " 0\nchunk=" + hash + " 8000 8000 -\n"},
      {"more chunks than listed", "format=1\nat=" + hash + " 0\nchunk=" + hash + " 4000 4000 -\nchunk=" + hash +
                                      " 4000 4000 -\nchunk=" + hash + " 1 1 -\n"},
      {"other bytes than listed", "format=1\nat=" + hash + " 0\nchunk=" + hash + " 4000 4000 -\nchunk=" + hash + " 3999 3999 -\n"},
      {"a chunk longer than the maximum", "format=1\nat=" + hash + " 0\nchunk=" + hash + " 1 1 -\nchunk=" + hash + " 70000 70000 -\n"},
      {"stored apart from its length uncompressed", "format=1\nat=" + hash + " 0\nchunk=" + hash + " 4000 3000 -\nchunk=" + hash + " 4000 4000 -\n"},
      {"stored beyond what zlib makes", "format=1\nat=" + hash + " 0\nchunk=" + hash + " 4000 9000 z\nchunk=" + hash + " 4000 4000 -\n"},
  };
  for (const auto& row : segments) EXPECT_FALSE(ParseChunkSegment(row.text, ref, kParams).ok()) << row.what;
  EXPECT_TRUE(ParseChunkSegment("format=1\nat=" + hash + " 0\nchunk=" + hash + " 4000 3000 z\nchunk=" + hash + " 4000 4000 -\n",
                                ref, kParams)
                  .ok());
}

TEST(ChunkList, SegmentsEndByTheChunkHashOrTheirLength) {
  EXPECT_TRUE(EndsSegment(Digest(3), 1));
  EXPECT_FALSE(EndsSegment(Digest(4), 1));
  EXPECT_FALSE(EndsSegment(Digest(0xff), kMaxSegmentChunks - 1));
  EXPECT_TRUE(EndsSegment(Digest(0xff), kMaxSegmentChunks));
}

}  // namespace
}  // namespace updater
