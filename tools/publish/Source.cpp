#include "tools/publish/Source.h"

#include <cstdio>
#include <vector>

#ifdef _WIN32
#include <io.h>
#endif

#include "tools/publish/Platform.h"
#include "tools/publish/Tree.h"

namespace publish {

namespace {

// Objects can be larger than a 32-bit long reaches. Called before the first read, while the
// stream holds nothing buffered. On Windows the descriptor is moved: mingw's _fseeki64 calls
// fgetpos and _filelengthi64, which Windows 7's msvcrt.dll lacks (scripts/win7-imports.txt).
bool SeekTo(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
  return _lseeki64(_fileno(file), static_cast<__int64>(offset), SEEK_SET) == static_cast<__int64>(offset);
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// A release tree on this machine (a mounted share, a copy on a disk).
class FolderSource : public Source {
 public:
  explicit FolderSource(std::string root) : root_(std::move(root)) {}

  FetchResult Read(const std::string& name, std::uint64_t limit, std::string& bytes) override {
    std::uint64_t size = 0;
    const std::string path = JoinNative(root_, name);
    if (!FileSize(path, size)) return {FetchStatus::kMissing, "not in the source folder"};
    if (size > limit) return TooLarge(size, limit);
    if (!ReadInto(path, limit, bytes)) return {FetchStatus::kFailed, "cannot be read"};
    return {FetchStatus::kOk, ""};
  }

  FetchResult Fetch(const std::string& name, std::uint64_t limit, const std::string& partial) override {
    std::uint64_t size = 0, offset = 0;
    const std::string path = JoinNative(root_, name);
    if (!FileSize(path, size)) return {FetchStatus::kMissing, "not in the source folder"};
    if (size > limit) return TooLarge(size, limit);
    if (!FileSize(partial, offset) || offset > size) offset = 0;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return {FetchStatus::kFailed, "cannot be read"};
    std::FILE* out = std::fopen(partial.c_str(), offset > 0 ? "ab" : "wb");
    bool ok = out != nullptr && SeekTo(in, offset);
    // The file may grow while it is copied: the bound holds for what is read, not for the size
    // seen before.
    std::uint64_t total = offset;
    std::vector<char> buffer(1 << 20);
    std::size_t got = 0;
    while (ok && (got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
      total += got;
      if (total > limit) break;
      ok = std::fwrite(buffer.data(), 1, got, out) == got;
    }
    ok = ok && !std::ferror(in);
    if (out != nullptr) ok = std::fclose(out) == 0 && ok;
    std::fclose(in);
    if (total > limit) return TooLarge(total, limit);
    if (!ok) return {FetchStatus::kFailed, "cannot be copied"};
    return {FetchStatus::kOk, ""};
  }

 private:
  static FetchResult TooLarge(std::uint64_t size, std::uint64_t limit) {
    return {FetchStatus::kTooLarge,
            "holds " + std::to_string(size) + " bytes, more than the " + std::to_string(limit) + " it may have"};
  }
  std::string root_;
};

}  // namespace

bool IsAddress(const std::string& where) { return where.find("://") != std::string::npos; }

std::unique_ptr<Source> OpenSource(const std::string& where, const TransferBounds& bounds, std::string& error) {
  if (IsAddress(where)) return OpenAddressSource(where, bounds, error);
  if (!IsDirectory(where)) {
    error = "the source folder " + where + " does not exist";
    return nullptr;
  }
  return std::make_unique<FolderSource>(where);
}

}  // namespace publish
