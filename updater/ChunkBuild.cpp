#include "updater/ChunkBuild.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include "updater/ApplyFiles.h"
#include "updater/Chunker.h"
#include "updater/EngineState.h"
#include "updater/LocalFiles.h"
#include "updater/Messages.h"

namespace updater {

namespace {

// A range asks for at most this much: the temporary file of a range stays small beside the
// build, and a first installation still fetches its packs in few large requests.
constexpr std::uint64_t kMaxRangeBytes = 16u << 20;
// The build's progress is written this often while chunks are copied from the live copy.
constexpr std::uint64_t kProgressEvery = 64u << 20;

Failure ServerFailure(const std::string& detail) { return {FailureKind::kServer, detail}; }

// A compressed piece's content into `out` (length bytes), with nothing after its stream.
bool Unpack(const BuildPiece& piece, const unsigned char* stored, std::vector<unsigned char>& out) {
  out.resize(piece.length);
  uLongf produced = piece.length;
  uLong consumed = piece.stored;
  return uncompress2(out.data(), &produced, stored, &consumed) == Z_OK && produced == piece.length &&
         consumed == piece.stored;
}

// A verified segment's text into the cache under its hash, written in place: a copy cut short
// fails its hash when it is read and is fetched again, so it needs no temporary file and rename,
// nor the folders made before each (a first installation of a 1 GiB pack keeps some 1,800).
void KeepSegment(const std::string& path, const std::string& text) {
  const auto open = [&path] {
    return CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  framework::UniqueFileHandle out(open());
  if (!out && GetLastError() == ERROR_PATH_NOT_FOUND) {
    MakeFolderOf(path);
    out.Reset(open());
  }
  if (out && !WriteAll(out.Get(), text.data(), static_cast<std::uint32_t>(text.size()))) {
    out.Reset();
    DeleteFileA(path.c_str());
  }
}

std::string PackPath(const Sha256Digest& pack) { return "objects/" + HexOf(pack).substr(0, 2) + "/" + HexOf(pack); }

// Fetches [offset, offset + size) of a pack into target, through the servers' retries.
Fetched FetchRange(const Settings& settings, const Sha256Digest& pack, std::uint64_t offset, std::uint64_t size,
                   const std::string& target, std::uint32_t rateLimit) {
  MakeFolderOf(target);
  FetchExtras extras;
  extras.range = true;
  extras.rangeStart = offset;
  settings.requests->AllowFiles(1);
  return FetchFromServers(settings, PackPath(pack), target, size, false, nullptr, rateLimit, 0, extras);
}

}  // namespace

void MakeFolderOf(const std::string& object) {
  const std::string folder = object.substr(0, object.rfind('\\'));
  CreateDirectoryA(StateDir().c_str(), nullptr);
  CreateDirectoryA(folder.substr(0, folder.rfind('\\')).c_str(), nullptr);
  CreateDirectoryA(folder.c_str(), nullptr);
}

bool ChunkBuild::LoadPieces(const ChunkList& list, const KeptLive* kept) {
  // Each segment read once: from the cache when it is there and checks out, else from its
  // range, checked as it comes.
  std::vector<ChunkSegment> segments(list.segments.size());
  std::vector<const LiveSegment*> whole(list.segments.size(), nullptr);
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < list.segments.size(); ++i) {
    const SegmentRef& ref = list.segments[i];
    const LiveSegment* live = kept != nullptr ? updater::FindLive(kept->segments, ref.hash) : nullptr;
    if (live != nullptr && live->bytes == ref.bytes)
      whole[i] = live;
    else if (!KeptSegment(ref, list.params, &segments[i]))
      missing.push_back(i);
  }
  for (std::size_t i = 0; i < missing.size();) {
    // Adjacent stored segments of one pack come in one range.
    std::size_t j = i + 1;
    std::uint64_t bytes = list.segments[missing[i]].at.stored;
    while (j < missing.size()) {
      const PackRange& at = list.segments[missing[j]].at;
      const PackRange& before = list.segments[missing[j - 1]].at;
      if (at.pack != before.pack || at.offset != before.offset + before.stored || bytes + at.stored > kMaxRangeBytes) break;
      bytes += at.stored;
      ++j;
    }
    if (!FetchSegments(list, std::vector<std::size_t>(missing.begin() + i, missing.begin() + j), bytes, segments))
      return false;
    i = j;
  }
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (whole[i] != nullptr) {
      AddSpans(whole[i]->offset, whole[i]->bytes);
      continue;
    }
    for (const PackedChunk& chunk : segments[i].chunks) {
      BuildPiece piece;
      piece.hash = chunk.hash;
      piece.length = chunk.length;
      piece.pack = PackIndex(chunk.at.pack);
      piece.offset = chunk.at.offset;
      piece.stored = static_cast<std::uint32_t>(chunk.at.stored);
      piece.compressed = chunk.at.compressed;
      pieces_.push_back(piece);
    }
  }
  return true;
}

bool ChunkBuild::Run(const std::string& livePath, bool verifyLive) {
  if (!Resume()) return false;
  framework::UniqueFileHandle live(CreateFileA(livePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                               nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  std::uint64_t sinceProgress = 0;
  for (std::size_t i = next_; i < pieces_.size();) {
    if (pieces_[i].span && !live) return Redo("its live copy cannot be read");
    if (pieces_[i].live && live) {
      // A run of chunks that lie one after the other in the live copy too: read in blocks.
      std::size_t j = i + 1;
      while (j < pieces_.size() && pieces_[j].live && *pieces_[j].live == *pieces_[j - 1].live + pieces_[j - 1].length) ++j;
      const std::uint64_t before = written_;
      const std::size_t copied = CopyLive(live.Get(), i, j, verifyLive);
      if (copied == kWriteFailed) return false;
      if (copied == kCancelled) {
        // What is built so far stays for the next run.
        SaveProgress(next_);
        result_.fetched.cancelled = true;
        return false;
      }
      result_.reused += written_ - before;
      sinceProgress += written_ - before;
      if (copied < j && pieces_[copied].span) return Redo("its live copy cannot be read");
      if (copied < j) pieces_[copied].live.reset();  // changed since it was cut: fetched instead
      i = copied;
      if (sinceProgress >= kProgressEvery) {
        if (!SaveProgress(i)) return false;
        sinceProgress = 0;
      }
      continue;
    }
    std::size_t j = i + 1;
    std::uint64_t bytes = pieces_[i].stored;
    while (j < pieces_.size() && !(pieces_[j].live && live) && pieces_[j].pack == pieces_[i].pack &&
           pieces_[j].offset == pieces_[j - 1].offset + pieces_[j - 1].stored && bytes + pieces_[j].stored <= kMaxRangeBytes) {
      bytes += pieces_[j].stored;
      ++j;
    }
    if (halt_) halt_();
    if (!FetchPieces(i, j, bytes)) return false;
    i = j;
    if (!SaveProgress(i)) return false;
    sinceProgress = 0;
  }
  return Finish();
}

void ChunkBuild::AddSpans(std::uint64_t live, std::uint64_t bytes) {
  while (bytes > 0) {
    BuildPiece* last = pieces_.empty() ? nullptr : &pieces_.back();
    std::uint64_t take = 0;
    if (last != nullptr && last->span && *last->live + last->length == live && last->length < kBlock) {
      take = std::min<std::uint64_t>(bytes, kBlock - last->length);
      last->length += static_cast<std::uint32_t>(take);
    } else {
      take = std::min<std::uint64_t>(bytes, kBlock);
      BuildPiece piece;
      piece.span = true;
      piece.length = static_cast<std::uint32_t>(take);
      piece.live = live;
      pieces_.push_back(piece);
    }
    live += take;
    bytes -= take;
  }
}

bool ChunkBuild::Redo(const std::string& why) {
  flush_.reset();
  out_.Reset();
  DeleteFileA(build_.c_str());
  DeleteFileA(at_.c_str());
  wrongHash_ = true;
  result_.fetched.failure = {FailureKind::kOther, "the chunks of " + file_.path + " cannot be built as kept: " + why,
                             file_.path};
  return false;
}

std::size_t ChunkBuild::CopyLive(HANDLE live, std::size_t i, std::size_t j, bool verify) {
  while (i < j) {
    // The cancel flag is seen within a block: a slow disk copies a large pack for long.
    if (State().cancel.load()) {
      next_ = i;
      return kCancelled;
    }
    std::size_t k = i;
    std::size_t bytes = 0;
    while (k < j && (k == i || bytes + pieces_[k].length <= kBlock)) bytes += pieces_[k++].length;
    // Read straight into the write buffer behind what it holds: written from there, then
    // handed to the hash thread, never copied.
    if (!pending_.empty() && pending_.size() + bytes > kBlock && !WritePending()) return kWriteFailed;
    const std::size_t base = pending_.size();
    pending_.resize(base + bytes);
    if (!ReadAt(live, *pieces_[i].live, pending_.data() + base, static_cast<std::uint32_t>(bytes))) {
      pending_.resize(base);
      return i;
    }
    std::size_t at = 0;
    for (std::size_t m = i; m < k; ++m) {
      const std::uint32_t length = pieces_[m].length;
      if (verify && !pieces_[m].span) {
        const std::optional<Sha256Digest> digest = Sha256(pending_.data() + base + at, length);
        if (!digest || *digest != pieces_[m].hash) {
          pending_.resize(base + at);
          return Appended(at) ? m : kWriteFailed;
        }
      }
      at += length;
    }
    if (!Appended(at)) return kWriteFailed;
    i = k;
  }
  return j;
}

bool ChunkBuild::FetchSegments(const ChunkList& list, const std::vector<std::size_t>& which, std::uint64_t bytes,
                               std::vector<ChunkSegment>& segments) {
  const PackRange& first = list.segments[which.front()].at;
  const std::string range = ObjectPath(HexOf(first.pack)) + ".r" + std::to_string(first.offset);
  std::vector<unsigned char> stored, text;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Fetched f = FetchRange(settings_, first.pack, first.offset, bytes, range, rateLimit_);
    if (!f.ok) {
      result_.fetched = f;
      return false;
    }
    ++result_.ranges;
    result_.downloaded += bytes;
    bool whole = false;
    {
      framework::UniqueFileHandle in(CreateFileA(range.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
      whole = static_cast<bool>(in);
      for (std::size_t k = 0; whole && k < which.size(); ++k) {
        const SegmentRef& ref = list.segments[which[k]];
        stored.resize(static_cast<std::size_t>(ref.at.stored));
        whole = ReadAt(in.Get(), ref.at.offset - first.offset, stored.data(), static_cast<std::uint32_t>(ref.at.stored));
        if (whole && ref.at.compressed) {
          text.resize(kMaxSegmentSize);
          uLongf produced = static_cast<uLongf>(text.size());
          uLong consumed = static_cast<uLong>(stored.size());
          whole = uncompress2(text.data(), &produced, stored.data(), &consumed) == Z_OK && consumed == stored.size();
          text.resize(produced);
        } else {
          text = stored;
        }
        const std::optional<Sha256Digest> digest = whole ? Sha256(text.data(), text.size()) : std::nullopt;
        whole = digest && *digest == ref.hash;
        if (!whole) break;
        const std::string segmentText(text.begin(), text.end());
        Parsed<ChunkSegment> parsed = ParseChunkSegment(segmentText, ref, list.params);
        if (!parsed.ok()) {
          // Its hash is the list's: the list itself names a segment that is not one.
          result_.fetched.failure = {FailureKind::kUntrusted, "a chunk segment of " + file_.path + " is not valid: " + parsed.text};
          DeleteFileA(range.c_str());
          return false;
        }
        segments[which[k]] = std::move(parsed.value);
        KeepSegment(ObjectPath(HexOf(ref.hash)), segmentText);
      }
    }
    DeleteFileA(range.c_str());
    if (whole) return true;
    Log("chunk segments of " + HexOf(first.pack) + " at " + std::to_string(first.offset) + " damaged, attempt " +
        std::to_string(attempt + 1));
  }
  result_.fetched.failure = ServerFailure("damaged chunk segments came from the server: " + PackPath(first.pack));
  return false;
}

bool ChunkBuild::FetchPieces(std::size_t i, std::size_t j, std::uint64_t bytes) {
  const BuildPiece& first = pieces_[i];
  const Sha256Digest& pack = packs_[first.pack];
  const std::string range = ObjectPath(HexOf(pack)) + ".r" + std::to_string(first.offset);
  std::vector<unsigned char> content;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Fetched f = FetchRange(settings_, pack, first.offset, bytes, range, rateLimit_);
    if (!f.ok) {
      result_.fetched = f;
      return false;
    }
    ++result_.ranges;
    result_.downloaded += bytes;
    framework::UniqueFileHandle in(CreateFileA(range.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    bool whole = static_cast<bool>(in);
    {
      PieceReader reader(in.Get(), ranged_);
      for (std::size_t k = i; whole && k < j; ++k) {
        const BuildPiece& piece = pieces_[k];
        const unsigned char* data = reader.Next(piece.stored);
        if (data != nullptr && piece.compressed) {
          whole = Unpack(piece, data, content);
          data = content.data();
        }
        const std::optional<Sha256Digest> digest = whole && data != nullptr ? Sha256(data, piece.length) : std::nullopt;
        whole = digest && *digest == piece.hash;
      }
    }
    if (whole) {
      LARGE_INTEGER zero{};
      whole = SetFilePointerEx(in.Get(), zero, nullptr, FILE_BEGIN) != FALSE;
      PieceReader reader(in.Get(), ranged_);
      for (std::size_t k = i; whole && k < j; ++k) {
        const BuildPiece& piece = pieces_[k];
        const unsigned char* data = reader.Next(piece.stored);
        whole = data != nullptr && (!piece.compressed || Unpack(piece, data, content));
        if (whole && !Append(piece.compressed ? content.data() : data, piece.length)) {
          in.Reset();
          DeleteFileA(range.c_str());
          return false;
        }
      }
    }
    in.Reset();
    DeleteFileA(range.c_str());
    if (whole) return true;
    Log("chunks of " + HexOf(pack) + " at " + std::to_string(first.offset) + " damaged, attempt " + std::to_string(attempt + 1));
  }
  result_.fetched.failure = ServerFailure("damaged chunks came from the server: " + PackPath(pack));
  return false;
}

bool ChunkBuild::Resume() {
  std::string progress;
  std::uint64_t done = 0, bytes = 0;
  if (ReadWhole(at_, progress, 64) && std::sscanf(progress.c_str(), "%llu %llu", reinterpret_cast<unsigned long long*>(&done),
                                                 reinterpret_cast<unsigned long long*>(&bytes)) == 2 &&
      FileSize(build_) >= bytes) {
    std::uint64_t sum = 0;
    for (done = 0; done < pieces_.size() && sum < bytes; ++done) sum += pieces_[done].length;
    if (sum != bytes) done = bytes = 0;
  } else {
    done = bytes = 0;
  }
  out_.Reset(CreateFileA(build_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr));
  if (!out_) return WriteFailure();
  std::vector<unsigned char> data(1u << 20);
  for (std::uint64_t at = 0; at < bytes;) {
    const std::uint32_t take = static_cast<std::uint32_t>(std::min<std::uint64_t>(data.size(), bytes - at));
    if (!ReadAt(out_.Get(), at, data.data(), take)) return WriteFailure();
    if (!hash_.Add(data.data(), take)) return HashFailure();
    at += take;
  }
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(bytes);
  if (!SetFilePointerEx(out_.Get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(out_.Get())) return WriteFailure();
  flush_.emplace(out_.Get());
  if (bytes > 0) Log("chunks of " + file_.path + ": resumed after " + std::to_string(bytes) + " bytes");
  next_ = static_cast<std::size_t>(done);
  written_ = bytes;
  return true;
}

bool ChunkBuild::Append(const unsigned char* data, std::size_t size) {
  written_ += size;
  while (size > 0) {
    const std::size_t take = std::min(size, kBlock - pending_.size());
    pending_.insert(pending_.end(), data, data + take);
    data += take;
    size -= take;
    if (pending_.size() == kBlock && !WritePending()) return false;
  }
  if (progress_) progress_(written_, file_.size);
  return true;
}

bool ChunkBuild::WritePending() {
  if (pending_.empty()) return true;
  if (!WriteAll(out_.Get(), pending_.data(), static_cast<std::uint32_t>(pending_.size()))) return WriteFailure();
  if (flush_) flush_->Written(pending_.size());
  if (!hash_.Give(pending_)) return HashFailure();
  return true;
}

bool ChunkBuild::SaveProgress(std::size_t done) {
  if (!WritePending()) return false;
  apply::WriteWhole(at_, std::to_string(done) + " " + std::to_string(written_));
  return true;
}

bool ChunkBuild::WriteFailure() {
  const DWORD error = GetLastError();
  result_.fetched.failure = {error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? FailureKind::kDiskFull
                                                                                          : FailureKind::kNoWrite,
                             "the chunks of " + file_.path + " cannot be written (error " + std::to_string(error) + ")",
                             file_.path};
  return false;
}

bool ChunkBuild::Finish() {
  if (!WritePending()) return false;
  const std::optional<Sha256Digest> digest = hash_.Finish();
  const bool flushed = !flush_ || flush_->Finish();
  const DWORD flushError = GetLastError();
  flush_.reset();
  if (written_ != file_.size || !digest || *digest != file_.hash) {
    out_.Reset();
    DeleteFileA(build_.c_str());
    DeleteFileA(at_.c_str());
    wrongHash_ = true;
    result_.fetched.failure = ServerFailure("the chunks of " + file_.path + " do not make the file");
    return false;
  }
  if (!flushed) {
    SetLastError(flushError);
    return WriteFailure();
  }
  if (!FlushFileBuffers(out_.Get())) return WriteFailure();
  out_.Reset();
  if (!MoveFileExA(build_.c_str(), object_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return WriteFailure();
  DeleteFileA(at_.c_str());
  result_.built = true;
  result_.fetched.ok = true;
  return true;
}

}  // namespace updater
