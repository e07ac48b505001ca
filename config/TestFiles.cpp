#include "config/TestFiles.h"

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace launcher {
namespace testing {
namespace fsys = std::filesystem;

ScratchDir::ScratchDir(const std::string& name) {
  static unsigned counter = 0;
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fsys::path candidate = fsys::temp_directory_path() /
                                 (name + "_" + std::to_string(seed() % 1000000) + "_" + std::to_string(++counter));
    if (fsys::create_directory(candidate)) {
      path_ = fsys::canonical(candidate);
      return;
    }
  }
  throw std::runtime_error("no scratch folder");
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  fsys::remove_all(path_, ignored);
}

// The old directory is read before the change. Declared after the ScratchDir it enters, the scope
// is destroyed first and so leaves the folder before that is removed.
CurrentDirScope::CurrentDirScope(const fsys::path& dir) : previous_(fsys::current_path()) {
  fsys::current_path(dir);
}

CurrentDirScope::~CurrentDirScope() {
  std::error_code ignored;
  fsys::current_path(previous_, ignored);
}

void WriteFile(const fsys::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> TreeOf(const fsys::path& root) {
  std::map<std::string, std::string> tree;
  std::error_code error;
  // A missing root gives an empty map, not an exception.
  for (fsys::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    std::string relative = it->path().lexically_relative(root).generic_string();
    if (it->is_directory()) {
      tree[relative + "/"] = "";
    } else {
      tree[relative] = ReadFile(it->path());
    }
  }
  return tree;
}

void PutU32(std::string& out, std::uint32_t value) {
  // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string ArchiveBytes(const std::vector<ArchiveItem>& items, long long count) {
  std::string out;
  // A count of 0 or more is written as given, even when it disagrees with the number of items.
  PutU32(out, static_cast<std::uint32_t>(count < 0 ? static_cast<long long>(items.size()) : count));
  for (const ArchiveItem& item : items) {
    out += static_cast<char>(item.type);
    PutU32(out, static_cast<std::uint32_t>(item.name.size()));
    out += item.name;
    PutU32(out, static_cast<std::uint32_t>(item.data.size()));
    // Other types write their data length but not the data.
    if (item.type == 0) out += item.data;
  }
  return out;
}

void WriteGzip(const fsys::path& path, const std::string& bytes) {
  gzFile file = gzopen(path.string().c_str(), "wb9");
  if (file == nullptr) throw std::runtime_error("cannot create " + path.string());
  const bool ok = bytes.empty() || gzwrite(file, bytes.data(), static_cast<unsigned>(bytes.size())) ==
                                         static_cast<int>(bytes.size());
  // gzclose is evaluated first, so the file is closed even after a failed write.
  if (gzclose(file) != Z_OK || !ok) throw std::runtime_error("cannot write " + path.string());
}

std::string NoiseBytes(std::size_t size, unsigned seed) {
  // The standard fixes this generator's output, so a seed gives the same bytes on every platform.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

}  // namespace testing
}  // namespace launcher

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// A length field read from an archive must never turn into an allocation of that size: any single
// allocation this large in these tests is a fault.
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=256"; }
#endif
#endif
