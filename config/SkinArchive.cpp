#include "config/SkinArchive.h"

#include "config/FileSystem.h"
#include "config/FileTree.h"
#include "config/TextCut.h"

#include <algorithm>
#include <cstring>

namespace launcher {
namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A part naming a device ("CON", "nul.txt", "COM1 .bmp"): Windows opens the device instead.
bool IsDeviceName(const std::string& part) {
  std::string base = part.substr(0, part.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  std::transform(base.begin(), base.end(), base.begin(), Upper);
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (base == device) return true;
  }
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '0' && base[3] <= '9';
}

bool IsUnsafeByte(unsigned char c) {
  // Bytes below 0x40 never occur as the second byte of a double-byte character, so these are
  // real characters in any code page.
  return c < 0x20 || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>';
}

}  // namespace

bool IsSafeEntryName(const std::string& name) {
  if (name.empty() || name[0] == '\\' || name[0] == '/') return false;
  for (char c : name) {
    if (IsUnsafeByte(static_cast<unsigned char>(c))) return false;
  }
  // Cut into parts where the file functions will see a separator: the name is read as
  // characters with the system's lead-byte rule, so the second byte of "淺" (0x9C 0x5C in code
  // page 936) separates nothing there, while on a system where 0x9C leads nothing it is a "\".
  // A "/" is below 0x40, a byte no ANSI code page uses as a second byte: it separates wherever it is.
  std::size_t start = 0;
  for (std::size_t i = 0;;) {
    std::size_t width = CharLengthAt(name, i, fs::IsAnsiLeadByte);
    if (width == 2 && name[i + 1] == '/') width = 1;
    if (width == 0 || (width == 1 && (name[i] == '\\' || name[i] == '/'))) {
      const std::string part = name.substr(start, i - start);
      // ".." and "." end in a dot too; Windows drops trailing dots and blanks, which could turn
      // a harmless-looking part into one of them or into a device name.
      if (!part.empty() && (part.back() == '.' || part.back() == ' ' || IsDeviceName(part))) return false;
      if (width == 0) return true;
      start = i + 1;
    }
    i += width;
  }
}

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
