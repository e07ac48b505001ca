#include "tools/publish/ChunkCheck.h"

#include <map>

#include "tools/publish/Chunks.h"
#include "tools/publish/Platform.h"
#include "updater/Chunker.h"

namespace publish {
namespace {

using updater::HexOf;

// The packs of a list and their sizes, each looked up once.
class Packs {
 public:
  explicit Packs(const std::string& tree) : tree_(tree) {}
  // Empty when the range lies inside its pack, else why not.
  std::string Outside(const updater::PackRange& range) {
    auto found = sizes_.find(range.pack);
    if (found == sizes_.end()) {
      std::uint64_t size = 0;
      const bool there = FileSize(JoinNative(tree_, ObjectName(HexOf(range.pack), false)), size);
      found = sizes_.emplace(range.pack, there ? std::optional<std::uint64_t>(size) : std::nullopt).first;
    }
    const std::string name = ObjectName(HexOf(range.pack), false);
    if (!found->second) return "missing pack " + name;
    if (range.offset + range.stored > *found->second) {
      return "a piece at " + std::to_string(range.offset) + " (" + std::to_string(range.stored) +
             " bytes) reaches past the end of pack " + name + " (" + std::to_string(*found->second) + " bytes)";
    }
    return {};
  }

 private:
  std::string tree_;
  std::map<Sha256Digest, std::optional<std::uint64_t>> sizes_;
};

}  // namespace

std::optional<CheckedChunks> CheckChunks(const std::string& tree, const std::string& version,
                                         const updater::ManifestChunks& entry, std::uint64_t size,
                                         std::vector<std::string>& problems) {
  const std::string listName = ObjectName(HexOf(entry.list), entry.compressed);
  const auto problem = [&](const std::string& what) {
    problems.push_back("version " + version + ": " + what);
    return std::nullopt;
  };
  std::string why;
  const std::optional<std::string> text = ReadChunkListText(tree, entry, why);
  if (!text) return problem(why);
  CheckedChunks checked;
  if (!FileSize(JoinNative(tree, listName), checked.listStored)) return problem("chunk list " + listName + " is missing");
  updater::Parsed<updater::ChunkList> list = updater::ParseChunkList(*text);
  if (!list.ok()) return problem("chunk list " + listName + " is refused: " + list.text);
  checked.list = std::move(list.value);
  if (checked.list.size != size) {
    return problem("chunk list " + listName + " is of " + std::to_string(checked.list.size) + " bytes, the file of " +
                   std::to_string(size));
  }
  Packs packs(tree);
  RangeReader segments, chunks;
  std::string piece;
  updater::Sha256Stream rebuilt;
  for (const updater::SegmentRef& ref : checked.list.segments) {
    const std::string segmentName = "segment " + HexOf(ref.hash) + " of chunk list " + listName;
    const std::string outside = packs.Outside(ref.at);
    if (!outside.empty()) return problem(segmentName + ": " + outside);
    if (!ReadPiece(segments, tree, ref.at, updater::kMaxSegmentSize, piece)) {
      return problem(segmentName + " cannot be read or inflated");
    }
    if (updater::Sha256(piece) != std::optional<Sha256Digest>(ref.hash)) {
      return problem(segmentName + " does not have the hash it is named by");
    }
    const updater::Parsed<updater::ChunkSegment> segment = updater::ParseChunkSegment(piece, ref, checked.list.params);
    if (!segment.ok()) return problem(segmentName + " is refused: " + segment.text);
    for (const updater::PackedChunk& chunk : segment.value.chunks) {
      const std::string chunkName = "chunk " + HexOf(chunk.hash) + " of chunk list " + listName;
      const std::string beyond = packs.Outside(chunk.at);
      if (!beyond.empty()) return problem(chunkName + ": " + beyond);
      if (!ReadPiece(chunks, tree, chunk.at, chunk.length, piece) || piece.size() != chunk.length) {
        return problem(chunkName + " cannot be read or inflated to its " + std::to_string(chunk.length) + " bytes");
      }
      if (updater::Sha256(piece) != std::optional<Sha256Digest>(chunk.hash)) {
        return problem(chunkName + " does not have the hash it is named by");
      }
      rebuilt.Update(piece);
      checked.chunks.push_back(chunk);
    }
  }
  if (rebuilt.Finish() != std::optional<Sha256Digest>(entry.file)) {
    return problem("the chunks of chunk list " + listName + " do not rebuild the file " + HexOf(entry.file));
  }
  return checked;
}

std::optional<std::set<Sha256Digest>> CutObject(const std::string& tree, const updater::ManifestFile& file,
                                                const updater::ChunkParams& params) {
  std::optional<updater::Chunker> chunker = updater::Chunker::Make(params, updater::ChunkHashing::Sha256);
  if (!chunker) return std::nullopt;
  std::set<Sha256Digest> cut;
  std::vector<updater::Chunk> chunks;
  bool hashed = true;
  const auto take = [&] {
    for (const updater::Chunk& chunk : chunks) {
      if (chunk.digest) cut.insert(*chunk.digest);
      hashed = hashed && chunk.digest.has_value();
    }
    chunks.clear();
  };
  const std::string path = JoinNative(tree, ObjectName(HexOf(file.hash), file.compressed));
  if (!ReadContentPieces(path, file.compressed, [&](const char* data, std::size_t size) {
        chunker->Add(data, size, chunks);
        take();
      })) {
    return std::nullopt;
  }
  chunker->Finish(chunks);
  take();
  if (!hashed) return std::nullopt;
  return cut;
}

void ChunkFetch::Add(const CheckedChunks& file, const std::set<Sha256Digest>& have,
                     const std::set<Sha256Digest>& haveSegments) {
  ++lists_;
  listBytes_ += file.listStored;
  for (const updater::SegmentRef& ref : file.list.segments) {
    if (haveSegments.count(ref.hash) == 0) ranges_.emplace(ref.at.pack, ref.at.offset, ref.at.stored);
  }
  for (const updater::PackedChunk& chunk : file.chunks) {
    if (have.count(chunk.hash) == 0) ranges_.emplace(chunk.at.pack, chunk.at.offset, chunk.at.stored);
  }
}

std::uint64_t ChunkFetch::bytes() const {
  std::uint64_t bytes = listBytes_;
  for (const auto& [pack, offset, stored] : ranges_) bytes += stored;
  return bytes;
}

std::size_t ChunkFetch::requests() const {
  std::size_t requests = lists_;
  const Sha256Digest* pack = nullptr;
  std::uint64_t end = 0;
  for (const auto& [in, offset, stored] : ranges_) {
    if (pack == nullptr || *pack != in || offset != end) ++requests;
    pack = &in;
    end = offset + stored;
  }
  return requests;
}

}  // namespace publish
