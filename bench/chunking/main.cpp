// Chooses the chunk sizes: generates a pack file and a second version of it (50 scattered runs
// of 400 KiB rewritten, 1 MiB inserted in the middle), chunks both for several sets of sizes and
// prints what a chunked patch would cost (the bytes of the chunks the second version needs that
// the first lacks, and the requests for them, one per run of adjacent missing chunks, with the
// lists the engine fetches: the file's list of segments and the changed segments) against the
// bytes that changed, and which sizes meet the patch goal. Then the chunking speed, reading the
// file in 1 MiB pieces as the engine does, against a plain read of the same file and SHA-256
// alone, alternately, medians.
// Last, where rsync is installed, its literal data for the same two files.
//   bench_chunking [MEBIBYTES] [RUNS] [WORK_FOLDER]       # default: 256 MiB, 5 runs
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/chunking/PackEdit.h"
#include "updater/ChunkList.h"
#include "updater/Chunker.h"
#include "updater/Crypto.h"

namespace {

namespace fsys = std::filesystem;
using Clock = std::chrono::steady_clock;
using updater::Chunk;
using updater::ChunkParams;

constexpr std::size_t kPiece = bench::kPackPiece;
using bench::Edit;

// The patch the chunk sizes are chosen for, and many small writes, where larger chunks cost
// more bytes but let more missing chunks share a request.
constexpr Edit kEdits[] = {{50, 400u << 10, 1u << 20}, {2000, 4u << 10, 0}};

// Where the timed loops leave a figure of what they read, so that no read is optimised away.
volatile std::uint64_t g_sink = 0;

// Reads the file in 1 MiB pieces and gives each to `use`; false when it cannot be read.
template <typename Use>
bool ReadPieces(const fsys::path& path, Use&& use) {
  static std::vector<std::uint8_t> buffer(kPiece);
  std::FILE* in = std::fopen(path.string().c_str(), "rb");
  if (in == nullptr) return false;
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;) use(buffer.data(), n);
  const bool ok = std::ferror(in) == 0;
  std::fclose(in);
  return ok;
}

std::vector<Chunk> ChunkFile(const fsys::path& path, const ChunkParams& params, updater::ChunkHashing hashing) {
  std::optional<updater::Chunker> chunker = updater::Chunker::Make(params, hashing);
  std::vector<Chunk> chunks;
  if (!chunker) return chunks;
  if (!ReadPieces(path, [&](const std::uint8_t* data, std::size_t size) { chunker->Add(data, size, chunks); })) {
    chunks.clear();
    return chunks;
  }
  chunker->Finish(chunks);
  return chunks;
}

struct DigestHash {
  std::size_t operator()(const updater::Sha256Digest& d) const {
    std::size_t h = 0;
    for (std::size_t i = 0; i < sizeof(std::size_t); ++i) h = (h << 8) | d[i];
    return h;
  }
};

// What the chunk lists cost a patch, as the engine fetches them: the file's list, a line per
// segment, and the segments version 2 has that version 1 lacks, a line per chunk. The line
// sizes are those of updater/README.md's texts with their hashes as hex; deflate halves the hex
// digits of random hashes and leaves the rest about as it is.
constexpr double kSegmentLine = 150;  // "segment=" with two hashes, counts, pack offset and size
constexpr double kSegmentLineHex = 128;
constexpr double kChunkLine = 75;  // "chunk=" with a hash, length, stored size and flags
constexpr double kChunkLineHex = 64;
constexpr double kSegmentLineStored = kSegmentLine - kSegmentLineHex / 2;
constexpr double kChunkLineStored = kChunkLine - kChunkLineHex / 2;
// The list that named every chunk of the file ("<sha256> <length>"), for comparison.
constexpr double kFlatChunkLine = 72;

// The chunk hashes of each segment, one after the other: a segment's identity, since its text
// follows from its chunks and where the tree keeps them, and a publish keeps a chunk the tree
// has where it is. The rule is EndsSegment's (updater/ChunkList.cpp).
std::vector<std::string> Segments(const std::vector<Chunk>& chunks) {
  std::vector<std::string> segments;
  std::string current;
  std::size_t count = 0;
  for (const Chunk& chunk : chunks) {
    current.append(reinterpret_cast<const char*>(chunk.digest->data()), chunk.digest->size());
    ++count;
    if ((*chunk.digest)[0] < 4 || count >= updater::kMaxSegmentChunks) {
      segments.push_back(std::move(current));
      current.clear();
      count = 0;
    }
  }
  if (count > 0) segments.push_back(std::move(current));
  return segments;
}

struct PatchCost {
  std::uint64_t bytes = 0;      // of the chunks version 2 needs that version 1 lacks, each once
  std::uint64_t requests = 0;   // runs of adjacent missing chunks
  std::uint64_t chunks = 0;     // of version 2
  std::uint64_t missing = 0;    // chunks fetched
  std::uint64_t segments = 0;         // of version 2
  std::uint64_t newSegments = 0;      // that version 1 lacks
  std::uint64_t newSegmentChunks = 0; // their chunk lines
  double lists = 0;  // stored bytes of the list and the new segments
};

PatchCost CostOf(const std::vector<Chunk>& v1, const std::vector<Chunk>& v2) {
  std::unordered_set<updater::Sha256Digest, DigestHash> have;
  for (const Chunk& chunk : v1) have.insert(*chunk.digest);
  PatchCost cost;
  cost.chunks = v2.size();
  bool inRun = false;
  for (const Chunk& chunk : v2) {
    // A chunk fetched once is there for its repeats: it counts as held from then on.
    const bool missing = have.insert(*chunk.digest).second;
    if (missing) {
      cost.bytes += chunk.length;
      ++cost.missing;
      if (!inRun) ++cost.requests;
    }
    inRun = missing;
  }
  std::unordered_set<std::string> oldSegments;
  for (std::string& segment : Segments(v1)) oldSegments.insert(std::move(segment));
  for (const std::string& segment : Segments(v2)) {
    ++cost.segments;
    if (oldSegments.insert(segment).second) {
      ++cost.newSegments;
      cost.newSegmentChunks += segment.size() / sizeof(updater::Sha256Digest);
    }
  }
  cost.lists = static_cast<double>(cost.segments) * kSegmentLineStored +
               static_cast<double>(cost.newSegmentChunks) * kChunkLineStored;
  return cost;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Mib(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.2f", static_cast<double>(bytes) / (1 << 20));
  return text;
}

std::string SizesName(const ChunkParams& p) {
  return std::to_string(p.min >> 10) + "/" + std::to_string(p.average >> 10) + "/" + std::to_string(p.max >> 10);
}

#ifndef _WIN32
// rsync's delta transfer between local files (it copies whole files locally unless told not to,
// and skips a file of the same size and time unless told not to):
// the literal data it sends, from --stats; -1 when rsync is missing or fails.
long long RsyncLiteral(const fsys::path& v1, const fsys::path& v2, const fsys::path& work) {
  if (std::system("command -v rsync >/dev/null 2>&1") != 0) return -1;
  const fsys::path basis = work / "rsync-basis.bin";
  std::error_code error;
  fsys::copy_file(v1, basis, fsys::copy_options::overwrite_existing, error);
  if (error) return -1;
  const std::string command =
      "rsync --no-whole-file --ignore-times --stats '" + v2.string() + "' '" + basis.string() + "' 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  long long literal = -1;
  char line[512];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    const std::string text = line;
    if (text.rfind("Literal data:", 0) != 0) continue;
    literal = 0;
    for (char c : text) {
      if (c >= '0' && c <= '9') literal = literal * 10 + (c - '0');
    }
  }
  if (pclose(pipe) != 0) literal = -1;
  fsys::remove(basis, error);
  return literal;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const fsys::path work = argc > 3 ? fsys::path(argv[3]) : fsys::path(BENCH_WORK);
  // fseek takes a long, 32 bits in the Windows build.
  if (mebibytes < 64 || mebibytes > 2000 || runs < 1 || runs > 100) {
    std::fprintf(stderr, "usage: bench_chunking [MEBIBYTES (64-2000)] [RUNS (1-100)] [WORK_FOLDER]\n");
    return 2;
  }
  if (!updater::CryptoReady()) {
    std::fprintf(stderr, "error: the crypto library is not usable\n");
    return 1;
  }
  std::error_code error;
  fsys::create_directories(work, error);
  const fsys::path v1 = work / "pack-v1.bin";
  const fsys::path v2 = work / "pack-v2.bin";
  const std::uint64_t size = mebibytes << 20;
  if (!bench::WriteFirstPack(v1.string(), size)) {
    std::fprintf(stderr, "error: cannot write the pack files in %s\n", work.string().c_str());
    return 1;
  }
  const std::vector<ChunkParams> sets = {
      {2u << 10, 8u << 10, 32u << 10},    {4u << 10, 16u << 10, 64u << 10},   {8u << 10, 32u << 10, 128u << 10},  {16u << 10, 64u << 10, 256u << 10},
      {32u << 10, 128u << 10, 512u << 10}, {64u << 10, 256u << 10, 1u << 20},
  };
  std::vector<std::vector<Chunk>> firstChunks;
  for (const ChunkParams& params : sets) {
    firstChunks.push_back(ChunkFile(v1, params, updater::ChunkHashing::Sha256));
    if (firstChunks.back().empty()) {
      std::fprintf(stderr, "error: cannot chunk %s\n", v1.string().c_str());
      return 1;
    }
  }

  for (const Edit& edit : kEdits) {
    if (!bench::WriteSecondPack(v1.string(), v2.string(), size, edit)) {
      std::fprintf(stderr, "error: cannot write the pack files in %s\n", work.string().c_str());
      return 1;
    }
    const std::uint64_t changed = bench::ChangedBytes(edit);
    const std::uint64_t v2Size = size + edit.inserted;
    const int edits = edit.runs + (edit.inserted > 0 ? 1 : 0);
    std::printf("pack of %llu MiB; version 2: %d runs of %llu KiB rewritten, %llu KiB inserted in the middle\n",
                static_cast<unsigned long long>(mebibytes), edit.runs,
                static_cast<unsigned long long>(edit.runBytes >> 10),
                static_cast<unsigned long long>(edit.inserted >> 10));
    std::printf("changed bytes: %s MiB in %d edits; the whole file: %s MiB, 1 request\n", Mib(changed).c_str(),
                edits, Mib(v2Size).c_str());
    // "lists": the list (a segment line each) and the new segments (a chunk line each), deflated,
    // two requests more (the list, and the new segments, adjacent in the publish's segment pack);
    // "flat": a 72-byte line for every chunk of the file, the list fetched whole. "goal": patch +
    // lists within 1.10 x changed + one average chunk (the sizes' middle) per edit.
    std::printf("%-12s %8s %8s %10s %7s %9s %8s %9s %9s %9s %10s %10s %5s\n", "sizes KiB", "chunks", "mean KiB",
                "patch MiB", "ratio", "requests", "MiB/req", "segments", "new segs", "flat KiB", "lists KiB",
                "+lists MiB", "goal");
    std::vector<std::pair<std::uint64_t, std::size_t>> meeting;  // requests, set
    for (std::size_t i = 0; i < sets.size(); ++i) {
      const std::vector<Chunk> second = ChunkFile(v2, sets[i], updater::ChunkHashing::Sha256);
      if (second.empty()) {
        std::fprintf(stderr, "error: cannot chunk %s\n", v2.string().c_str());
        return 1;
      }
      const PatchCost cost = CostOf(firstChunks[i], second);
      const double flat = static_cast<double>(cost.chunks) * kFlatChunkLine;
      const double total = static_cast<double>(cost.bytes) + cost.lists;
      const double goal = 1.10 * static_cast<double>(changed) + static_cast<double>(edits) * sets[i].average;
      const bool meets = total <= goal;
      if (meets) meeting.push_back({cost.requests + 2, i});
      std::printf("%-12s %8llu %8.1f %10s %6.2fx %9llu %8.2f %9llu %9llu %9.0f %10.0f %10.2f %5s\n",
                  SizesName(sets[i]).c_str(), static_cast<unsigned long long>(cost.chunks),
                  static_cast<double>(v2Size) / static_cast<double>(cost.chunks) / 1024, Mib(cost.bytes).c_str(),
                  static_cast<double>(cost.bytes) / static_cast<double>(changed),
                  static_cast<unsigned long long>(cost.requests + 2),
                  static_cast<double>(cost.bytes) / (1 << 20) /
                      static_cast<double>(std::max<std::uint64_t>(cost.requests, 1)),
                  static_cast<unsigned long long>(cost.segments), static_cast<unsigned long long>(cost.newSegments),
                  flat / 1024, cost.lists / 1024, total / (1 << 20), meets ? "yes" : "no");
    }
    std::sort(meeting.begin(), meeting.end());
    std::string names;
    for (const auto& [requests, i] : meeting) {
      if (requests != meeting.front().first) break;
      names += (names.empty() ? "" : ", ") + SizesName(sets[i]);
    }
    if (meeting.empty()) {
      std::printf("no sizes meet the goal\n");
    } else {
      std::printf("meet the goal with the fewest requests (%llu): %s\n",
                  static_cast<unsigned long long>(meeting.front().first), names.c_str());
    }
#ifndef _WIN32
    const long long literal = RsyncLiteral(v1, v2, work);
    if (literal < 0) {
      std::printf("rsync: not installed or failed (apt-get install rsync)\n");
    } else {
      std::printf("rsync --no-whole-file --ignore-times --stats: literal data %s MiB, %.2fx of the changed bytes\n",
                  Mib(static_cast<std::uint64_t>(literal)).c_str(),
                  static_cast<double>(literal) / static_cast<double>(changed));
    }
#endif
    std::printf("\n");
  }

  // Speeds, the sides taking turns within each run so that a busy machine slows all of them.
  std::printf("speed over version 1, read in 1 MiB pieces, median of %d runs (MiB/s)\n", runs);
  std::vector<double> readTimes, hashTimes;
  std::vector<std::vector<double>> cutTimes(sets.size()), cutHashTimes(sets.size());
  for (int run = 0; run < runs; ++run) {
    Clock::time_point start = Clock::now();
    ReadPieces(v1, [&](const std::uint8_t* data, std::size_t n) { g_sink += data[n - 1]; });
    readTimes.push_back(Seconds(Clock::now() - start));

    start = Clock::now();
    updater::Sha256Stream stream;
    ReadPieces(v1, [&](const std::uint8_t* data, std::size_t n) { stream.Update(data, n); });
    g_sink += (*stream.Finish())[0];
    hashTimes.push_back(Seconds(Clock::now() - start));

    for (std::size_t i = 0; i < sets.size(); ++i) {
      start = Clock::now();
      g_sink += ChunkFile(v1, sets[i], updater::ChunkHashing::None).size();
      cutTimes[i].push_back(Seconds(Clock::now() - start));
      start = Clock::now();
      g_sink += ChunkFile(v1, sets[i], updater::ChunkHashing::Sha256).size();
      cutHashTimes[i].push_back(Seconds(Clock::now() - start));
    }
  }
  const double mib = static_cast<double>(size) / (1 << 20);
  const double read = Median(readTimes);
  const double hash = Median(hashTimes);
  std::printf("%-28s %8.0f\n", "plain read (baseline)", mib / read);
  std::printf("%-28s %8.0f  %.2fx of the read\n", "read + SHA-256", mib / hash, read / hash);
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const double cut = Median(cutTimes[i]);
    const double both = Median(cutHashTimes[i]);
    std::printf("%-12s cuts only       %8.0f  %.2fx of the read\n", SizesName(sets[i]).c_str(), mib / cut, read / cut);
    std::printf("%-12s cuts + SHA-256  %8.0f  %.2fx of the read, %.2fx of read + SHA-256\n",
                SizesName(sets[i]).c_str(), mib / both, read / both, hash / both);
  }

  fsys::remove(v1, error);
  fsys::remove(v2, error);
  return 0;
}
