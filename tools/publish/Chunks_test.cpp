// Chunked files as publish writes them and check reads them: packs that hold only what the tree
// lacks, a first pack that is the file itself, repeated chunks stored once, damaged pieces found.
#include "tools/publish/Chunks.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "tools/publish/Publish.h"
#include "tools/publish/TestRelease.h"
#include "updater/ChunkList.h"
#include "updater/Release.h"

namespace publish {
namespace {

using updater::HexOf;

constexpr updater::ChunkParams kSmall{256, 1024, 4096};

BuildOptions ChunkOptions(const Release& r, const std::string& version, const std::string& number) {
  BuildOptions options = r.Options(version, number);
  options.current = true;
  options.chunkAbove = 1000;
  options.chunkParams = kSmall;
  return options;
}

const Download* DownloadOf(const CheckReport& report, const std::string& to, const std::string& from) {
  for (const Download& d : report.downloads) {
    if (d.to.name == to && (d.from ? d.from->name : "") == from) return &d;
  }
  return nullptr;
}

// 1.0 of a file of noise, then 1.1 with ten bytes changed in its first part and 160 inserted
// after them, so that the segments of the rest stay as they were.
struct TwoVersions {
  Release r{"chunks-two"};
  std::string first, second;  // the file's bytes
  BuildResult results[2];

  TwoVersions() {
    first = Noise(300000, 7);
    second = first;
    second.replace(30000, 10, std::string(10, 'x'));
    second.insert(45000, std::string(160, 'i'));
    Write(r.build / "readme.txt", "a small file stays whole");
    Write(r.build / "Game" / "big.pak", first);
    results[0] = PublishBuild(ChunkOptions(r, "main", "1.0"));
    Write(r.build / "Game" / "big.pak", second);
    results[1] = PublishBuild(ChunkOptions(r, "main-1.1", "1.1"));
  }
};

TEST(Chunks, TheSecondVersionPacksOnlyTheChunksThatChanged) {
  TwoVersions t;
  for (const BuildResult& result : t.results) ASSERT_TRUE(result.ok) << result.error;
  const fsys::path& tree = t.r.tree;
  const Listed one = ListedFile(tree, t.results[0].manifestHash, "Game\\big.pak");
  const Listed two = ListedFile(tree, t.results[1].manifestHash, "Game\\big.pak");
  ASSERT_FALSE(one.chunks.empty());
  ASSERT_FALSE(two.chunks.empty());
  EXPECT_EQ(t.results[0].chunked, 1u);  // the small file has no chunks line
  const updater::Parsed<updater::Manifest> firstManifest =
      updater::ParseManifest(Read(tree / ManifestName(t.results[0].manifestHash)));
  EXPECT_EQ(firstManifest.value.chunked.size(), 1u);

  // 1.0's pack is the file itself: every chunk in the whole object, in order, stored as it is.
  std::uint64_t offset = 0;
  for (const updater::PackedChunk& chunk : one.chunks) {
    EXPECT_EQ(chunk.at.pack, one.file.hash);
    EXPECT_EQ(chunk.at.offset, offset);
    EXPECT_EQ(chunk.at.stored, chunk.length);
    offset += chunk.length;
  }
  EXPECT_EQ(offset, t.first.size());
  EXPECT_EQ(Read(ObjectPath(tree, one.file.hash)), t.first);
  EXPECT_EQ(t.results[0].piecesWritten, 2u);  // the segment pack and the list; the chunk pack is the object

  // 1.1 names the chunks 1.0 has where they are, and packs the others, once each in the file's
  // order: only the chunks around the edit and the insertion.
  std::set<Sha256Digest> old;
  for (const updater::PackedChunk& chunk : one.chunks) old.insert(chunk.hash);
  std::string expectedPack;
  std::set<Sha256Digest> packed;
  std::optional<Sha256Digest> newPack;
  offset = 0;
  for (const updater::PackedChunk& chunk : two.chunks) {
    const std::string bytes = t.second.substr(offset, chunk.length);
    offset += chunk.length;
    if (old.count(chunk.hash) != 0) {
      EXPECT_EQ(chunk.at.pack, one.file.hash);
      continue;
    }
    if (!newPack) newPack = chunk.at.pack;
    EXPECT_EQ(chunk.at.pack, *newPack);
    if (packed.insert(chunk.hash).second) expectedPack += bytes;
  }
  ASSERT_TRUE(newPack.has_value());
  EXPECT_NE(*newPack, two.file.hash);
  EXPECT_EQ(Read(ObjectPath(tree, *newPack)), expectedPack);
  EXPECT_LT(expectedPack.size(), 12000u) << "an edit and an insertion renewed " << expectedPack.size() << " bytes";
  EXPECT_EQ(t.results[1].newChunkBytes, expectedPack.size());

  // Likewise its segments: those of 1.0 where they are, the new ones alone in a new pack.
  std::map<Sha256Digest, updater::PackRange> oldSegments;
  for (const updater::SegmentRef& ref : one.list.segments) oldSegments.emplace(ref.hash, ref.at);
  std::optional<Sha256Digest> segmentPack;
  std::uint64_t newSegmentBytes = 0;
  std::size_t kept = 0;
  for (const updater::SegmentRef& ref : two.list.segments) {
    const auto found = oldSegments.find(ref.hash);
    if (found != oldSegments.end()) {
      EXPECT_EQ(ref.at, found->second);
      ++kept;
      continue;
    }
    if (!segmentPack) segmentPack = ref.at.pack;
    EXPECT_EQ(ref.at.pack, *segmentPack);
    newSegmentBytes += ref.at.stored;
  }
  ASSERT_TRUE(segmentPack.has_value());
  EXPECT_GT(kept, 0u);
  EXPECT_EQ(fsys::file_size(ObjectPath(tree, *segmentPack)), newSegmentBytes);

  // What the check counts: from 1.0 the list, the new segments and the new chunks, one request
  // each (they lie one after the other); beside them the whole object, as before.
  const CheckReport report = t.r.Check(tree);
  ASSERT_TRUE(report.ok()) << report.problems.front();
  const Download* update = DownloadOf(report, "main-1.1", "main");
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->files, 1u);
  EXPECT_EQ(update->bytes, t.second.size());
  EXPECT_EQ(update->chunkedFiles, 1u);
  EXPECT_EQ(update->chunkedWholeBytes, t.second.size());
  EXPECT_EQ(update->chunkBytes, two.listStored + newSegmentBytes + expectedPack.size());
  EXPECT_EQ(update->chunkRequests, 3u);
  // A new installation of 1.0: the list, its segments, the whole file as one range.
  const Download* fresh = DownloadOf(report, "main", "");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->chunkBytes, one.listStored + fsys::file_size(ObjectPath(tree, one.list.segments[0].at.pack)) +
                                   t.first.size());
  EXPECT_EQ(fresh->chunkRequests, 3u);
  // One of 1.1 also takes 1.0's pieces, in the runs around the holes the edits left.
  const Download* freshTwo = DownloadOf(report, "main-1.1", "");
  ASSERT_NE(freshTwo, nullptr);
  EXPECT_GT(freshTwo->chunkRequests, 4u);

  // Publishing 1.1's build again adds nothing: the tree has every chunk and segment.
  const BuildResult again = PublishBuild(ChunkOptions(t.r, "main-1.2", "1.2"));
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(again.piecesWritten, 0u);
  EXPECT_EQ(again.objectsWritten, 0u);

  // An edit that keeps the size: the file is taken for the one published (no copy while it is
  // cut), and its whole object still comes, read a second time.
  std::string third = t.second;
  third.replace(200000, 4, "edit");
  Write(t.r.build / "Game" / "big.pak", third);
  const BuildResult edited = PublishBuild(ChunkOptions(t.r, "main-1.3", "1.3"));
  ASSERT_TRUE(edited.ok) << edited.error;
  EXPECT_EQ(edited.objectsWritten, 1u);
  EXPECT_EQ(Read(ObjectPath(tree, *updater::Sha256(third))), third);
  const CheckReport after = t.r.Check(tree);
  EXPECT_TRUE(after.ok()) << after.problems.front();
}

// A client whose copy was published whole, before chunks, cuts it itself: the check counts the
// chunks that copy has as had, so an edit still costs only the chunks around it.
TEST(Chunks, ACopyPublishedWholeIsCutForWhatItHas) {
  Release r("chunks-late");
  const std::string first = Noise(200000, 11);
  std::string second = first;
  second.replace(100000, 6, "edited");
  Write(r.build / "big.pak", first);
  BuildOptions whole = ChunkOptions(r, "main", "1.0");
  whole.chunkAbove = 0;
  ASSERT_TRUE(PublishBuild(whole).ok);
  Write(r.build / "big.pak", second);
  const BuildResult chunked = PublishBuild(ChunkOptions(r, "main-1.1", "1.1"));
  ASSERT_TRUE(chunked.ok) << chunked.error;
  EXPECT_EQ(chunked.newChunkBytes, second.size());  // the tree had no chunks yet

  const CheckReport report = r.Check(r.tree);
  ASSERT_TRUE(report.ok()) << report.problems.front();
  const Download* update = DownloadOf(report, "main-1.1", "main");
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->chunkedFiles, 1u);
  EXPECT_LT(update->chunkBytes, second.size() / 4);
  // The list, the segments (all new to this client), one run of chunks around the edit.
  EXPECT_EQ(update->chunkRequests, 3u);
  const Download* fresh = DownloadOf(report, "main-1.1", "");
  ASSERT_NE(fresh, nullptr);
  EXPECT_GT(fresh->chunkBytes, second.size());
}

// A chunk met a second time is named where it was stored the first time; compressed pieces are
// inflated by the check and rebuild the file all the same.
TEST(Chunks, RepeatedChunksAreStoredOnceAndCompressedPiecesCheckOut) {
  const std::string block = Noise(6000, 3);
  std::string text;
  for (int i = 0; text.size() < 50000; ++i) text += "line " + std::to_string(i % 700) + " of the map data\n";
  const struct {
    const char* name;
    std::string content;
    bool compress;
  } cases[] = {
      {"a block three times", block + Noise(5000, 4) + block + Noise(3000, 5) + block, false},
      {"text, compressed", text, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Release r("chunks-repeated");
    Write(r.build / "data.pak", c.content);
    BuildOptions options = ChunkOptions(r, "main", "1.0");
    options.compress = c.compress;
    const BuildResult result = PublishBuild(options);
    ASSERT_TRUE(result.ok) << result.error;
    const Listed listed = ListedFile(r.tree, result.manifestHash, "data.pak");
    ASSERT_FALSE(listed.chunks.empty());
    std::map<Sha256Digest, updater::PackRange> where;
    std::uint64_t distinct = 0;
    std::size_t compressed = 0;
    for (const updater::PackedChunk& chunk : listed.chunks) {
      const auto [at, added] = where.emplace(chunk.hash, chunk.at);
      if (added) {
        distinct += chunk.at.stored;
        compressed += chunk.at.compressed ? 1 : 0;
      }
      EXPECT_EQ(at->second, chunk.at);  // one place for one content
    }
    EXPECT_LT(where.size(), listed.chunks.size());
    const Sha256Digest pack = listed.chunks[0].at.pack;
    EXPECT_NE(pack, listed.file.hash);  // with a chunk left out it is no longer the file
    EXPECT_EQ(fsys::file_size(ObjectPath(r.tree, pack)), distinct);
    EXPECT_LT(distinct, c.content.size());
    EXPECT_EQ(listed.file.compressed, c.compress);
    EXPECT_EQ(compressed > 0, c.compress);
    const CheckReport report = r.Check(r.tree);
    EXPECT_TRUE(report.ok()) << report.problems.front();
  }
}

TEST(Chunks, CheckRefusesDamagedPiecesAndPublishStopsOnThem) {
  TwoVersions t;
  for (const BuildResult& result : t.results) ASSERT_TRUE(result.ok) << result.error;
  const Listed two = ListedFile(t.r.tree, t.results[1].manifestHash, "Game\\big.pak");
  const Sha256Digest firstPack = ListedFile(t.r.tree, t.results[0].manifestHash, "Game\\big.pak").file.hash;
  Sha256Digest newPack = firstPack;
  for (const updater::PackedChunk& chunk : two.chunks) newPack = chunk.at.pack != firstPack ? chunk.at.pack : newPack;
  ASSERT_NE(newPack, firstPack);
  // The segment pack of 1.1: the place of a segment 1.0 does not have.
  const Listed one = ListedFile(t.r.tree, t.results[0].manifestHash, "Game\\big.pak");
  Sha256Digest segmentPack = one.list.segments[0].at.pack;
  for (const updater::SegmentRef& ref : two.list.segments) segmentPack = ref.at.pack != one.list.segments[0].at.pack ? ref.at.pack : segmentPack;
  ASSERT_NE(segmentPack, one.list.segments[0].at.pack);
  const fsys::path listObject = fsys::path(ObjectName(HexOf(two.entry.list), two.entry.compressed));

  const struct {
    const char* name;
    std::function<void(const fsys::path&)> damage;
    const char* problem;  // a part of the one problem reported
    bool publishStops;    // a publish into the damaged tree refuses, naming it
  } cases[] = {
      {"a byte of a chunk's piece", [&](const fsys::path& tree) {
         std::string bytes = Read(ObjectPath(tree, newPack));
         bytes[bytes.size() / 2] ^= 0x20;
         Write(ObjectPath(tree, newPack), bytes);
       }, "does not have the hash it is named by", false},
      {"a truncated pack",
       [&](const fsys::path& tree) { fsys::resize_file(ObjectPath(tree, newPack), fsys::file_size(ObjectPath(tree, newPack)) / 2); },
       "reaches past the end of pack", false},
      {"the list names segments of a pack that is gone",
       [&](const fsys::path& tree) { fsys::remove(ObjectPath(tree, segmentPack)); }, "missing pack", true},
      {"a damaged list", [&](const fsys::path& tree) { Write(tree / listObject, Read(tree / listObject) + "\n"); },
       "chunk list", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fsys::path copy = t.r.dir / "case";
    fsys::remove_all(copy);
    fsys::copy(t.r.tree, copy, fsys::copy_options::recursive);
    c.damage(copy);
    const CheckReport report = t.r.Check(copy);
    ASSERT_EQ(report.problems.size(), 1u) << report.problems.front();
    EXPECT_NE(report.problems[0].find(c.problem), std::string::npos) << report.problems[0];
    EXPECT_NE(report.problems[0].find("version main-1.1"), std::string::npos) << report.problems[0];

    BuildOptions next = ChunkOptions(t.r, "main-1.2", "1.2");
    next.to = copy.string();
    const std::string index = Read(copy / "index.txt");
    const BuildResult published = PublishBuild(next);
    EXPECT_EQ(published.ok, !c.publishStops) << published.error;
    if (c.publishStops) {
      EXPECT_NE(published.error.find("version main-1.1"), std::string::npos) << published.error;
      EXPECT_EQ(Read(copy / "index.txt"), index);
    }
  }
}

}  // namespace
}  // namespace publish
