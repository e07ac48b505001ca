#include "tools/publish/Publish.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "config/SkinArchive.h"
#include "tools/publish/ChunkCheck.h"
#include "tools/publish/Names.h"
#include "tools/publish/Platform.h"
#include "tools/publish/Tree.h"
#include "updater/Crypto.h"
#include "updater/Minisign.h"
#include "updater/Release.h"

namespace publish {
namespace {

using updater::HexOf;

// The result for one object name. The stored size is set as soon as the file is found, so a
// damaged object keeps its size here while a missing one stays at 0.
struct ObjectState {
  bool ok = false;
  std::uint64_t stored = 0;  // bytes on the server
};

// Checks one object as the engine takes it: present, and of the size and hash the manifest
// says once inflated.
ObjectState CheckObject(const std::string& tree, const updater::ManifestFile& file, std::vector<std::string>& problems) {
  ObjectState state;
  const std::string hex = HexOf(file.hash);
  const std::string name = ObjectName(hex, file.compressed);
  const std::string path = JoinNative(tree, name);
  if (!FileSize(path, state.stored)) {
    problems.push_back("missing object " + name + " (of \"" + ShownManifestPath(file.path) + "\")");
    return state;
  }
  const std::optional<Content> content = file.compressed ? HashInflated(path) : HashFile(path);
  if (!content) {
    problems.push_back("object " + name + " cannot be read" + (file.compressed ? " or inflated" : ""));
  } else if (content->size != file.size) {
    problems.push_back("object " + name + " holds " + std::to_string(content->size) + " bytes, not " +
                       std::to_string(file.size));
  } else if (content->hash != file.hash) {
    problems.push_back("object " + name + " does not have the hash it is named by");
  } else {
    state.ok = true;
  }
  return state;
}

std::string NumberText(const updater::VersionNumber& number) {
  return std::to_string(number.major) + "." + std::to_string(number.minor);
}

// A path the engine's parser takes may still be no name on the installation: bytes of another
// encoding (a build folder's UTF-8 names written as they are) break apart into characters of
// code page 936 that do not exist, and the file cannot be created there.
void CheckPath(const std::string& version, const std::string& path, std::vector<std::string>& problems) {
  if (!IsCodePage936Text(path)) {
    problems.push_back("version " + version + ": the path \"" + ShownManifestPath(path) +
                       "\" is not code page 936 text, the installation cannot create it");
  } else if (!launcher::IsSafeEntryName(path)) {
    // The parser holds the engine's path rules already; this keeps the check standing on its own.
    problems.push_back("version " + version + ": bad path " + ShownManifestPath(path));
  }
}

// The folders on the way to each file of a version, folded.
std::set<std::string> FoldersOf(const updater::Manifest& manifest) {
  std::set<std::string> folders;
  for (const updater::ManifestFile& file : manifest.files) {
    const std::string folded = updater::FoldedPath(file.path);
    for (std::size_t at = folded.find('\\'); at != std::string::npos; at = folded.find('\\', at + 1)) {
      if (at > 0) folders.insert(folded.substr(0, at));
    }
  }
  return folders;
}

// A path that is a file in one version and a folder in another is switched by the engine (the one
// that goes is moved to its backup before the other comes), except where the launcher or the
// engine library is concerned: those two are replaced through UpdatePatch\ while the launcher
// runs, so neither may be such a path or lie in such a folder.
void CheckKindChanges(const std::map<std::string, updater::Manifest>& manifests, std::vector<std::string>& problems) {
  std::set<std::string> found;
  for (const auto& [folderName, withFolder] : manifests) {
    const std::set<std::string> folders = FoldersOf(withFolder);
    for (const auto& [fileName, withFile] : manifests) {
      if (fileName == folderName) continue;
      for (const updater::ManifestFile& file : withFile.files) {
        const std::string folded = updater::FoldedPath(file.path);
        if (folders.count(folded) == 0) continue;
        std::string self = file.launcher || file.engine ? fileName + ": \"" + file.path + "\"" : std::string();
        for (const updater::ManifestFile& inside : withFolder.files) {
          const std::string in = updater::FoldedPath(inside.path);
          if ((inside.launcher || inside.engine) && in.compare(0, folded.size() + 1, folded + "\\") == 0) {
            self = folderName + ": \"" + inside.path + "\"";
          }
        }
        if (!self.empty() && found.insert(folded).second) {
          problems.push_back("\"" + file.path + "\" is a file in version " + fileName + " and a folder in version " +
                             folderName + ", and the launcher or the engine is concerned (version " + self +
                             "): it is replaced through UpdatePatch\\, not switched");
        }
      }
    }
  }
}

}  // namespace

CheckReport CheckTree(const CheckOptions& options) {
  CheckReport report;
  std::vector<std::string>& problems = report.problems;

  std::vector<updater::MinisignPublicKey> keys;
  for (const std::string& file : options.publicKeyFiles) {
    const std::optional<std::string> text = ReadWhole(file, 4096);
    const std::optional<updater::MinisignPublicKey> key = text ? updater::ParseMinisignPublicKey(*text) : std::nullopt;
    if (!key) {
      problems.push_back("the public key file " + file + " cannot be read");
    } else {
      keys.push_back(*key);
    }
  }

  const std::optional<std::string> indexText = ReadWhole(JoinNative(options.tree, "index.txt"), updater::kMaxIndexSize);
  if (!indexText) {
    problems.push_back("index.txt is missing, unreadable or too large");
    return report;
  }
  const std::optional<std::string> signature =
      ReadWhole(JoinNative(options.tree, "index.txt.minisig"), updater::kMaxSignatureFileSize);
  if (!signature) {
    problems.push_back("index.txt.minisig is missing, unreadable or too large");
  } else {
    const updater::MinisignVerdict verdict = updater::VerifyMinisign(*indexText, *signature, keys);
    if (!verdict.ok()) {
      problems.push_back("the signature of index.txt is refused: " + verdict.error);
    } else {
      report.summary.push_back("signature: good (" + verdict.trustedComment + ")");
    }
  }

  const updater::Parsed<updater::ReleaseIndex> parsed = updater::ParseReleaseIndex(*indexText);
  if (!parsed.ok()) {
    problems.push_back("index.txt is refused: " + parsed.text);
    return report;
  }
  const updater::ReleaseIndex& index = parsed.value;
  const updater::ReleaseCheck indexCheck = updater::CheckReleaseIndex(index, {options.product, 0, options.now});
  if (!indexCheck.ok()) problems.push_back("index.txt is refused: " + indexCheck.text);
  report.summary.push_back("index: product " + index.product + ", serial " + std::to_string(index.serial) +
                           ", current " + index.current + (index.next.empty() ? "" : ", next " + index.next) + ", " +
                           std::to_string(index.versions.size()) + " version(s)");

  // Every manifest, then every object once however many versions share it.
  std::map<std::string, updater::Manifest> manifests;  // version name -> manifest
  std::map<std::string, ObjectState> objects;          // object name -> state
  for (const updater::IndexVersion& entry : index.versions) {
    const std::string hex = HexOf(entry.manifestHash);
    const std::string name = ManifestName(hex);
    const std::optional<std::string> text = ReadWhole(JoinNative(options.tree, name), updater::kMaxManifestSize);
    if (!text) {
      problems.push_back("version " + entry.name + ": missing manifest " + name);
      continue;
    }
    if (text->size() != entry.manifestSize) {
      problems.push_back("version " + entry.name + ": manifest " + name + " holds " + std::to_string(text->size()) +
                         " bytes, not " + std::to_string(entry.manifestSize));
      continue;
    }
    if (updater::Sha256(*text) != std::optional<Sha256Digest>(entry.manifestHash)) {
      problems.push_back("version " + entry.name + ": manifest " + name + " does not have the hash it is named by");
      continue;
    }
    updater::Parsed<updater::Manifest> manifest = updater::ParseManifest(*text);
    if (!manifest.ok()) {
      problems.push_back("version " + entry.name + ": the manifest is refused: " + manifest.text);
      continue;
    }
    const updater::ReleaseCheck check = updater::CheckManifest(manifest.value, entry);
    if (!check.ok()) {
      problems.push_back("version " + entry.name + ": " + check.text);
      continue;
    }
    std::uint64_t bytes = 0;
    for (const updater::ManifestFile& file : manifest.value.files) {
      bytes += file.size;
      CheckPath(entry.name, file.path, problems);
      const std::string object = ObjectName(HexOf(file.hash), file.compressed);
      if (objects.count(object) == 0) objects[object] = CheckObject(options.tree, file, problems);
    }
    for (const std::string& path : manifest.value.deletes) CheckPath(entry.name, path, problems);
    report.summary.push_back("version " + entry.name + " " + NumberText(entry.number) +
                             (entry.open ? " (open)" : " (closed)") + ": " +
                             std::to_string(manifest.value.files.size()) + " files, " + std::to_string(bytes) +
                             " bytes, " + std::to_string(manifest.value.deletes.size()) + " deletions");
    manifests.emplace(entry.name, std::move(manifest.value));
  }
  CheckKindChanges(manifests, problems);

  // Every chunk list once, with every piece it names.
  std::map<Sha256Digest, CheckedChunks> chunked;  // by list hash; those whose every piece is good
  std::set<Sha256Digest> listsChecked;
  const auto checkLists = [&](const std::string& version, const updater::Manifest& manifest,
                               std::vector<std::string>& found) {
    for (const updater::ManifestChunks& entry : manifest.chunked) {
      if (!listsChecked.insert(entry.list).second) continue;
      std::uint64_t size = 0;
      for (const updater::ManifestFile& file : manifest.files) size = file.hash == entry.file ? file.size : size;
      std::optional<CheckedChunks> checked = CheckChunks(options.tree, version, entry, size, found);
      if (checked) chunked.emplace(entry.list, std::move(*checked));
    }
  };
  for (const auto& [name, manifest] : manifests) checkLists(name, manifest, problems);
  if (!listsChecked.empty()) {
    report.summary.push_back("chunk lists: " + std::to_string(chunked.size()) + " of " +
                             std::to_string(listsChecked.size()) + " good");
  }
  const auto checkedOf = [&](const updater::Manifest& manifest, const Sha256Digest& content) -> const CheckedChunks* {
    const updater::ManifestChunks* entry = manifest.ChunksOf(content);
    if (entry == nullptr) return nullptr;
    const auto found = chunked.find(entry->list);
    return found == chunked.end() ? nullptr : &found->second;
  };
  // The chunks of an installed copy that has no list of the sizes wanted: cut from its object.
  std::map<std::tuple<std::string, std::uint32_t, std::uint32_t, std::uint32_t>, std::set<Sha256Digest>> cuts;
  std::size_t good = 0;
  for (const auto& [name, state] : objects) good += state.ok ? 1 : 0;
  report.summary.push_back("objects: " + std::to_string(good) + " of " + std::to_string(objects.size()) + " good");

  // The versions a client may hold: those of the index, and every manifest of the tree that no
  // index line names any more (each release published as "main" takes over the line of the one
  // before). Clients never read the latter, so one that is damaged is only left out.
  struct Known {
    HeldVersion held;
    updater::VersionNumber number;
    const updater::Manifest* manifest;
  };
  std::vector<Known> known;
  std::set<std::string> listed;  // manifest hashes the index names
  for (const updater::IndexVersion& entry : index.versions) {
    listed.insert(HexOf(entry.manifestHash));
    const auto found = manifests.find(entry.name);
    if (found != manifests.end()) {
      known.push_back({{entry.name, NumberText(entry.number), HexOf(entry.manifestHash), true}, entry.number,
                       &found->second});
    }
  }
  std::map<std::string, updater::Manifest> earlier;  // manifest hash -> manifest
  std::size_t leftOut = 0;
  std::vector<TreeEntry> entries;
  ListDirectory(JoinNative(options.tree, "manifests"), entries);
  for (const TreeEntry& file : entries) {
    const std::string hex = file.name.substr(0, 64);
    if (file.isDirectory || file.name != hex + ".txt" || !updater::ParseSha256Hex(hex) || listed.count(hex) != 0) continue;
    const std::optional<std::string> text = ReadWhole(JoinNative(options.tree, ManifestName(hex)), updater::kMaxManifestSize);
    if (!text || updater::Sha256(*text) != updater::ParseSha256Hex(hex)) {
      ++leftOut;
      continue;
    }
    updater::Parsed<updater::Manifest> manifest = updater::ParseManifest(*text);
    if (!manifest.ok()) {
      ++leftOut;
      continue;
    }
    const updater::Manifest& kept = earlier.emplace(hex, std::move(manifest.value)).first->second;
    known.push_back({{kept.version, NumberText(kept.number), hex, false}, kept.number, &kept});
  }
  if (!earlier.empty() || leftOut > 0) {
    report.summary.push_back("earlier manifests no longer in the index: " + std::to_string(earlier.size()) +
                             (leftOut > 0 ? " (and " + std::to_string(leftOut) + " damaged, left out)" : ""));
  }
  // The lists of those earlier manifests count only for what their clients have: a fault of theirs
  // is no problem of the tree, whose index no longer names them.
  std::vector<std::string> ignored;
  for (const auto& [hex, manifest] : earlier) checkLists(manifest.version, manifest, ignored);
  std::stable_sort(known.begin(), known.end(), [](const Known& a, const Known& b) {
    return a.number.Packed() < b.number.Packed();
  });

  // What a client fetches: the files whose content at their path differs from what it has,
  // each distinct object once, at its stored size.
  for (const Known& to : known) {
    if (!to.held.listed) continue;
    std::vector<const Known*> sources = {nullptr};
    for (const Known& from : known) {
      if (from.number.Packed() < to.number.Packed()) sources.push_back(&from);
    }
    for (const Known* from : sources) {
      std::map<std::string, const updater::ManifestFile*> have;  // path key -> the file held there
      if (from != nullptr) {
        for (const updater::ManifestFile& f : from->manifest->files) have[updater::FoldedPath(f.path)] = &f;
      }
      Download download;
      download.to = to.held;
      if (from != nullptr) download.from = from->held;
      std::set<std::string> fetched;
      ChunkFetch fetch;
      for (const updater::ManifestFile& f : to.manifest->files) {
        const auto held = have.find(updater::FoldedPath(f.path));
        if (held != have.end() && held->second->hash == f.hash) continue;
        ++download.files;
        const std::string object = ObjectName(HexOf(f.hash), f.compressed);
        if (!fetched.insert(object).second) continue;
        download.bytes += objects[object].stored;
        const CheckedChunks* wanted = checkedOf(*to.manifest, f.hash);
        if (wanted == nullptr) continue;
        ++download.chunkedFiles;
        download.chunkedWholeBytes += objects[object].stored;
        std::set<Sha256Digest> haveChunks, haveSegments;
        if (held != have.end()) {
          const updater::ManifestFile& copy = *held->second;
          const CheckedChunks* installed = checkedOf(*from->manifest, copy.hash);
          const updater::ChunkParams& p = wanted->list.params;
          if (installed != nullptr && installed->list.params.min == p.min && installed->list.params.average == p.average &&
              installed->list.params.max == p.max) {
            for (const updater::PackedChunk& chunk : installed->chunks) haveChunks.insert(chunk.hash);
            for (const updater::SegmentRef& ref : installed->list.segments) haveSegments.insert(ref.hash);
          } else {
            const auto key = std::make_tuple(ObjectName(HexOf(copy.hash), copy.compressed), p.min, p.average, p.max);
            auto cut = cuts.find(key);
            if (cut == cuts.end()) {
              cut = cuts.emplace(key, CutObject(options.tree, copy, p).value_or(std::set<Sha256Digest>())).first;
            }
            haveChunks = cut->second;
          }
        }
        fetch.Add(*wanted, haveChunks, haveSegments);
      }
      download.chunkBytes = fetch.bytes();
      download.chunkRequests = fetch.requests();
      report.downloads.push_back(download);
    }
  }
  return report;
}

}  // namespace publish
