// Helpers the tests of both builds share: scratch folders, small files, archives built byte by
// byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace launcher {
namespace testing {

// A fresh, empty folder below the system's temporary folder, removed with everything in it. Its
// name starts with name, so a folder a failed test leaves shows whose it was.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name = "cfgtest");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // The path in the launcher's form, as the code under test receives it.
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Sets the current directory for the lifetime of the object.
class CurrentDirScope {
 public:
  explicit CurrentDirScope(const std::filesystem::path& dir);
  ~CurrentDirScope();

 private:
  std::filesystem::path previous_;
};

void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);

// Everything below root: relative path with "/" separators (a directory with a trailing "/")
// mapped to the file's contents ("" for a directory).
std::map<std::string, std::string> TreeOf(const std::filesystem::path& root);

struct ArchiveItem {
  std::uint8_t type;  // 0 file, else directory
  std::string name;
  std::string data;
};

void PutU32(std::string& out, std::uint32_t value);
// The decompressed archive: the given count (or the number of items), then the items.
std::string ArchiveBytes(const std::vector<ArchiveItem>& items, long long count = -1);
// Writes bytes as a gzip file at level 9.
void WriteGzip(const std::filesystem::path& path, const std::string& bytes);

// A block of deterministic, poorly compressible bytes.
std::string NoiseBytes(std::size_t size, unsigned seed);

}  // namespace testing
}  // namespace launcher
