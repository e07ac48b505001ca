#include "tools/publish/Mirror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

#include "tools/publish/Platform.h"
#include "tools/publish/TestRelease.h"
#include "tools/publish/Tree.h"
#include "updater/Crypto.h"

namespace publish {
namespace {

using updater::HexOf;

updater::ManifestFile FileOf(char seed, std::uint64_t size, bool compressed) {
  updater::ManifestFile file;
  file.hash.fill(static_cast<std::uint8_t>(seed));
  file.size = size;
  file.compressed = compressed;
  file.path = std::string("data\\") + seed;
  return file;
}

// Two versions sharing the object of c; b is stored compressed.
struct PlanFixture {
  updater::ReleaseIndex index;
  std::map<std::string, updater::Manifest> manifests;
  updater::ManifestFile a = FileOf('\x11', 10, false), b = FileOf('\x22', 1000, true), c = FileOf('\x33', 5, false);
  std::string m1, m2;  // the manifests' tree names

  PlanFixture() {
    updater::IndexVersion v1, v2;
    v1.name = "main";
    v1.manifestHash.fill(0xA1);
    v2.name = "trial";
    v2.manifestHash.fill(0xA2);
    index.versions = {v1, v2};
    updater::Manifest first, second;
    first.files = {a, c};
    second.files = {c, b};
    manifests[HexOf(v1.manifestHash)] = first;
    manifests[HexOf(v2.manifestHash)] = second;
    m1 = ManifestName(HexOf(v1.manifestHash));
    m2 = ManifestName(HexOf(v2.manifestHash));
  }
  std::string Name(const updater::ManifestFile& file) const { return ObjectName(HexOf(file.hash), file.compressed); }
};

TEST(MirrorPlan, WhatToFetchAndWhatToPrune) {
  const PlanFixture f;
  const std::string a = f.Name(f.a), b = f.Name(f.b), c = f.Name(f.c);
  const std::string other = ObjectName(std::string(64, 'e'), false);
  const std::string oldManifest = ManifestName(std::string(64, 'd'));
  const std::uint64_t bBound = updater::DeflatedSizeBound(1000);
  struct Case {
    const char* what;
    std::map<std::string, std::uint64_t> held;
    std::vector<std::string> objects, manifests, unnamed;
  };
  const std::vector<Case> cases = {
      {"an empty mirror takes every object once, in the index's order", {}, {a, c, b}, {f.m1, f.m2}, {}},
      {"a whole mirror takes nothing", {{a, 10}, {b, 400}, {c, 5}, {f.m1, 1}, {f.m2, 1}}, {}, {}, {}},
      {"a plain object of another size is fetched again",
       {{a, 9}, {b, 400}, {c, 5}, {f.m1, 1}, {f.m2, 1}}, {a}, {}, {}},
      {"a compressed object beyond its bound is fetched again, an empty one too",
       {{a, 10}, {b, bBound + 1}, {c, 5}, {f.m1, 1}}, {b}, {f.m2}, {}},
      {"a compressed object at its bound is held", {{a, 10}, {b, bBound}, {c, 5}, {f.m1, 1}, {f.m2, 1}}, {}, {}, {}},
      {"what no version names is unnamed; the part of an object being fetched is not",
       {{a + ".part", 4}, {b, 400}, {c, 5}, {c + ".part", 2}, {c + ".tmp", 2}, {f.m1, 1}, {f.m2, 1},
        {other, 7}, {other + ".z", 7}, {oldManifest, 100}, {f.m1 + ".tmp", 1}},
       {a}, {}, {oldManifest, f.m1 + ".tmp", c + ".part", c + ".tmp", other, other + ".z"}},
      {"names of other shapes are never unnamed",
       {{a, 10}, {b, 400}, {c, 5}, {f.m1, 1}, {f.m2, 1}, {"manifests/notes.txt", 1},
        {"objects/ee/" + std::string(64, 'f'), 1}, {"objects/ee/" + std::string(64, 'e') + ".gz", 1},
        {"manifests/" + std::string(64, 'D') + ".txt", 1}},
       {}, {}, {}},
  };
  for (const Case& test : cases) {
    const MirrorPlan plan = PlanMirror(f.index, f.manifests, test.held);
    std::vector<std::string> objects;
    for (const MirrorObject& object : plan.objects) objects.push_back(object.name);
    std::vector<std::string> unnamed = plan.unnamed, expectedUnnamed = test.unnamed;
    std::sort(unnamed.begin(), unnamed.end());
    std::sort(expectedUnnamed.begin(), expectedUnnamed.end());
    EXPECT_EQ(objects, test.objects) << test.what;
    EXPECT_EQ(plan.manifests, test.manifests) << test.what;
    EXPECT_EQ(unnamed, expectedUnnamed) << test.what;
  }
  const MirrorPlan empty = PlanMirror(f.index, f.manifests, {});
  ASSERT_EQ(empty.objects.size(), 3u);
  EXPECT_EQ(empty.objects[2].limit, bBound) << "a compressed object is bounded by what deflate can take";
  EXPECT_EQ(empty.objects[0].limit, 10u);
}

// Chunk lists come with the manifests; packs once the lists name them, each by its bound.
TEST(MirrorPlan, ChunkListsAndPacksAreFetchedWhenMissingAndNeverUnnamed) {
  PlanFixture f;
  updater::ManifestChunks plain, deflated;
  plain.file = f.c.hash;
  plain.list.fill(0x44);
  plain.listSize = 200;
  deflated.file = f.b.hash;
  deflated.list.fill(0x55);
  deflated.listSize = 300;
  deflated.compressed = true;
  f.manifests[HexOf(f.index.versions[0].manifestHash)].chunked = {plain};
  f.manifests[HexOf(f.index.versions[1].manifestHash)].chunked = {deflated, plain};
  const std::string a = f.Name(f.a), b = f.Name(f.b), c = f.Name(f.c);
  const std::string lc = ObjectName(HexOf(plain.list), false), lb = ObjectName(HexOf(deflated.list), true);
  const std::string pack = ObjectName(std::string(64, 'e'), false), other = ObjectName(std::string(64, 'f'), false);
  const std::uint64_t lbBound = updater::DeflatedSizeBound(300);
  // Everything but the lists and packs, held.
  const std::map<std::string, std::uint64_t> objects = {{a, 10}, {b, 400}, {c, 5}, {f.m1, 1}, {f.m2, 1}};
  const auto with = [&](std::map<std::string, std::uint64_t> more) {
    more.insert(objects.begin(), objects.end());
    return more;
  };
  struct Case {
    const char* what;
    std::map<std::string, std::uint64_t> held, packs;
    std::vector<std::string> objects, lists, fetchPacks, unnamed;
  };
  const std::vector<Case> cases = {
      {"an empty mirror takes each list once; a pack that is an object being fetched is not a pack to fetch",
       {}, {{pack, 500}, {a, 8}}, {a, c, b}, {lc, lb}, {pack}, {}},
      {"lists and packs held take nothing",
       with({{lc, 200}, {lb, 150}, {pack, 500}}), {{pack, 500}, {a, 8}}, {}, {}, {}, {}},
      {"a pack longer than its bound is held: every piece named lies inside it",
       with({{lc, 200}, {lb, 150}, {pack, 900}}), {{pack, 500}}, {}, {}, {}, {}},
      {"a pack shorter than its bound is fetched, its part is the fetch's",
       with({{lc, 200}, {lb, 150}, {pack, 499}, {pack + ".part", 20}}), {{pack, 500}}, {}, {}, {pack}, {}},
      {"a plain list of another size and a compressed one beyond its bound are fetched again",
       with({{lc, 199}, {lb, lbBound + 1}}), {}, {}, {lc, lb}, {}, {}},
      {"a compressed list at its bound is held", with({{lc, 200}, {lb, lbBound}}), {}, {}, {}, {}, {}},
      {"a pack no list names and the part of a held pack are unnamed; before the packs are known, so is every pack",
       with({{lc, 200}, {lb, 150}, {pack, 500}, {pack + ".part", 3}, {other, 7}}), {},
       {}, {}, {}, {pack, pack + ".part", other}},
      {"once known, a named pack is not", with({{lc, 200}, {lb, 150}, {pack, 500}, {pack + ".part", 3}, {other, 7}}),
       {{pack, 500}}, {}, {}, {}, {pack + ".part", other}},
  };
  for (const Case& test : cases) {
    const MirrorPlan plan = PlanMirror(f.index, f.manifests, test.held, test.packs);
    std::vector<std::string> objects, lists, packs;
    for (const MirrorObject& object : plan.objects) objects.push_back(object.name);
    for (const MirrorList& list : plan.lists) lists.push_back(list.name);
    for (const MirrorPack& p : plan.packs) packs.push_back(p.name);
    std::vector<std::string> unnamed = plan.unnamed, expectedUnnamed = test.unnamed;
    std::sort(unnamed.begin(), unnamed.end());
    std::sort(expectedUnnamed.begin(), expectedUnnamed.end());
    EXPECT_EQ(objects, test.objects) << test.what;
    EXPECT_EQ(lists, test.lists) << test.what;
    EXPECT_EQ(packs, test.fetchPacks) << test.what;
    EXPECT_EQ(unnamed, expectedUnnamed) << test.what;
  }
  const MirrorPlan empty = PlanMirror(f.index, f.manifests, {}, {{pack, 500}});
  ASSERT_EQ(empty.lists.size(), 2u);
  EXPECT_EQ(empty.lists[0].version, "main") << "a list shared by two versions is named with the first";
  ASSERT_EQ(empty.packs.size(), 1u);
  EXPECT_EQ(empty.packs[0].bound, 500u);
}

// A folder source that notes how much of its partial file each fetch found there.
class NotingSource : public Source {
 public:
  explicit NotingSource(const fsys::path& root) {
    std::string error;
    inner_ = OpenSource(root.string(), {}, error);
  }
  FetchResult Read(const std::string& name, std::uint64_t limit, std::string& bytes) override {
    reads.push_back(name);
    return inner_->Read(name, limit, bytes);
  }
  FetchResult Fetch(const std::string& name, std::uint64_t limit, const std::string& partial) override {
    std::uint64_t had = 0;
    FileSize(partial, had);
    fetches.push_back({name, had});
    return inner_->Fetch(name, limit, partial);
  }
  std::vector<std::string> reads;
  std::vector<std::pair<std::string, std::uint64_t>> fetches;

 private:
  std::unique_ptr<Source> inner_;
};

// Every file below a folder, relative, "/" separators.
std::set<std::string> FilesOf(const fsys::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fsys::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.insert(fsys::relative(entry.path(), root).generic_string());
  }
  return files;
}

struct MirrorFixture : Release {
  fsys::path mirror;
  std::vector<std::string> placed;

  explicit MirrorFixture(const std::string& name) : Release(name), mirror(dir / "mirror") {}
  BuildResult Publish(const std::string& number, const std::string& changed, bool compress = false,
                      std::optional<std::uint64_t> serial = std::nullopt) {
    Write(build / "Launcher.exe", "MZ launcher");
    Write(build / "data" / "big.bin", Noise(300000, 7));
    Write(build / "data" / "changed.txt", changed);
    BuildOptions options = Release::Options("main", number);
    options.current = true;
    options.compress = compress;
    options.serial = serial;
    return PublishBuild(options);
  }
  MirrorOptions Mirroring(bool prune = false) {
    MirrorOptions options;
    options.source = tree.string();
    options.folder = mirror.string();
    options.publicKeyFiles = {(dir / "release.pub").string()};
    options.product = kProduct;
    options.prune = prune;
    options.now = now;
    options.pauseMilliseconds = 1;
    options.placed = [this](const std::string& name) { placed.push_back(name); };
    return options;
  }
  MirrorResult Run(Source& source, bool prune = false) {
    placed.clear();
    return MirrorTree(Mirroring(prune), source);
  }
};

// A tree whose big.bin is published in chunks: 1.1 of noise, then 1.2 with a run of 100 bytes
// changed and 50 inserted, both in the middle, so that 1.2's chunks lie in 1.1's pack (its whole
// object) but for those around the edits, which 1.2's own pack holds.
struct ChunkedMirror : MirrorFixture {
  std::string first = Noise(300000, 7), second;
  BuildResult one, two;
  std::set<std::string> before;  // the tree's files after 1.1

  explicit ChunkedMirror(const std::string& name) : MirrorFixture(name) {
    second = first;
    second.replace(150000, 100, std::string(100, 'x'));
    second.insert(200000, std::string(50, 'i'));
  }
  BuildResult PublishChunked(const std::string& number, const std::string& big, const std::string& changed) {
    Write(build / "Launcher.exe", "MZ launcher");
    Write(build / "data" / "big.bin", big);
    Write(build / "data" / "changed.txt", changed);
    BuildOptions options = Release::Options("main", number);
    options.current = true;
    options.chunkAbove = 1000;
    options.chunkParams = {1024, 4096, 16384};
    return PublishBuild(options);
  }
  void PublishFirst() {
    one = PublishChunked("1.1", first, "first");
    ASSERT_TRUE(one.ok) << one.error;
    before = FilesOf(tree);
  }
  void PublishSecond() {
    two = PublishChunked("1.2", second, "second");
    ASSERT_TRUE(two.ok) << two.error;
  }
  Listed BigOf(const BuildResult& result) const { return ListedFile(tree, result.manifestHash, "data\\big.bin"); }
  std::string ListOf(const BuildResult& result) const {
    const Listed big = BigOf(result);
    return ObjectName(HexOf(big.entry.list), big.entry.compressed);
  }
  // The packs 1.2 wrote: that of its new chunks and that of its new segments.
  std::string NewChunkPack() const {
    for (const updater::PackedChunk& chunk : BigOf(two).chunks) {
      const std::string name = ObjectName(HexOf(chunk.at.pack), false);
      if (before.count(name) == 0) return name;
    }
    return {};
  }
  std::string NewSegmentPack() const {
    for (const updater::SegmentRef& ref : BigOf(two).list.segments) {
      const std::string name = ObjectName(HexOf(ref.at.pack), false);
      if (before.count(name) == 0) return name;
    }
    return {};
  }
};

// Rank of a tree name in the order of writes.
int Rank(const std::string& name) {
  if (name.compare(0, 8, "objects/") == 0) return 0;
  if (name.compare(0, 10, "manifests/") == 0) return 1;
  return name == "index.txt" ? 2 : 3;
}

TEST(Mirror, WritesObjectsThenManifestsThenIndexThenSignatureAndThenOnlyWhatIsNew) {
  MirrorFixture f("mirror-order");
  ASSERT_TRUE(f.Publish("1.1", "first").ok);
  NotingSource source(f.tree);
  MirrorResult first = f.Run(source);
  ASSERT_TRUE(first.ok) << first.error;
  ASSERT_EQ(first.objectsFetched, 3u);
  ASSERT_EQ(f.placed.size(), 3u + 1 + 2);
  for (std::size_t i = 1; i < f.placed.size(); ++i) {
    EXPECT_LE(Rank(f.placed[i - 1]), Rank(f.placed[i])) << f.placed[i - 1] << " before " << f.placed[i];
  }
  EXPECT_EQ(f.placed.back(), "index.txt.minisig");
  EXPECT_EQ(FilesOf(f.mirror), FilesOf(f.tree)) << "no temporary or partial file is left";
  EXPECT_TRUE(f.Check(f.mirror).ok());

  // Nothing new: the index and signature are read, nothing is written.
  source.reads.clear();
  const MirrorResult again = f.Run(source);
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_FALSE(again.indexWritten);
  EXPECT_TRUE(f.placed.empty());
  EXPECT_EQ(source.reads, (std::vector<std::string>{"index.txt", "index.txt.minisig"}));

  // 1.2 changes one file (compressed): only its object and manifest come.
  const BuildResult published = f.Publish("1.2", "second", true);
  ASSERT_TRUE(published.ok);
  source.fetches.clear();
  const MirrorResult update = f.Run(source);
  ASSERT_TRUE(update.ok) << update.error;
  EXPECT_EQ(update.objectsFetched, published.objectsWritten);
  EXPECT_EQ(source.fetches.size(), published.objectsWritten);
  EXPECT_EQ(update.manifestsWritten, 1u);
  EXPECT_EQ(update.unnamed, 2u) << "the manifest of 1.1 and the object of its changed.txt";
  EXPECT_EQ(FilesOf(f.mirror), FilesOf(f.tree));

  // The prune removes exactly those two; another file of the mirror stays.
  Write(f.mirror / "manifests" / "README", "kept");
  Write(f.mirror / "robots.txt", "kept");
  const MirrorResult pruned = f.Run(source, true);
  ASSERT_TRUE(pruned.ok) << pruned.error;
  EXPECT_EQ(pruned.pruned, 2u);
  std::set<std::string> expected = FilesOf(f.tree);
  for (const std::string& name : f.placed) expected.erase(name);
  expected.insert({"manifests/README", "robots.txt"});
  EXPECT_EQ(f.placed.size(), 2u);
  EXPECT_EQ(FilesOf(f.mirror), expected);
  EXPECT_TRUE(f.Check(f.mirror).ok());
}

TEST(Mirror, ResumesAPartialObjectAndStartsAgainWhenItsBeginningIsWrong) {
  struct Case {
    const char* what;
    bool goodBeginning;
    std::vector<std::uint64_t> offsets;  // the partial file's length at each fetch
  };
  const std::vector<Case> cases = {
      {"a right beginning is resumed", true, {100000}},
      {"a wrong beginning is fetched again from its first byte", false, {100000, 0}},
  };
  for (const Case& test : cases) {
    MirrorFixture f("mirror-resume");
    ASSERT_TRUE(f.Publish("1.1", "first").ok);
    const std::string big = Noise(300000, 7);
    const std::string name = ObjectName(HexOf(*updater::Sha256(big)), false);
    Write(f.mirror / (name + ".part"), test.goodBeginning ? big.substr(0, 100000) : std::string(100000, 'x'));
    NotingSource source(f.tree);
    const MirrorResult result = f.Run(source);
    ASSERT_TRUE(result.ok) << test.what << ": " << result.error;
    std::vector<std::uint64_t> offsets;
    for (const auto& [fetched, had] : source.fetches) {
      if (fetched == name) offsets.push_back(had);
    }
    EXPECT_EQ(offsets, test.offsets) << test.what;
    EXPECT_EQ(Read(f.mirror / name), big) << test.what;
    EXPECT_EQ(FilesOf(f.mirror), FilesOf(f.tree)) << test.what;
  }
}

TEST(Mirror, RefusesASourceThatFailsItsChecksAndKeepsItsIndex) {
  struct Case {
    const char* what;
    std::function<std::string(MirrorFixture&)> spoil;  // spoils the source, gives the name refused
  };
  auto objectOf = [](const std::string& content) { return ObjectName(HexOf(*updater::Sha256(content)), false); };
  auto manifestOf = [](MirrorFixture& f) {
    for (const auto& entry : fsys::directory_iterator(f.tree / "manifests")) {
      const std::string name = "manifests/" + entry.path().filename().string();
      if (!fsys::exists(f.mirror / name)) return name;
    }
    return std::string();
  };
  const std::vector<Case> cases = {
      {"an object changed in place",
       [&](MirrorFixture& f) {
         const std::string name = objectOf("second");
         Write(f.tree / name, "sekond");
         return name;
       }},
      {"an object longer than its manifest says",
       [&](MirrorFixture& f) {
         const std::string name = objectOf("second");
         Write(f.tree / name, "second and more");
         return name;
       }},
      {"an object missing",
       [&](MirrorFixture& f) {
         const std::string name = objectOf("second");
         fsys::remove(f.tree / name);
         return name;
       }},
      {"a manifest changed",
       [&](MirrorFixture& f) {
         const std::string name = manifestOf(f);
         Write(f.tree / name, Read(f.tree / name) + "delete=x\n");
         return name;
       }},
      {"the index changed after signing",
       [](MirrorFixture& f) {
         Write(f.tree / "index.txt", Read(f.tree / "index.txt") + "# changed\n");
         return std::string("index.txt: its signature is refused");
       }},
      {"the index signed by another key",
       [](MirrorFixture& f) {
         MakeKey(f.dir, "other");
         fsys::remove(f.tree / "index.txt.minisig");
         const std::string command = "minisign -S -s '" + (f.dir / "other.key").string() + "' -m '" +
                                     (f.tree / "index.txt").string() + "' >/dev/null";
         EXPECT_EQ(std::system(command.c_str()), 0);
         return std::string("index.txt: its signature is refused");
       }},
      {"an index older than the mirror's",
       [](MirrorFixture& f) {
         fsys::remove_all(f.tree);
         EXPECT_TRUE(f.Publish("1.2", "second", false, 3).ok);
         return std::string("index.txt: ");
       }},
  };
  for (const Case& test : cases) {
    MirrorFixture f("mirror-refused");
    ASSERT_TRUE(f.Publish("1.1", "first", false, 10).ok);
    NotingSource source(f.tree);
    ASSERT_TRUE(f.Run(source).ok);
    const std::string index = Read(f.mirror / "index.txt"), signature = Read(f.mirror / "index.txt.minisig");
    ASSERT_TRUE(f.Publish("1.2", "second").ok);
    const std::string refused = test.spoil(f);
    const MirrorResult result = f.Run(source);
    EXPECT_FALSE(result.ok) << test.what;
    EXPECT_NE(result.error.find("refused " + refused), std::string::npos) << test.what << ": " << result.error;
    EXPECT_EQ(Read(f.mirror / "index.txt"), index) << test.what;
    EXPECT_EQ(Read(f.mirror / "index.txt.minisig"), signature) << test.what;
    for (const std::string& name : f.placed) {
      EXPECT_EQ(Rank(name), 0) << test.what << ": " << name << " put in place";
      EXPECT_NE(name, refused) << test.what;
    }
    for (const std::string& file : FilesOf(f.mirror)) {
      EXPECT_EQ(file.find(".part"), std::string::npos) << test.what << ": " << file << " left";
    }
  }
}

TEST(Mirror, CarriesChunkedFilesThenOnlyTheirNewPiecesAndKeepsThePacksLaterVersionsName) {
  ChunkedMirror f("mirror-chunks");
  ASSERT_NO_FATAL_FAILURE(f.PublishFirst());
  NotingSource source(f.tree);
  const MirrorResult first = f.Run(source);
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(first.listsFetched, 1u);
  EXPECT_EQ(first.packsFetched, 1u) << "the segment pack; the chunk pack of a first version is the whole object";
  for (std::size_t i = 1; i < f.placed.size(); ++i) {
    EXPECT_LE(Rank(f.placed[i - 1]), Rank(f.placed[i])) << f.placed[i - 1] << " before " << f.placed[i];
  }
  EXPECT_EQ(FilesOf(f.mirror), FilesOf(f.tree));
  const CheckReport firstCheck = f.Check(f.mirror);
  EXPECT_TRUE(firstCheck.ok()) << (firstCheck.problems.empty() ? "" : firstCheck.problems[0]);

  // 1.2: only what the tree did not have comes, and the part of its chunk pack that an earlier
  // run left is resumed.
  ASSERT_NO_FATAL_FAILURE(f.PublishSecond());
  const std::string chunkPack = f.NewChunkPack(), segmentPack = f.NewSegmentPack();
  ASSERT_FALSE(chunkPack.empty());
  ASSERT_FALSE(segmentPack.empty());
  const std::string packBytes = Read(f.tree / chunkPack);
  Write(f.mirror / (chunkPack + ".part"), packBytes.substr(0, packBytes.size() / 2));
  source.reads.clear();
  source.fetches.clear();
  const MirrorResult update = f.Run(source);
  ASSERT_TRUE(update.ok) << update.error;
  std::set<std::string> asked;
  for (const std::string& name : source.reads) asked.insert(name);
  for (const auto& [name, had] : source.fetches) asked.insert(name);
  std::set<std::string> expected = {"index.txt", "index.txt.minisig"};
  for (const std::string& name : FilesOf(f.tree)) {
    if (f.before.count(name) == 0 || name.compare(0, 5, "index") == 0) expected.insert(name);
  }
  EXPECT_EQ(asked, expected);
  EXPECT_EQ(update.listsFetched, 1u);
  EXPECT_EQ(update.packsFetched, 2u);
  for (const auto& [name, had] : source.fetches) {
    if (name == chunkPack) EXPECT_EQ(had, packBytes.size() / 2) << "the pack's part is resumed";
  }
  EXPECT_EQ(FilesOf(f.mirror), FilesOf(f.tree));
  EXPECT_TRUE(f.Check(f.mirror).ok());

  // 1.2 took 1.1's place in the index: the prune removes 1.1's manifest, list and changed.txt,
  // and keeps 1.1's whole object, in which most of 1.2's chunks lie; 1.1's segment pack stays
  // exactly when a segment of 1.2 lies in it.
  std::set<std::string> gone = {ManifestName(f.one.manifestHash), f.ListOf(f.one),
                                ObjectName(HexOf(*updater::Sha256("first")), false)};
  const Listed oldBig = f.BigOf(f.one);
  bool oldSegmentsNamed = false;
  for (const updater::SegmentRef& ref : f.BigOf(f.two).list.segments) {
    oldSegmentsNamed = oldSegmentsNamed || ref.at.pack == oldBig.list.segments[0].at.pack;
  }
  if (!oldSegmentsNamed) gone.insert(ObjectName(HexOf(oldBig.list.segments[0].at.pack), false));
  const MirrorResult pruned = f.Run(source, true);
  ASSERT_TRUE(pruned.ok) << pruned.error;
  EXPECT_EQ(std::set<std::string>(f.placed.begin(), f.placed.end()), gone);
  EXPECT_TRUE(fsys::exists(f.mirror / ObjectName(HexOf(oldBig.file.hash), false)));
  const CheckReport prunedCheck = f.Check(f.mirror);
  EXPECT_TRUE(prunedCheck.ok()) << (prunedCheck.problems.empty() ? "" : prunedCheck.problems[0]);
}

TEST(Mirror, RefusesATamperedChunkListOrPackAndKeepsItsIndex) {
  struct Case {
    const char* what;
    std::function<std::string(ChunkedMirror&)> spoil;  // spoils the source, gives the name refused
  };
  const auto changeByte = [](const fsys::path& path, std::size_t at) {
    std::string bytes = Read(path);
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    Write(path, bytes);
  };
  const std::vector<Case> cases = {
      {"a byte of a chunk changed in its pack",
       [&](ChunkedMirror& f) {
         const std::string pack = f.NewChunkPack();
         changeByte(f.tree / pack, fsys::file_size(f.tree / pack) / 2);
         return pack;
       }},
      {"a pack cut short",
       [&](ChunkedMirror& f) {
         const std::string pack = f.NewChunkPack();
         fsys::resize_file(f.tree / pack, fsys::file_size(f.tree / pack) - 1);
         return pack;
       }},
      {"a pack longer than its pieces reach",
       [&](ChunkedMirror& f) {
         const std::string pack = f.NewChunkPack();
         Write(f.tree / pack, Read(f.tree / pack) + "x");
         return pack;
       }},
      {"a byte of a segment changed",
       [&](ChunkedMirror& f) {
         const std::string pack = f.NewSegmentPack();
         changeByte(f.tree / pack, 10);
         return pack;
       }},
      {"the chunk list changed",
       [&](ChunkedMirror& f) {
         const std::string list = f.ListOf(f.two);
         changeByte(f.tree / list, 10);
         return list;
       }},
      {"the chunk list missing",
       [&](ChunkedMirror& f) {
         const std::string list = f.ListOf(f.two);
         fsys::remove(f.tree / list);
         return list;
       }},
  };
  for (const Case& test : cases) {
    ChunkedMirror f("mirror-chunks-refused");
    ASSERT_NO_FATAL_FAILURE(f.PublishFirst());
    NotingSource source(f.tree);
    ASSERT_TRUE(f.Run(source).ok);
    const std::string index = Read(f.mirror / "index.txt"), signature = Read(f.mirror / "index.txt.minisig");
    ASSERT_NO_FATAL_FAILURE(f.PublishSecond());
    const std::string refused = test.spoil(f);
    ASSERT_FALSE(refused.empty()) << test.what;
    const MirrorResult result = f.Run(source);
    EXPECT_FALSE(result.ok) << test.what;
    EXPECT_EQ(result.error.find("refused " + refused), 0u) << test.what << ": " << result.error;
    EXPECT_EQ(Read(f.mirror / "index.txt"), index) << test.what;
    EXPECT_EQ(Read(f.mirror / "index.txt.minisig"), signature) << test.what;
    EXPECT_FALSE(fsys::exists(f.mirror / refused)) << test.what;
    for (const std::string& name : f.placed) EXPECT_EQ(Rank(name), 0) << test.what << ": " << name << " put in place";
    for (const std::string& file : FilesOf(f.mirror)) {
      EXPECT_EQ(file.find(".part"), std::string::npos) << test.what << ": " << file << " left";
    }
  }
}

}  // namespace
}  // namespace publish
