#include "tools/publish/Publish.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "config/SkinArchive.h"
#include "tools/publish/Chunks.h"
#include "tools/publish/Names.h"
#include "tools/publish/Platform.h"
#include "tools/publish/Tree.h"
#include "updater/Crypto.h"
#include "updater/Release.h"

namespace publish {
namespace {

using updater::HexOf;

// Files up to this size are read once and kept in memory while their object is written; larger
// ones are read a second time for the copy.
constexpr std::uint64_t kInMemory = 64u << 20;
// Size of the output buffer in CopyLarge. Deflated data is drained in a loop, so this changes how
// many writes are made and not what is written.
constexpr std::size_t kPiece = 1 << 20;

struct BuildFile {
  std::string path;    // relative, "\" separators, in code page 936 as the manifest holds it
  std::string native;  // where it is read from
  std::string shown;   // the relative path in messages: native names, "\" separators
  Content content;
  // Tells which form of the object the tree holds, not whether compression was asked for. It
  // becomes the flag z in the manifest.
  bool compressed = false;
};

// Every file below dir (sorted by name at each level), refused at the first name the engine
// would refuse, that has no code page 936 form, or that names the same file on Windows as
// another one. keys: the path key of every file so far, with its path as shown.
bool CollectFiles(const std::string& dir, const std::string& relative, const std::string& shownRelative,
                  std::vector<BuildFile>& files, std::map<std::string, std::string>& keys, std::string& error) {
  std::vector<TreeEntry> entries;
  if (!ListDirectory(dir, entries)) {
    error = "cannot read the folder " + dir;
    return false;
  }
  std::sort(entries.begin(), entries.end(), [](const TreeEntry& a, const TreeEntry& b) { return a.name < b.name; });
  for (const TreeEntry& entry : entries) {
    const std::string shown = shownRelative + ShownNative(entry.name);
    std::string name, why;
    if (!ManifestNameOf(entry.name, name, why)) {
      error = "the name \"" + shown + "\" cannot be written in code page 936, the installation's: " + why;
      return false;
    }
    const std::string path = relative + name;
    if (HoldsSeparator(name) || !IsCodePage936Text(path) || path.size() > launcher::kMaxEntryNameLength ||
        !launcher::IsSafeEntryName(path)) {
      error = "the name \"" + shown + "\" may not be published: the engine would refuse it";
      return false;
    }
    const std::string native = JoinNative(dir, entry.name);
    if (entry.isDirectory) {
      if (!CollectFiles(native, path + "\\", shown + "\\", files, keys, error)) return false;
      continue;
    }
    const auto [other, added] = keys.emplace(updater::FoldedPath(path), shown);
    if (!added) {
      error = "the names \"" + other->second + "\" and \"" + shown + "\" name the same file on Windows";
      return false;
    }
    files.push_back({path, native, shown, {}, false});
  }
  return true;
}

// The relative path named by an option ("/" or "\" separators, native names), spelt as in the
// manifest.
bool FindFile(const std::vector<BuildFile>& files, const std::string& wanted, std::string& path) {
  std::string converted, why;
  if (!ManifestNameOf(wanted, converted, why)) return false;
  const std::string key = updater::FoldedPath(converted);
  for (const BuildFile& file : files) {
    if (updater::FoldedPath(file.path) == key) {
      path = file.path;
      return true;
    }
  }
  return false;
}

// Streams a large file into path + ".tmp" (deflated when compress), checking that it is still the
// content that was hashed, and renames it onto path. stored: the bytes written.
bool CopyLarge(const BuildFile& file, const std::string& path, bool compress, std::uint64_t& stored,
               std::string& error) {
  const std::string temporary = path + ".tmp";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  if (out == nullptr) {
    error = "cannot create " + temporary;
    return false;
  }
  z_stream z{};
  bool ok = !compress || deflateInit(&z, Z_DEFAULT_COMPRESSION) == Z_OK;
  std::vector<unsigned char> buffer(kPiece);
  auto put = [&](int flush) {
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      if (deflate(&z, flush) == Z_STREAM_ERROR) ok = false;
      const std::size_t made = buffer.size() - z.avail_out;
      if (made > 0 && std::fwrite(buffer.data(), 1, made, out) != made) ok = false;
    } while (ok && z.avail_out == 0);
  };
  updater::Sha256Stream again;
  std::uint64_t size = 0;
  const bool read = ok && ReadPieces(file.native, [&](const char* data, std::size_t got) {
                      if (!ok) return;
                      again.Update(data, got);
                      size += got;
                      if (compress) {
                        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
                        z.avail_in = static_cast<uInt>(got);
                        put(Z_NO_FLUSH);
                      } else if (std::fwrite(data, 1, got, out) != got) {
                        ok = false;
                      }
                    });
  if (compress) {
    if (ok && read) put(Z_FINISH);
    deflateEnd(&z);
  }
  ok = std::fclose(out) == 0 && ok && read;
  const std::optional<Sha256Digest> digest = again.Finish();
  if (ok && (!digest || *digest != file.content.hash || size != file.content.size)) {
    error = "\"" + file.shown + "\" changed while it was published";
    ok = false;
  } else if (!ok) {
    error = "cannot write " + temporary;
  }
  if (ok) ok = FileSize(temporary, stored);
  if (ok && !RenameOver(temporary, path)) {
    error = "cannot rename " + temporary;
    ok = false;
  }
  if (!ok) RemoveFile(temporary);
  return ok;
}

// Puts the file's object into the tree unless one of its forms is there already. bytes: the
// file's content when it was read whole, else it is streamed from the file once more.
bool StoreObject(const std::string& tree, BuildFile& file, bool compress, const std::string* bytes,
                 BuildResult& result, std::string& error) {
  // Both forms are named by the hash of the unpacked content, so files with equal bytes share one
  // object: the second one finds what the first one stored.
  const std::string hex = HexOf(file.content.hash);
  const std::string plain = JoinNative(tree, ObjectName(hex, false));
  const std::string packed = JoinNative(tree, ObjectName(hex, true));
  std::uint64_t existing = 0;
  // A plain object counts as present only with the right length; one of another length does not
  // end the search. Returning here leaves the counters in result alone, as nothing was written.
  if (FileSize(plain, existing) && existing == file.content.size) return true;
  // A packed object serves even when compression is not asked for now, but the flag has to be set
  // so that the manifest tells clients to inflate it.
  if (FileExists(packed)) {
    file.compressed = true;
    return true;
  }
  const std::string dir = JoinNative(tree, "objects\\" + hex.substr(0, 2));
  if (!MakeDirectories(dir)) {
    error = "cannot create " + dir;
    return false;
  }
  std::uint64_t stored = 0;
  if (bytes == nullptr) {
    bool done = false;
    if (compress) {
      if (!CopyLarge(file, packed, true, stored, error)) return false;
      // The packed size is known only after writing, so a large file is deflated first and kept in
      // that form only if it became smaller. Otherwise the packed object is removed and the file
      // is copied plain, which reads it once more.
      done = stored < file.content.size;
      if (!done) RemoveFile(packed);
      file.compressed = done;
    }
    if (!done && !CopyLarge(file, plain, false, stored, error)) return false;
  } else {
    std::string deflated;
    // Very small contents stay plain because the zlib header and checksum outweigh the gain, and
    // empty ones are not tried at all. Equal size also means plain, which spares the client the
    // inflating.
    file.compressed = compress && !bytes->empty() && Deflate(*bytes, deflated) && deflated.size() < bytes->size();
    const std::string& data = file.compressed ? deflated : *bytes;
    if (!WriteThrough(file.compressed ? packed : plain, data)) {
      error = "cannot write " + (file.compressed ? packed : plain);
      return false;
    }
    stored = data.size();
  }
  ++result.objectsWritten;
  result.bytesWritten += stored;
  if (file.compressed) ++result.compressed;
  return true;
}

// The manifest an index line names, checked against its hash.
bool ReadListedManifest(const std::string& tree, const updater::IndexVersion& entry, updater::Manifest& manifest,
                        std::string& error) {
  const std::optional<std::string> text =
      ReadWhole(JoinNative(tree, ManifestName(HexOf(entry.manifestHash))), updater::kMaxManifestSize);
  const std::optional<Sha256Digest> digest = text ? updater::Sha256(*text) : std::nullopt;
  if (!digest || *digest != entry.manifestHash) {
    error = "the manifest of the version " + entry.name + " is missing or damaged";
    return false;
  }
  updater::Parsed<updater::Manifest> parsed = updater::ParseManifest(*text);
  if (!parsed.ok()) {
    error = "the manifest of the version " + entry.name + " cannot be read: " + parsed.text;
    return false;
  }
  manifest = std::move(parsed.value);
  return true;
}

// The published index and the manifest of its current version, when the tree has an index, and
// where the tree holds chunks: those of the chunk lists of every version of the index.
bool ReadPrevious(const BuildOptions& options, std::optional<updater::ReleaseIndex>& index,
                  std::optional<updater::Manifest>& current, ChunkStore& store, std::string& error) {
  const std::string indexPath = JoinNative(options.to, "index.txt");
  if (!FileExists(indexPath)) return true;
  const std::optional<std::string> text = ReadWhole(indexPath, updater::kMaxIndexSize);
  if (!text) {
    error = "cannot read " + indexPath;
    return false;
  }
  updater::Parsed<updater::ReleaseIndex> parsed = updater::ParseReleaseIndex(*text);
  if (!parsed.ok()) {
    error = "the published index cannot be read: " + parsed.text;
    return false;
  }
  if (parsed.value.product != options.product) {
    error = "the release tree is for the product \"" + parsed.value.product + "\"";
    return false;
  }
  std::set<Sha256Digest> lists;  // read already
  for (const updater::IndexVersion& entry : parsed.value.versions) {
    updater::Manifest manifest;
    if (!ReadListedManifest(options.to, entry, manifest, error)) return false;
    for (const updater::ManifestChunks& chunks : manifest.chunked) {
      if (!lists.insert(chunks.list).second) continue;
      if (!LoadChunkList(options.to, chunks, store, error)) {
        error = "version " + entry.name + ": " + error + " (publish check names what the tree lacks)";
        return false;
      }
    }
    if (entry.name == parsed.value.current) current = std::move(manifest);
  }
  index = std::move(parsed.value);
  return true;
}

constexpr std::int64_t kMaxExpiryDays = 3650;

bool CheckOptionsGiven(const BuildOptions& options, std::string& error) {
  updater::VersionNumber number;
  if (options.product.empty() || !IsIndexText(options.product)) {
    error = "the product name must be printable ASCII and not empty";
  } else if (!updater::IsVersionName(options.version)) {
    error = "the version name \"" + options.version + "\" may hold only letters, digits, \".\", \"_\" and \"-\" (64 at most)";
  } else if (!updater::ParseNumber(options.number, number)) {
    error = "the version number \"" + options.number + "\" is not <major>.<minor> (0 to 65535 each)";
  } else if (options.title && !IsIndexText(*options.title)) {
    error = "the title must be printable ASCII";
  } else if (!options.expiresAt && (options.expiresDays < 1 || options.expiresDays > 3650)) {
    error = "the expiry must be 1 to " + std::to_string(kMaxExpiryDays) + " days";
  } else if (options.expiresAt && *options.expiresAt > options.now + kMaxExpiryDays * 86400) {
    error = "the expiry " + UtcText(*options.expiresAt) + " is more than " + std::to_string(kMaxExpiryDays) + " days ahead";
  } else if (options.expiresAt && *options.expiresAt <= options.now && !options.allowExpired) {
    error = "the expiry " + UtcText(*options.expiresAt) +
            " has passed: every client would refuse the index (allow it for a test tree only)";
  } else if (options.chunkAbove > 0 && !updater::ValidChunkParams(options.chunkParams)) {
    error = "the chunk sizes must be 64 <= MIN <= AVG <= MAX <= " + std::to_string(updater::kMaxChunkSize) +
            ", AVG a power of two";
  } else if (!IsDirectory(options.from)) {
    error = "the build folder " + options.from + " is not there";
  } else if (!options.key.empty() && !FileExists(options.key)) {
    error = "the key file " + options.key + " is not there";
  } else if (!options.key.empty() && !ProgramOnPath(options.signer)) {
    error = "the " + options.signer + " command is missing: install minisign to sign the index";
  } else {
    return true;
  }
  return false;
}

// Fields are separated by single spaces and the title comes last, since it alone may contain
// spaces: "version=main 1.1 <hash> <size> 1 Sample Game".
std::string VersionLine(const updater::IndexVersion& v) {
  return "version=" + v.name + " " + std::to_string(v.number.major) + "." + std::to_string(v.number.minor) + " " +
         HexOf(v.manifestHash) + " " + std::to_string(v.manifestSize) + " " + (v.open ? "1" : "0") + " " + v.title;
}

// Puts the index in place. With a key it is signed first, under its own name in a folder of
// the tree, so that the signature's comment names index.txt and a failed signing changes nothing.
bool WriteIndex(const BuildOptions& options, const std::string& text, BuildResult& result, std::string& error) {
  const std::string indexPath = JoinNative(options.to, "index.txt");
  const std::string signaturePath = indexPath + ".minisig";
  if (options.key.empty()) {
    if (!WriteThrough(indexPath, text)) {
      error = "cannot write " + indexPath;
      return false;
    }
    RemoveFile(signaturePath);  // it signs the index that was replaced
    return true;
  }
  const std::string staging = JoinNative(options.to, "index.staging");
  const std::string staged = JoinNative(staging, "index.txt");
  const std::string stagedSignature = staged + ".minisig";
  if (!MakeDirectories(staging) || !WriteThrough(staged, text)) {
    error = "cannot write " + staged;
    return false;
  }
  // A signature left by an interrupted run would satisfy the FileExists test below even if the
  // signer wrote none.
  RemoveFile(stagedSignature);
  const int code = RunProgram({options.signer, "-S", "-s", options.key, "-m", staged});
  bool ok = code == 0 && FileExists(stagedSignature);
  if (!ok) {
    // A negative code means the program did not start; other codes are its own exit code.
    error = code < 0 ? "the " + options.signer + " command could not be started"
                     : "signing the index failed (" + options.signer + " exit code " + std::to_string(code) + ")";
  } else if (!RenameOver(staged, indexPath) || !RenameOver(stagedSignature, signaturePath)) {
    error = "cannot put the signed index in place";
    ok = false;
  }
  // After a success the two files have been renamed away, and after a failure they are still here.
  // Clearing both lets the staging folder be removed as empty.
  RemoveFile(staged);
  RemoveFile(stagedSignature);
  RemoveEmptyDir(staging);
  result.signedIndex = ok;
  return ok;
}

}  // namespace

// Formats seconds since 1970 as UTC by arithmetic alone, without the C library's time functions or
// the local time zone. For 0 the shifted day count is 719468, which gives era 4, day 135080 of the
// era, year 369 and day 306 of that year, hence 1970-01-01T00:00:00Z.
std::string UtcText(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Division truncates toward zero, so -1 gives day 0 and rest -1. The correction makes that day
  // -1 and rest 86399, the last second of 1969.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Days since 1970-01-01 to the civil date.
  days += 719468;
  // The shift by 719468 moves day 0 to 1 March of year 0, and an era is 400 years or 146097 days.
  // Subtracting 146096 first makes the division round down for negative days too.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months are counted from March, which puts the leap day at the end of the year. Values 10 and
  // 11 are January and February, which belong to the next calendar year; that is why year adds one
  // when month is at most 2.
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2);
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(year), month, day,
                static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest / 60 % 60),
                static_cast<unsigned>(rest % 60));
  return text;
}

BuildResult PublishBuild(const BuildOptions& options) {
  BuildResult result;
  std::string& error = result.error;
  if (!CheckOptionsGiven(options, error)) return result;

  std::vector<BuildFile> files;
  std::map<std::string, std::string> keys;  // path key -> the path as shown
  if (!CollectFiles(options.from, "", "", files, keys, error)) return result;
  if (files.empty()) {
    error = "the build folder " + options.from + " holds no file";
    return result;
  }
  std::string launcherPath, enginePath;
  if (!options.launcher.empty() && !FindFile(files, options.launcher, launcherPath)) {
    error = "the launcher " + options.launcher + " is not in the build folder";
    return result;
  }
  if (!options.engine.empty() && !FindFile(files, options.engine, enginePath)) {
    error = "the engine " + options.engine + " is not in the build folder";
    return result;
  }
  if (!launcherPath.empty() && launcherPath == enginePath) {
    error = "one file cannot be launcher and engine";
    return result;
  }

  std::optional<updater::ReleaseIndex> previous;
  std::optional<updater::Manifest> previousCurrent;
  ChunkStore store;
  if (!ReadPrevious(options, previous, previousCurrent, store, error)) return result;
  const std::uint64_t previousSerial = previous ? previous->serial : 0;
  result.serial = options.serial ? *options.serial : previousSerial + 1;
  if (previous && result.serial < previousSerial) {
    error = "serial " + std::to_string(result.serial) + " is below the published " + std::to_string(previousSerial) +
            ": every client would refuse the index";
    return result;
  }

  // Objects, each read and hashed once; chunked files cut in the same read. Packs and lists are
  // objects too, written before the manifest that names them.
  std::string buffer;
  std::map<Sha256Digest, updater::ManifestChunks> chunkLines;  // by content: one line each
  std::map<std::string, std::uint64_t> previousSizes;  // path key -> size, of the current version before
  if (previousCurrent) {
    for (const updater::ManifestFile& f : previousCurrent->files) previousSizes[updater::FoldedPath(f.path)] = f.size;
  }
  for (BuildFile& file : files) {
    std::uint64_t size = 0;
    if (!FileSize(file.native, size)) {
      error = "cannot read \"" + file.shown + "\"";
      return result;
    }
    if (options.chunkAbove > 0 && size >= options.chunkAbove) {
      ChunkedResult chunked;
      const auto before = previousSizes.find(updater::FoldedPath(file.path));
      const bool expectPresent = before != previousSizes.end() && before->second == size;
      if (!PublishChunked(options.to, {file.native, file.shown, options.compress, options.chunkParams, expectPresent},
                          store, chunked, error)) {
        return result;
      }
      file.content = chunked.content;
      file.compressed = chunked.compressed;
      if (chunked.objectWritten) {
        ++result.objectsWritten;
        result.bytesWritten += chunked.objectBytes;
        if (chunked.compressed) ++result.compressed;
      }
      result.piecesWritten += chunked.piecesWritten;
      result.pieceBytes += chunked.pieceBytes;
      if (chunkLines.emplace(chunked.chunks.file, chunked.chunks).second) {
        ++result.chunked;
        result.newChunkBytes += chunked.newChunkBytes;
      }
    } else if (size <= kInMemory) {
      const std::optional<Sha256Digest> digest =
          ReadInto(file.native, kInMemory, buffer) ? updater::Sha256(buffer) : std::nullopt;
      if (!digest) {
        error = "cannot read \"" + file.shown + "\"";
        return result;
      }
      file.content = {*digest, buffer.size()};
      if (!StoreObject(options.to, file, options.compress, &buffer, result, error)) return result;
    } else {
      const std::optional<Content> content = HashFile(file.native);
      if (!content) {
        error = "cannot read \"" + file.shown + "\"";
        return result;
      }
      file.content = *content;
      if (!StoreObject(options.to, file, options.compress, nullptr, result, error)) return result;
    }
  }
  result.files = files.size();

  // The manifest: files in byte order of their paths, then what earlier versions had and this
  // one has not (from the current version's files and its own deletions, so that a client
  // several versions behind loses them too).
  std::sort(files.begin(), files.end(), [](const BuildFile& a, const BuildFile& b) { return a.path < b.path; });
  std::string manifest = "format=1\nversion=" + options.version + "\nnumber=" + options.number + "\n";
  for (const BuildFile& file : files) {
    std::string flags;
    if (file.compressed) flags += 'z';
    if (file.path == launcherPath) flags += 'L';
    if (file.path == enginePath) flags += 'E';
    manifest += "file=" + HexOf(file.content.hash) + " " + std::to_string(file.content.size) + " " +
                (flags.empty() ? "-" : flags) + " " + file.path + "\n";
  }
  for (const auto& [content, chunks] : chunkLines) {
    manifest += "chunks=" + HexOf(chunks.file) + " " + HexOf(chunks.list) + " " + std::to_string(chunks.listSize) +
                " " + (chunks.compressed ? "z" : "-") + "\n";
  }
  if (previousCurrent) {
    std::map<std::string, std::string> gone;  // path key -> path
    for (const updater::ManifestFile& f : previousCurrent->files) {
      if (keys.count(updater::FoldedPath(f.path)) == 0) gone.emplace(updater::FoldedPath(f.path), f.path);
    }
    for (const std::string& d : previousCurrent->deletes) {
      if (keys.count(updater::FoldedPath(d)) == 0) gone.emplace(updater::FoldedPath(d), d);
    }
    std::vector<std::string> deletes;
    for (const auto& [key, path] : gone) deletes.push_back(path);
    std::sort(deletes.begin(), deletes.end());
    for (const std::string& d : deletes) manifest += "delete=" + d + "\n";
    result.deletes = deletes.size();
  }
  const updater::Parsed<updater::Manifest> parsedManifest = updater::ParseManifest(manifest);
  if (!parsedManifest.ok()) {
    error = "the manifest would be refused: " + parsedManifest.text;
    return result;
  }

  updater::IndexVersion entry;
  entry.name = options.version;
  entry.number = parsedManifest.value.number;
  entry.manifestHash = *updater::Sha256(manifest);
  entry.manifestSize = manifest.size();
  entry.open = options.open.value_or(true);
  entry.title = options.title.value_or("");
  if (previous) {
    if (const updater::IndexVersion* replaced = previous->Find(options.version)) {
      if (!options.open) entry.open = replaced->open;
      if (!options.title) entry.title = replaced->title;
    }
  }
  result.manifestHash = HexOf(entry.manifestHash);
  result.manifestSize = entry.manifestSize;
  const std::string manifestPath = JoinNative(options.to, ManifestName(result.manifestHash));
  if (!MakeDirectories(JoinNative(options.to, "manifests")) ||
      (!FileExists(manifestPath) && !WriteThrough(manifestPath, manifest))) {
    error = "cannot write " + manifestPath;
    return result;
  }

  // The index: earlier versions kept in their order, this one replacing its own line.
  std::vector<updater::IndexVersion> versions;
  bool placed = false;
  if (previous) {
    for (const updater::IndexVersion& v : previous->versions) {
      if (v.name == entry.name) {
        versions.push_back(entry);
        placed = true;
      } else {
        versions.push_back(v);
      }
    }
  }
  if (!placed) versions.push_back(entry);
  // The first index has no current version to keep: it is this one.
  const std::string current = options.current || !previous ? options.version : previous->current;
  const std::string next = options.next ? options.version : previous ? previous->next : std::string();
  result.expires = options.expiresAt ? *options.expiresAt : options.now + options.expiresDays * 86400;
  std::string index = "format=1\nproduct=" + options.product + "\nserial=" + std::to_string(result.serial) +
                      "\nexpires=" + UtcText(result.expires) + "\ncurrent=" + current + "\n";
  if (!next.empty()) index += "next=" + next + "\n";
  for (const updater::IndexVersion& v : versions) index += VersionLine(v) + "\n";
  const updater::Parsed<updater::ReleaseIndex> parsedIndex = updater::ParseReleaseIndex(index);
  const updater::ReleaseCheck check =
      parsedIndex.ok() ? updater::CheckReleaseIndex(parsedIndex.value, {options.product, previousSerial, options.now})
                       : updater::ReleaseCheck{parsedIndex.error, parsedIndex.text};
  if (!check.ok() && !(check.error == updater::ReleaseError::kExpired && options.allowExpired)) {
    error = "the index would be refused: " + check.text;
    return result;
  }
  result.ok = WriteIndex(options, index, result, error);
  return result;
}

}  // namespace publish
