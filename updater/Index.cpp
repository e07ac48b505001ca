#include "updater/Index.h"

#include <windows.h>

#include <cstdlib>
#include <ctime>

#include "updater/EngineState.h"
#include "updater/LocalFiles.h"
#include "updater/Messages.h"
#include "updater/Minisign.h"
#include "updater/Servers.h"

namespace updater {

namespace {

// updater\state.ini: the validators (ETag, Last-Modified) of the kept index as its server sent them.
constexpr char kIndexEtag[] = "indexetag";
constexpr char kIndexModified[] = "indexmodified";
// The address they came from (the server and BasePath): another server's, or another tree's,
// file of the same size and time would carry the same validators (nginx's ETag is the two).
constexpr char kIndexFrom[] = "indexfrom";

// Header values come from the server: one that would end its line is not sent back.
bool HeaderSafe(const std::string& value) {
  return !value.empty() && value.size() < 256 && value.find_first_of("\r\n") == std::string::npos;
}

std::optional<IndexVersion> CopyOf(const IndexVersion* version) {
  return version != nullptr ? std::optional<IndexVersion>(*version) : std::nullopt;
}

// Checks an index text and its signature; on success it becomes the index in force.
// stale: refused only as older than the one accepted before (another server may have it).
bool AcceptIndex(const Settings& settings, const std::string& text, const std::string& signature, bool fromServer,
                 Failure& failure, bool* stale = nullptr,
                 const std::pair<std::string, std::string>* validators = nullptr, const std::string* from = nullptr) {
  if (settings.keys.empty()) {
    // No release can be trusted, from any server: the installation was shipped without its key.
    failure = {FailureKind::kSetup,
               "the installation has no public key (PublicKey of [updater] in Updexis.ini): the operator must ship "
               "the key that signs the releases; every index is refused"};
    Log(failure.detail);
    return false;
  }
  const MinisignVerdict verdict = VerifyMinisign(text, signature, settings.keys);
  if (!verdict.ok()) {
    failure = {FailureKind::kUntrusted, "the release index is not signed by a key of this installation: " + verdict.error};
    Log(failure.detail);
    return false;
  }
  Parsed<ReleaseIndex> parsed = ParseReleaseIndex(text);
  if (!parsed.ok()) {
    // Signed, so it is the operator's own: no other server has a better one.
    failure = {FailureKind::kUntrusted, "the release index cannot be read: " + parsed.text};
    return false;
  }
  IndexExpectations expected;
  expected.product = settings.product;
  expected.lastSerial = std::strtoull(StateValue("serial", "0").c_str(), nullptr, 10);
  expected.now = static_cast<std::int64_t>(std::time(nullptr));
  const ReleaseCheck check = CheckReleaseIndex(parsed.value, expected);
  if (!check.ok()) {
    if (stale != nullptr) *stale = check.error == ReleaseError::kRollback;
    failure = {FailureKind::kUntrusted, "the release index is refused: " + check.text};
    Log(failure.detail);
    return false;
  }
  {
    EngineState& state = State();
    framework::Locked hold(state.lock);
    state.index = parsed.value;
  }
  Log(std::string(fromServer ? "index accepted" : "kept index loaded") + ": serial " + std::to_string(parsed.value.serial) +
      ", current " + parsed.value.current);
  if (fromServer) {
    SetStateValue("serial", std::to_string(parsed.value.serial));
    // Kept, with its signature, so the version list is there at the next start before any fetch.
    // The validators go first and come back only once both files are in place: validators that
    // name a copy not kept would make a 304 keep an older index.
    const std::string dir = StateDir();
    SetStateValue(kIndexEtag, "");
    SetStateValue(kIndexModified, "");
    SetStateValue(kIndexFrom, "");
    const bool kept =
        MoveFileExA((dir + "\\incoming\\index.txt").c_str(), (dir + "\\index.txt").c_str(), MOVEFILE_REPLACE_EXISTING) &&
        MoveFileExA((dir + "\\incoming\\index.txt.minisig").c_str(), (dir + "\\index.txt.minisig").c_str(),
                    MOVEFILE_REPLACE_EXISTING);
    if (kept && validators != nullptr && from != nullptr) {
      // Reading an INI value takes off one pair of quotes around it, and an ETag is quoted.
      SetStateValue(kIndexEtag, "\"" + validators->first + "\"");
      SetStateValue(kIndexModified, "\"" + validators->second + "\"");
      SetStateValue(kIndexFrom, "\"" + *from + "|" + settings.basePath + "\"");
    }
    // The launcher counts the switchable versions from here.
    int listed = 0;
    for (const IndexVersion& v : parsed.value.versions) listed += v.name != parsed.value.current ? 1 : 0;
    WritePrivateProfileStringA("Version", "num", std::to_string(listed).c_str(), settings.file.c_str());
  }
  return true;
}

}  // namespace

bool LoadKeptIndex(const Settings& settings) {
  std::string text, signature;
  Failure failure;
  const std::string dir = StateDir();
  if (!ReadWhole(dir + "\\index.txt", text, kMaxIndexSize) ||
      !ReadWhole(dir + "\\index.txt.minisig", signature, kMaxSignatureFileSize))
    return false;
  return AcceptIndex(settings, text, signature, false, failure);
}

// The index and its signature are small: their downloads are bounded by the sizes they may have,
// and whatever is not accepted leaves nothing in updater\incoming\ .
//
// Most starts find the index as it was: it is asked for with the validators of the kept copy
// (If-None-Match, If-Modified-Since), and a 304 costs no body. A 304 says only that the kept copy
// is still the server's, so the kept copy is checked again from the disk as at every start (its
// signature, its serial, its expiry), and its signature is not asked for: it belongs to the kept
// index's bytes, which did not change. A kept copy that fails that check is fetched whole.
//
// A server whose index is older than the one accepted before (a mirror not yet synced) costs its
// attempts once: the index is asked of the next server, and the run fails only when every
// server's is older. It is behind the index then accepted, so the manifests and objects are
// asked of it only after the others (updater/Servers.h, MarkBehind).
//
// The signature is asked only of the server that gave the index: another server's belongs to
// its own index, which a mirror behind or a cache has in another version, and would fail the
// check of a sound index. A server that gives the index but not its signature (a publish or a
// sync caught between the two) costs its attempts once too: the next server gives both.
bool FetchIndex(const Settings& settings, Failure& failure, bool& cancelled) {
  const std::string incoming = StateDir() + "\\incoming";
  CreateDirectoryA(StateDir().c_str(), nullptr);
  CreateDirectoryA(incoming.c_str(), nullptr);
  const std::string index = incoming + "\\index.txt", signature = index + ".minisig";
  const auto clear = [&] {
    for (const std::string& path : {index, signature, index + ".part", signature + ".part"}) DeleteFileA(path.c_str());
  };
  FetchExtras extras;
  const std::string etag = StateValue(kIndexEtag), modified = StateValue(kIndexModified);
  if (HeaderSafe(etag)) extras.headers += "If-None-Match: " + etag + "\r\n";
  if (HeaderSafe(modified)) extras.headers += "If-Modified-Since: " + modified + "\r\n";
  const std::string from = StateValue(kIndexFrom);
  const std::size_t split = from.find('|');
  if (split == std::string::npos || from.substr(split + 1) != settings.basePath) extras.headers.clear();
  else extras.headersFor = from.substr(0, split);
  // Whatever was found behind the index before is looked at again with the index.
  ClearBehind();
  const auto last = [&] { return extras.skip.size() >= ServersInOrder(settings).size(); };
  // One try per server, and one more for a kept copy a 304 named that no longer passes.
  for (std::size_t round = 0; round <= settings.servers.size() + 1; ++round) {
    // The index is replaced on the server: never resume an old part of it.
    DeleteFileA((index + ".part").c_str());
    DeleteFileA((signature + ".part").c_str());
    Fetched f = FetchFromServers(settings, "index.txt", index, 0, true, nullptr, 0, kMaxIndexSize, extras);
    if (f.ok && f.notModified) {
      Log("index not modified on " + f.server);
      if (LoadKeptIndex(settings)) return true;
      Log("the kept index does not pass: fetched whole");
      extras.headers.clear();
      continue;
    }
    const std::pair<std::string, std::string> validators(f.etag, f.lastModified);
    const std::string indexServer = f.server, indexHost = f.host;
    const bool gotIndex = f.ok;
    FetchExtras same;
    same.onlyFrom = indexServer;
    if (f.ok) f = FetchFromServers(settings, "index.txt.minisig", signature, 0, true, nullptr, 0, kMaxSignatureFileSize, same);
    cancelled = f.cancelled;
    if (!f.ok) {
      clear();
      failure = f.failure;
      failure.detail = (gotIndex ? "the release index's signature cannot be fetched: " : "the release index cannot be fetched: ") +
                       failure.detail;
      if (!gotIndex || cancelled || failure.kind == FailureKind::kDiskFull) return false;
      extras.skip.push_back(indexServer);
      if (last()) return false;
      Log("the index of " + indexServer + " came without its signature: the next server");
      continue;
    }
    std::string text, sig;
    if (!ReadWhole(index, text, kMaxIndexSize) || !ReadWhole(signature, sig, kMaxSignatureFileSize)) {
      clear();
      failure = {FailureKind::kServer, "the release index is too large"};
      return false;
    }
    bool stale = false;
    const bool validated = HeaderSafe(validators.first) || HeaderSafe(validators.second);
    if (AcceptIndex(settings, text, sig, true, failure, &stale, validated ? &validators : nullptr, &indexServer))
      return true;
    clear();
    if (!stale) return false;
    Log("the index of " + indexServer + " is older than the one in use: the next server");
    MarkBehind(indexHost, "its index is older than the one accepted before");
    extras.skip.push_back(indexServer);
    if (last()) return false;  // every server's is older
  }
  return false;
}

bool HaveIndex() {
  EngineState& state = State();
  framework::Locked hold(state.lock);
  return state.index.has_value();
}


std::optional<IndexVersion> TargetVersion() {
  const std::string selected = StateValue("selected");
  EngineState& state = State();
  framework::Locked hold(state.lock);
  if (!state.index) return std::nullopt;
  const ReleaseIndex& index = *state.index;
  if (state.trialMode == 1)
    if (const IndexVersion* trial = index.Find("trial")) return CopyOf(trial);
  if (!selected.empty() && selected != "main")
    if (const IndexVersion* v = index.Find(selected)) return CopyOf(v);
  return CopyOf(index.Find(index.current));
}

std::optional<IndexVersion> NextVersion() {
  EngineState& state = State();
  framework::Locked hold(state.lock);
  if (!state.index || state.index->next.empty()) return std::nullopt;
  return CopyOf(state.index->Find(state.index->next));
}


bool IsKnownVersion(const std::string& name) {
  EngineState& state = State();
  framework::Locked hold(state.lock);
  return state.index && (name == "main" || state.index->Find(name) != nullptr);
}

bool FetchManifest(const Settings& settings, const IndexVersion& entry, Manifest& manifest, Failure& failure,
                   bool& cancelled) {
  const std::string hex = HexOf(entry.manifestHash);
  const std::string dir = StateDir() + "\\manifests";
  CreateDirectoryA(StateDir().c_str(), nullptr);
  CreateDirectoryA(dir.c_str(), nullptr);
  const std::string path = dir + "\\" + hex + ".txt";
  if (!(SizeOf(path) == entry.manifestSize && HashFile(path) == hex)) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      Fetched f = FetchFromServers(settings, "manifests/" + hex + ".txt", path, entry.manifestSize, true, nullptr);
      cancelled = f.cancelled;
      if (!f.ok) {
        failure = f.failure;
        failure.detail = "the version's manifest cannot be fetched: " + failure.detail;
        return false;
      }
      if (HashFile(path) == hex) break;
      DeleteFileA(path.c_str());
      if (attempt == 1) {
        failure = {FailureKind::kServer, "a damaged manifest came from the server"};
        return false;
      }
    }
  }
  std::string text;
  if (!ReadWhole(path, text, kMaxManifestSize)) {
    failure = {FailureKind::kNoWrite, "the manifest cannot be read back from updater\\manifests", "updater\\manifests"};
    return false;
  }
  Parsed<Manifest> parsed = ParseManifest(text);
  if (!parsed.ok()) {
    failure = {FailureKind::kUntrusted, "the manifest is refused: " + parsed.text};
    return false;
  }
  const ReleaseCheck check = CheckManifest(parsed.value, entry);
  if (!check.ok()) {
    failure = {FailureKind::kUntrusted, "the manifest is refused: " + check.text};
    return false;
  }
  manifest = parsed.value;
  return true;
}

bool KeptManifest(const std::string& hex, Manifest& manifest) {
  if (hex.empty()) return false;
  std::string text;
  if (!ReadWhole(StateDir() + "\\manifests\\" + hex + ".txt", text, kMaxManifestSize)) return false;
  Parsed<Manifest> parsed = ParseManifest(text);
  if (!parsed.ok()) return false;
  manifest = parsed.value;
  return true;
}

bool InstalledManifest(Manifest& manifest) { return KeptManifest(StateValue("installed"), manifest); }

}  // namespace updater
