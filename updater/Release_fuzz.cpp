// Fuzzes the release index, manifest and chunk list readers: any bytes give a bounded result, and
// whatever is accepted keeps the readers' promises (names listed, paths safe and unique, chunk
// sizes that add up).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "config/SkinArchive.h"
#include "updater/ChunkList.h"
#include "updater/Release.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const updater::Parsed<updater::ReleaseIndex> index = updater::ParseReleaseIndex(text);
  if (index.ok() != index.text.empty()) std::abort();
  if (index.ok()) {
    if (index.value.Find(index.value.current) == nullptr) std::abort();
    if (!index.value.next.empty() && index.value.Find(index.value.next) == nullptr) std::abort();
    for (const updater::IndexVersion& version : index.value.versions) {
      if (version.manifestSize == 0 || version.manifestSize > updater::kMaxManifestSize) std::abort();
    }
    updater::CheckReleaseIndex(index.value, {"Sample Game", 7, 1814313600});
  }

  const updater::Parsed<updater::Manifest> manifest = updater::ParseManifest(text);
  if (manifest.ok() != manifest.text.empty()) std::abort();
  if (manifest.ok()) {
    if (manifest.value.files.empty()) std::abort();
    std::set<std::string> paths;
    for (const updater::ManifestFile& file : manifest.value.files) {
      if (!launcher::IsSafeEntryName(file.path) || !paths.insert(file.path).second) std::abort();
    }
    for (const std::string& path : manifest.value.deletes) {
      if (!launcher::IsSafeEntryName(path) || !paths.insert(path).second) std::abort();
    }
  }

  const updater::Parsed<updater::ChunkList> list = updater::ParseChunkList(text);
  if (list.ok() != list.text.empty()) std::abort();
  if (list.ok()) {
    std::uint64_t bytes = 0;
    for (const updater::SegmentRef& ref : list.value.segments) {
      if (ref.chunks == 0 || ref.chunks > updater::kMaxSegmentChunks || ref.bytes > ref.chunks * std::uint64_t{list.value.params.max}) std::abort();
      bytes += ref.bytes;
    }
    if (bytes != list.value.size || !updater::ValidChunkParams(list.value.params)) std::abort();
  }
  const updater::ChunkParams params{64, 256, 1024};
  for (std::uint32_t chunks : {1u, 2u, 3u}) {
    const updater::SegmentRef ref{{}, chunks, chunks * 300ull, {}};
    const updater::Parsed<updater::ChunkSegment> segment = updater::ParseChunkSegment(text, ref, params);
    if (segment.ok() != segment.text.empty()) std::abort();
    if (!segment.ok()) continue;
    std::uint64_t bytes = 0;
    for (const updater::PackedChunk& chunk : segment.value.chunks) {
      if (chunk.length == 0 || chunk.length > params.max) std::abort();
      if (!chunk.at.compressed && chunk.at.stored != chunk.length) std::abort();
      bytes += chunk.length;
    }
    if (segment.value.chunks.size() != chunks || bytes != ref.bytes) std::abort();
  }
  return 0;
}
