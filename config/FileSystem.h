// The few file-system calls made by the skin archive reader and the file-tree functions.
// Paths are in the launcher's form ("\" separators, ANSI text). The Windows build passes them
// to Win32; the host build (tests, fuzzers, tools) turns "\" into "/" and calls POSIX.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace launcher {
namespace fs {

// Longest path the platform's ANSI file functions take, terminator included (MAX_PATH).
constexpr std::size_t kMaxPath = 260;

// Lead byte of a double-byte character as the platform reads ANSI text: in the system's ANSI
// code page on Windows; on the host, where a name is only bytes, in code page 936, as the
// conversion of "\" to "/" reads it.
bool IsAnsiLeadByte(unsigned char c);

// Creates one directory; false when it could not (it exists already, or a parent is missing).
bool MakeDir(const std::string& path);

// True when path names an existing directory.
bool IsDirectory(const std::string& path);

// Removes one file; false when there was none or it could not be removed.
bool RemoveFileAt(const std::string& path);

// Copies a file, replacing an existing target; false on failure.
bool CopyFileOver(const std::string& source, const std::string& target);

// The process's current directory without a trailing separator; "" when it cannot be read
// into a kMaxPath buffer.
std::string CurrentDir();

struct DirEntry {
  std::string name;
  bool isDirectory = false;
  // A junction or symbolic link (on Windows a reparse point): removing it must not reach into
  // what it points to.
  bool isLink = false;
  std::uint64_t size = 0;
  // Last-write and creation times in 100-ns units since 1601, as Windows keeps them. The host
  // gives the last modification for written and 0 for created, which it does not keep.
  std::uint64_t written = 0, created = 0;
};

// Every entry of the directory (given with a trailing "\"), "." and ".." included, in the order
// the platform returns them. A missing directory gives none.
std::vector<DirEntry> ListDir(const std::string& directory);

// A file opened for binary writing, created or truncated. Closed at destruction.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool Create(const std::string& path);
  bool Write(const void* data, std::size_t size);
  // false when a buffered write could not be completed.
  bool Close();
  bool IsOpen() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

}  // namespace fs
}  // namespace launcher
