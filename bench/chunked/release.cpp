// Writes the two versions of the chunked-patch benchmark's release (bench/chunked/run.sh):
// Game/Data/data.pak, the pack of bench/chunking/PackEdit.h, and 300 small files of 1 to 64 KiB
// in Game/Data/ui/. Version 2 has the pack's 50 runs of 400 KiB rewritten and 1 MiB inserted in
// its middle, and three small files rewritten at their size. Prints what changed as
// "key value" lines for the script.
//   bench_chunked_release V1_FOLDER V2_FOLDER MEBIBYTES
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/chunking/PackEdit.h"

namespace {

namespace fsys = std::filesystem;

constexpr int kSmallFiles = 300;
constexpr int kChangedSmall[] = {41, 150, 277};
constexpr bench::Edit kEdit{50, 400u << 10, 1u << 20};

bool WriteRandom(const fsys::path& path, bench::RandomStream& random, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  random.Fill(bytes.data(), size);
  std::FILE* out = std::fopen(path.string().c_str(), "wb");
  if (out == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, size, out) == size;
  return std::fclose(out) == 0 && ok;
}

std::string SmallName(int i) {
  char name[32];
  std::snprintf(name, sizeof(name), "ui%03d.dat", i);
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mebibytes = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0;
  // 64 MiB at least, so that each fiftieth of the pack holds its 400 KiB run.
  if (argc != 4 || mebibytes < 64 || mebibytes > 16384) {
    std::fprintf(stderr, "usage: bench_chunked_release V1_FOLDER V2_FOLDER MEBIBYTES (64-16384)\n");
    return 2;
  }
  const fsys::path v1 = fsys::path(argv[1]) / "Game" / "Data";
  const fsys::path v2 = fsys::path(argv[2]) / "Game" / "Data";
  std::error_code error;
  fsys::create_directories(v1 / "ui", error);
  fsys::create_directories(v2 / "ui", error);
  const std::uint64_t size = mebibytes << 20;
  if (!bench::WriteFirstPack((v1 / "data.pak").string(), size) ||
      !bench::WriteSecondPack((v1 / "data.pak").string(), (v2 / "data.pak").string(), size, kEdit)) {
    std::fprintf(stderr, "error: cannot write the packs in %s and %s\n", argv[1], argv[2]);
    return 1;
  }
  bench::RandomStream sizes(3), bytes(4), fresh(5);
  std::uint64_t smallBytes = 0, smallChanged = 0;
  for (int i = 0; i < kSmallFiles; ++i) {
    const std::size_t length = 1024 + static_cast<std::size_t>(sizes.Next() % (63 * 1024 + 1));
    std::vector<std::uint8_t> content(length);
    bytes.Fill(content.data(), length);
    bool changed = false;
    for (int c : kChangedSmall) changed = changed || c == i;
    bool ok = true;
    for (const fsys::path& folder : {v1, v2}) {
      if (changed && folder == v2) {
        ok = ok && WriteRandom(folder / "ui" / SmallName(i), fresh, length);
        continue;
      }
      std::FILE* out = std::fopen((folder / "ui" / SmallName(i)).string().c_str(), "wb");
      ok = ok && out != nullptr && std::fwrite(content.data(), 1, length, out) == length;
      if (out != nullptr) ok = std::fclose(out) == 0 && ok;
    }
    if (!ok) {
      std::fprintf(stderr, "error: cannot write %s\n", SmallName(i).c_str());
      return 1;
    }
    smallBytes += length;
    if (changed) smallChanged += length;
  }
  const std::uint64_t packChanged = bench::ChangedBytes(kEdit);
  std::printf("pack_v1 %llu\npack_v2 %llu\n", static_cast<unsigned long long>(size),
              static_cast<unsigned long long>(size + kEdit.inserted));
  std::printf("pack_changed %llu\npack_edits %d\n", static_cast<unsigned long long>(packChanged),
              kEdit.runs + 1);
  std::printf("small_files %d\nsmall_bytes %llu\nsmall_changed_files %zu\nsmall_changed %llu\n", kSmallFiles,
              static_cast<unsigned long long>(smallBytes), sizeof(kChangedSmall) / sizeof(kChangedSmall[0]),
              static_cast<unsigned long long>(smallChanged));
  std::printf("changed %llu\n", static_cast<unsigned long long>(packChanged + smallChanged));
  return 0;
}
