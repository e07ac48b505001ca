#include "tools/publish/Mirror.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <tuple>
#include <set>
#include <thread>

#include "tools/publish/Chunks.h"
#include "tools/publish/Platform.h"
#include "tools/publish/Tree.h"
#include "updater/ChunkList.h"
#include "updater/Crypto.h"
#include "updater/Minisign.h"

namespace publish {

namespace {

using updater::HexOf;

const char kIndex[] = "index.txt";
const char kSignature[] = "index.txt.minisig";

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool IsHex(const std::string& text) { return text.size() == 64 && updater::ParseSha256Hex(text).has_value(); }

std::uint64_t StoredLimit(const updater::ManifestFile& file) {
  return file.compressed ? updater::DeflatedSizeBound(file.size) : file.size;
}

// The files below manifests/ and objects/<xx>/ of the mirror, by tree name, with their sizes.
std::map<std::string, std::uint64_t> HeldFiles(const std::string& folder) {
  std::map<std::string, std::uint64_t> held;
  auto add = [&](const std::string& dir) {
    std::vector<TreeEntry> entries;
    ListDirectory(JoinNative(folder, dir), entries);
    for (const TreeEntry& entry : entries) {
      std::uint64_t size = 0;
      const std::string name = dir + "/" + entry.name;
      if (!entry.isDirectory && FileSize(JoinNative(folder, name), size)) held[name] = size;
    }
  };
  add("manifests");
  std::vector<TreeEntry> fans;
  ListDirectory(JoinNative(folder, "objects"), fans);
  for (const TreeEntry& fan : fans) {
    if (fan.isDirectory) add("objects/" + fan.name);
  }
  return held;
}

// One mirror run: the state of the steps, and the first refusal.
class Run {
 public:
  Run(const MirrorOptions& options, Source& source) : options_(options), source_(source) {}

  MirrorResult Go() {
    if (!LoadKeys() || !MakeDirectories(options_.folder)) {
      if (result_.error.empty()) Refuse("cannot create the mirror folder " + options_.folder);
      return result_;
    }
    if (!TakeIndex() || !TakeManifests()) return result_;
    held_ = HeldFiles(options_.folder);
    for (const std::string& damaged : damagedManifests_) held_.erase(damaged);
    const MirrorPlan plan = PlanMirror(index_, manifests_, held_);
    for (const MirrorObject& object : plan.objects) {
      if (!FetchObject(object)) return result_;
    }
    if (!TakeChunkLists(plan) || !TakePacks()) return result_;
    for (const std::string& name : plan.manifests) {
      if (!MakeDirectories(JoinNative(options_.folder, "manifests")) || !WriteThrough(JoinNative(options_.folder, name), manifestTexts_[name])) {
        Refuse("cannot write " + name + " into the mirror");
        return result_;
      }
      Placed(name);
      ++result_.manifestsWritten;
    }
    if (!PlaceIndex()) return result_;
    // Planned again for what is unnamed: the packs are known now, and named.
    const std::vector<std::string> unnamed = PlanMirror(index_, manifests_, held_, packBounds_).unnamed;
    result_.unnamed = unnamed.size();
    if (options_.prune) Prune(unnamed);
    result_.ok = true;
    return result_;
  }

 private:
  // Records the first refusal; false, for the step to return.
  bool Refuse(const std::string& error) {
    result_.error = error;
    return false;
  }

  void Placed(const std::string& name) {
    if (options_.placed) options_.placed(name);
  }

  bool LoadKeys() {
    for (const std::string& file : options_.publicKeyFiles) {
      const std::optional<std::string> text = ReadWhole(file, 4096);
      const std::optional<updater::MinisignPublicKey> key = text ? updater::ParseMinisignPublicKey(*text) : std::nullopt;
      if (!key) {
        return Refuse("the public key file " + file + " cannot be read");
      }
      keys_.push_back(*key);
    }
    return !keys_.empty() || Refuse("no public key given");
  }

  void Pause(int attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(options_.pauseMilliseconds << (attempt - 1)));
  }

  // A small file of the source whole, with the attempts a broken transfer gets.
  FetchResult ReadSource(const std::string& name, std::uint64_t limit, std::string& bytes) {
    FetchResult result;
    for (int attempt = 1; attempt <= options_.attempts; ++attempt) {
      if (attempt > 1) Pause(attempt - 1);
      result = source_.Read(name, limit, bytes);
      if (result.status != FetchStatus::kFailed) break;
    }
    return result;
  }

  bool TakeIndex() {
    const FetchResult index = ReadSource(kIndex, updater::kMaxIndexSize, indexText_);
    if (!index.ok()) return Refuse(std::string("refused ") + kIndex + ": " + index.error);
    const FetchResult signature = ReadSource(kSignature, updater::kMaxSignatureFileSize, signatureText_);
    if (!signature.ok()) return Refuse(std::string("refused ") + kSignature + ": " + signature.error);
    const updater::MinisignVerdict verdict = updater::VerifyMinisign(indexText_, signatureText_, keys_);
    if (!verdict.ok()) return Refuse(std::string("refused ") + kIndex + ": its signature is refused: " + verdict.error);
    updater::Parsed<updater::ReleaseIndex> parsed = updater::ParseReleaseIndex(indexText_);
    if (!parsed.ok()) return Refuse(std::string("refused ") + kIndex + ": " + parsed.text);
    index_ = std::move(parsed.value);
    // The mirror's own index, when it has one that parses, is the serial a rollback is measured
    // against: an older source (a stale upstream) must not take a mirror back.
    std::uint64_t lastSerial = 0;
    if (const std::optional<std::string> mine = ReadWhole(JoinNative(options_.folder, kIndex), updater::kMaxIndexSize)) {
      mirrorIndex_ = *mine;
      const updater::Parsed<updater::ReleaseIndex> held = updater::ParseReleaseIndex(*mine);
      if (held.ok()) lastSerial = held.value.serial;
    }
    const std::string product = options_.product.empty() ? index_.product : options_.product;
    const updater::ReleaseCheck check = updater::CheckReleaseIndex(index_, {product, lastSerial, options_.now});
    if (!check.ok()) {
      std::string why = check.text;
      if (check.error == updater::ReleaseError::kRollback) {
        why += " (serial " + std::to_string(index_.serial) + ", the mirror has " + std::to_string(lastSerial) + ")";
      }
      return Refuse(std::string("refused ") + kIndex + ": " + why);
    }
    result_.serial = index_.serial;
    result_.versions = index_.versions.size();
    return true;
  }

  // Each version's manifest, from the mirror when it holds it whole, else from the source.
  bool TakeManifests() {
    for (const updater::IndexVersion& entry : index_.versions) {
      const std::string hex = HexOf(entry.manifestHash);
      const std::string name = ManifestName(hex);
      if (manifests_.count(hex) != 0) continue;
      auto matches = [&](const std::string& text) {
        return text.size() == entry.manifestSize &&
               updater::Sha256(text) == std::optional<updater::Sha256Digest>(entry.manifestHash);
      };
      std::string text;
      const std::optional<std::string> mine = ReadWhole(JoinNative(options_.folder, name), entry.manifestSize);
      if (mine && matches(*mine)) {
        text = *mine;
      } else {
        if (FileExists(JoinNative(options_.folder, name))) damagedManifests_.insert(name);
        const FetchResult fetched = ReadSource(name, entry.manifestSize, text);
        if (!fetched.ok()) return Refuse("refused " + name + " (version " + entry.name + "): " + fetched.error);
        if (!matches(text)) {
          return Refuse("refused " + name + " (version " + entry.name + "): its content does not have the hash " +
                        "and size the signed index gives");
        }
        manifestTexts_[name] = text;
      }
      updater::Parsed<updater::Manifest> manifest = updater::ParseManifest(text);
      if (!manifest.ok()) return Refuse("refused " + name + " (version " + entry.name + "): " + manifest.text);
      const updater::ReleaseCheck check = updater::CheckManifest(manifest.value, entry);
      if (!check.ok()) return Refuse("refused " + name + " (version " + entry.name + "): " + check.text);
      manifests_.emplace(hex, std::move(manifest.value));
    }
    return true;
  }

  // Whether the file at path is the content the manifest names.
  static bool Holds(const std::string& path, const updater::ManifestFile& file) {
    const std::optional<Content> content = file.compressed ? HashInflated(path) : HashFile(path);
    return content && content->size == file.size && content->hash == file.hash;
  }

  // Fetches name into <name>.part, resuming what an earlier run left, checks it (check gives
  // why the part is refused, empty when it is good) and renames it into place. A part that
  // resumed and fails the check is fetched again from its first byte once: the earlier bytes may
  // be what was wrong. A part of `whole` bytes came whole from an earlier run (0: no such size
  // is known): only its check is due.
  bool FetchChecked(const std::string& name, const std::string& shown, std::uint64_t limit, std::uint64_t whole,
                    const std::function<std::string(const std::string&)>& check) {
    const std::string target = JoinNative(options_.folder, name);
    const std::string partial = target + ".part";
    if (!MakeDirectories(target.substr(0, target.find_last_of(kNativeSeparator)))) {
      return Refuse("cannot create the folder of " + name + " in the mirror");
    }
    bool restarted = false;
    for (int attempt = 1; attempt <= options_.attempts; ++attempt) {
      std::uint64_t had = 0;
      if (!FileSize(partial, had)) had = 0;
      const bool done = whole > 0 && had == whole;
      const FetchResult fetched = done ? FetchResult{FetchStatus::kOk, ""} : source_.Fetch(name, limit, partial);
      if (fetched.status == FetchStatus::kFailed) {
        if (attempt < options_.attempts) Pause(attempt);
        continue;
      }
      if (!fetched.ok()) {
        RemoveFile(partial);
        return Refuse("refused " + shown + ": " + fetched.error);
      }
      const std::string why = check(partial);
      if (!why.empty()) {
        RemoveFile(partial);
        if (had > 0 && !restarted) {
          restarted = true;
          continue;
        }
        return Refuse("refused " + shown + ": " + why);
      }
      std::uint64_t stored = 0;
      FileSize(partial, stored);
      if (!RenameOver(partial, target)) return Refuse("cannot put " + name + " in place in the mirror");
      Placed(name);
      held_.erase(name + ".part");
      held_[name] = stored;
      ++result_.objectsFetched;
      result_.bytesFetched += stored;
      return true;
    }
    return Refuse("could not fetch " + shown + " in " + std::to_string(options_.attempts) +
                  " attempts (what came is kept for the next run)");
  }

  bool FetchObject(const MirrorObject& object) {
    const std::string shown = object.name + " (\"" + ShownManifestPath(object.file.path) + "\" of version " +
                              object.version + ")";
    const updater::ManifestFile& file = object.file;
    const auto check = [&](const std::string& part) {
      return Holds(part, file) ? std::string()
                               : std::string("its content does not have the size and hash the manifest gives") +
                                     (file.compressed ? " once inflated" : "");
    };
    return FetchChecked(object.name, shown, object.limit, file.compressed ? 0 : file.size, check);
  }

  // The chunk list of every chunks line, each once: the mirror's copy when it is the list the
  // line names, else the source's, checked and put in place.
  bool TakeChunkLists(const MirrorPlan& plan) {
    std::set<std::string> missing, seen;
    for (const MirrorList& list : plan.lists) missing.insert(list.name);
    for (const updater::IndexVersion& version : index_.versions) {
      const updater::Manifest& manifest = manifests_.at(HexOf(version.manifestHash));
      for (const updater::ManifestChunks& entry : manifest.chunked) {
        const std::string name = ObjectName(HexOf(entry.list), entry.compressed);
        if (!seen.insert(name).second) continue;
        const std::string shown = name + " (a chunk list of version " + version.name + ")";
        std::string why;
        std::optional<std::string> text;
        if (missing.count(name) == 0) {
          if (std::optional<std::string> mine = ReadWhole(JoinNative(options_.folder, name), StoredListBound(entry))) {
            text = ChunkListText(std::move(*mine), entry, why);
          }
        }
        if (!text) {
          std::string stored;
          const FetchResult fetched = ReadSource(name, StoredListBound(entry), stored);
          if (!fetched.ok()) return Refuse("refused " + shown + ": " + fetched.error);
          text = ChunkListText(stored, entry, why);
          if (!text) return Refuse("refused " + shown + ": " + why);
          if (!MakeDirectories(JoinNative(options_.folder, name.substr(0, name.rfind('/')))) ||
              !WriteThrough(JoinNative(options_.folder, name), stored)) {
            return Refuse("cannot write " + name + " into the mirror");
          }
          Placed(name);
          held_[name] = stored.size();
          ++result_.objectsFetched;
          ++result_.listsFetched;
          result_.bytesFetched += stored.size();
        }
        updater::Parsed<updater::ChunkList> list = updater::ParseChunkList(*text);
        if (!list.ok()) return Refuse("refused " + shown + ": " + list.text);
        lists_.push_back({std::move(list.value), version.name});
      }
    }
    return true;
  }

  // Raises the bound of the pack a piece lies in to the piece's end; false when that end is
  // past what 64 bits count.
  bool Bound(const updater::PackRange& at, const std::string& version) {
    if (at.offset > UINT64_MAX - at.stored) return false;
    const std::string name = ObjectName(HexOf(at.pack), false);
    std::uint64_t& bound = packBounds_[name];
    bound = std::max(bound, at.offset + at.stored);
    packVersions_.emplace(name, version);
    return true;
  }

  // The packs that hold what the mirror lacks, named through the segments: first the packs of
  // the lists' segments, each read (the mirror's copy or a fetched one) for the chunks its
  // segments name, then the packs of those chunks. A pack fetched is put in place only once
  // every piece named in it lies inside it and has its hash; a pack the mirror holds at its
  // bound is trusted as an object is, by its name and size, but for its segments, which are read
  // for their chunks.
  bool TakePacks() {
    struct Named {
      const updater::SegmentRef* ref;
      const updater::ChunkParams* params;
    };
    std::map<std::string, std::vector<Named>> segmentsIn;
    for (const Listed& listed : lists_) {
      for (const updater::SegmentRef& ref : listed.list.segments) {
        if (!Bound(ref.at, listed.version)) {
          return Refuse("refused a chunk list of version " + listed.version + ": a segment ends past 2^64");
        }
        segmentsIn[ObjectName(HexOf(ref.at.pack), false)].push_back({&ref, &listed.list.params});
      }
    }
    // Each chunk piece once, however many segments name it.
    using ChunkPlace = std::tuple<std::uint64_t, std::uint64_t, Sha256Digest>;
    std::map<std::string, std::map<ChunkPlace, updater::PackedChunk>> chunksIn;
    for (const auto& entry : segmentsIn) {
      const std::string& pack = entry.first;
      const std::vector<Named>& named = entry.second;
      std::vector<updater::ChunkSegment> segments;
      const auto read = [&](const std::string& path) -> std::string {
        segments.clear();
        RangeReader reader;
        std::string text;
        for (const Named& n : named) {
          const std::string why =
              PieceFault(reader, path, n.ref->at, updater::kMaxSegmentSize, false, n.ref->hash, "segment", text);
          if (!why.empty()) return why;
          updater::Parsed<updater::ChunkSegment> segment = updater::ParseChunkSegment(text, *n.ref, *n.params);
          if (!segment.ok()) return "segment " + HexOf(n.ref->hash) + " is refused: " + segment.text;
          segments.push_back(std::move(segment.value));
        }
        return {};
      };
      const std::uint64_t bound = packBounds_.at(pack);
      const auto have = held_.find(pack);
      // A held pack whose segments do not read as they should is fetched again.
      const bool held =
          have != held_.end() && have->second >= bound && read(JoinNative(options_.folder, pack)).empty();
      if (!held && !FetchPack(pack, bound, read)) return false;
      for (const updater::ChunkSegment& segment : segments) {
        for (const updater::PackedChunk& chunk : segment.chunks) {
          if (!Bound(chunk.at, packVersions_.at(pack))) return Refuse("refused " + pack + ": a chunk ends past 2^64");
          chunksIn[ObjectName(HexOf(chunk.at.pack), false)].emplace(
              std::make_tuple(chunk.at.offset, chunk.at.stored, chunk.hash), chunk);
        }
      }
    }
    const MirrorPlan plan = PlanMirror(index_, manifests_, held_, packBounds_);
    for (const MirrorPack& pack : plan.packs) {
      const auto chunks = chunksIn.find(pack.name);
      if (chunks == chunksIn.end()) continue;  // a pack of segments only, fetched above
      const auto check = [&](const std::string& path) -> std::string {
        RangeReader reader;
        std::string content;
        for (const auto& [where, chunk] : chunks->second) {
          const std::string why = PieceFault(reader, path, chunk.at, chunk.length, true, chunk.hash, "chunk", content);
          if (!why.empty()) return why;
        }
        return {};
      };
      if (!FetchPack(pack.name, pack.bound, check)) return false;
    }
    return true;
  }

  bool FetchPack(const std::string& name, std::uint64_t bound,
                 const std::function<std::string(const std::string&)>& check) {
    const std::string shown = name + " (a pack of version " + packVersions_.at(name) + ")";
    if (!FetchChecked(name, shown, bound, bound, check)) return false;
    ++result_.packsFetched;
    return true;
  }

  // Why the piece at `at` of the pack file at path is not the content named `hash` (of at most
  // limit bytes, or of exactly limit when exact), empty when it is; the content in content.
  static std::string PieceFault(RangeReader& reader, const std::string& path, const updater::PackRange& at,
                                std::size_t limit, bool exact, const Sha256Digest& hash, const char* kind,
                                std::string& content) {
    const std::string piece = std::string(kind) + " " + HexOf(hash) + " at " + std::to_string(at.offset);
    std::uint64_t size = 0;
    if (!FileSize(path, size) || at.offset + at.stored > size) {
      return piece + " (" + std::to_string(at.stored) + " bytes) reaches past the end of the pack (" +
             std::to_string(size) + " bytes)";
    }
    if (!ReadPieceAt(reader, path, at, limit, content)) return piece + " cannot be read or inflated";
    if (exact && content.size() != limit) {
      return piece + " holds " + std::to_string(content.size()) + " bytes, not " + std::to_string(limit);
    }
    if (updater::Sha256(content) != std::optional<Sha256Digest>(hash)) {
      return piece + " does not have the hash it is named by";
    }
    return {};
  }

  // Both files are written whole under temporary names before either replaces the mirror's, so
  // the mirror goes from one signed index to the next in two renames.
  bool PlaceIndex() {
    const std::string index = JoinNative(options_.folder, kIndex);
    const std::string signature = JoinNative(options_.folder, kSignature);
    const std::optional<std::string> mySignature = ReadWhole(signature, updater::kMaxSignatureFileSize);
    if (mirrorIndex_ && *mirrorIndex_ == indexText_ && mySignature && *mySignature == signatureText_) return true;
    const std::string indexTemp = index + ".tmp", signatureTemp = signature + ".tmp";
    auto write = [](const std::string& path, const std::string& bytes) {
      std::FILE* out = std::fopen(path.c_str(), "wb");
      if (out == nullptr) return false;
      const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
      return std::fclose(out) == 0 && ok;
    };
    if (!write(indexTemp, indexText_) || !write(signatureTemp, signatureText_)) {
      RemoveFile(indexTemp);
      RemoveFile(signatureTemp);
      return Refuse("cannot write the index into the mirror");
    }
    if (!RenameOver(indexTemp, index)) {
      RemoveFile(indexTemp);
      RemoveFile(signatureTemp);
      return Refuse("cannot put the index in place in the mirror");
    }
    Placed(kIndex);
    if (!RenameOver(signatureTemp, signature)) {
      RemoveFile(signatureTemp);
      return Refuse("cannot put the signature in place in the mirror: clients refuse its index until the next run");
    }
    Placed(kSignature);
    result_.indexWritten = true;
    return true;
  }

  void Prune(const std::vector<std::string>& unnamed) {
    std::set<std::string> folders;
    for (const std::string& name : unnamed) {
      if (!RemoveFile(JoinNative(options_.folder, name))) continue;
      Placed(name);
      ++result_.pruned;
      if (name.compare(0, 8, "objects/") == 0) folders.insert(name.substr(0, name.rfind('/')));
    }
    // A fan folder left empty goes too; one that still holds anything stays.
    for (const std::string& folder : folders) RemoveEmptyDir(JoinNative(options_.folder, folder));
  }

  const MirrorOptions& options_;
  Source& source_;
  MirrorResult result_;
  std::vector<updater::MinisignPublicKey> keys_;
  std::string indexText_, signatureText_;
  std::optional<std::string> mirrorIndex_;
  updater::ReleaseIndex index_;
  std::map<std::string, updater::Manifest> manifests_;  // manifest hex -> manifest
  std::map<std::string, std::string> manifestTexts_;    // fetched manifests by tree name
  std::set<std::string> damagedManifests_;
  // What the mirror holds, by tree name with its size, as files are put in place.
  std::map<std::string, std::uint64_t> held_;
  struct Listed {
    updater::ChunkList list;
    std::string version;
  };
  std::vector<Listed> lists_;
  std::map<std::string, std::uint64_t> packBounds_;    // pack tree name -> the largest end named in it
  std::map<std::string, std::string> packVersions_;    // pack tree name -> a version naming it
};

}  // namespace

bool IsTreeFileName(const std::string& name) {
  std::string base = name;
  for (const char* suffix : {".part", ".tmp"}) {
    if (EndsWith(base, suffix)) {
      base.resize(base.size() - std::string(suffix).size());
      break;
    }
  }
  if (base.compare(0, 10, "manifests/") == 0) {
    return base.size() == 10 + 64 + 4 && EndsWith(base, ".txt") && IsHex(base.substr(10, 64));
  }
  if (base.compare(0, 8, "objects/") != 0 || base.size() < 8 + 3 + 64 || base[10] != '/') return false;
  const std::string hex = base.substr(11, 64);
  const std::string rest = base.substr(11 + 64);
  return IsHex(hex) && base.compare(8, 2, hex, 0, 2) == 0 && (rest.empty() || rest == ".z");
}

MirrorPlan PlanMirror(const updater::ReleaseIndex& index, const std::map<std::string, updater::Manifest>& manifests,
                      const std::map<std::string, std::uint64_t>& held,
                      const std::map<std::string, std::uint64_t>& packs) {
  MirrorPlan plan;
  std::set<std::string> named;
  for (const updater::IndexVersion& entry : index.versions) {
    const std::string hex = HexOf(entry.manifestHash);
    const std::string manifestName = ManifestName(hex);
    if (!named.insert(manifestName).second) continue;
    if (held.count(manifestName) == 0) plan.manifests.push_back(manifestName);
    const auto manifest = manifests.find(hex);
    if (manifest == manifests.end()) continue;
    for (const updater::ManifestFile& file : manifest->second.files) {
      const std::string name = ObjectName(HexOf(file.hash), file.compressed);
      if (!named.insert(name).second) continue;
      const std::uint64_t limit = StoredLimit(file);
      const auto have = held.find(name);
      const bool present =
          have != held.end() && (file.compressed ? have->second > 0 && have->second <= limit : have->second == file.size);
      if (!present) plan.objects.push_back({name, file, entry.name, limit});
    }
    for (const updater::ManifestChunks& chunks : manifest->second.chunked) {
      const std::string name = ObjectName(HexOf(chunks.list), chunks.compressed);
      if (!named.insert(name).second) continue;
      const auto have = held.find(name);
      const bool present =
          have != held.end() && (chunks.compressed ? have->second > 0 && have->second <= StoredListBound(chunks)
                                                   : have->second == chunks.listSize);
      if (!present) plan.lists.push_back({name, chunks, entry.name});
    }
  }
  std::set<std::string> fetching;
  for (const MirrorObject& object : plan.objects) fetching.insert(object.name);
  for (const auto& [name, bound] : packs) {
    named.insert(name);
    // A first version's pack is its file's whole object: the object's fetch brings it.
    if (fetching.count(name) != 0) continue;
    const auto have = held.find(name);
    if (have == held.end() || have->second < bound) plan.packs.push_back({name, bound});
  }
  // The partial file of an object about to be fetched is the fetch's to resume, not a leftover.
  fetching.clear();
  for (const MirrorObject& object : plan.objects) fetching.insert(object.name + ".part");
  for (const MirrorPack& pack : plan.packs) fetching.insert(pack.name + ".part");
  for (const auto& [name, size] : held) {
    if (named.count(name) == 0 && fetching.count(name) == 0 && IsTreeFileName(name)) plan.unnamed.push_back(name);
  }
  return plan;
}

MirrorResult MirrorTree(const MirrorOptions& options, Source& source) { return Run(options, source).Go(); }

MirrorResult MirrorTree(const MirrorOptions& options) {
  std::string error;
  const std::unique_ptr<Source> source = OpenSource(options.source, options.bounds, error);
  if (!source) {
    MirrorResult result;
    result.error = error;
    return result;
  }
  return MirrorTree(options, *source);
}

}  // namespace publish
