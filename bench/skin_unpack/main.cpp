// Unpacks a generated skin (about 60 BMP files, 8 MB unpacked) with UnpackSkinArchive and, in the
// same run, does the least that any unpacker must: gzread the same archive and write the same
// bytes to the same files. Prints the median of several runs and the ratio of the two.
//   bench_skin_unpack [RUNS] [WORK_FOLDER]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <zlib.h>

#include "config/FileSystem.h"
#include "config/SkinArchive.h"
#include "tools/skinpack/SkinPack.h"

namespace {

namespace fsys = std::filesystem;
using Clock = std::chrono::steady_clock;

// RawUnpack takes name lengths and sizes from here instead of decoding the archive's headers, so
// the list must match the archive in content and order.
struct SkinFile {
  std::string name;  // relative, "\" separators
  std::uint32_t size;
};

// Appends the lowest byte first, as BMP headers need: 54 becomes 36 00 00 00 in hex.
void PutU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A 24-bit BMP that compresses the way skin art does: smooth gradients, flat panels, some grain.
std::string SkinBmp(int width, int height, unsigned seed) {
  // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and gets 16.
  const int stride = (width * 3 + 3) & ~3;
  std::string out = "BM";
  PutU32(out, static_cast<std::uint32_t>(54 + stride * height));
  PutU32(out, 0);
  // Pixels start after the 14-byte file header and the 40-byte info header, 54 bytes in all.
  PutU32(out, 54);
  PutU32(out, 40);
  PutU32(out, static_cast<std::uint32_t>(width));
  PutU32(out, static_cast<std::uint32_t>(height));
  // One plane and 24 bits per pixel, as two 16-bit values. The explicit length 4 is needed because
  // the text contains zero bytes and would otherwise end after the first.
  out += std::string("\x01\x00\x18\x00", 4);
  for (int i = 0; i < 6; ++i) PutU32(out, 0);
  // Derived only from the seed, so each image has its own grain and comes out the same on each
  // run.
  std::uint32_t noise = seed * 2654435761u + 1;
  for (int y = 0; y < height; ++y) {
    std::string row(static_cast<std::size_t>(stride), '\0');
    for (int x = 0; x < width; ++x) {
      noise = noise * 1103515245u + 12345u;
      // Tiles are 32 by 24 pixels and one in three along a row is flat. With seed 0, the first
      // tile is a panel and the next two are gradients.
      const bool panel = ((x / 32) + (y / 24) + static_cast<int>(seed)) % 3 == 0;
      const int grain = static_cast<int>((noise >> 16) & 7);
      row[3 * x] = static_cast<char>(panel ? 0x40 : (x * 255 / width + grain) & 0xFF);
      row[3 * x + 1] = static_cast<char>(panel ? 0x50 : (y * 255 / height) & 0xFF);
      row[3 * x + 2] = static_cast<char>(panel ? 0x60 : ((x + y + static_cast<int>(seed) * 7) & 0xFF) ^ grain);
    }
    out += row;
  }
  return out;
}

// Closing counts towards success too, so a failure reported only at that point is not lost.
bool WriteWhole(const std::string& path, const std::string& bytes) {
  launcher::fs::OutputFile file;
  return file.Create(path) && file.Write(bytes.data(), bytes.size()) && file.Close();
}

// What any unpacker has to do: inflate every byte and write each file's bytes to its file.
bool RawUnpack(const std::string& archivePath, const std::string& target, const std::vector<SkinFile>& files,
               std::size_t directoryBytes) {
  gzFile archive = gzopen(archivePath.c_str(), "rb9");
  if (archive == nullptr) return false;
  static char buffer[launcher::kArchiveCopyBlock];
  // Each read overwrites the same buffer, so size must not exceed it. A short read or an error
  // from gzread gives false.
  auto readExact = [&](std::size_t size) { return gzread(archive, buffer, static_cast<unsigned>(size)) == static_cast<int>(size); };
  // The bytes ahead of the first file are inflated and dropped, since gzip data can only be
  // reached by reading through it.
  bool ok = readExact(4 + directoryBytes);
  for (const SkinFile& file : files) {
    if (!ok) break;
    ok = readExact(1 + 4 + file.name.size() + 4);
    launcher::fs::OutputFile out;
    ok = ok && out.Create(target + file.name);
    for (std::uint32_t left = file.size; ok && left > 0;) {
      const std::size_t piece = std::min<std::size_t>(left, sizeof buffer);
      ok = readExact(piece) && out.Write(buffer, piece);
      left -= static_cast<std::uint32_t>(piece);
    }
    // Close stands first so that it runs even when ok is already false.
    ok = out.Close() && ok;
  }
  gzclose(archive);
  return ok;
}

// Works on a copy, leaving the order of the runs untouched. The default of 7 runs gives the fourth
// value after sorting.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string LauncherPath(const fsys::path& path) {
  std::string text = path.string();
#ifdef _WIN32
  std::replace(text.begin(), text.end(), '/', '\\');
#endif
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const fsys::path work = argc > 2 ? fsys::path(argv[2]) : fsys::temp_directory_path() / "bench_skin_unpack";
  std::error_code error;
  // The work folder is emptied here and deleted at the end, so one named on the command line must
  // hold nothing to keep. Only the error of the create call below is tested, as it overwrites this
  // one.
  fsys::remove_all(work, error);
  fsys::create_directories(work / "skin", error);
  if (error) {
    std::fprintf(stderr, "cannot create %s\n", work.string().c_str());
    return 1;
  }

  // 60 bitmaps in a few folders, about 8 MB in all.
  std::vector<SkinFile> files;
  std::uint64_t total = 0;
  const char* const folders[] = {"main", "server", "video", "buttons"};
  for (const char* folder : folders) fsys::create_directories(work / "skin" / folder);
  for (int i = 0; i < 60; ++i) {
    const int width = 160 + (i % 7) * 24;
    // Wider images get fewer rows, so each file stays near 8 MiB / 60 = 139,810 bytes: width 160
    // gives 291 rows, width 304 gives 153.
    const int height = 8 * 1024 * 1024 / 60 / (width * 3);
    const std::string bmp = SkinBmp(width, height, static_cast<unsigned>(i));
    const std::string name = std::string(folders[i % 4]) + "\\skin" + std::to_string(i) + ".bmp";
    if (!WriteWhole(LauncherPath(work / "skin" / folders[i % 4] / ("skin" + std::to_string(i) + ".bmp")), bmp)) {
      std::fprintf(stderr, "cannot write the skin\n");
      return 1;
    }
    files.push_back({name, static_cast<std::uint32_t>(bmp.size())});
    total += bmp.size();
  }
  const std::string archive = LauncherPath(work / "Skin.dat");
  std::string packError;
  if (!launcher::PackFolder(LauncherPath(work / "skin"), archive, packError)) {
    std::fprintf(stderr, "cannot pack: %s\n", packError.c_str());
    return 1;
  }
  // skinpack writes directories first, then files sorted by path, folder by folder.
  std::sort(files.begin(), files.end(), [](const SkinFile& a, const SkinFile& b) { return a.name < b.name; });
  std::size_t directoryBytes = 0;
  // The name lengths 4, 6, 5 and 7 give 13 + 15 + 14 + 16 = 58 bytes. This must agree with the
  // layout PackFolder writes, or RawUnpack's later reads would start at the wrong place.
  for (const char* folder : folders) directoryBytes += 1 + 4 + std::string(folder).size() + 4;

  const std::string target = LauncherPath(work / "Res");
  // "\" separates on every system: the host seam translates it.
  const std::string targetSlash = target + "\\";
  // An untimed pass before the measurements. RawUnpack makes no folders itself, so it relies on
  // those already being under the target.
  if (!launcher::UnpackSkinArchive(archive.c_str(), target.c_str())) {
    std::fprintf(stderr, "cannot unpack\n");
    return 1;
  }
  std::vector<double> unpackTimes, rawTimes, pairRatios;
  for (int run = 0; run < runs; ++run) {
    // Alternate the order so that neither side always finds the files freshly written.
    for (int side = 0; side < 2; ++side) {
      // Run 0 times UnpackSkinArchive first, run 1 the raw copy first.
      const bool unpackSide = (run + side) % 2 == 0;
      const Clock::time_point start = Clock::now();
      const bool ok = unpackSide ? launcher::UnpackSkinArchive(archive.c_str(), target.c_str())
                                 : RawUnpack(archive, targetSlash, files, directoryBytes);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (!ok) {
        std::fprintf(stderr, "run %d failed\n", run);
        return 1;
      }
      (unpackSide ? unpackTimes : rawTimes).push_back(seconds);
    }
    // Each run adds one time to both lists, so the last entries belong together. Throughput is the
    // inverse of time, hence raw over unpack: 80 ms raw against 100 ms gives 0.8.
    pairRatios.push_back(rawTimes.back() / unpackTimes.back());
  }

  const double mb = static_cast<double>(total) / (1024.0 * 1024.0);
  const double unpack = Median(unpackTimes);
  const double raw = Median(rawTimes);
  std::printf("skin: %zu files, %.2f MB unpacked, archive %.2f MB, %d runs\n", files.size(), mb,
              static_cast<double>(fsys::file_size(work / "Skin.dat")) / (1024.0 * 1024.0), runs);
  std::printf("UnpackSkinArchive:    median %7.1f ms  %7.1f MB/s\n", unpack * 1000, mb / unpack);
  std::printf("raw gzread + write:   median %7.1f ms  %7.1f MB/s\n", raw * 1000, mb / raw);
  std::printf("ratio (unpack throughput / raw): %.3f of the medians, %.3f median of the runs\n", raw / unpack,
              Median(pairRatios));
  fsys::remove_all(work, error);
  return 0;
}
