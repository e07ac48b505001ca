// POSIX side of the file-system seam, for the host build. Launcher paths use "\"; it is turned
// into "/" here and nowhere else.
#include "config/FileSystem.h"
#include "config/TextCut.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace launcher {
namespace fs {
namespace {

// Only separators change: the second byte of a double-byte character may be 0x5C too.
std::string Native(const std::string& path) {
  // For the bytes "a", 0x5C, 0x9C, 0x5C, "b" the 0x5C at index 1 has width 1 and becomes "/"; the
  // pair at index 2 is stepped over whole, so its second byte stays.
  std::string native = path;
  for (std::size_t i = 0, width = 0; i < native.size(); i += width) {
    width = CharLengthAt(native, i);
    if (width == 1 && native[i] == '\\') native[i] = '/';
  }
  return native;
}

}  // namespace

bool IsAnsiLeadByte(unsigned char c) { return IsGbkLeadByte(c); }

bool MakeDir(const std::string& path) { return mkdir(Native(path).c_str(), 0777) == 0; }

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(Native(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool RemoveFileAt(const std::string& path) { return unlink(Native(path).c_str()) == 0; }

bool CopyFileOver(const std::string& source, const std::string& target) {
  const int in = open(Native(source).c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat info;
  // open with O_RDONLY also succeeds on a directory. The check stands before Create, which
  // truncates, so an unsuitable source leaves the target as it was.
  if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(in);
    return false;
  }
  OutputFile out;
  bool ok = out.Create(target);
  char buffer[65536];
  while (ok) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    ok = out.Write(buffer, static_cast<std::size_t>(got));
  }
  close(in);
  // Close comes first so that it runs even after a failed copy, and its own failure still counts.
  return out.Close() && ok;
}

std::string CurrentDir() {
  char buffer[kMaxPath];
  if (getcwd(buffer, sizeof buffer) == nullptr) return std::string();
  std::string dir = buffer;
  for (char& c : dir) {
    if (c == '/') c = '\\';
  }
  // The root "/" has become a lone "\" and is kept, since dropping it would leave "", the sign of
  // failure.
  if (dir.size() > 1 && EndsWithChar(dir, '\\')) dir.pop_back();
  return dir;
}

std::vector<DirEntry> ListDir(const std::string& directory) {
  std::vector<DirEntry> entries;
  const std::string native = Native(directory);
  DIR* dir = opendir(native.c_str());
  if (dir == nullptr) return entries;
  while (const dirent* found = readdir(dir)) {
    DirEntry entry;
    entry.name = found->d_name;
    struct stat info;
    if (stat((native + entry.name).c_str(), &info) == 0) {
      entry.isDirectory = S_ISDIR(info.st_mode);
      entry.size = entry.isDirectory ? 0 : static_cast<std::uint64_t>(info.st_size);
      // Seconds since 1970 to 100-ns units since 1601.
      constexpr std::uint64_t kEpochGap = 11644473600ull;
      entry.written = (static_cast<std::uint64_t>(info.st_mtime) + kEpochGap) * 10000000ull;
    }
    struct stat self;
    entry.isLink = lstat((native + entry.name).c_str(), &self) == 0 && S_ISLNK(self.st_mode);
    entries.push_back(entry);
  }
  closedir(dir);
  return entries;
}

OutputFile::~OutputFile() { Close(); }

bool OutputFile::Create(const std::string& path) {
  Close();
  const int fd = open(Native(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // Descriptor 0 is valid but would be stored as a null handle, which means closed, so the value
  // kept is one higher; Write and Close take the 1 off again.
  handle_ = reinterpret_cast<void*>(static_cast<std::intptr_t>(fd) + 1);
  return true;
}

bool OutputFile::Write(const void* data, std::size_t size) {
  if (handle_ == nullptr) return false;
  const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(handle_) - 1);
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = write(fd, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

bool OutputFile::Close() {
  if (handle_ == nullptr) return true;
  const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(handle_) - 1);
  // Cleared before close, so a later Close, such as the destructor's, cannot close a descriptor
  // number that was handed out again.
  handle_ = nullptr;
  return close(fd) == 0;
}

}  // namespace fs
}  // namespace launcher
