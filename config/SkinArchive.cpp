#include "config/SkinArchive.h"

#include "config/FileSystem.h"
#include "config/FileTree.h"
#include "config/TextCut.h"

#include <algorithm>
#include <cstring>

namespace launcher {

bool ArchiveReader::Read(void* data, std::size_t size) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    const unsigned ask = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
    const int got = gzread(archive_, bytes, ask);
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool ArchiveReader::ReadU32(std::uint32_t& value) {
  unsigned char bytes[4];
  if (!Read(bytes, sizeof bytes)) return false;
  value = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
          (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
  return true;
}

bool ArchiveReader::Skip(std::uint64_t size) {
  char buffer[kArchiveCopyBlock];
  while (size > 0) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof buffer));
    if (!Read(buffer, piece)) return false;
    size -= piece;
  }
  return true;
}

bool ReadEntryHeader(ArchiveReader& reader, ArchiveEntryHeader& header) {
  header = ArchiveEntryHeader();
  std::uint32_t nameLength = 0;
  if (!reader.Read(&header.type, 1) || !reader.ReadU32(nameLength)) return false;
  if (nameLength > kMaxEntryNameLength) {
    header.nameTooLong = true;
    if (!reader.Skip(nameLength)) return false;
  } else {
    header.name.resize(nameLength);
    if (nameLength > 0 && !reader.Read(&header.name[0], nameLength)) return false;
  }
  return reader.ReadU32(header.dataSize);
}

EntryResult ExtractArchiveEntry(gzFile archive, const std::string& target) {
  ArchiveReader reader(archive);
  ArchiveEntryHeader header;
  if (!ReadEntryHeader(reader, header)) return EntryResult::kTruncated;
  // Directory entries carry no data, whatever their size field says.
  const std::uint64_t dataSize = header.IsDirectory() ? 0 : header.dataSize;

  if (header.nameTooLong || !IsSafeEntryName(header.name)) {
    return reader.Skip(dataSize) ? EntryResult::kRejected : EntryResult::kTruncated;
  }
  const std::string path = target + header.name;
  MakeDirectories(path, header.IsDirectory());
  if (header.IsDirectory()) return EntryResult::kExtracted;

  // An existing file is replaced: truncated in place, which costs one call where removing and
  // creating costs two, or, when it cannot be opened that way (hidden or system on Windows),
  // removed and created afresh.
  fs::OutputFile file;
  if (!file.Create(path) && !(fs::RemoveFileAt(path) && file.Create(path))) {
    return reader.Skip(dataSize) ? EntryResult::kNotCreated : EntryResult::kTruncated;
  }
  char buffer[kArchiveCopyBlock];
  bool written = true;
  std::uint64_t remaining = dataSize;
  while (remaining > 0) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, sizeof buffer));
    if (!reader.Read(buffer, piece)) {
      // A half file would pass for a whole one later: leave none.
      file.Close();
      fs::RemoveFileAt(path);
      return EntryResult::kTruncated;
    }
    if (written) written = file.Write(buffer, piece);
    remaining -= piece;
  }
  if (!file.Close() || !written) {
    fs::RemoveFileAt(path);
    return EntryResult::kNotCreated;
  }
  return EntryResult::kExtracted;
}

bool ExtractEntry(gzFile archive, const std::string& target) {
  return ExtractArchiveEntry(archive, target) == EntryResult::kExtracted;
}

bool UnpackSkinArchive(const char* archivePath, const char* targetDir) {
  if (archivePath == nullptr || targetDir == nullptr) return false;
  std::string target = targetDir;
  if (!target.empty() && !EndsWithChar(target, '\\')) target += '\\';
  gzFile archive = gzopen(archivePath, "rb9");
  if (archive == nullptr) return false;
  ArchiveReader reader(archive);
  std::uint32_t count = 0;
  bool complete = reader.ReadU32(count);
  // The count is only a promise: the loop ends at the first entry the archive cannot finish.
  for (std::uint32_t i = 0; complete && i < count; ++i) {
    complete = ExtractArchiveEntry(archive, target) != EntryResult::kTruncated;
  }
  gzclose(archive);
  return complete;
}

}  // namespace launcher
