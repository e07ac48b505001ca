#include "tools/publish/Chunks.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "tools/publish/Platform.h"
#include "updater/Chunker.h"

namespace publish {
namespace {

using updater::HexOf;

constexpr std::size_t kPiece = 1 << 20;

// A file of the tree written under a temporary name and hashed as it goes, then renamed into
// place or removed.
class TempObject {
 public:
  TempObject() = default;
  ~TempObject() { Discard(); }
  TempObject(const TempObject&) = delete;
  TempObject& operator=(const TempObject&) = delete;

  bool Open(const std::string& path) {
    Discard();
    path_ = path;
    file_ = std::fopen(path.c_str(), "wb");
    ok_ = file_ != nullptr;
    size_ = 0;
    return ok_;
  }
  bool open() const { return file_ != nullptr; }
  bool Write(const void* data, std::size_t size) {
    if (size == 0 || !ok_) return ok_;
    ok_ = std::fwrite(data, 1, size, file_) == size;
    hash_.Update(data, size);
    size_ += size;
    return ok_;
  }
  bool Flush() { return ok_ = ok_ && std::fflush(file_) == 0; }
  // Closes the file: the digest of what was written, or nothing when a write failed.
  std::optional<Sha256Digest> Close() {
    if (file_ == nullptr) return std::nullopt;
    ok_ = std::fclose(file_) == 0 && ok_;
    file_ = nullptr;
    const std::optional<Sha256Digest> digest = hash_.Finish();
    if (!ok_) return std::nullopt;
    return digest;
  }
  // Renames the closed file onto target, unless a file is there already (objects never change
  // once written: it holds these bytes), in which case it is removed; with replace, onto what is
  // there (a damaged object). False when the rename fails.
  bool PlaceAt(const std::string& target, bool replace, bool& written) {
    written = false;
    if (!replace && FileExists(target)) {
      Discard();
      return true;
    }
    if (!RenameOver(path_, target)) return false;
    path_.clear();
    written = true;
    return true;
  }
  void Discard() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!path_.empty()) RemoveFile(path_);
    path_.clear();
  }
  const std::string& path() const { return path_; }
  std::uint64_t size() const { return size_; }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  bool ok_ = false;
  std::uint64_t size_ = 0;
  updater::Sha256Stream hash_;
};

// A temporary object that is the zlib stream of what it is given.
class DeflatingObject {
 public:
  DeflatingObject() = default;
  ~DeflatingObject() {
    if (started_) deflateEnd(&z_);
  }
  DeflatingObject(const DeflatingObject&) = delete;
  DeflatingObject& operator=(const DeflatingObject&) = delete;

  bool Open(const std::string& path) {
    started_ = deflateInit(&z_, Z_DEFAULT_COMPRESSION) == Z_OK;
    buffer_.resize(kPiece);
    return started_ && out_.Open(path);
  }
  bool open() const { return started_; }
  bool Write(const void* data, std::size_t size) { return Put(data, size, Z_NO_FLUSH); }
  std::optional<Sha256Digest> Finish() {
    const bool ok = Put(nullptr, 0, Z_FINISH);
    const std::optional<Sha256Digest> digest = out_.Close();
    return ok ? digest : std::nullopt;
  }
  TempObject& file() { return out_; }

 private:
  bool Put(const void* data, std::size_t size, int flush) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<void*>(data));
    z_.avail_in = static_cast<uInt>(size);
    bool ok = true;
    do {
      z_.next_out = buffer_.data();
      z_.avail_out = static_cast<uInt>(buffer_.size());
      if (deflate(&z_, flush) == Z_STREAM_ERROR) return false;
      ok = out_.Write(buffer_.data(), buffer_.size() - z_.avail_out);
    } while (ok && (z_.avail_out == 0 || z_.avail_in > 0));
    return ok;
  }

  z_stream z_{};
  bool started_ = false;
  std::vector<unsigned char> buffer_;
  TempObject out_;
};

// Copies the first size bytes of a file into out.
bool CopyPrefix(const std::string& path, std::uint64_t size, TempObject& out) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  std::vector<char> buffer(kPiece);
  bool ok = true;
  while (ok && size > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
    ok = std::fread(buffer.data(), 1, want, in) == want && out.Write(buffer.data(), want);
    size -= want;
  }
  std::fclose(in);
  return ok;
}

// The whole object's temporary copies: the file as it is, and its zlib stream when compressing.
struct WholeCopy {
  TempObject plain;
  DeflatingObject zipped;

  bool Open(const std::string& objects, bool compress) {
    return plain.Open(JoinNative(objects, "whole.tmp")) && (!compress || zipped.Open(JoinNative(objects, "whole.z.tmp")));
  }
  bool open() const { return plain.open(); }
  bool Write(const char* data, std::size_t size) {
    return plain.Write(data, size) && (!zipped.open() || zipped.Write(data, size));
  }
  // True when both copies are whole and the plain one has this digest.
  bool Finish(const Sha256Digest& digest) {
    const std::optional<Sha256Digest> written = plain.Close();
    const bool zippedOk = !zipped.open() || zipped.Finish().has_value();
    return written && *written == digest && zippedOk;
  }
};

// Copies the file into the whole object's temporaries once more, for when the read that cut it
// wrote no copy. It must still be the content that was hashed.
bool CopyAgain(const ChunkedFile& file, const std::string& objects, const Sha256Digest& digest, WholeCopy& copy,
               std::string& error) {
  if (!copy.Open(objects, file.compress)) {
    error = "cannot create a temporary file in " + objects;
    return false;
  }
  bool written = true;
  const bool read = ReadPieces(file.native, [&](const char* data, std::size_t size) {
    written = written && copy.Write(data, size);
  });
  if (!read || !written) {
    error = read ? "cannot write a temporary file in " + objects : "cannot read \"" + file.shown + "\"";
    return false;
  }
  if (!copy.Finish(digest)) {
    error = "\"" + file.shown + "\" changed while it was published";
    return false;
  }
  return true;
}

// The object directory of a hash, created when missing; its path.
bool ObjectDir(const std::string& tree, const std::string& hex, std::string& error) {
  const std::string dir = JoinNative(tree, "objects\\" + hex.substr(0, 2));
  if (MakeDirectories(dir)) return true;
  error = "cannot create " + dir;
  return false;
}

bool Place(const std::string& tree, const Sha256Digest& hash, bool compressed, TempObject& file, bool& written,
           std::string& error, bool replace = false) {
  const std::string hex = HexOf(hash);
  if (!ObjectDir(tree, hex, error)) return false;
  const std::string target = JoinNative(tree, ObjectName(hex, compressed));
  if (file.PlaceAt(target, replace, written)) return true;
  error = "cannot rename " + file.path() + " onto " + target;
  return false;
}

// One chunk of the file as it is listed: where its piece is, the pack still unnamed when it is
// the new one.
struct Listed {
  updater::PackedChunk chunk;
  bool inNewPack = false;
};

// Writes the file's segments: those the store has are named where they are, the others go into
// a new pack one after the other. The list's segments come out in the file's order.
bool WriteSegments(const std::string& tree, const std::vector<Listed>& table,
                   ChunkStore& store, updater::ChunkList& list, ChunkedResult& result, std::string& error) {
  TempObject pack;
  std::vector<std::size_t> inNewPack;                 // indexes of list.segments
  std::map<Sha256Digest, updater::PackRange> added;  // by hash, the pack unnamed yet
  updater::ChunkSegment segment;
  std::uint64_t bytes = 0;
  std::string deflated;
  for (std::size_t i = 0; i < table.size(); ++i) {
    segment.chunks.push_back(table[i].chunk);
    bytes += table[i].chunk.length;
    if (!updater::EndsSegment(table[i].chunk.hash, segment.chunks.size()) && i + 1 < table.size()) continue;
    const std::string text = updater::FormatChunkSegment(segment);
    const std::optional<Sha256Digest> digest = updater::Sha256(text);
    if (!digest) {
      error = "the hash library cannot be used";
      return false;
    }
    updater::SegmentRef ref{*digest, static_cast<std::uint32_t>(segment.chunks.size()), bytes, {}};
    const auto known = store.segments.find(ref.hash);
    const auto again = added.find(ref.hash);
    if (known != store.segments.end()) {
      ref.at = known->second;
    } else if (again != added.end()) {
      ref.at = again->second;
      inNewPack.push_back(list.segments.size());
    } else {
      if (!pack.open() && !pack.Open(JoinNative(tree, "objects\\segments.tmp"))) {
        error = "cannot create " + pack.path();
        return false;
      }
      // Segments and lists are hex text, which deflate halves, and a patch fetches them: always
      // stored deflated, whatever --compress says of the files.
      const bool z = Deflate(text, deflated) && deflated.size() < text.size();
      const std::string& piece = z ? deflated : text;
      ref.at = {{}, pack.size(), piece.size(), z};
      if (!pack.Write(piece.data(), piece.size())) {
        error = "cannot write " + pack.path();
        return false;
      }
      added.emplace(ref.hash, ref.at);
      inNewPack.push_back(list.segments.size());
    }
    list.segments.push_back(ref);
    segment.chunks.clear();
    bytes = 0;
  }
  if (!pack.open()) return true;
  const std::uint64_t size = pack.size();
  const std::optional<Sha256Digest> name = pack.Close();
  bool written = false;
  if (!name) {
    error = "cannot write " + pack.path();
    return false;
  }
  if (!Place(tree, *name, false, pack, written, error)) return false;
  if (written) {
    ++result.piecesWritten;
    result.pieceBytes += size;
  }
  for (std::size_t index : inNewPack) {
    list.segments[index].at.pack = *name;
    store.segments.emplace(list.segments[index].hash, list.segments[index].at);
  }
  return true;
}

}  // namespace

bool ReadPieceAt(RangeReader& reader, const std::string& path, const updater::PackRange& range, std::size_t limit,
                 std::string& out) {
  if (!range.compressed) return range.stored <= limit && reader.Read(path, range.offset, range.stored, out);
  std::string stored;
  return range.stored <= updater::DeflatedSizeBound(limit) && reader.Read(path, range.offset, range.stored, stored) &&
         InflatePiece(stored, limit, out);
}

bool ReadPiece(RangeReader& reader, const std::string& tree, const updater::PackRange& range, std::size_t limit,
               std::string& out) {
  return ReadPieceAt(reader, JoinNative(tree, ObjectName(HexOf(range.pack), false)), range, limit, out);
}

std::optional<std::string> ChunkListText(std::string stored, const updater::ManifestChunks& entry, std::string& why) {
  const std::string name = ObjectName(HexOf(entry.list), entry.compressed);
  std::string text;
  if (entry.compressed && !InflatePiece(stored, static_cast<std::size_t>(entry.listSize), text)) {
    why = "chunk list " + name + " cannot be inflated to its " + std::to_string(entry.listSize) + " bytes";
    return std::nullopt;
  }
  if (!entry.compressed) text = std::move(stored);
  if (text.size() != entry.listSize) {
    why = "chunk list " + name + " holds " + std::to_string(text.size()) + " bytes, not " +
          std::to_string(entry.listSize);
    return std::nullopt;
  }
  if (updater::Sha256(text) != std::optional<Sha256Digest>(entry.list)) {
    why = "chunk list " + name + " does not have the hash it is named by";
    return std::nullopt;
  }
  return text;
}

std::uint64_t StoredListBound(const updater::ManifestChunks& entry) {
  return entry.compressed ? updater::DeflatedSizeBound(entry.listSize) : entry.listSize;
}

std::optional<std::string> ReadChunkListText(const std::string& tree, const updater::ManifestChunks& entry,
                                             std::string& why) {
  const std::string name = ObjectName(HexOf(entry.list), entry.compressed);
  const std::uint64_t bound = StoredListBound(entry);
  std::optional<std::string> stored = ReadWhole(JoinNative(tree, name), bound);
  if (!stored) {
    why = "chunk list " + name + " is missing or larger than " + std::to_string(bound) + " bytes";
    return std::nullopt;
  }
  return ChunkListText(std::move(*stored), entry, why);
}

bool LoadChunkList(const std::string& tree, const updater::ManifestChunks& entry, ChunkStore& store,
                   std::string& error) {
  const std::optional<std::string> text = ReadChunkListText(tree, entry, error);
  if (!text) return false;
  const updater::Parsed<updater::ChunkList> list = updater::ParseChunkList(*text);
  if (!list.ok()) {
    error = "chunk list " + HexOf(entry.list) + " is refused: " + list.text;
    return false;
  }
  RangeReader reader;
  std::string segmentText;
  for (const updater::SegmentRef& ref : list.value.segments) {
    if (store.segments.count(ref.hash) != 0) continue;  // read already, with its chunks
    if (!ReadPiece(reader, tree, ref.at, updater::kMaxSegmentSize, segmentText) ||
        updater::Sha256(segmentText) != std::optional<Sha256Digest>(ref.hash)) {
      error = "segment " + HexOf(ref.hash) + " in pack " + HexOf(ref.at.pack) + " is missing or damaged";
      return false;
    }
    const updater::Parsed<updater::ChunkSegment> segment =
        updater::ParseChunkSegment(segmentText, ref, list.value.params);
    if (!segment.ok()) {
      error = "segment " + HexOf(ref.hash) + " is refused: " + segment.text;
      return false;
    }
    for (const updater::PackedChunk& chunk : segment.value.chunks) store.chunks.emplace(chunk.hash, chunk);
    store.segments.emplace(ref.hash, ref.at);
  }
  return true;
}

bool PublishChunked(const std::string& tree, const ChunkedFile& file, ChunkStore& store, ChunkedResult& result,
                    std::string& error) {
  std::optional<updater::Chunker> chunker = updater::Chunker::Make(file.params, updater::ChunkHashing::Sha256);
  if (!chunker) {
    error = "the chunk sizes are not valid";
    return false;
  }
  const std::string objects = JoinNative(tree, "objects");
  if (!MakeDirectories(objects)) {
    error = "cannot create " + objects;
    return false;
  }
  // The plain copy is the whole object, and also the chunk pack for as long as every chunk is
  // new and stored as it is: a first version's pack is the file itself, written once. The pack
  // gets a file of its own only from the first chunk that breaks that. A file expected to be in
  // the tree already gets no copy in this read (writing and removing it would cost more than the
  // cut); should the guess be wrong, it is read once more.
  WholeCopy copy;
  TempObject pack;
  if (!file.expectPresent && !copy.Open(objects, file.compress)) {
    error = "cannot create a temporary file in " + objects;
    return false;
  }
  bool mirror = copy.open();
  std::uint64_t packSize = 0;
  std::vector<Listed> table;
  std::map<Sha256Digest, std::size_t> added;  // chunk hash -> table index of its new piece
  std::string deflated;

  const auto openPack = [&] { return pack.open() || pack.Open(JoinNative(objects, "pack.tmp")); };
  const auto leaveMirror = [&]() {
    if (!mirror) return true;
    mirror = false;
    return openPack() && copy.plain.Flush() && CopyPrefix(copy.plain.path(), packSize, pack);
  };
  // The bytes of the chunk at `at`.
  const auto take = [&](const updater::Chunk& cut, const char* at) {
    if (!cut.digest) {
      error = "the hash library cannot be used";
      return false;
    }
    Listed entry;
    entry.chunk.hash = *cut.digest;
    entry.chunk.length = cut.length;
    const auto known = store.chunks.find(entry.chunk.hash);
    const auto again = added.find(entry.chunk.hash);
    if (known != store.chunks.end() || again != added.end()) {
      if (known != store.chunks.end()) {
        entry.chunk.at = known->second.at;
      } else {
        entry.chunk.at = table[again->second].chunk.at;
        entry.inNewPack = true;
      }
      table.push_back(entry);
      if (!leaveMirror()) {
        error = "cannot write " + pack.path();
        return false;
      }
      return true;
    }
    const bool z = file.compress && Deflate(std::string_view(at, cut.length), deflated) && deflated.size() < cut.length;
    entry.chunk.at = {{}, packSize, z ? deflated.size() : cut.length, z};
    entry.inNewPack = true;
    if ((z && !leaveMirror()) ||
        (!mirror && !(openPack() && pack.Write(z ? deflated.data() : at, entry.chunk.at.stored)))) {
      error = "cannot write " + pack.path();
      return false;
    }
    packSize += entry.chunk.at.stored;
    result.newChunkBytes += cut.length;
    added.emplace(entry.chunk.hash, table.size());
    table.push_back(entry);
    return true;
  };

  std::FILE* in = std::fopen(file.native.c_str(), "rb");
  if (in == nullptr) {
    error = "cannot read \"" + file.shown + "\"";
    return false;
  }
  // The bytes from the start of the chunk not yet cut: at most one chunk and one piece.
  std::string pending;
  std::uint64_t pendingStart = 0;
  std::vector<char> buffer(kPiece);
  std::vector<updater::Chunk> cuts;
  updater::Sha256Stream whole;
  std::uint64_t size = 0;
  bool ok = true;
  bool more = true;
  while (ok && more) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
    if (got > 0) {
      whole.Update(buffer.data(), got);
      size += got;
      if (copy.open() && !copy.Write(buffer.data(), got)) {
        error = "cannot write a temporary file in " + objects;
        ok = false;
        break;
      }
      pending.append(buffer.data(), got);
      chunker->Add(buffer.data(), got, cuts);
    } else {
      more = false;
      if (std::ferror(in)) {
        error = "cannot read \"" + file.shown + "\"";
        ok = false;
        break;
      }
      chunker->Finish(cuts);
    }
    std::uint64_t end = pendingStart;
    for (const updater::Chunk& cut : cuts) {
      ok = ok && take(cut, pending.data() + (cut.offset - pendingStart));
      end = cut.offset + cut.length;
    }
    cuts.clear();
    pending.erase(0, static_cast<std::size_t>(end - pendingStart));
    pendingStart = end;
  }
  std::fclose(in);
  if (!ok) return false;

  const std::optional<Sha256Digest> digest = whole.Finish();
  if (!digest || (copy.open() && !copy.Finish(*digest))) {
    error = "cannot write a temporary file in " + objects;
    return false;
  }
  if (size != pendingStart) {
    error = "\"" + file.shown + "\" was not cut to its end";
    return false;
  }
  result.content = {*digest, size};
  const std::string hex = HexOf(*digest);

  // The whole object, in the form the tree has, or else the smaller one.
  std::uint64_t existing = 0;
  const bool plainThere = FileSize(JoinNative(tree, ObjectName(hex, false)), existing) && existing == size;
  const bool zippedThere = !plainThere && FileExists(JoinNative(tree, ObjectName(hex, true)));
  if (plainThere || zippedThere) {
    result.compressed = zippedThere;
  } else {
    if (file.expectPresent && !CopyAgain(file, objects, *digest, copy, error)) return false;
    result.compressed = copy.zipped.open() && copy.zipped.file().size() < size;
    TempObject& chosen = result.compressed ? copy.zipped.file() : copy.plain;
    const std::uint64_t chosenSize = chosen.size();
    // A plain object there has the wrong size: it is replaced, as the publish of a whole file does.
    if (!Place(tree, *digest, result.compressed, chosen, result.objectWritten, error, true)) return false;
    if (result.objectWritten) result.objectBytes = chosenSize;
  }

  // The chunk pack: none when the tree had every chunk.
  Sha256Digest packName{};
  if (packSize > 0) {
    bool written = false;
    if (mirror) {
      packName = *digest;
      if (!Place(tree, packName, false, copy.plain, written, error)) return false;
    } else {
      const std::optional<Sha256Digest> name = pack.Close();
      if (!name) {
        error = "cannot write " + pack.path();
        return false;
      }
      packName = *name;
      if (!Place(tree, packName, false, pack, written, error)) return false;
    }
    result.packIsWhole = packName == *digest && !result.compressed;
    if (written && !result.packIsWhole) {
      ++result.piecesWritten;
      result.pieceBytes += packSize;
    }
  }
  copy.plain.Discard();
  copy.zipped.file().Discard();
  for (Listed& entry : table) {
    if (!entry.inNewPack) continue;
    entry.chunk.at.pack = packName;
    store.chunks.emplace(entry.chunk.hash, entry.chunk);
  }

  updater::ChunkList list;
  list.size = size;
  list.params = file.params;
  if (!WriteSegments(tree, table, store, list, result, error)) return false;

  const std::string text = updater::FormatChunkList(list);
  const updater::Parsed<updater::ChunkList> check = updater::ParseChunkList(text);
  const std::optional<Sha256Digest> listHash = updater::Sha256(text);
  if (!check.ok() || !listHash || text.size() > updater::kMaxChunkListSize) {
    error = "the chunk list of \"" + file.shown + "\" would be refused" + (check.ok() ? "" : ": " + check.text);
    return false;
  }
  const std::string listHex = HexOf(*listHash);
  result.chunks = {*digest, *listHash, text.size(), false};
  if (FileExists(JoinNative(tree, ObjectName(listHex, false)))) return true;
  if (FileExists(JoinNative(tree, ObjectName(listHex, true)))) {
    result.chunks.compressed = true;
    return true;
  }
  result.chunks.compressed = Deflate(text, deflated) && deflated.size() < text.size();
  const std::string& stored = result.chunks.compressed ? deflated : text;
  const std::string listPath = JoinNative(tree, ObjectName(listHex, result.chunks.compressed));
  if (!ObjectDir(tree, listHex, error)) return false;
  if (!WriteThrough(listPath, stored)) {
    error = "cannot write " + listPath;
    return false;
  }
  ++result.piecesWritten;
  result.pieceBytes += stored.size();
  return true;
}

}  // namespace publish
