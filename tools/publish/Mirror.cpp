#include "tools/publish/Mirror.h"

#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include "tools/publish/Platform.h"
#include "tools/publish/Tree.h"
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
    std::map<std::string, std::uint64_t> held = HeldFiles(options_.folder);
    for (const std::string& damaged : damagedManifests_) held.erase(damaged);
    const MirrorPlan plan = PlanMirror(index_, manifests_, held);
    for (const MirrorObject& object : plan.objects) {
      if (!FetchObject(object)) return result_;
    }
    for (const std::string& name : plan.manifests) {
      if (!MakeDirectories(JoinNative(options_.folder, "manifests")) || !WriteThrough(JoinNative(options_.folder, name), manifestTexts_[name])) {
        Refuse("cannot write " + name + " into the mirror");
        return result_;
      }
      Placed(name);
      ++result_.manifestsWritten;
    }
    if (!PlaceIndex()) return result_;
    result_.unnamed = plan.unnamed.size();
    if (options_.prune) Prune(plan.unnamed);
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

  // Fetches one object into <name>.part, resuming what an earlier run left, checks it and
  // renames it into place. A part that resumed and fails the check is fetched again from its
  // first byte once: the earlier bytes may be what was wrong.
  bool FetchObject(const MirrorObject& object) {
    const std::string target = JoinNative(options_.folder, object.name);
    const std::string partial = target + ".part";
    const std::string shown = object.name + " (\"" + ShownManifestPath(object.file.path) + "\" of version " +
                              object.version + ")";
    if (!MakeDirectories(target.substr(0, target.find_last_of(kNativeSeparator)))) {
      return Refuse("cannot create the folder of " + object.name + " in the mirror");
    }
    bool restarted = false;
    for (int attempt = 1; attempt <= options_.attempts; ++attempt) {
      std::uint64_t had = 0;
      if (!FileSize(partial, had)) had = 0;
      // A part of a plain object's full size came whole from an earlier run: only its check is due.
      const bool whole = !object.file.compressed && had == object.file.size && had > 0;
      const FetchResult fetched = whole ? FetchResult{FetchStatus::kOk, ""} : source_.Fetch(object.name, object.limit, partial);
      if (fetched.status == FetchStatus::kFailed) {
        if (attempt < options_.attempts) Pause(attempt);
        continue;
      }
      if (!fetched.ok()) {
        RemoveFile(partial);
        return Refuse("refused " + shown + ": " + fetched.error);
      }
      if (!Holds(partial, object.file)) {
        RemoveFile(partial);
        if (had > 0 && !restarted) {
          restarted = true;
          continue;
        }
        return Refuse("refused " + shown + ": its content does not have the size and hash the manifest gives" +
                      (object.file.compressed ? " once inflated" : ""));
      }
      std::uint64_t stored = 0;
      FileSize(partial, stored);
      if (!RenameOver(partial, target)) return Refuse("cannot put " + object.name + " in place in the mirror");
      Placed(object.name);
      ++result_.objectsFetched;
      result_.bytesFetched += stored;
      return true;
    }
    return Refuse("could not fetch " + shown + " in " + std::to_string(options_.attempts) +
                  " attempts (what came is kept for the next run)");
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
                      const std::map<std::string, std::uint64_t>& held) {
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
  }
  // The partial file of an object about to be fetched is the fetch's to resume, not a leftover.
  std::set<std::string> fetching;
  for (const MirrorObject& object : plan.objects) fetching.insert(object.name + ".part");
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
