// Fuzzes the skin archive reader with the decompressed archive contents (written as a plain
// file, which the gzip reader takes as stored bytes). Fails when anything appears outside the
// target folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "config/SkinArchive.h"

namespace {
namespace fsys = std::filesystem;

struct Work {
  fsys::path root;
  Work() {
    // The runner starts each target in a scratch folder of its own.
    root = fsys::current_path() / ("skin_archive_fuzz_" + std::to_string(::getpid()));
    fsys::remove_all(root);
    fsys::create_directories(root);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Work work;
  const fsys::path archive = work.root / "in.dat";
  if (std::FILE* file = std::fopen(archive.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  const fsys::path target = work.root / "t" / "Res";
  launcher::UnpackSkinArchive(archive.c_str(), target.c_str());

  std::size_t outside = 0;
  for (const fsys::directory_entry& entry : fsys::directory_iterator(work.root)) {
    const std::string name = entry.path().filename().string();
    if (name != "in.dat" && name != "t") ++outside;
  }
  std::error_code error;
  for (const fsys::directory_entry& entry : fsys::directory_iterator(work.root / "t", error)) {
    if (entry.path().filename() != "Res") ++outside;
  }
  if (outside != 0) {
    std::fprintf(stderr, "entry written outside the target folder\n");
    std::abort();
  }
  fsys::remove_all(work.root / "t");
  return 0;
}
