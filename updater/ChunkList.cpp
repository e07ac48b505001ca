#include "updater/ChunkList.h"

#include "updater/ReleaseText.h"

namespace updater {
namespace {

using namespace release_text;

bool ParseFlags(std::string_view flags, bool& compressed) {
  if (flags != "-" && flags != "z") return false;
  compressed = flags == "z";
  return true;
}

// "<sha256> <offset>" of an at= line, or the pack, offset, stored and flags fields of a segment line.
Failure ParsePackStart(const Line& line, Fields& fields, PackRange& at) {
  std::string_view pack, offset;
  if (!(fields.Next(pack) && fields.Next(offset))) return FailAt(line, ReleaseError::kMalformedLine, "no pack and offset");
  const std::optional<Sha256Digest> digest = ParseSha256Hex(pack);
  if (!digest) return FailAt(line, ReleaseError::kBadHash, "bad pack hash");
  at.pack = *digest;
  if (!ParseDecimal(offset, UINT64_MAX >> 1, at.offset)) return FailAt(line, ReleaseError::kBadValue, "bad pack offset");
  return {};
}

// The stored size and flags of content `length` bytes long: at most what zlib can make of it.
// upTo: `length` is only a bound (a segment's text has no length of its own in the list).
Failure ParseStored(const Line& line, Fields& fields, std::uint64_t length, PackRange& at, bool upTo = false) {
  std::string_view stored, flags;
  if (!(fields.Next(stored) && fields.Next(flags)) || !fields.Done()) {
    return FailAt(line, ReleaseError::kMalformedLine, "the line is incomplete");
  }
  if (!ParseFlags(flags, at.compressed)) return FailAt(line, ReleaseError::kBadValue, "bad flags");
  const std::uint64_t bound = at.compressed ? DeflatedSizeBound(length) : length;
  if (!ParseDecimal(stored, bound, at.stored) || at.stored == 0 || (!at.compressed && at.stored != length && !upTo)) {
    return FailAt(line, ReleaseError::kBadValue, "bad stored size");
  }
  if (at.offset > (UINT64_MAX >> 1) - at.stored) return FailAt(line, ReleaseError::kBadValue, "bad pack offset");
  return {};
}

std::string Flags(bool compressed) { return compressed ? "z" : "-"; }

}  // namespace

bool EndsSegment(const Sha256Digest& chunk, std::size_t count) { return chunk[0] < 4 || count >= kMaxSegmentChunks; }

Parsed<ChunkList> ParseChunkList(std::string_view text) {
  std::vector<Line> lines;
  if (Failure failure = SplitLines(text, kMaxChunkListSize, true, [](std::string_view) { return false; }, lines)) {
    return Refused<ChunkList>(failure);
  }
  if (Failure failure = CheckFormat(lines)) return Refused<ChunkList>(failure);
  Parsed<ChunkList> parsed;
  ChunkList& list = parsed.value;
  const Line* size = nullptr;
  const Line* params = nullptr;
  std::uint64_t bytes = 0;
  for (const Line& line : lines) {
    if (line.key == "size" || line.key == "params") {
      if (!TakeOnce(line, line.key == "size" ? size : params)) {
        return Refused<ChunkList>(FailAt(line, ReleaseError::kDuplicateField, std::string(line.key) + " given twice"));
      }
    } else if (line.key == "segment") {
      if (params == nullptr) return Refused<ChunkList>(FailAt(line, ReleaseError::kMissingField, "a segment before params"));
      Fields fields(line.value);
      std::string_view hash, chunks, segmentBytes;
      if (!(fields.Next(hash) && fields.Next(chunks) && fields.Next(segmentBytes))) {
        return Refused<ChunkList>(FailAt(line, ReleaseError::kMalformedLine, "the segment line is incomplete"));
      }
      SegmentRef ref;
      const std::optional<Sha256Digest> digest = ParseSha256Hex(hash);
      if (!digest) return Refused<ChunkList>(FailAt(line, ReleaseError::kBadHash, "bad segment hash"));
      ref.hash = *digest;
      std::uint64_t count = 0;
      if (!ParseDecimal(chunks, kMaxSegmentChunks, count) || count == 0) {
        return Refused<ChunkList>(FailAt(line, ReleaseError::kBadValue, "bad chunk count"));
      }
      ref.chunks = static_cast<std::uint32_t>(count);
      if (!ParseDecimal(segmentBytes, count * list.params.max, ref.bytes) || ref.bytes < count) {
        return Refused<ChunkList>(FailAt(line, ReleaseError::kBadValue, "bad segment size"));
      }
      if (Failure failure = ParsePackStart(line, fields, ref.at)) return Refused<ChunkList>(failure);
      if (Failure failure = ParseStored(line, fields, kMaxSegmentSize, ref.at, true)) return Refused<ChunkList>(failure);
      if (bytes > UINT64_MAX - ref.bytes) return Refused<ChunkList>(FailAt(line, ReleaseError::kBadValue, "bad segment size"));
      bytes += ref.bytes;
      list.segments.push_back(ref);
    }
    if (&line == params) {
      Fields fields(line.value);
      std::string_view min, average, max;
      std::uint64_t values[3] = {};
      if (!(fields.Next(min) && fields.Next(average) && fields.Next(max)) || !fields.Done() ||
          !ParseDecimal(min, kMaxChunkSize, values[0]) || !ParseDecimal(average, kMaxChunkSize, values[1]) ||
          !ParseDecimal(max, kMaxChunkSize, values[2])) {
        return Refused<ChunkList>(FailAt(line, ReleaseError::kBadValue, "bad chunk sizes"));
      }
      list.params = {static_cast<std::uint32_t>(values[0]), static_cast<std::uint32_t>(values[1]),
                     static_cast<std::uint32_t>(values[2])};
      if (!ValidChunkParams(list.params)) return Refused<ChunkList>(FailAt(line, ReleaseError::kBadValue, "bad chunk sizes"));
    }
  }
  if (size == nullptr) return Refused<ChunkList>(Fail(ReleaseError::kMissingField, "no size line"));
  if (params == nullptr) return Refused<ChunkList>(Fail(ReleaseError::kMissingField, "no params line"));
  if (!ParseDecimal(size->value, UINT64_MAX, list.size) || list.size != bytes) {
    return Refused<ChunkList>(FailAt(*size, ReleaseError::kMismatch, "the size is not what the segments hold"));
  }
  return parsed;
}

std::string FormatChunkList(const ChunkList& list) {
  std::string text = "format=1\nsize=" + std::to_string(list.size) + "\nparams=" + std::to_string(list.params.min) +
                     " " + std::to_string(list.params.average) + " " + std::to_string(list.params.max) + "\n";
  for (const SegmentRef& ref : list.segments) {
    text += "segment=" + HexOf(ref.hash) + " " + std::to_string(ref.chunks) + " " + std::to_string(ref.bytes) + " " +
            HexOf(ref.at.pack) + " " + std::to_string(ref.at.offset) + " " + std::to_string(ref.at.stored) + " " +
            Flags(ref.at.compressed) + "\n";
  }
  return text;
}

Parsed<ChunkSegment> ParseChunkSegment(std::string_view text, const SegmentRef& ref, const ChunkParams& params) {
  std::vector<Line> lines;
  if (Failure failure = SplitLines(text, kMaxSegmentSize, true, [](std::string_view) { return false; }, lines)) {
    return Refused<ChunkSegment>(failure);
  }
  if (Failure failure = CheckFormat(lines)) return Refused<ChunkSegment>(failure);
  Parsed<ChunkSegment> parsed;
  std::vector<PackedChunk>& chunks = parsed.value.chunks;
  bool placed = false;  // an at= line came
  PackRange next;       // where the next chunk is stored
  std::uint64_t bytes = 0;
  for (const Line& line : lines) {
    if (line.key == "at") {
      Fields fields(line.value);
      if (Failure failure = ParsePackStart(line, fields, next)) return Refused<ChunkSegment>(failure);
      if (!fields.Done()) return Refused<ChunkSegment>(FailAt(line, ReleaseError::kMalformedLine, "not a pack and offset"));
      placed = true;
    } else if (line.key == "chunk") {
      if (!placed) return Refused<ChunkSegment>(FailAt(line, ReleaseError::kMissingField, "a chunk before its pack"));
      if (chunks.size() == ref.chunks) return Refused<ChunkSegment>(FailAt(line, ReleaseError::kMismatch, "more chunks than listed"));
      Fields fields(line.value);
      std::string_view hash, length;
      if (!(fields.Next(hash) && fields.Next(length))) {
        return Refused<ChunkSegment>(FailAt(line, ReleaseError::kMalformedLine, "the chunk line is incomplete"));
      }
      PackedChunk chunk;
      const std::optional<Sha256Digest> digest = ParseSha256Hex(hash);
      if (!digest) return Refused<ChunkSegment>(FailAt(line, ReleaseError::kBadHash, "bad chunk hash"));
      chunk.hash = *digest;
      std::uint64_t value = 0;
      if (!ParseDecimal(length, params.max, value) || value == 0) {
        return Refused<ChunkSegment>(FailAt(line, ReleaseError::kBadValue, "bad chunk length"));
      }
      chunk.length = static_cast<std::uint32_t>(value);
      chunk.at.pack = next.pack;
      chunk.at.offset = next.offset;
      if (Failure failure = ParseStored(line, fields, chunk.length, chunk.at)) return Refused<ChunkSegment>(failure);
      next.offset = chunk.at.offset + chunk.at.stored;
      bytes += chunk.length;
      chunks.push_back(chunk);
    }
  }
  if (chunks.size() != ref.chunks || bytes != ref.bytes) {
    return Refused<ChunkSegment>(Fail(ReleaseError::kMismatch, "the segment is not what the chunk list says"));
  }
  return parsed;
}

std::string FormatChunkSegment(const ChunkSegment& segment) {
  std::string text = "format=1\n";
  bool first = true;
  PackRange next;
  for (const PackedChunk& chunk : segment.chunks) {
    if (first || chunk.at.pack != next.pack || chunk.at.offset != next.offset) {
      text += "at=" + HexOf(chunk.at.pack) + " " + std::to_string(chunk.at.offset) + "\n";
      first = false;
    }
    text += "chunk=" + HexOf(chunk.hash) + " " + std::to_string(chunk.length) + " " + std::to_string(chunk.at.stored) +
            " " + Flags(chunk.at.compressed) + "\n";
    next.pack = chunk.at.pack;
    next.offset = chunk.at.offset + chunk.at.stored;
  }
  return text;
}

}  // namespace updater
