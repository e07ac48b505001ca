// What the publish tool's tests share: scratch folders of the build tree, small files, key
// pairs made by the minisign command, a release tree published from a build folder, and a
// chunked file of a tree read with the engine's parsers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tools/publish/Publish.h"
#include "tools/publish/Tree.h"
#include "updater/ChunkList.h"
#include "updater/Crypto.h"
#include "updater/Release.h"

namespace publish {

namespace fsys = std::filesystem;

inline const std::string kProduct = "Sample Game";

inline void Write(const fsys::path& path, const std::string& bytes) {
  fsys::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string Read(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string Noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// A folder of the build tree for one test, empty at the start.
inline fsys::path Scratch(const std::string& name) {
  const fsys::path dir = fsys::path(PUBLISH_SCRATCH) / name;
  fsys::remove_all(dir);
  fsys::create_directories(dir);
  return dir;
}

// An unencrypted minisign key pair: dir/name.pub and dir/name.key.
inline void MakeKey(const fsys::path& dir, const std::string& name) {
  const std::string command = "minisign -G -f -W -p '" + (dir / (name + ".pub")).string() + "' -s '" +
                              (dir / (name + ".key")).string() + "' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

struct Release {
  fsys::path dir, build, tree;
  std::int64_t now = 0;

  explicit Release(const std::string& name) : dir(Scratch(name)), build(dir / "build"), tree(dir / "tree") {
    now = static_cast<std::int64_t>(std::time(nullptr));
    MakeKey(dir, "release");
  }
  BuildOptions Options(const std::string& version, const std::string& number) const {
    BuildOptions options;
    options.from = build.string();
    options.to = tree.string();
    options.product = kProduct;
    options.version = version;
    options.number = number;
    options.key = (dir / "release.key").string();
    options.now = now;
    return options;
  }
  CheckReport Check(const fsys::path& at) const {
    return CheckTree({at.string(), {(dir / "release.pub").string()}, kProduct, now});
  }
};

inline fsys::path ObjectPath(const fsys::path& tree, const Sha256Digest& hash, bool compressed = false) {
  return tree / ObjectName(updater::HexOf(hash), compressed);
}

inline std::string Piece(const fsys::path& tree, const updater::PackRange& at) {
  const std::string stored = Read(ObjectPath(tree, at.pack)).substr(at.offset, at.stored);
  std::string content;
  if (!at.compressed) return stored;
  EXPECT_TRUE(InflatePiece(stored, 1 << 20, content));
  return content;
}

// A chunked file as the tree lists it, read with the engine's parsers.
struct Listed {
  updater::ManifestFile file;
  updater::ManifestChunks entry;
  updater::ChunkList list;
  std::vector<updater::PackedChunk> chunks;  // in the file's order
  std::uint64_t listStored = 0;
};

inline Listed ListedFile(const fsys::path& tree, const std::string& manifestHash, const std::string& path) {
  Listed listed;
  const updater::Parsed<updater::Manifest> manifest =
      updater::ParseManifest(Read(tree / ManifestName(manifestHash)));
  EXPECT_TRUE(manifest.ok()) << manifest.text;
  for (const updater::ManifestFile& file : manifest.value.files) {
    if (file.path == path) listed.file = file;
  }
  const updater::ManifestChunks* entry = manifest.value.ChunksOf(listed.file.hash);
  EXPECT_NE(entry, nullptr) << path;
  if (entry == nullptr) return listed;
  listed.entry = *entry;
  const fsys::path listPath = ObjectPath(tree, entry->list, entry->compressed);
  listed.listStored = fsys::file_size(listPath);
  std::string text = Read(listPath);
  if (entry->compressed) {
    std::string inflated;
    EXPECT_TRUE(InflatePiece(text, entry->listSize, inflated));
    text = inflated;
  }
  EXPECT_EQ(updater::Sha256(text), std::optional<Sha256Digest>(entry->list));
  const updater::Parsed<updater::ChunkList> list = updater::ParseChunkList(text);
  EXPECT_TRUE(list.ok()) << list.text;
  listed.list = list.value;
  for (const updater::SegmentRef& ref : list.value.segments) {
    const std::string segmentText = Piece(tree, ref.at);
    EXPECT_EQ(updater::Sha256(segmentText), std::optional<Sha256Digest>(ref.hash));
    const updater::Parsed<updater::ChunkSegment> segment = updater::ParseChunkSegment(segmentText, ref, list.value.params);
    EXPECT_TRUE(segment.ok()) << segment.text;
    for (const updater::PackedChunk& chunk : segment.value.chunks) listed.chunks.push_back(chunk);
  }
  return listed;
}

}  // namespace publish
