// Chooses the chunk sizes: generates a pack file and a second version of it (50 scattered runs
// of 400 KiB rewritten, 1 MiB inserted in the middle), chunks both for several sets of sizes and
// prints what a chunked patch would cost (the bytes of the chunks the second version needs that
// the first lacks, and the requests for them, one per run of adjacent missing chunks) against
// the bytes that changed. Then the chunking speed, reading the file in 1 MiB pieces as the
// engine does, against a plain read of the same file and SHA-256 alone, alternately, medians.
// Last, where rsync is installed, its literal data for the same two files.
//   bench_chunking [MEBIBYTES] [RUNS] [WORK_FOLDER]       # default: 256 MiB, 5 runs
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "updater/Chunker.h"
#include "updater/Crypto.h"

namespace {

namespace fsys = std::filesystem;
using Clock = std::chrono::steady_clock;
using updater::Chunk;
using updater::ChunkParams;

constexpr std::size_t kPiece = 1u << 20;

// How version 2 differs: `runs` runs of `runBytes` rewritten, one in each `runs`-th of the file
// at a random place in it, and `inserted` new bytes in the middle.
struct Edit {
  int runs;
  std::uint64_t runBytes;
  std::uint64_t inserted;
};
// The patch the chunk sizes are chosen for, and many small writes, where larger chunks cost
// more bytes but let more missing chunks share a request.
constexpr Edit kEdits[] = {{50, 400u << 10, 1u << 20}, {2000, 4u << 10, 0}};

// Where the timed loops leave a figure of what they read, so that no read is optimised away.
volatile std::uint64_t g_sink = 0;

// Incompressible bytes, as a pack of compressed assets is: SplitMix64 from `seed`.
class RandomStream {
 public:
  explicit RandomStream(std::uint64_t seed) : state_(seed) {}
  void Fill(std::uint8_t* out, std::size_t size) {
    for (std::size_t i = 0; i < size; i += 8) {
      state_ += 0x9E3779B97F4A7C15ull;
      std::uint64_t z = state_;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      z ^= z >> 31;
      for (std::size_t k = 0; k < 8 && i + k < size; ++k) out[i + k] = static_cast<std::uint8_t>(z >> (8 * k));
    }
  }

 private:
  std::uint64_t state_;
};

// A piece of version 2: a range of version 1, or new bytes.
struct Segment {
  bool fresh = false;
  std::uint64_t from = 0;  // offset in version 1 (when not fresh)
  std::uint64_t size = 0;
};

// The insertion goes between runs: a run across the middle is moved out of its way.
std::vector<Segment> EditPlan(std::uint64_t size, const Edit& edit) {
  std::mt19937_64 random(42);
  const std::uint64_t kRunBytes = edit.runBytes;
  const std::uint64_t slot = size / static_cast<std::uint64_t>(edit.runs);
  const std::uint64_t middle = size / 2;
  std::vector<std::uint64_t> starts;
  for (int i = 0; i < edit.runs; ++i) {
    std::uint64_t start = slot * static_cast<std::uint64_t>(i) + random() % (slot - kRunBytes);
    if (start < middle && start + kRunBytes > middle) start = middle;
    starts.push_back(start);
  }
  std::vector<Segment> plan;
  std::uint64_t at = 0;
  bool inserted = false;
  auto copyTo = [&](std::uint64_t end) {
    if (!inserted && middle >= at && middle <= end) {
      if (middle > at) plan.push_back({false, at, middle - at});
      plan.push_back({true, 0, edit.inserted});
      at = middle;
      inserted = true;
    }
    if (end > at) plan.push_back({false, at, end - at});
    at = end;
  };
  for (std::uint64_t start : starts) {
    copyTo(start);
    plan.push_back({true, 0, kRunBytes});
    at = start + kRunBytes;
  }
  copyTo(size);
  return plan;
}

bool WriteFirst(const fsys::path& v1, std::uint64_t size) {
  std::vector<std::uint8_t> buffer(kPiece);
    std::FILE* out = std::fopen(v1.string().c_str(), "wb");
    if (out == nullptr) return false;
    RandomStream random(1);
    bool ok = true;
    for (std::uint64_t left = size; ok && left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
      random.Fill(buffer.data(), n);
      ok = std::fwrite(buffer.data(), 1, n, out) == n;
      left -= n;
    }
  return std::fclose(out) == 0 && ok;
}

bool WriteSecond(const fsys::path& v1, const fsys::path& v2, std::uint64_t size, const Edit& edit) {
  std::vector<std::uint8_t> buffer(kPiece);
  std::FILE* in = std::fopen(v1.string().c_str(), "rb");
  std::FILE* out = std::fopen(v2.string().c_str(), "wb");
  bool ok = in != nullptr && out != nullptr;
  RandomStream fresh(2);
  for (const Segment& segment : EditPlan(size, edit)) {
    if (!ok) break;
    if (!segment.fresh) ok = std::fseek(in, static_cast<long>(segment.from), SEEK_SET) == 0;
    for (std::uint64_t left = segment.size; ok && left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
      if (segment.fresh) {
        fresh.Fill(buffer.data(), n);
      } else {
        ok = std::fread(buffer.data(), 1, n, in) == n;
      }
      ok = ok && std::fwrite(buffer.data(), 1, n, out) == n;
      left -= n;
    }
  }
  if (in != nullptr) std::fclose(in);
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  return ok;
}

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

struct PatchCost {
  std::uint64_t bytes = 0;      // of the chunks version 2 needs that version 1 lacks, each once
  std::uint64_t requests = 0;   // runs of adjacent missing chunks
  std::uint64_t chunks = 0;     // of version 2
  std::uint64_t missing = 0;    // chunks fetched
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
  if (!WriteFirst(v1, size)) {
    std::fprintf(stderr, "error: cannot write the pack files in %s\n", work.string().c_str());
    return 1;
  }
  const std::vector<ChunkParams> sets = {
      {2u << 10, 8u << 10, 32u << 10},    {8u << 10, 32u << 10, 128u << 10},  {16u << 10, 64u << 10, 256u << 10},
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
    if (!WriteSecond(v1, v2, size, edit)) {
      std::fprintf(stderr, "error: cannot write the pack files in %s\n", work.string().c_str());
      return 1;
    }
    const std::uint64_t changed = static_cast<std::uint64_t>(edit.runs) * edit.runBytes + edit.inserted;
    const std::uint64_t v2Size = size + edit.inserted;
    std::printf("pack of %llu MiB; version 2: %d runs of %llu KiB rewritten, %llu KiB inserted in the middle\n",
                static_cast<unsigned long long>(mebibytes), edit.runs,
                static_cast<unsigned long long>(edit.runBytes >> 10),
                static_cast<unsigned long long>(edit.inserted >> 10));
    std::printf("changed bytes: %s MiB; the whole file: %s MiB, 1 request\n", Mib(changed).c_str(),
                Mib(v2Size).c_str());
    // A chunk list line is about 72 bytes ("<sha256> <length>"), which the engine fetches whole
    // for a changed file: "+ list" is the patch with it.
    std::printf("%-12s %8s %9s %10s %7s %9s %8s %9s %10s\n", "sizes KiB", "chunks", "mean KiB", "patch MiB",
                "ratio", "requests", "MiB/req", "list KiB", "+ list MiB");
    for (std::size_t i = 0; i < sets.size(); ++i) {
      const std::vector<Chunk> second = ChunkFile(v2, sets[i], updater::ChunkHashing::Sha256);
      if (second.empty()) {
        std::fprintf(stderr, "error: cannot chunk %s\n", v2.string().c_str());
        return 1;
      }
      const PatchCost cost = CostOf(firstChunks[i], second);
      const double list = static_cast<double>(cost.chunks) * 72;
      std::printf("%-12s %8llu %9.1f %10s %6.2fx %9llu %8.2f %9.0f %10.2f\n", SizesName(sets[i]).c_str(),
                  static_cast<unsigned long long>(cost.chunks),
                  static_cast<double>(v2Size) / static_cast<double>(cost.chunks) / 1024, Mib(cost.bytes).c_str(),
                  static_cast<double>(cost.bytes) / static_cast<double>(changed),
                  static_cast<unsigned long long>(cost.requests),
                  static_cast<double>(cost.bytes) / (1 << 20) /
                      static_cast<double>(std::max<std::uint64_t>(cost.requests, 1)),
                  list / 1024, (static_cast<double>(cost.bytes) + list) / (1 << 20));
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
