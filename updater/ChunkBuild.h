// The build of one file published in chunks (updater/ChunkedObject.h): its pieces in order, where
// they are (the live copy, a range of a pack), and what is written so far. The whole file's hash
// checks the build before it is flushed and moved to its name in the cache.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/Handles.h"
#include "updater/BuildStreams.h"
#include "updater/ChunkList.h"
#include "updater/ChunkedObject.h"
#include "updater/Crypto.h"
#include "updater/LiveChunks.h"
#include "updater/ObjectCache.h"
#include "updater/Release.h"
#include "updater/Settings.h"

namespace updater {

// One piece of the new file, in the file's order.
struct BuildPiece {
  Sha256Digest hash{};
  std::uint32_t length = 0;
  std::uint32_t pack = 0;  // index into the packs of the build
  std::uint64_t offset = 0;
  std::uint32_t stored = 0;
  bool compressed = false;
  std::optional<std::uint64_t> live;  // where the live copy holds a chunk of this hash
  // Bytes of whole segments the live copy holds (up to kBlock of them), taken without a hash
  // of their own, so without a place in a pack: the whole file's hash checks them.
  bool span = false;
};

// The cache's folder of an object path (updater\objects\<xx>\), made when missing.
void MakeFolderOf(const std::string& object);

class ChunkBuild {
 public:
  ChunkBuild(const Settings& settings, const ManifestFile& file, std::uint32_t rateLimit, const FetchProgress& progress,
             const std::function<void()>& halt)
      : settings_(settings), file_(file), rateLimit_(rateLimit), progress_(progress), halt_(halt) {
    object_ = ObjectPath(HexOf(file.hash));
    build_ = object_ + ".build";
    at_ = build_ + ".at";
  }

  ChunkedBuild& result() { return result_; }

  // The segments of list, from the cache or fetched, as pieces in the file's order. A segment
  // that kept (the live copy's kept list) has whole is not read at all: its bytes become spans.
  bool LoadPieces(const ChunkList& list, const KeptLive* kept = nullptr);

  // Marks the pieces the live copy holds.
  void FindLive(const std::vector<LiveChunk>& live) {
    for (BuildPiece& piece : pieces_)
      if (!piece.span)
        if (const LiveChunk* chunk = updater::FindLive(live, piece.hash)) piece.live = chunk->offset;
  }

  // Builds the file from where an earlier build stopped. verifyLive: every chunk taken from the
  // live copy is checked by its hash; without, the whole file's hash checks them, and a build
  // whose hash is wrong is made again with it (the live copy changed where its stamp did not
  // show it). Fetched chunks are always checked one by one.
  bool Run(const std::string& livePath, bool verifyLive);

  // A build whose hash was not the file's, with verifyLive off, or whose spans could not be
  // read: made again with every chunk of the live copy found and checked one by one.
  bool WrongLiveChunks() const { return wrongHash_; }

 private:
  std::uint32_t PackIndex(const Sha256Digest& pack) {
    for (std::size_t i = 0; i < packs_.size(); ++i)
      if (packs_[i] == pack) return static_cast<std::uint32_t>(i);
    packs_.push_back(pack);
    return static_cast<std::uint32_t>(packs_.size() - 1);
  }

  // Pieces for bytes [live, live + bytes) of the live copy, joined to a span before them that
  // ends where they begin: the shared segments of a file become runs of blocks, not of chunks.
  void AddSpans(std::uint64_t live, std::uint64_t bytes);

  // Gives the build up for one made of checked chunks (spans have no place in a pack to fetch
  // them from): what it wrote is not kept.
  bool Redo(const std::string& why);

  static constexpr std::size_t kWriteFailed = static_cast<std::size_t>(-1);
  static constexpr std::size_t kCancelled = static_cast<std::size_t>(-2);

  // Copies live pieces [i, j), which lie one after the other in the live copy, in blocks of about
  // kBlock bytes; gives the first piece not copied (j when all were, kWriteFailed when the build
  // could not be written). A piece that cannot be read or (verify) has another hash stops it.
  std::size_t CopyLive(HANDLE live, std::size_t i, std::size_t j, bool verify);

  // Fetches the segments `which` (adjacent in one pack, `bytes` in all) in one range, parses
  // each into segments[] and keeps it in the cache under its hash once its text checks out.
  bool FetchSegments(const ChunkList& list, const std::vector<std::size_t>& which, std::uint64_t bytes,
                     std::vector<ChunkSegment>& segments);

  // Fetches pieces [i, j), one range, and appends their verified content: every piece is checked
  // before any is appended (the range is read twice, in blocks, the second time from the
  // system's cache), so a damaged range leaves the build as it was and is fetched once more.
  bool FetchPieces(std::size_t i, std::size_t j, std::uint64_t bytes);

  // Takes up the build an earlier run left: the bytes it wrote, read again for the file's hash,
  // from the piece that begins where they end (an earlier run may have cut its pieces otherwise:
  // spans or chunks); anything after them is cut off.
  bool Resume();

  // Appends to the build through a buffer of kBlock bytes (few large writes), hashing as it goes.
  bool Append(const unsigned char* data, std::size_t size);

  // Counts the last size bytes of pending_, put there by a read, as appended.
  bool Appended(std::size_t size) {
    written_ += size;
    if (progress_) progress_(written_, file_.size);
    return pending_.size() < kBlock || WritePending();
  }

  bool WritePending();

  bool HashFailure() {
    result_.fetched.failure = {FailureKind::kOther, "the hash of " + file_.path + " stopped getting on", file_.path};
    return false;
  }

  // What the build holds, once written: the next run takes it up from there.
  bool SaveProgress(std::size_t done);

  bool WriteFailure();

  // The whole file checked and flushed, then moved to its name in the cache.
  bool Finish();

  const Settings& settings_;
  const ManifestFile& file_;
  const std::uint32_t rateLimit_;
  const FetchProgress progress_;
  const std::function<void()> halt_;
  std::string object_, build_, at_;
  std::vector<Sha256Digest> packs_;
  std::vector<BuildPiece> pieces_;
  framework::UniqueFileHandle out_;
  std::optional<FlushBehind> flush_;  // ended before out_ is closed: its handle keeps the file open
  HashPipe hash_;
  BuildBlock pending_;                  // appended, not yet written
  std::vector<unsigned char> ranged_;   // the blocks of a range being read
  bool wrongHash_ = false;
  std::size_t next_ = 0;      // the first piece not in the build
  std::uint64_t written_ = 0; // bytes in the build
  ChunkedBuild result_;
};

}  // namespace updater
