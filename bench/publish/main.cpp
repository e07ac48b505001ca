// Publishes a generated build folder (2,000 files, 200 MB of random bytes, in 40 folders) into a
// fresh release tree with PublishBuild and, alternating with it, hashes the same files once with
// SHA-256, the least any publisher must do. Prints the medians and their ratio, and the time of
// publishing the same build again (every object present).
//   bench_publish [RUNS] [MEGABYTES] [FILES] [WORK_FOLDER]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tools/publish/Publish.h"
#include "updater/Crypto.h"

namespace {

namespace fsys = std::filesystem;
using Clock = std::chrono::steady_clock;

// Replaces dir with count generated files and returns their paths in index order. Names go round
// 40 folders: file 41 lands in folder1.
std::vector<fsys::path> MakeBuild(const fsys::path& dir, std::uint64_t bytes, std::size_t count) {
  fsys::remove_all(dir);
  // The fixed seed gives the same sizes and bytes for the same arguments, so separate runs of the
  // benchmark work on equal input.
  std::mt19937_64 random(7);
  // Sizes spread from a few bytes to about twice the mean, scaled to the total.
  std::vector<double> weights(count);
  double sum = 0;
  // The random part runs from 0 to 1.998, so weights lie between 0.01 and 2.008, with a mean near
  // 1.009. The 0.01 keeps the sum above zero for the division below.
  for (double& w : weights) sum += (w = 0.01 + static_cast<double>(random() % 1000) / 500.0);
  std::vector<fsys::path> files;
  std::vector<std::uint64_t> block(1 << 17);
  for (std::size_t i = 0; i < count; ++i) {
    const fsys::path path = dir / ("folder" + std::to_string(i % 40)) / ("file" + std::to_string(i) + ".dat");
    fsys::create_directories(path.parent_path());
    // The cast rounds down, so the files together can fall short of the requested total by up to
    // about a byte each.
    std::uint64_t left = static_cast<std::uint64_t>(static_cast<double>(bytes) * weights[i] / sum);
    std::ofstream out(path, std::ios::binary);
    while (left > 0) {
      // xorshift: random enough that nothing compresses, and quick even in a debug build
      std::uint64_t x = random() | 1;
      // The "| 1" above keeps the seed from being zero, a state xorshift can never leave: the
      // whole block would be zeros.
      std::uint64_t* word = block.data();
      for (std::size_t n = block.size(); n > 0; --n) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        *word++ = x;
      }
      // The block holds 131,072 words of 8 bytes, or 1 MiB. A 2.5 MiB file takes three passes,
      // writing 1, 1 and 0.5 MiB.
      const std::uint64_t piece = std::min<std::uint64_t>(left, block.size() * sizeof block[0]);
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(piece));
      left -= piece;
    }
    files.push_back(path);
  }
  return files;
}

double HashOnce(const std::vector<fsys::path>& files) {
  const auto start = Clock::now();
  std::vector<char> buffer(1 << 20);
  std::size_t good = 0;
  for (const fsys::path& file : files) {
    std::FILE* in = std::fopen(file.string().c_str(), "rb");
    // A file that cannot be opened is skipped; the count of good hashes then falls short and the
    // message below is printed, but the time is still returned.
    if (in == nullptr) continue;
    updater::Sha256Stream stream;
    std::size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) stream.Update(buffer.data(), got);
    std::fclose(in);
    good += stream.Finish() ? 1 : 0;
  }
  if (good != files.size()) std::fprintf(stderr, "bench_publish: hashing failed\n");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Times PublishBuild alone: removing the old tree happens before the clock starts. With fresh
// false the existing tree is kept, which is what makes the repeat case. A failed publish ends the
// program.
double Publish(const fsys::path& build, const fsys::path& tree, bool fresh) {
  if (fresh) fsys::remove_all(tree);
  publish::BuildOptions options;
  options.from = build.string();
  options.to = tree.string();
  options.product = "Bench Game";
  options.version = "main";
  options.number = "1.0";
  options.current = true;
  options.now = static_cast<std::int64_t>(std::time(nullptr));
  const auto start = Clock::now();
  const publish::BuildResult result = publish::PublishBuild(options);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!result.ok) {
    std::fprintf(stderr, "bench_publish: %s\n", result.error.c_str());
    std::exit(1);
  }
  return seconds;
}

// Takes a copy, so sorting leaves the caller's run order alone. Four values give the mean of the
// second and third; the list must not be empty, which runs being at least 1 ensures.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, which max raises to 1.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::uint64_t megabytes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  const std::size_t count = argc > 3 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[3]))) : 2000;
  const fsys::path work = argc > 4 ? fsys::path(argv[4]) : fsys::path(BENCH_WORK);
  const fsys::path build = work / "build";
  const fsys::path tree = work / "tree";

  std::printf("generating %zu files, %llu MB of random bytes in %s\n", count,
              static_cast<unsigned long long>(megabytes), build.string().c_str());
  const std::vector<fsys::path> files = MakeBuild(build, megabytes << 20, count);
  HashOnce(files);  // both start from a warm file cache

  std::vector<double> hashing, publishing, again;
  for (int run = 0; run < runs; ++run) {
    hashing.push_back(HashOnce(files));
    publishing.push_back(Publish(build, tree, true));
    // Depends on the tree the line above has just filled with the same build.
    again.push_back(Publish(build, tree, false));
    std::printf("run %d: hash once %.3f s, publish %.3f s, publish again %.3f s\n", run + 1, hashing.back(),
                publishing.back(), again.back());
  }
  // The ratios below divide by the hashing time: 1.5 means publishing took half as long again as
  // one hash of the files.
  const double hash = Median(hashing), full = Median(publishing), repeat = Median(again);
  const double mb = static_cast<double>(megabytes);
  std::printf("median of %d runs, %zu files, %llu MB:\n", runs, count, static_cast<unsigned long long>(megabytes));
  std::printf("  hash once (SHA-256)        %8.3f s  %7.1f MB/s\n", hash, mb / hash);
  std::printf("  publish into a fresh tree  %8.3f s  %7.1f MB/s  ratio %.2f\n", full, mb / full, full / hash);
  std::printf("  publish again (no change)  %8.3f s  %7.1f MB/s  ratio %.2f\n", repeat, mb / repeat, repeat / hash);
  // Deletes the whole work folder, including one named on the command line, so it must hold
  // nothing that is to be kept.
  fsys::remove_all(work);
  return 0;
}
