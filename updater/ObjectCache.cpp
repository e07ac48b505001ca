#include "updater/ObjectCache.h"

#include <windows.h>
#include <zlib.h>

#include <cctype>
#include <optional>
#include <set>
#include <vector>

#include "config/FileSystem.h"
#include "framework/FileRename.h"
#include "framework/Handles.h"
#include "updater/LiveChunks.h"
#include "updater/EngineState.h"
#include "updater/HaltPoint.h"
#include "updater/Index.h"
#include "updater/LocalFiles.h"
#include "updater/Messages.h"
#include "updater/Release.h"
#include "updater/Sha256Hasher.h"

namespace updater {

namespace {

// The cache keeps each object in a folder named by its first two hex digits, as the server
// does, so no folder grows large: under Wine every new name (the part file, the download, the
// object) costs a scan of its folder.
std::string ObjectsDir() { return StateDir() + "\\objects"; }
std::string ObjectFolder(const std::string& hex) { return ObjectsDir() + "\\" + hex.substr(0, 2); }

// Inflates a zlib stream file into target, reading and writing in pieces (an object may be far
// larger than this 32-bit process can hold), and gives the SHA-256 of what it wrote as hex; false
// on any damage, bytes after the end of the stream included.
bool InflateFile(const std::string& source, const std::string& target, std::uint64_t expectedSize, std::string& hex) {
  const framework::UniqueFileHandle in(CreateFileA(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in) return false;
  framework::UniqueFileHandle out(CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  if (!out) return false;
  z_stream z = {};
  bool ok = inflateInit(&z) == Z_OK;
  std::vector<unsigned char> packed(256 * 1024), buffer(256 * 1024);
  Sha256Stream hash;
  std::uint64_t written = 0;
  int status = Z_OK;
  while (ok && status != Z_STREAM_END) {
    if (z.avail_in == 0) {
      DWORD got = 0;
      if (!ReadFile(in.Get(), packed.data(), static_cast<DWORD>(packed.size()), &got, nullptr) || got == 0) {
        ok = false;  // unreadable, or the stream ends before its end
        break;
      }
      z.next_in = packed.data();
      z.avail_in = got;
    }
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&z, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) ok = false;
    const DWORD produced = static_cast<DWORD>(buffer.size() - z.avail_out);
    written += produced;
    if (written > expectedSize) ok = false;
    DWORD put = 0;
    if (ok && produced > 0 && (!WriteFile(out.Get(), buffer.data(), produced, &put, nullptr) || put != produced)) ok = false;
    if (ok) hash.Update(buffer.data(), produced);
  }
  // Nothing may follow the stream: an object is the stream alone.
  if (ok && z.avail_in != 0) ok = false;
  if (ok) {
    DWORD got = 0;
    if (!ReadFile(in.Get(), packed.data(), 1, &got, nullptr) || got != 0) ok = false;
  }
  inflateEnd(&z);
  out.Reset();  // closed before a damaged target is deleted
  ok = ok && written == expectedSize;
  const std::optional<Sha256Digest> digest = hash.Finish();
  if (ok && digest) hex = HexOf(*digest);
  if (!ok || !digest) DeleteFileA(target.c_str());
  return ok && digest;
}

// A downloaded object of the right size becomes the cache's object when its content hashes to
// hex: read and renamed through one handle (a rename by name opens the file again). False, and
// the download removed, when it does not.
bool TakeDownload(const std::string& download, const std::string& object, const std::string& hex) {
  framework::UniqueFileHandle file(CreateFileA(download.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  Sha256Stream hash;
  std::vector<char> buffer(256 * 1024);
  bool read = static_cast<bool>(file);
  while (read) {
    DWORD got = 0;
    read = ReadFile(file.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) != FALSE;
    if (got == 0) break;
    hash.Update(buffer.data(), got);
  }
  const std::optional<Sha256Digest> digest = hash.Finish();
  if (!read || !digest || HexOf(*digest) != hex) {
    file.Reset();
    DeleteFileA(download.c_str());
    return false;
  }
  if (framework::RenameOpenFile(file.Get(), object, true)) return true;
  file.Reset();
  return MoveFileExA(download.c_str(), object.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

}  // namespace

std::string ObjectPath(const std::string& hex) { return ObjectFolder(hex) + "\\" + hex; }

void MakeObjectFolders(const std::vector<std::string>& hexes) {
  CreateDirectoryA(StateDir().c_str(), nullptr);
  CreateDirectoryA(ObjectsDir().c_str(), nullptr);
  std::set<std::string> made;
  for (const std::string& hex : hexes)
    if (made.insert(hex.substr(0, 2)).second) CreateDirectoryA(ObjectFolder(hex).c_str(), nullptr);
}

Fetched EnsureObject(const Settings& settings, const Sha256Digest& hash, std::uint64_t size, bool compressed,
                     const FetchProgress& progress, std::uint32_t rateLimit, bool foldersMade) {
  Fetched result;
  const std::string hex = HexOf(hash);
  const std::string object = ObjectPath(hex);
  if (SizeOf(object) == size) {
    result.ok = true;
    return result;
  }
  if (!foldersMade) {
    CreateDirectoryA(StateDir().c_str(), nullptr);
    CreateDirectoryA(ObjectsDir().c_str(), nullptr);
    CreateDirectoryA(ObjectFolder(hex).c_str(), nullptr);
  }
  // Engines before the folders kept every object in objects\ itself: such an object is moved
  // into its folder, not fetched again (a finished pre-download stays finished).
  const std::string flat = ObjectsDir() + "\\" + hex;
  if (SizeOf(flat) == size && MoveFileExA(flat.c_str(), object.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    result.ok = true;
    return result;
  }
  const std::string remote = "objects/" + hex.substr(0, 2) + "/" + hex + (compressed ? ".z" : "");
  const std::string download = object + (compressed ? ".z" : ".dl");
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A compressed object's download is bounded by the most its stream can take.
    Fetched f = FetchFromServers(settings, remote, download, compressed ? 0 : size, false, progress, rateLimit,
                                 compressed ? DeflatedSizeBound(size) : 0);
    if (!f.ok) return f;
    bool taken = false;
    if (compressed) {
      const std::string content = object + ".raw";
      std::string contentHash;
      if (!InflateFile(download, content, size, contentHash)) {
        DeleteFileA(download.c_str());
        result.failure = {FailureKind::kServer, "a damaged file came from the server: " + remote};
        continue;
      }
      DeleteFileA(download.c_str());
      taken = contentHash == hex && MoveFileExA(content.c_str(), object.c_str(), MOVEFILE_REPLACE_EXISTING);
      if (!taken) DeleteFileA(content.c_str());
    } else if (FileSize(download) == size) {  // a hash is taken only of content of the right size
      taken = TakeDownload(download, object, hex);
    } else {
      DeleteFileA(download.c_str());
    }
    if (taken) {
      Log("object " + hex + " verified");
      result.ok = true;
      return result;
    }
    result.failure = {FailureKind::kServer, "a damaged file came from the server: " + remote};
    Log("object " + hex + " damaged, attempt " + std::to_string(attempt + 1));
  }
  return result;
}

std::set<std::string> KeptObjects(const std::string& installedHex) {
  const std::optional<IndexVersion> next = NextVersion();
  std::set<std::string> keep;
  Manifest manifest;
  if (next && HexOf(next->manifestHash) != installedHex && KeptManifest(HexOf(next->manifestHash), manifest)) {
    for (const ManifestFile& f : manifest.files) keep.insert(HexOf(f.hash));
    for (const std::string& hex : KeptChunkObjects(manifest)) keep.insert(hex);
  }
  // The chunk lists of the installed files: the next patch of a chunked file finds its chunks
  // in them without reading the file.
  if (KeptManifest(installedHex, manifest))
    for (const std::string& hex : KeptChunkObjects(manifest)) keep.insert(hex);
  return keep;
}

void PruneObjects(const std::string& installedHex) {
  const std::set<std::string> keep = KeptObjects(installedHex);
  framework::Locked objects(State().objects);
  Halter halt("prune");
  halt();
  int removed = 0;
  // The files of a folder go unless the object each belongs to (its name up to the first dot) is kept.
  const auto pruneFiles = [&](const std::string& folder, const std::vector<launcher::fs::DirEntry>& entries) {
    for (const launcher::fs::DirEntry& entry : entries)
      if (!entry.isDirectory && keep.count(entry.name.substr(0, entry.name.find('.'))) == 0 &&
          DeleteFileA((folder + "\\" + entry.name).c_str()))
        ++removed;
  };
  const std::string top = ObjectsDir();
  const std::vector<launcher::fs::DirEntry> entries = launcher::fs::ListDir(top + "\\");
  pruneFiles(top, entries);  // the flat layout of earlier engines
  for (const launcher::fs::DirEntry& entry : entries) {
    // Only the cache's own folders, named by two hex digits (never "." or "..").
    const std::string& name = entry.name;
    if (!entry.isDirectory || name.size() != 2 || !std::isxdigit(static_cast<unsigned char>(name[0])) ||
        !std::isxdigit(static_cast<unsigned char>(name[1])))
      continue;
    // A folder the stage emptied goes without a listing (a folder goes only when empty).
    const std::string folder = top + "\\" + name;
    if (RemoveDirectoryA(folder.c_str())) continue;
    pruneFiles(folder, launcher::fs::ListDir(folder + "\\"));
    RemoveDirectoryA(folder.c_str());
  }
  if (removed > 0) Log("cache: " + std::to_string(removed) + " files removed, " + std::to_string(keep.size()) +
                       " objects of the next version kept");
  SetStateValue("prune", "");
}

}  // namespace updater
