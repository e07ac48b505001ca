#include "updater/ChunkedObject.h"

#include <string>
#include <utility>
#include <vector>

#include "updater/ChunkBuild.h"
#include "updater/ChunkList.h"
#include "updater/LiveChunks.h"
#include "updater/LocalFiles.h"
#include "updater/Messages.h"
#include "updater/ObjectCache.h"

namespace updater {

namespace {

// The chunk list of file in the cache and parsed; false (the failure in result) when it cannot be
// had or is not the file's.
bool FetchChunkList(const Settings& settings, const ManifestFile& file, const ManifestChunks& chunks,
                    std::uint32_t rateLimit, ChunkList& list, ChunkedBuild& result) {
  const Fetched fetched = EnsureObject(settings, chunks.list, chunks.listSize, chunks.compressed, nullptr, rateLimit);
  if (!fetched.ok) {
    result.fetched = fetched;
    return false;
  }
  result.downloaded += chunks.listSize;
  std::string text;
  Parsed<ChunkList> parsed;
  if (!ReadWhole(ObjectPath(HexOf(chunks.list)), text, kMaxChunkListSize) || !(parsed = ParseChunkList(text)).ok() ||
      parsed.value.size != file.size) {
    result.fetched.failure = {FailureKind::kUntrusted, "the chunk list of " + file.path + " is not valid: " + parsed.text};
    return false;
  }
  list = std::move(parsed.value);
  return true;
}

}  // namespace

bool EnsureChunkList(const Settings& settings, const ManifestFile& file, const ManifestChunks& chunks,
                     std::uint32_t rateLimit) {
  ChunkBuild build(settings, file, rateLimit, nullptr, nullptr);
  ChunkList list;
  const bool kept = FetchChunkList(settings, file, chunks, rateLimit, list, build.result()) && build.LoadPieces(list);
  Log(kept ? "the chunk list of " + file.path + " kept for its next patch"
           : "the chunk list of " + file.path + " not kept: " + build.result().fetched.failure.detail);
  return kept;
}

ChunkedBuild EnsureChunkedObject(const Settings& settings, const ManifestFile& file, const ManifestChunks& chunks,
                                 const LiveCopy& liveCopy, const FetchProgress& progress, std::uint32_t rateLimit,
                                 const std::function<void()>& halt) {
  ChunkBuild build(settings, file, rateLimit, progress, halt);
  ChunkedBuild& result = build.result();
  const std::string object = ObjectPath(HexOf(file.hash));
  MakeFolderOf(object);
  if (SizeOf(object) == file.size) {
    result.fetched.ok = true;
    return result;
  }
  Parsed<ChunkList> parsed;
  if (!FetchChunkList(settings, file, chunks, rateLimit, parsed.value, result)) return result;
  // The segments the kept list shares with this one are taken from the live copy whole, read
  // from neither the cache nor the copy; only the chunks around the edits are looked up one by one.
  const KeptLive kept = KeptLiveSegments(liveCopy, parsed.value);
  if (!build.LoadPieces(parsed.value, kept.found ? &kept : nullptr)) return result;
  const std::string live = settings.launcherDir + "\\" + file.path;
  std::vector<LiveChunk> liveChunks = kept.found ? kept.chunks : LiveChunks(live, parsed.value.params);
  const char* how = kept.found ? "kept" : liveChunks.empty() ? "none" : "read";
  build.FindLive(liveChunks);
  build.Run(live, false);
  if (!result.fetched.ok && build.WrongLiveChunks()) {
    Log("the chunks of " + file.path + " taken from its live copy were not all its own: built again, each checked");
    // Every chunk the kept list names, or the copy cut when that list cannot be had.
    if (kept.found) liveChunks = KeptLiveChunks(liveCopy, parsed.value.params);
    if (kept.found && liveChunks.empty()) liveChunks = LiveChunks(live, parsed.value.params);
    ChunkBuild again(settings, file, rateLimit, progress, halt);
    if (again.LoadPieces(parsed.value)) {
      again.FindLive(liveChunks);
      again.Run(live, true);
    }
    const ChunkedBuild second = again.result();
    result = second;
  }
  if (result.fetched.ok) {
    Log("object " + HexOf(file.hash) + " built from chunks: " + std::to_string(result.reused) + " bytes of " + file.path +
        " reused (its chunks " + how + "), " + std::to_string(result.downloaded) + " fetched in " +
        std::to_string(result.ranges) + " ranges");
  }
  return result;
}

}  // namespace updater
