/*
 * Packs a folder into a gzip-compressed archive and lists the entries of such an archive.
 * PackFolder has Collect walk the tree and check names and sizes, then writes an entry count and
 * the entries, using PutHeader for directories and PutFile for files. ListArchive reads the same
 * layout back through ArchiveReader. Names inside the archive keep "\" separators; NativePath
 * adapts only the paths that are opened directly here.
 */
#include "tools/skinpack/SkinPack.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "config/FileSystem.h"
#include "config/SkinArchive.h"

namespace launcher {
namespace {

struct Item {
  std::string name;  // relative, "\" separators
  bool isDirectory;
};

// Outside Windows "skins\img\a.png" becomes "skins/img/a.png"; on Windows the path is returned
// unchanged.
std::string NativePath(std::string path) {
#ifndef _WIN32
  std::replace(path.begin(), path.end(), '\\', '/');
#endif
  return path;
}

// Collects the tree below root + relative, sorted by name at each level.
bool Collect(const std::string& root, const std::string& relative, std::vector<Item>& items, std::string& error) {
  std::vector<fs::DirEntry> entries = fs::ListDir(root + relative);
  std::sort(entries.begin(), entries.end(),
            [](const fs::DirEntry& a, const fs::DirEntry& b) { return a.name < b.name; });
  for (const fs::DirEntry& entry : entries) {
    if (entry.name == "." || entry.name == "..") continue;
    // relative is empty or ends in "\", so name is the full path inside the archive, such as
    // "img\a.png".
    const std::string name = relative + entry.name;
    // Where "\" is an ordinary character in file names, a stored one would read back as a folder
    // level, so a separator within a single name is refused.
    if (entry.name.find_first_of("\\/") != std::string::npos || !IsSafeEntryName(name)) {
      error = "cannot store the name \"" + name + "\": the launcher would refuse it";
      return false;
    }
    if (name.size() > kMaxEntryNameLength) {
      error = "cannot store the name \"" + name + "\": longer than " + std::to_string(kMaxEntryNameLength) + " bytes";
      return false;
    }
    // The archive stores sizes in 32 bits.
    if (!entry.isDirectory && entry.size > UINT32_MAX) {
      error = "cannot store \"" + name + "\": larger than 4 GB";
      return false;
    }
    // A folder is added before its contents. The stable partition in PackFolder keeps this order,
    // so parents also stay ahead of their subfolders.
    items.push_back({name, entry.isDirectory});
    if (entry.isDirectory && !Collect(root, name + "\\", items, error)) return false;
  }
  return true;
}

// Writes the low byte first whatever the machine's byte order: 0x01020304 goes out as 04 03 02 01.
bool PutU32(gzFile out, std::uint32_t value) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  return gzwrite(out, bytes, 4) == 4;
}

// The order is type, name length, name, data size. A folder "img" takes 1 + 4 + 3 + 4 = 12 bytes.
bool PutHeader(gzFile out, const Item& item, std::uint32_t dataSize) {
  const unsigned char type = item.isDirectory ? 1 : 0;
  return gzwrite(out, &type, 1) == 1 && PutU32(out, static_cast<std::uint32_t>(item.name.size())) &&
         gzwrite(out, item.name.data(), static_cast<unsigned>(item.name.size())) == static_cast<int>(item.name.size()) &&
         PutU32(out, dataSize);
}

bool PutFile(gzFile out, const Item& item, const std::string& path, std::string& error) {
  std::FILE* in = std::fopen(NativePath(path).c_str(), "rb");
  if (in == nullptr) {
    error = "cannot read " + path;
    return false;
  }
  // The whole file is read first because its size goes into the header ahead of the data. The
  // bytes actually read are counted, so a file that changed since Collect still gets a matching
  // size.
  std::string data;
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) data.append(buffer, got);
  const bool readOk = !std::ferror(in);
  std::fclose(in);
  if (!readOk || data.size() > UINT32_MAX) {
    error = "cannot read " + path;
    return false;
  }
  if (!PutHeader(out, item, static_cast<std::uint32_t>(data.size())) ||
      (!data.empty() && gzwrite(out, data.data(), static_cast<unsigned>(data.size())) != static_cast<int>(data.size()))) {
    error = "cannot write the archive";
    return false;
  }
  return true;
}

}  // namespace

bool PackFolder(const std::string& folder, const std::string& archivePath, std::string& error) {
  std::string root = folder;
  if (!root.empty() && root.back() != '\\' && root.back() != '/') root += '\\';
  if (fs::ListDir(root).empty()) {
    error = "cannot read the folder " + folder;
    return false;
  }
  std::vector<Item> items;
  // Collecting ends before the archive is opened, so a refused name leaves an earlier file at
  // archivePath untouched.
  if (!Collect(root, "", items, error)) return false;
  // Directories first, so that an unpacker sees each one before the files inside it.
  std::stable_partition(items.begin(), items.end(), [](const Item& item) { return item.isDirectory; });

  gzFile out = gzopen(NativePath(archivePath).c_str(), "wb9");
  if (out == nullptr) {
    error = "cannot create " + archivePath;
    return false;
  }
  bool ok = PutU32(out, static_cast<std::uint32_t>(items.size()));
  if (!ok) error = "cannot write the archive";
  for (const Item& item : items) {
    if (!ok) break;
    ok = item.isDirectory ? PutHeader(out, item, 0) : PutFile(out, item, root + item.name, error);
    // PutFile sets its own message, PutHeader sets none.
    if (!ok && error.empty()) error = "cannot write the archive";
  }
  // gzclose writes out the remaining compressed data, so its failure spoils the archive too. It
  // runs even after an error, and testing ok keeps the earlier message.
  if (gzclose(out) != Z_OK && ok) {
    ok = false;
    error = "cannot write the archive";
  }
  if (!ok) fs::RemoveFileAt(archivePath);
  return ok;
}

bool ListArchive(const std::string& archivePath, std::FILE* out, std::string& error) {
  gzFile archive = gzopen(NativePath(archivePath).c_str(), "rb9");
  if (archive == nullptr) {
    error = "cannot open " + archivePath;
    return false;
  }
  ArchiveReader reader(archive);
  std::uint32_t count = 0;
  bool complete = reader.ReadU32(count);
  // The count comes from the archive; the first short read clears complete and ends the loop,
  // however large the count is.
  for (std::uint32_t i = 0; complete && i < count; ++i) {
    ArchiveEntryHeader header;
    complete = ReadEntryHeader(reader, header);
    if (!complete) break;
    std::string shown = header.nameTooLong ? "(name too long)" : header.name;
    // Control characters are replaced only in the printed copy; the check below uses the stored
    // name.
    for (char& c : shown) {
      if (static_cast<unsigned char>(c) < 0x20) c = '?';
    }
    const bool safe = !header.nameTooLong && IsSafeEntryName(header.name);
    if (header.IsDirectory()) {
      std::fprintf(out, "%10s  %s%s\n", "dir", shown.c_str(), safe ? "" : "  (refused)");
    } else {
      std::fprintf(out, "%10lu  %s%s\n", static_cast<unsigned long>(header.dataSize), shown.c_str(),
                   safe ? "" : "  (refused)");
      // Skipping exactly dataSize bytes puts the reader on the next header. Folders have no data
      // to skip.
      complete = reader.Skip(header.dataSize);
    }
  }
  gzclose(archive);
  // Entries printed before the break stay in the output.
  if (!complete) error = "the archive ends before its last entry";
  return complete;
}

}  // namespace launcher
