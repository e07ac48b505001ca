// The skin archive Skin.dat: a gzip stream holding a little-endian entry count and then, per
// entry, a type byte (0 file, else directory), the name length, the name ("\" separators), the
// data size and, for a file, the data. The archive comes from a server: names that could reach
// outside the target directory are refused.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/EntryName.h"

namespace launcher {

// Longer names cannot be a path the platform would open; they are skipped without being held.
constexpr std::uint32_t kMaxEntryNameLength = 1024;
// Size of the pieces in which file data is copied.
constexpr std::size_t kArchiveCopyBlock = 8192;

// Unpacks every entry below targetDir (a "\" is added when it lacks one). False when an argument
// is null, the archive cannot be opened, or it ends before its last entry is complete.
bool UnpackSkinArchive(const char* archivePath, const char* targetDir);

enum class EntryResult {
  kExtracted,   // the directory or file is in place
  kRejected,    // an unsafe name: nothing written, the data consumed
  kNotCreated,  // the file could not be created or written: the data consumed
  kTruncated,   // the archive ended or failed inside the entry: extraction must stop
};

// Reads one entry and writes it below target (which ends with "\").
EntryResult ExtractArchiveEntry(gzFile archive, const std::string& target);
// The same, true only when the entry was written.
bool ExtractEntry(gzFile archive, const std::string& target);

// Reads exact byte counts from an open archive; every shortfall is a failure.
class ArchiveReader {
 public:
  explicit ArchiveReader(gzFile archive) : archive_(archive) {}
  bool Read(void* data, std::size_t size);
  bool ReadU32(std::uint32_t& value);
  bool Skip(std::uint64_t size);

 private:
  gzFile archive_;
};

struct ArchiveEntryHeader {
  std::uint8_t type = 0;
  std::string name;          // empty when the name was too long to hold
  bool nameTooLong = false;  // longer than kMaxEntryNameLength; its bytes were skipped
  std::uint32_t dataSize = 0;
  bool IsDirectory() const { return type != 0; }
};

// Reads type, name length, name and data size; false when the archive ends first.
bool ReadEntryHeader(ArchiveReader& reader, ArchiveEntryHeader& header);

}  // namespace launcher
