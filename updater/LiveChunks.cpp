#include "updater/LiveChunks.h"

#include <windows.h>

#include <algorithm>

#include "framework/Handles.h"
#include "updater/Chunker.h"
#include "updater/LocalFiles.h"
#include "updater/ObjectCache.h"

namespace updater {

std::vector<LiveChunk> LiveChunks(const std::string& path, const ChunkParams& params) {
  std::vector<LiveChunk> found;
  const framework::UniqueFileHandle in(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in) return found;
  std::optional<Chunker> chunker = Chunker::Make(params, ChunkHashing::Sha256);
  if (!chunker) return found;
  std::vector<char> buffer(1u << 20);
  std::vector<Chunk> chunks;
  const auto take = [&] {
    for (const Chunk& chunk : chunks)
      if (chunk.digest) found.push_back({*chunk.digest, chunk.offset});
    chunks.clear();
  };
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return {};
    if (got == 0) break;
    chunker->Add(buffer.data(), got, chunks);
    take();
  }
  chunker->Finish(chunks);
  take();
  std::sort(found.begin(), found.end());
  return found;
}

// The cached texts of a chunk list and of every segment it names, checked by their hashes.
bool KeptList(const Sha256Digest& hash, ChunkList& list) {
  std::string text;
  if (!ReadWhole(ObjectPath(HexOf(hash)), text, kMaxChunkListSize)) return false;
  const std::optional<Sha256Digest> digest = Sha256(text);
  Parsed<ChunkList> parsed;
  if (!digest || *digest != hash || !(parsed = ParseChunkList(text)).ok()) return false;
  list = std::move(parsed.value);
  return true;
}

bool KeptSegment(const SegmentRef& ref, const ChunkParams& params, ChunkSegment* segment) {
  std::string text;
  if (!ReadWhole(ObjectPath(HexOf(ref.hash)), text, kMaxSegmentSize)) return false;
  const std::optional<Sha256Digest> digest = Sha256(text);
  if (!digest || *digest != ref.hash) return false;
  if (segment == nullptr) return true;
  Parsed<ChunkSegment> parsed = ParseChunkSegment(text, ref, params);
  if (!parsed.ok()) return false;
  *segment = std::move(parsed.value);
  return true;
}

namespace {

bool SameParams(const ChunkParams& a, const ChunkParams& b) {
  return a.min == b.min && a.average == b.average && a.max == b.max;
}

// The kept list of the live copy's recorded content, when it was cut with params.
bool KeptListOf(const LiveCopy& live, const ChunkParams& params, ChunkList& list) {
  const ManifestChunks* chunks = live.recorded && live.installed ? live.installed->ChunksOf(*live.recorded) : nullptr;
  return chunks != nullptr && KeptList(chunks->list, list) && SameParams(list.params, params);
}

}  // namespace

KeptLive KeptLiveSegments(const LiveCopy& live, const ChunkList& next) {
  KeptLive kept;
  ChunkList list;
  if (!KeptListOf(live, next.params, list)) return kept;
  std::vector<Sha256Digest> named;
  named.reserve(next.segments.size());
  for (const SegmentRef& ref : next.segments) named.push_back(ref.hash);
  std::sort(named.begin(), named.end());
  std::uint64_t offset = 0;
  for (const SegmentRef& ref : list.segments) {
    if (std::binary_search(named.begin(), named.end(), ref.hash)) {
      kept.segments.push_back({ref.hash, offset, ref.bytes});
    } else {
      // Around the edits: the next list's new segments are made mostly of these chunks.
      ChunkSegment segment;
      if (!KeptSegment(ref, list.params, &segment)) return {};
      std::uint64_t at = offset;
      for (const PackedChunk& chunk : segment.chunks) {
        kept.chunks.push_back({chunk.hash, at});
        at += chunk.length;
      }
    }
    offset += ref.bytes;
  }
  std::sort(kept.segments.begin(), kept.segments.end());
  std::sort(kept.chunks.begin(), kept.chunks.end());
  kept.found = true;
  return kept;
}

std::vector<LiveChunk> KeptLiveChunks(const LiveCopy& live, const ChunkParams& params) {
  std::vector<LiveChunk> found;
  ChunkList list;
  if (!KeptListOf(live, params, list)) return found;
  std::uint64_t offset = 0;
  for (const SegmentRef& ref : list.segments) {
    ChunkSegment segment;
    if (!KeptSegment(ref, list.params, &segment)) return {};
    for (const PackedChunk& chunk : segment.chunks) {
      found.push_back({chunk.hash, offset});
      offset += chunk.length;
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

const LiveChunk* FindLive(const std::vector<LiveChunk>& live, const Sha256Digest& hash) {
  const auto at = std::lower_bound(live.begin(), live.end(), LiveChunk{hash, 0});
  return at != live.end() && at->hash == hash ? &*at : nullptr;
}

const LiveSegment* FindLive(const std::vector<LiveSegment>& live, const Sha256Digest& hash) {
  const auto at = std::lower_bound(live.begin(), live.end(), LiveSegment{hash, 0, 0});
  return at != live.end() && at->hash == hash ? &*at : nullptr;
}

std::vector<std::string> KeptChunkObjects(const Manifest& manifest) {
  std::vector<std::string> kept;
  for (const ManifestChunks& chunks : manifest.chunked) {
    ChunkList list;
    if (!KeptList(chunks.list, list)) continue;
    kept.push_back(HexOf(chunks.list));
    for (const SegmentRef& ref : list.segments) kept.push_back(HexOf(ref.hash));
  }
  return kept;
}

}  // namespace updater
