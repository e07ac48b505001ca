#include "updater/Engine.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "config/FileSystem.h"
#include "config/TextCut.h"
#include "engine/EngineApi.h"
#include "updater/Apply.h"
#include "updater/Crypto.h"
#include "updater/FileRecord.h"
#include "updater/HaltPoint.h"
#include "updater/InstallLock.h"
#include "updater/Minisign.h"
#include "updater/Release.h"
#include "updater/Sha256Hasher.h"
#include "updater/Transfer.h"

namespace updater {

namespace {

constexpr DWORD kStopBoundMs = 5000;
constexpr int kMaxServers = 64;

// ---- Shared state ------------------------------------------------------------------------------
// Guarded by g_lock: the launcher calls from its window thread and its resource-check thread,
// and the worker reads the same values.

CRITICAL_SECTION g_lock;
struct LockInit {
  LockInit() { InitializeCriticalSection(&g_lock); }
} g_lockInit;

class Lock {
 public:
  Lock() { EnterCriticalSection(&g_lock); }
  ~Lock() { LeaveCriticalSection(&g_lock); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
};

std::atomic<HWND> g_window{nullptr};
std::string g_launcherDir, g_gameName, g_gameCoreExeName, g_settingsFile;
int g_trialMode = -1;  // SetExp: 0 "$5", 1 "$6"; -1 not set
ServerChoice g_server;
bool g_serverKnown = false;
ReleaseIndex g_index;
bool g_haveIndex = false;
bool g_gameStarted = false;

// The worker: one thread, a queue of runs, a cancel flag for the running one.
std::deque<std::function<void()>> g_queue;
HANDLE g_thread = nullptr;
HANDLE g_queued = nullptr;
std::atomic<bool> g_stop{false};
std::atomic<bool> g_cancel{false};
std::atomic<DWORD> g_workerThreadId{0};

// ---- Settings ------------------------------------------------------------------------------------

std::string SettingsFile() {
  Lock lock;
  return g_settingsFile;
}

std::string ReadSetting(const char* section, const char* key, const char* defaultValue, const std::string& file) {
  std::vector<char> value(2048, '\0');
  GetPrivateProfileStringA(section, key, defaultValue, value.data(), static_cast<DWORD>(value.size()), file.c_str());
  return value.data();
}

std::string Setting(const char* section, const char* key, const char* defaultValue = "") {
  return ReadSetting(section, key, defaultValue, SettingsFile());
}

int SettingInt(const char* section, const char* key, int defaultValue) {
  return static_cast<int>(GetPrivateProfileIntA(section, key, defaultValue, SettingsFile().c_str()));
}

std::string LauncherDir() {
  Lock lock;
  return g_launcherDir;
}
std::string StateDir() { return LauncherDir() + "\\updater"; }
std::string StateFile() { return StateDir() + "\\state.ini"; }

std::string StateValue(const char* key, const char* defaultValue = "") {
  return ReadSetting("state", key, defaultValue, StateFile());
}
void SetStateValue(const char* key, const std::string& value) {
  CreateDirectoryA(StateDir().c_str(), nullptr);
  WritePrivateProfileStringA("state", key, value.c_str(), StateFile().c_str());
}

std::vector<ServerChoice> ServerList() {
  std::vector<ServerChoice> servers;
  int count = SettingInt("ftp", "num", 0);
  if (count > kMaxServers) count = kMaxServers;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    ServerChoice s;
    s.server = Setting("ftp", ("server" + n).c_str());
    s.port = SettingInt("ftp", ("port" + n).c_str(), 80);
    s.versionServer = Setting("ftp", ("versionserver" + n).c_str(), s.server.c_str());
    s.versionPort = SettingInt("ftp", ("versionport" + n).c_str(), s.port);
    s.downType = Setting("ftp", ("downtype" + n).c_str(), "http");
    if (!s.server.empty()) servers.push_back(s);
  }
  return servers;
}

// The chosen server first, then the others of the list in their order.
std::vector<ServerChoice> ServersInOrder() {
  std::vector<ServerChoice> list = ServerList();
  const ServerChoice chosen = CurrentServer();
  std::vector<ServerChoice> ordered;
  if (!chosen.server.empty()) ordered.push_back(chosen);
  for (const ServerChoice& s : list)
    if (!(_stricmp(s.server.c_str(), chosen.server.c_str()) == 0 && s.port == chosen.port)) ordered.push_back(s);
  return ordered;
}

// ---- Files -----------------------------------------------------------------------------------------

std::uint64_t FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Paths compare without letter case, as the file system does.
std::string PathKey(std::string path) {
  if (!path.empty()) CharUpperBuffA(&path[0], static_cast<DWORD>(path.size()));
  return path;
}

bool ReadWhole(const std::string& path, std::string& bytes, std::size_t limit) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  bool ok = GetFileSizeEx(file, &size) && static_cast<std::uint64_t>(size.QuadPart) <= limit;
  if (ok) {
    bytes.assign(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    ok = bytes.empty() || (ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr) && got == bytes.size());
  }
  CloseHandle(file);
  return ok;
}

std::string HashFile(const std::string& path) { return Sha256HexOfFile(path); }

// Inflates a zlib stream file into target, reading and writing in pieces (an object may be far
// larger than this 32-bit process can hold), and gives the SHA-256 of what it wrote as hex; false
// on any damage, bytes after the end of the stream included.
bool InflateFile(const std::string& source, const std::string& target, std::uint64_t expectedSize, std::string& hex) {
  HANDLE in = CreateFileA(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                          nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  HANDLE out = CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    CloseHandle(in);
    return false;
  }
  z_stream z = {};
  bool ok = inflateInit(&z) == Z_OK;
  std::vector<unsigned char> packed(256 * 1024), buffer(256 * 1024);
  Sha256Stream hash;
  std::uint64_t written = 0;
  int status = Z_OK;
  while (ok && status != Z_STREAM_END) {
    if (z.avail_in == 0) {
      DWORD got = 0;
      if (!ReadFile(in, packed.data(), static_cast<DWORD>(packed.size()), &got, nullptr) || got == 0) {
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
    if (ok && produced > 0 && (!WriteFile(out, buffer.data(), produced, &put, nullptr) || put != produced)) ok = false;
    if (ok) hash.Update(buffer.data(), produced);
  }
  // Nothing may follow the stream: an object is the stream alone.
  if (ok && z.avail_in != 0) ok = false;
  if (ok) {
    DWORD got = 0;
    if (!ReadFile(in, packed.data(), 1, &got, nullptr) || got != 0) ok = false;
  }
  inflateEnd(&z);
  CloseHandle(out);
  CloseHandle(in);
  ok = ok && written == expectedSize;
  const std::optional<Sha256Digest> digest = hash.Finish();
  if (ok && digest) hex = HexOf(*digest);
  if (!ok || !digest) DeleteFileA(target.c_str());
  return ok && digest;
}

// ---- Log ------------------------------------------------------------------------------------------

// updater\engine.log: one line per fetch, check, apply and state sent, for the operator (and the
// tests). Opened and closed per line with full sharing, so it can be read while the engine runs.
void Log(const std::string& line) {
  const std::string dir = StateDir();
  CreateDirectoryA(dir.c_str(), nullptr);
  HANDLE file = CreateFileA((dir + "\\engine.log").c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  SYSTEMTIME t;
  GetLocalTime(&t);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02u:%02u:%02u.%03u ", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  const std::string text = stamp + line + "\r\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

// ---- Messages --------------------------------------------------------------------------------------

void Send(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND window = g_window.load();
  if (window != nullptr) SendMessageA(window, message, wParam, lParam);
}
void SendState(int stage, int outcome) {
  Log("state " + std::to_string(stage) + " " + std::to_string(outcome));
  Send(WM_ENGINE_STATE, static_cast<WPARAM>(stage), outcome);
}
void SendText(const std::string& text) { Send(WM_ENGINE_STATUS_TEXT, reinterpret_cast<WPARAM>(text.c_str()), 0); }
void SendFraction(float fraction) { Send(WM_ENGINE_PROGRESS, reinterpret_cast<WPARAM>(&fraction), kEngineProgressFraction); }
void SendRate(std::uint64_t bytesPerSecond) {
  Send(WM_ENGINE_PROGRESS, static_cast<WPARAM>(bytesPerSecond > 0x7FFFFFFF ? 0x7FFFFFFF : bytesPerSecond),
       kEngineProgressInteger);
}

// A text of the [ui] section by key, else the built-in one.
std::string UiText(const char* key, const char* builtIn) { return Setting("updater-texts", key, builtIn); }

// ---- Fetching ----------------------------------------------------------------------------------------

struct Fetched {
  bool ok = false;
  bool cancelled = false;
  std::string error;
};

// The server that answered the last fetch (index 1: of the version files), as "type host:port":
// later fetches try it first, so a server that is down costs its attempts once, not per file.
std::string g_answered[2];

std::string ServerKey(const ServerChoice& s, bool versionServer) {
  return s.downType + " " + (versionServer ? s.versionServer : s.server) + ":" +
         std::to_string(versionServer ? s.versionPort : s.port);
}

// BasePath names the release tree's folder on every server. Given as a whole address it would be
// put after the server's own, and every request would ask for an address that is not there.
bool IsWholeAddress(const std::string& basePath) { return basePath.find("://") != std::string::npos; }

std::string WholeAddressError(const std::string& basePath) {
  return "the setting BasePath of [updater] is a whole address (" + basePath +
         "): give only the release tree's folder on the servers, such as /release";
}

// Fetches relative on each server in turn, a few attempts each with a growing pause. An answer refused
// as longer than the file can be goes to the next server at once (the same server would answer the
// same); a full disk ends the fetch at once.
Fetched FetchFromServers(const std::string& relative, const std::string& target, std::uint64_t expectedSize,
                         bool versionServer, const FetchProgress& progress, std::uint32_t rateLimit = 0,
                         std::uint64_t maxBytes = 0) {
  Fetched result;
  std::vector<ServerChoice> servers = ServersInOrder();
  {
    Lock lock;
    const std::string& answered = g_answered[versionServer ? 1 : 0];
    std::stable_partition(servers.begin(), servers.end(),
                          [&](const ServerChoice& s) { return ServerKey(s, versionServer) == answered; });
  }
  if (servers.empty()) {
    result.error = "no update server is set";
    return result;
  }
  const std::string basePath = Setting("updater", "BasePath", "/");
  if (IsWholeAddress(basePath)) {
    result.error = WholeAddressError(basePath);
    return result;
  }
  int retries = SettingInt("updater", "Retries", 3);
  if (retries < 1) retries = 1;
  if (retries > 10) retries = 10;
  // Seconds without data that end an attempt.
  int stallSeconds = SettingInt("updater", "StallTimeout", 30);
  if (stallSeconds < 1) stallSeconds = 1;
  if (stallSeconds > 600) stallSeconds = 600;
  for (const ServerChoice& s : servers) {
    const std::string url = ServerUrl(s.downType, versionServer ? s.versionServer : s.server,
                                      versionServer ? s.versionPort : s.port, basePath, relative);
    for (int attempt = 0; attempt < retries; ++attempt) {
      if (g_cancel.load() || g_stop.load()) {
        result.cancelled = true;
        return result;
      }
      FetchOptions options;
      options.expectedSize = expectedSize;
      options.maxBytes = maxBytes;
      options.cancel = &g_cancel;
      options.progress = progress;
      options.rateLimit = rateLimit;
      options.stallMs = static_cast<std::uint32_t>(stallSeconds) * 1000;
      const FetchResult r = FetchFile(url, target, options);
      const char* outcome = " failed";
      switch (r.status) {
        case FetchStatus::kDone: outcome = " done"; break;
        case FetchStatus::kCancelled: outcome = " cancelled"; break;
        case FetchStatus::kNotFound: outcome = " not found"; break;
        case FetchStatus::kRefused: outcome = " refused"; break;
        case FetchStatus::kDiskFull: outcome = " disk full"; break;
        case FetchStatus::kFailed: break;
      }
      Log("fetch " + url + outcome + (r.resumed ? " resumed" : "") + (r.restarted ? " restarted" : "") +
          (r.error.empty() ? "" : ": " + r.error));
      if (r.status == FetchStatus::kDone) {
        Lock lock;
        g_answered[versionServer ? 1 : 0] = ServerKey(s, versionServer);
        result.ok = true;
        return result;
      }
      if (r.status == FetchStatus::kCancelled) {
        result.cancelled = true;
        return result;
      }
      if (r.status == FetchStatus::kDiskFull) {
        // Another attempt or server would meet the same disk.
        result.error = UiText("diskfull", "磁盘空间不足，无法保存下载的更新文件") + ": " + url + ": " + r.error;
        return result;
      }
      result.error = url + ": " + r.error;
      if (r.status == FetchStatus::kNotFound || r.status == FetchStatus::kRefused) break;  // another server may have it
      // 250 ms, 500 ms, 1 s ... between attempts, cut short by a cancel.
      const DWORD pause = 250u << (attempt < 4 ? attempt : 4);
      for (DWORD waited = 0; waited < pause && !g_cancel.load() && !g_stop.load(); waited += 50) Sleep(50);
    }
  }
  return result;
}

// ---- The release index -----------------------------------------------------------------------------

std::vector<MinisignPublicKey> AcceptedKeys() {
  std::vector<MinisignPublicKey> keys;
  for (const char* name : {"PublicKey", "PublicKey2"}) {
    const auto key = ParseMinisignPublicKey(Setting("updater", name));
    if (key) keys.push_back(*key);
  }
  return keys;
}

// Checks an index text and its signature; on success it becomes the index in force.
bool AcceptIndex(const std::string& text, const std::string& signature, bool fromServer, std::string& error) {
  const MinisignVerdict verdict = VerifyMinisign(text, signature, AcceptedKeys());
  if (!verdict.ok()) {
    error = "the release index is not signed by a key of this installation: " + verdict.error;
    Log(error);
    return false;
  }
  Parsed<ReleaseIndex> parsed = ParseReleaseIndex(text);
  if (!parsed.ok()) {
    error = "the release index cannot be read: " + parsed.text;
    return false;
  }
  IndexExpectations expected;
  expected.product = Setting("updater", "Product");
  expected.lastSerial = std::strtoull(StateValue("serial", "0").c_str(), nullptr, 10);
  expected.now = static_cast<std::int64_t>(std::time(nullptr));
  const ReleaseCheck check = CheckReleaseIndex(parsed.value, expected);
  if (!check.ok()) {
    error = "the release index is refused: " + check.text;
    Log(error);
    return false;
  }
  {
    Lock lock;
    g_index = parsed.value;
    g_haveIndex = true;
  }
  Log(std::string(fromServer ? "index accepted" : "kept index loaded") + ": serial " + std::to_string(parsed.value.serial) +
      ", current " + parsed.value.current);
  if (fromServer) {
    SetStateValue("serial", std::to_string(parsed.value.serial));
    // Kept, with its signature, so the version list is there at the next start before any fetch.
    const std::string dir = StateDir();
    MoveFileExA((dir + "\\incoming\\index.txt").c_str(), (dir + "\\index.txt").c_str(), MOVEFILE_REPLACE_EXISTING);
    MoveFileExA((dir + "\\incoming\\index.txt.minisig").c_str(), (dir + "\\index.txt.minisig").c_str(),
                MOVEFILE_REPLACE_EXISTING);
    // The launcher counts the switchable versions from here.
    int listed = 0;
    for (const IndexVersion& v : parsed.value.versions) listed += v.name != parsed.value.current ? 1 : 0;
    WritePrivateProfileStringA("Version", "num", std::to_string(listed).c_str(), SettingsFile().c_str());
  }
  return true;
}

bool LoadKeptIndex() {
  std::string text, signature, error;
  const std::string dir = StateDir();
  if (!ReadWhole(dir + "\\index.txt", text, kMaxIndexSize) ||
      !ReadWhole(dir + "\\index.txt.minisig", signature, kMaxSignatureFileSize))
    return false;
  return AcceptIndex(text, signature, false, error);
}

// The index and its signature are small: their downloads are bounded by the sizes they may have,
// and whatever is not accepted leaves nothing in updater\incoming\ .
bool FetchIndex(std::string& error, bool& cancelled) {
  const std::string incoming = StateDir() + "\\incoming";
  CreateDirectoryA(StateDir().c_str(), nullptr);
  CreateDirectoryA(incoming.c_str(), nullptr);
  const std::string index = incoming + "\\index.txt", signature = index + ".minisig";
  const auto clear = [&] {
    for (const std::string& path : {index, signature, index + ".part", signature + ".part"}) DeleteFileA(path.c_str());
  };
  // The index is replaced on the server: never resume an old part of it.
  DeleteFileA((index + ".part").c_str());
  DeleteFileA((signature + ".part").c_str());
  Fetched f = FetchFromServers("index.txt", index, 0, true, nullptr, 0, kMaxIndexSize);
  if (f.ok) f = FetchFromServers("index.txt.minisig", signature, 0, true, nullptr, 0, kMaxSignatureFileSize);
  cancelled = f.cancelled;
  if (!f.ok) {
    clear();
    error = f.cancelled ? "cancelled" : "the release index cannot be fetched: " + f.error;
    return false;
  }
  std::string text, sig;
  if (!ReadWhole(index, text, kMaxIndexSize) || !ReadWhole(signature, sig, kMaxSignatureFileSize)) {
    clear();
    error = "the release index is too large";
    return false;
  }
  if (AcceptIndex(text, sig, true, error)) return true;
  clear();
  return false;
}

// ---- Objects and manifests -----------------------------------------------------------------------

// The cache keeps each object in a folder named by its first two hex digits, as the server
// does, so no folder grows large: under Wine every new name (the part file, the download, the
// object) costs a scan of its folder.
std::string ObjectsDir() { return StateDir() + "\\objects"; }
std::string ObjectFolder(const std::string& hex) { return ObjectsDir() + "\\" + hex.substr(0, 2); }
std::string ObjectPath(const std::string& hex) { return ObjectFolder(hex) + "\\" + hex; }

// Held while a named file is fetched and copied out of the cache on the launcher's thread, and
// while the worker prunes the cache, so that no object goes between its fetch and its copy.
SRWLOCK g_objectsLock = SRWLOCK_INIT;
class ObjectsLock {
 public:
  ObjectsLock() { AcquireSRWLockExclusive(&g_objectsLock); }
  ~ObjectsLock() { ReleaseSRWLockExclusive(&g_objectsLock); }
  ObjectsLock(const ObjectsLock&) = delete;
  ObjectsLock& operator=(const ObjectsLock&) = delete;
};

// A verified object in the cache, fetched (and inflated) when missing. A damaged download is
// fetched once more; a second damaged one is a failure and nothing of it is kept.
Fetched EnsureObject(const Sha256Digest& hash, std::uint64_t size, bool compressed, const FetchProgress& progress,
                     std::uint32_t rateLimit = 0) {
  Fetched result;
  const std::string hex = HexOf(hash);
  const std::string object = ObjectPath(hex);
  if (Exists(object) && FileSize(object) == size) {
    result.ok = true;
    return result;
  }
  CreateDirectoryA(StateDir().c_str(), nullptr);
  CreateDirectoryA(ObjectsDir().c_str(), nullptr);
  CreateDirectoryA(ObjectFolder(hex).c_str(), nullptr);
  // Engines before the folders kept every object in objects\ itself: such an object is moved
  // into its folder, not fetched again (a finished pre-download stays finished).
  const std::string flat = ObjectsDir() + "\\" + hex;
  if (Exists(flat) && FileSize(flat) == size && MoveFileExA(flat.c_str(), object.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    result.ok = true;
    return result;
  }
  const std::string remote = "objects/" + hex.substr(0, 2) + "/" + hex + (compressed ? ".z" : "");
  const std::string download = object + (compressed ? ".z" : ".dl");
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A compressed object's download is bounded by the most its stream can take.
    Fetched f = FetchFromServers(remote, download, compressed ? 0 : size, false, progress, rateLimit,
                                 compressed ? DeflatedSizeBound(size) : 0);
    if (!f.ok) return f;
    std::string content = download;
    std::string contentHash;
    if (compressed) {
      content = object + ".raw";
      if (!InflateFile(download, content, size, contentHash)) {
        DeleteFileA(download.c_str());
        result.error = "a damaged file came from the server: " + remote;
        continue;
      }
      DeleteFileA(download.c_str());
    } else if (FileSize(content) == size) {
      contentHash = HashFile(content);
    }
    // A hash is taken only of content of the right size.
    if (contentHash == hex) {
      Log("object " + hex + " verified");
      MoveFileExA(content.c_str(), object.c_str(), MOVEFILE_REPLACE_EXISTING);
      result.ok = true;
      return result;
    }
    DeleteFileA(content.c_str());
    result.error = "a damaged file came from the server: " + remote;
    Log("object " + hex + " damaged, attempt " + std::to_string(attempt + 1));
  }
  return result;
}

bool FetchManifest(const IndexVersion& entry, Manifest& manifest, std::string& error, bool& cancelled) {
  const std::string hex = HexOf(entry.manifestHash);
  const std::string dir = StateDir() + "\\manifests";
  CreateDirectoryA(StateDir().c_str(), nullptr);
  CreateDirectoryA(dir.c_str(), nullptr);
  const std::string path = dir + "\\" + hex + ".txt";
  if (!(Exists(path) && FileSize(path) == entry.manifestSize && HashFile(path) == hex)) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      Fetched f = FetchFromServers("manifests/" + hex + ".txt", path, entry.manifestSize, true, nullptr);
      cancelled = f.cancelled;
      if (!f.ok) {
        error = f.cancelled ? "cancelled" : "the version's manifest cannot be fetched: " + f.error;
        return false;
      }
      if (HashFile(path) == hex) break;
      DeleteFileA(path.c_str());
      if (attempt == 1) {
        error = "a damaged manifest came from the server";
        return false;
      }
    }
  }
  std::string text;
  if (!ReadWhole(path, text, kMaxManifestSize)) {
    error = "the manifest cannot be read";
    return false;
  }
  Parsed<Manifest> parsed = ParseManifest(text);
  if (!parsed.ok()) {
    error = "the manifest is refused: " + parsed.text;
    return false;
  }
  const ReleaseCheck check = CheckManifest(parsed.value, entry);
  if (!check.ok()) {
    error = "the manifest is refused: " + check.text;
    return false;
  }
  manifest = parsed.value;
  return true;
}

// The installed version's manifest, when it is known and kept.
// A manifest kept in updater\manifests\ since its version was fetched.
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

// ---- Runs ------------------------------------------------------------------------------------------

bool HaveIndex() {
  Lock lock;
  return g_haveIndex;
}

// A copy of a version of the accepted index, taken under the lock: another thread (a named
// file's fetch on the launcher's thread, the worker's next index) may replace the index meanwhile.
std::optional<IndexVersion> CopyOf(const IndexVersion* version) {
  return version != nullptr ? std::optional<IndexVersion>(*version) : std::nullopt;
}

// The version an ordinary update brings: the one the player switched to, else the index's
// current one (a trial start takes "trial" when the index has it).
std::optional<IndexVersion> TargetVersion() {
  Lock lock;
  if (!g_haveIndex) return std::nullopt;
  const std::string selected = ReadSetting("state", "selected", "", g_launcherDir + "\\updater\\state.ini");
  if (g_trialMode == 1)
    if (const IndexVersion* trial = g_index.Find("trial")) return CopyOf(trial);
  if (!selected.empty() && selected != "main")
    if (const IndexVersion* v = g_index.Find(selected)) return CopyOf(v);
  return CopyOf(g_index.Find(g_index.current));
}

void WriteVersionDat(const VersionNumber& number) {
  const std::string path = LauncherDir() + "\\Version.dat";
  unsigned char bytes[8] = {};
  std::string old;
  if (ReadWhole(path, old, 4096) && old.size() >= 4) std::memcpy(bytes, old.data(), 4);
  const std::uint32_t packed = number.Packed();
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<unsigned char>(packed >> (8 * i));
  const std::string temp = path + ".tmp~";
  HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, bytes, sizeof bytes, &written, nullptr);
  FlushFileBuffers(file);
  CloseHandle(file);
  MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

std::string RecordFile() { return StateDir() + "\\files.txt"; }

// The installed version: a prune of the cache due first (so that an engine ended from here on
// leaves one for the next start), then its manifest in the state, its number in Version.dat.
void RecordInstalled(const std::string& manifestHex, const VersionNumber& number) {
  SetStateValue("prune", "1");
  SetStateValue("installed", manifestHex);
  WriteVersionDat(number);
}

// The manifest's hash of each of its game files (not the launcher nor the engine, which go
// through UpdatePatch\), by folded path.
std::map<std::string, std::string> GameFileHashes(const Manifest& manifest) {
  std::map<std::string, std::string> hashes;
  for (const ManifestFile& f : manifest.files)
    if (!f.launcher && !f.engine) hashes[FoldedPath(f.path)] = HexOf(f.hash);
  return hashes;
}

// Records a version as installed only when its game files are live as the record knows them:
// every file but the launcher and the engine on the disk with a stamp the record holds for the
// manifest's hash (the caller has recorded the files a switch placed). The record is saved
// either way, for what it knows; notLive names the first file not known to be of the version.
bool RecordIfLive(const std::string& manifestHex, const Manifest& manifest, FileRecord& record, LiveStamps& live,
                  std::string& notLive) {
  std::set<std::string> paths;
  for (const auto& [path, hash] : GameFileHashes(manifest)) paths.insert(path);
  notLive.clear();
  for (const ManifestFile& f : manifest.files) {
    if (f.launcher || f.engine) continue;
    const std::optional<launcher::FileStamp> stamp = live.Of(f.path);
    if (!stamp || stamp->size != f.size || record.HashOf(f.path, *stamp) != HexOf(f.hash)) {
      notLive = f.path;
      break;
    }
  }
  record.KeepOnly(paths);
  record.SetComplete(notLive.empty() ? manifestHex : std::string());
  if (!record.Save(RecordFile())) Log("the record of the game files cannot be written");
  if (notLive.empty()) RecordInstalled(manifestHex, manifest.number);
  return notLive.empty();
}

// The same for a switch a recovery completed, with the kept manifest. What the ended engine
// placed is read for its hash: nothing of that engine's checks is left to vouch for it.
void RecordRecoveredInstall(const std::string& manifestHex, const std::vector<std::string>& placed) {
  Manifest manifest;
  if (!KeptManifest(manifestHex, manifest)) {
    Log("the completed switch's manifest is not kept: the installed version is not recorded");
    return;
  }
  FileRecord record;
  record.Load(RecordFile());
  LiveStamps live(LauncherDir());
  for (const std::string& path : placed) {
    const std::optional<launcher::FileStamp> stamp = live.Of(path);
    const std::string hash = stamp ? HashFile(LauncherDir() + "\\" + path) : std::string();
    if (!hash.empty()) record.Set(path, *stamp, hash);
  }
  std::string notLive;
  if (!RecordIfLive(manifestHex, manifest, record, live, notLive))
    Log("the completed switch left " + notLive + " unknown: the installed version is not recorded");
}

// Empty when the game files are as the record of the installed version has them; else the
// first one that is not (or the record itself, when it is not one of that version).
std::string InstalledFilesChanged(const std::string& installedHex) {
  FileRecord record;
  if (!record.Load(RecordFile()) || record.complete() != installedHex) return "updater\\files.txt";
  LiveStamps live(LauncherDir());
  return FirstChangedFile(record, live);
}

// Progress over a run's bytes: the fraction on every block, the rate twice a second.
class ProgressReport {
 public:
  explicit ProgressReport(std::uint64_t total) : total_(total), started_(GetTickCount()) {}
  FetchProgress ForFile() {
    const std::uint64_t base = done_;
    return [this, base](std::uint64_t fileDone, std::uint64_t) {
      Report(base + fileDone);
    };
  }
  void FileDone(std::uint64_t size) {
    done_ += size;
    Report(done_);
  }

 private:
  void Report(std::uint64_t done) {
    const float fraction = total_ == 0 ? 1.0f : static_cast<float>(static_cast<double>(done) / total_);
    SendFraction(fraction > 1.0f ? 1.0f : fraction);
    const DWORD now = GetTickCount();
    if (now - lastRate_ >= 500) {
      lastRate_ = now;
      const DWORD elapsed = now - started_;
      if (elapsed > 0) SendRate((done - doneAtStart_) * 1000 / elapsed);
    }
  }
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  std::uint64_t doneAtStart_ = 0;
  DWORD started_;
  DWORD lastRate_ = 0;
};

enum class RunOutcome { kDone, kNewLauncher, kCancelled, kFailed };

struct RunResult {
  RunOutcome outcome = RunOutcome::kFailed;
  std::string error;
};

// After a version is in place, the cache keeps only the objects of the index's next version, when
// its manifest is kept (a pre-download fetches the manifest before any object, so without it
// no object of that version is there): the installed version's files are live in the game's
// folder, and a repair or a switch fetches what it needs again. Leftovers of unfinished
// downloads of other objects (their part, tag and inflating files, named after the object) go
// too, and so do objects of the flat layout of earlier engines.
void PruneObjects(const std::string& installedHex) {
  std::optional<IndexVersion> next;
  {
    Lock lock;
    if (g_haveIndex && !g_index.next.empty()) next = CopyOf(g_index.Find(g_index.next));
  }
  std::set<std::string> keep;
  Manifest manifest;
  if (next && HexOf(next->manifestHash) != installedHex && KeptManifest(HexOf(next->manifestHash), manifest))
    for (const ManifestFile& f : manifest.files) keep.insert(HexOf(f.hash));
  ObjectsLock lock;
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
    const std::string folder = top + "\\" + name;
    pruneFiles(folder, launcher::fs::ListDir(folder + "\\"));
    RemoveDirectoryA(folder.c_str());  // only when nothing is left in it
  }
  if (removed > 0) Log("cache: " + std::to_string(removed) + " files removed, " + std::to_string(keep.size()) +
                       " objects of the next version kept");
  SetStateValue("prune", "");
}

// Brings the installation to version entry. full: every live file is checked by its hash.
// objectsOnly: fetch and verify the objects, change nothing else (the pre-download).
RunResult BringToVersion(const IndexVersion& entry, bool full, bool objectsOnly, std::uint32_t rateLimit = 0) {
  RunResult run;
  Manifest manifest;
  bool cancelled = false;
  if (!FetchManifest(entry, manifest, run.error, cancelled)) {
    run.outcome = cancelled ? RunOutcome::kCancelled : RunOutcome::kFailed;
    return run;
  }
  const std::string dir = LauncherDir();
  const std::string manifestHex = HexOf(entry.manifestHash);
  Manifest installed;
  const bool haveInstalled = InstalledManifest(installed);
  FileRecord record;
  record.Load(RecordFile());
  LiveStamps stamps(dir);
  bool learnt = false;  // the record took hashes read in this run

  // Which files need their object: changed in the manifest, missing, of another size, or (for
  // a full update) of another content.
  struct Need {
    const ManifestFile* file;
    bool selfFile;  // the launcher or the engine: handed over through UpdatePatch\ .
  };
  std::vector<Need> needs;
  std::uint64_t bytes = 0;
  ApplyPlan plan;
  plan.manifestHash = manifestHex;
  std::set<std::string> newPaths;
  for (const ManifestFile& f : manifest.files) {
    const std::string key = PathKey(f.path);
    newPaths.insert(key);
    const std::string live = dir + "\\" + f.path;
    const std::string hex = HexOf(f.hash);
    const bool selfFile = f.launcher || f.engine;
    const std::optional<launcher::FileStamp> stamp = stamps.Of(f.path);
    bool same = stamp && stamp->size == f.size;
    // A file the record knows at its stamp is not read again; any other (a first run on an
    // existing installation, a file changed since it was recorded) is read for its hash, so only
    // what differs is fetched. A full update reads every file. The launcher and the engine are
    // always read: the installed version is recorded before they are replaced (through
    // UpdatePatch\ and the launcher's restart), so the record does not say they were.
    if (same) {
      std::string known = full || selfFile ? std::string() : record.HashOf(f.path, *stamp);
      if (known.empty()) {
        known = HashFile(live);
        if (!selfFile && !known.empty()) {
          record.Set(f.path, *stamp, known);
          learnt = true;
        }
      }
      same = known == hex;
    }
    if (!same) {
      needs.push_back({&f, selfFile});
      bytes += f.size;
    }
    if (!selfFile) plan.files.push_back({f.path, f.size, hex, same ? std::string() : ObjectPath(hex)});
  }
  // A file of the installed version that the new one drops is usually also named by a delete
  // line: the plan names each path once (the stage refuses a path named twice).
  // Only files: a folder under a deleted file's name is one a later version made there.
  std::set<std::string> deleted;
  for (const std::string& d : manifest.deletes)
    if (newPaths.count(PathKey(d)) == 0 && IsFile(dir + "\\" + d) && deleted.insert(PathKey(d)).second)
      plan.deletes.push_back(d);
  if (haveInstalled)
    for (const ManifestFile& f : installed.files) {
      const std::string key = PathKey(f.path);
      if (newPaths.count(key) == 0 && IsFile(dir + "\\" + f.path) && deleted.insert(key).second)
        plan.deletes.push_back(f.path);
    }
  if (learnt && !record.Save(RecordFile())) Log("the record of the game files cannot be written");

  ProgressReport progress(bytes);
  // The launcher's progress line adds the download rate to a status that begins with its own
  // downloading text, which it reads from the same settings file.
  const std::string downloading = Setting("LANGUAGE", "DOWNLOADING_PKG", "正在下载更新包");
  Halter halt("fetch");
  for (const Need& n : needs) {
    halt();
    SendText(downloading + " " + n.file->path);
    const Fetched f = EnsureObject(n.file->hash, n.file->size, n.file->compressed, progress.ForFile(), rateLimit);
    if (!f.ok) {
      run.outcome = f.cancelled ? RunOutcome::kCancelled : RunOutcome::kFailed;
      run.error = f.error;
      return run;
    }
    progress.FileDone(n.file->size);
  }
  if (objectsOnly) {
    run.outcome = RunOutcome::kDone;
    return run;
  }

  ApplyOptions options;
  options.hash = HashFile;
  options.hasher = MakeSha256Hasher;
  bool recorded = false;
  std::string notLive;
  // A placed file is taken for its staged copy, checked by the stage, when it carries the stamp
  // that copy had (a rename keeps it): its name was not taken by anything else meanwhile.
  LiveStamps stagedStamps(dir + "\\updater\\stage\\files");
  options.switched = [&](const std::string& hash, const std::vector<std::string>& placed) {
    const std::map<std::string, std::string> hashes = GameFileHashes(manifest);
    LiveStamps live(dir);
    for (const std::string& path : placed) {
      const auto expected = hashes.find(FoldedPath(path));
      const std::optional<launcher::FileStamp> now = live.Of(path), before = stagedStamps.Of(path);
      if (expected != hashes.end() && now && before && *now == *before) record.Set(path, *now, expected->second);
    }
    RecordIfLive(hash, manifest, record, live, notLive);
    recorded = true;
  };
  if (!plan.files.empty() || !plan.deletes.empty()) {
    bool anyChange = !plan.deletes.empty();
    for (const ApplyFile& f : plan.files) anyChange = anyChange || !f.source.empty();
    if (anyChange) {
      SendText(UiText("applying", "正在更新游戏文件.."));
      ApplyResult staged = StageVersion(dir, plan, options);
      if (staged.code == ApplyCode::kVerifyFailed) {
        // The cache trusts an object by its size; one damaged on the disk since its download is
        // fetched again, once.
        for (const ManifestFile& f : manifest.files) {
          if (PathKey(f.path) != PathKey(staged.path)) continue;
          Log("object " + HexOf(f.hash) + " damaged in the cache, fetched again");
          DeleteFileA(ObjectPath(HexOf(f.hash)).c_str());
          const Fetched again = EnsureObject(f.hash, f.size, f.compressed, nullptr, rateLimit);
          if (again.ok) staged = StageVersion(dir, plan, options);
          break;
        }
      }
      if (staged.ok()) {
        for (const ApplyFile& f : plan.files)
          if (!f.source.empty()) stagedStamps.Of(f.path);  // listed before the renames empty the stage
        staged = SwitchVersion(dir, manifestHex, options);
      }
      Log("apply " + manifestHex + (staged.ok() ? " switched" : " stopped: " + staged.message));
      if (!staged.ok()) {
        run.error = staged.message.empty() ? "the new files cannot be put in place" : staged.message;
        return run;
      }
    }
  }
  if (!recorded) {  // nothing had to be switched
    LiveStamps live(dir);
    RecordIfLive(manifestHex, manifest, record, live, notLive);
  }
  if (!notLive.empty()) {
    // Changed by someone else meanwhile: the next check finds it, and the update repairs it.
    Log("not recorded as installed: " + notLive + " is not the version's");
    run.error = UiText("notlive", "游戏文件在更新时被改动，请重新更新：") + notLive;
    return run;
  }

  // A new launcher or engine waits in UpdatePatch\ for the launcher to replace itself. The
  // replacement always takes both, so when either differs both go there (an unchanged one
  // from its object, fetched now when the cache lacks it).
  bool selfChanged = false;
  for (const Need& n : needs) selfChanged = selfChanged || n.selfFile;
  bool newLauncher = false;
  if (selfChanged) {
    const std::string patch = dir + "\\UpdatePatch";
    CreateDirectoryA(patch.c_str(), nullptr);
    bool placed = true;
    for (const ManifestFile& f : manifest.files) {
      if (!f.launcher && !f.engine) continue;
      const Fetched object = EnsureObject(f.hash, f.size, f.compressed, nullptr);
      std::string name;
      {
        Lock lock;
        name = f.launcher ? ReadSetting("info", "GameExeName", "Launcher.exe", g_settingsFile) : UPDEXIS_DLL_NAME;
      }
      placed = placed && object.ok &&
               CopyFileA(ObjectPath(HexOf(f.hash)).c_str(), (patch + "\\" + name).c_str(), FALSE) != FALSE;
    }
    // A release that carries only one of the two: the other stays as it is live.
    std::string exeName;
    {
      Lock lock;
      exeName = ReadSetting("info", "GameExeName", "Launcher.exe", g_settingsFile);
    }
    for (const std::string& name : {exeName, std::string(UPDEXIS_DLL_NAME)})
      if (placed && !Exists(patch + "\\" + name))
        placed = CopyFileA((dir + "\\" + name).c_str(), (patch + "\\" + name).c_str(), FALSE) != FALSE;
    if (!placed) {
      run.error = "the new launcher cannot be placed in UpdatePatch";
      return run;
    }
    newLauncher = true;
  }
  run.outcome = newLauncher ? RunOutcome::kNewLauncher : RunOutcome::kDone;
  PruneObjects(manifestHex);
  return run;
}

void ReportFailure(const std::string& error) {
  Log("failed: " + error);
  SendText(UiText("failed", "更新失败: ") + error);
}

// ---- Owning the installation ---------------------------------------------------------------------

// The installation's lock (updater/InstallLock.h), held from the first time this engine takes it
// until ExitPatch. InitPatch takes it when it is free, without waiting: a launcher started while
// another one updates then touches nothing and gives way to it at once. An engine that did not
// get it there (a restarted launcher whose predecessor is still ending) takes it with its first
// run, waiting a while. g_owning keeps the worker and the launcher's resource-check thread from
// taking it, and recovering, at the same time.
InstallationLock g_installLock;
SRWLOCK g_owning = SRWLOCK_INIT;
constexpr DWORD kOwnWaitMs = 15000;

// What a killed engine left unfinished, done by the engine that owns the installation now: a
// switch is finished or undone, then a cache prune that was due is made.
void RecoverInstallation(const std::string& dir) {
  ApplyOptions options;
  options.hash = HashFile;
  options.switched = RecordRecoveredInstall;
  const RecoveryResult recovery = RecoverInterruptedSwitch(dir, options);
  if (recovery.outcome != Recovery::kNothing)
    Log(std::string("interrupted switch ") +
        (recovery.outcome == Recovery::kCompleted ? "completed" : recovery.outcome == Recovery::kRolledBack ? "rolled back" : "not recovered"));
  // A switch whose journal could not be read may have left files of either version: the next
  // update checks every file by its hash.
  if (recovery.outcome == Recovery::kFailed) SetStateValue("verify", "1");
  if (StateValue("prune") == "1") PruneObjects(StateValue("installed"));
}

// Makes this engine the owner of the installation (waiting up to waitMs while another process
// holds it) and recovers the first time. Anything but kTaken comes with a text for the player.
LockOutcome OwnInstallation(DWORD waitMs, const std::atomic<bool>* cancel, std::string& error) {
  AcquireSRWLockExclusive(&g_owning);
  const bool owned = g_installLock.Held();
  DWORD systemError = 0;
  const LockOutcome outcome = owned ? LockOutcome::kTaken : g_installLock.Take(LauncherDir(), waitMs, cancel, &systemError);
  if (outcome == LockOutcome::kTaken && !owned) RecoverInstallation(LauncherDir());
  ReleaseSRWLockExclusive(&g_owning);
  switch (outcome) {
    case LockOutcome::kTaken:
      break;
    case LockOutcome::kHeldElsewhere:
      error = UiText("otherengine", "另一个启动器正在更新游戏，请稍后再试");
      break;
    case LockOutcome::kFailed:
      error = UiText("nolock", "无法锁定游戏目录：") + "updater\\engine.lock (" + std::to_string(systemError) + ")";
      break;
    case LockOutcome::kCancelled:
      error = UiText("cancelled", "更新已取消");
      break;
  }
  return outcome;
}

void ReleaseInstallation() {
  AcquireSRWLockExclusive(&g_owning);
  g_installLock.Release();
  ReleaseSRWLockExclusive(&g_owning);
}

// A run's start: false, after the failure's text and state, when the installation is another
// engine's (or the wait for it was cancelled).
bool OwnedForRun(int stage, int failure) {
  std::string error;
  const LockOutcome outcome = OwnInstallation(kOwnWaitMs, &g_cancel, error);
  if (outcome == LockOutcome::kTaken) return true;
  if (outcome == LockOutcome::kCancelled) {
    SendText(error);
  } else {
    ReportFailure(error);
  }
  SendState(stage, failure);
  return false;
}

// The runs the launcher asks for, each ending in the state its window reacts to.
void RunVersionCheck() {
  if (!OwnedForRun(kStageVersionCheck, kCheckUpToDate)) return;
  SendText(UiText("checking", "正在检查游戏版本.."));
  std::string error;
  bool cancelled = false;
  if (!FetchIndex(error, cancelled)) {
    if (cancelled) return SendState(kStageUpdate, kUpdateStopped);
    ReportFailure(error);
    return SendState(kStageVersionCheck, kCheckUpToDate);
  }
  const std::optional<IndexVersion> target = TargetVersion();
  if (!target) {
    ReportFailure("the release index names no version for this installation");
    return SendState(kStageVersionCheck, kCheckUpToDate);
  }
  Halter halt("check");
  halt();
  const std::string installed = StateValue("installed");
  if (installed == HexOf(target->manifestHash)) {
    // The state alone does not say the files are that version: their stamps are compared with
    // the record, one folder listing each, and a file changed since sends the player through
    // the update, which reads it and repairs what differs.
    const std::string changed = InstalledFilesChanged(installed);
    if (changed.empty()) {
      SendText(UiText("uptodate", "游戏已是最新版本"));
      SendFraction(1.0f);
      return SendState(kStageUpdate, kUpdateDone);
    }
    Log("check: " + changed + " is not as the installed version left it");
  }
  SendState(kStageVersionCheck, kCheckUpdateFound);
}

void RunUpdate(int stage, int doneOutcome, bool full) {
  if (!OwnedForRun(stage, 0)) return;
  if (!HaveIndex()) {
    std::string error;
    bool cancelled = false;
    if (!FetchIndex(error, cancelled) && !LoadKeptIndex()) {
      if (cancelled) return SendState(stage, 0);
      ReportFailure(error);
      return SendState(stage, 0);
    }
  }
  const std::optional<IndexVersion> target = TargetVersion();
  if (!target) {
    ReportFailure("the release index names no version for this installation");
    return SendState(stage, 0);
  }
  if (full) SendState(kStageFullUpdate, kFullUpdateRunning);
  const IndexVersion& entry = *target;
  const bool verify = full || StateValue("verify") == "1";
  const RunResult run = BringToVersion(entry, verify, false);
  if (verify && (run.outcome == RunOutcome::kDone || run.outcome == RunOutcome::kNewLauncher)) SetStateValue("verify", "");
  switch (run.outcome) {
    case RunOutcome::kDone:
      SendText(UiText("done", "更新完成"));
      SendFraction(1.0f);
      return SendState(stage, doneOutcome);
    case RunOutcome::kNewLauncher:
      return SendState(kStageVersionCheck, kCheckNewLauncher);
    case RunOutcome::kCancelled:
      SendText(UiText("cancelled", "更新已取消"));
      return SendState(stage, 0);
    case RunOutcome::kFailed:
      ReportFailure(run.error);
      return SendState(stage, 0);
  }
}

void RunPreDownload() {
  std::optional<IndexVersion> next;
  {
    Lock lock;
    if (g_haveIndex && !g_index.next.empty()) next = CopyOf(g_index.Find(g_index.next));
  }
  // Nothing to fetch is a finished pre-download: the launcher waiting for it in the notification
  // area ends on that, instead of staying for a pre-download that never comes.
  if (!next) return SendState(kStagePreDownloadEnd, kPreDownloadFinished);
  if (!OwnedForRun(kStagePreDownloadEnd, 2)) return;
  const IndexVersion& entry = *next;
  SendState(kStagePreDownloadStart, 0);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
  const std::uint32_t rate = static_cast<std::uint32_t>(SettingInt("updater", "RateLimit", 0));
  const RunResult run = BringToVersion(entry, false, true, rate);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
  if (run.outcome == RunOutcome::kFailed) ReportFailure(run.error);
  SendState(kStagePreDownloadEnd, run.outcome == RunOutcome::kDone ? kPreDownloadFinished : 2);
}

void RunSwitch(const std::string& name) {
  bool known = false;
  {
    Lock lock;
    known = g_haveIndex && (name == "main" || g_index.Find(name) != nullptr);
  }
  if (!known) return SendState(kStageVersionSwitch, kSwitchStopped);
  if (!OwnedForRun(kStageVersionSwitch, kSwitchStopped)) return;
  SetStateValue("selected", name);
  WritePrivateProfileStringA("Version", "name", name.c_str(), (LauncherDir() + "\\verconfig.ini").c_str());
  SendState(kStageVersionSwitch, kSwitchNeedsUpdate);
}

// ---- The worker --------------------------------------------------------------------------------

DWORD WINAPI WorkerMain(void*) {
  g_workerThreadId = GetCurrentThreadId();
  while (!g_stop.load()) {
    std::function<void()> job;
    {
      Lock lock;
      if (!g_queue.empty()) {
        job = std::move(g_queue.front());
        g_queue.pop_front();
      }
    }
    if (!job) {
      WaitForSingleObject(g_queued, 200);
      continue;
    }
    g_cancel = false;
    job();
  }
  return 0;
}

void Queue(std::function<void()> job) {
  {
    Lock lock;
    if (g_thread == nullptr) return;
    g_queue.push_back(std::move(job));
  }
  SetEvent(g_queued);
}

}  // namespace

// ---- Operations ----------------------------------------------------------------------------------

bool StartEngine(const std::string& gameName, const std::string& launcherDir, const std::string& gameCoreExeName,
                 char* caption, int captionSize) {
  std::string dir = launcherDir;
  // Read as characters: a folder ending in "淺" (0x9C 0x5C) does not end with a backslash.
  while (launcher::EndsWithChar(dir, '\\') || launcher::EndsWithChar(dir, '/')) dir.pop_back();
  {
    Lock lock;
    g_launcherDir = dir;
    g_gameName = gameName;
    g_gameCoreExeName = gameCoreExeName;
    g_settingsFile = dir + "\\Updexis.ini";
  }
  if (caption != nullptr && captionSize > 0) {
    const std::string title = Setting("info", "title", "Updexis");
    std::snprintf(caption, static_cast<std::size_t>(captionSize), "%s", title.c_str());
  }
  if (!CryptoReady()) return false;
  // First: a prune the recovery makes keeps the objects of the next version the index names.
  LoadKeptIndex();
  // A switch a killed process left behind is finished or undone before anything else changes
  // the installation, by the engine that owns it. One that another engine holds is left alone:
  // the launcher is ready all the same, and gives way to the launcher of that engine.
  std::string error;
  const LockOutcome owned = OwnInstallation(0, nullptr, error);
  if (owned == LockOutcome::kHeldElsewhere) Log("the installation is another engine's: nothing recovered");
  if (const std::string basePath = Setting("updater", "BasePath", "/"); IsWholeAddress(basePath)) {
    Log("refused: " + WholeAddressError(basePath) + "; nothing will be fetched");
  }
  if (owned == LockOutcome::kFailed) Log("nothing recovered: " + error);
  {
    Lock lock;
    if (g_thread != nullptr) return true;
    g_stop = false;
    g_queued = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    g_thread = CreateThread(nullptr, 0, &WorkerMain, nullptr, 0, nullptr);
  }
  return true;
}

void StopEngine() {
  HANDLE thread = nullptr;
  {
    Lock lock;
    thread = g_thread;
    g_thread = nullptr;
    g_queue.clear();
  }
  if (thread == nullptr) return ReleaseInstallation();
  g_stop = true;
  g_cancel = true;
  SetEvent(g_queued);
  // Called from a message the worker sent: answer it, so the worker can end.
  if (InSendMessage()) ReplyMessage(0);
  const DWORD start = GetTickCount();
  bool ended = false;
  for (;;) {
    const DWORD spent = GetTickCount() - start;
    if (spent >= kStopBoundMs) break;
    // Messages the worker sends meanwhile are handled, so it never waits for this thread.
    const DWORD r = MsgWaitForMultipleObjects(1, &thread, FALSE, kStopBoundMs - spent, QS_SENDMESSAGE);
    if (r == WAIT_OBJECT_0) {
      ended = true;
      break;
    }
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  }
  CloseHandle(thread);
  if (g_queued != nullptr) CloseHandle(g_queued);
  g_queued = nullptr;
  // A worker that outlives the bound may still be changing the installation: the lock stays
  // with this process until it ends.
  if (ended) ReleaseInstallation();
}

void SetWindow(HWND window) { g_window = window; }

void SetTrialMode(int mode) {
  Lock lock;
  g_trialMode = mode;
}

int IniData(const char* section, const char* key, int index, const char* defaultValue, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  const char* fallback = defaultValue != nullptr ? defaultValue : "";
  std::string value = fallback;
  if (section != nullptr && key != nullptr && (index >= -1)) {
    if (_stricmp(section, "version") == 0) {
      Lock lock;
      // The switchable versions of the accepted index: every one but the current version.
      std::vector<const IndexVersion*> listed;
      if (g_haveIndex)
        for (const IndexVersion& v : g_index.versions)
          if (v.name != g_index.current) listed.push_back(&v);
      if (index == -1 && _stricmp(key, "num") == 0) {
        value = std::to_string(listed.size());
      } else if (index >= 0 && static_cast<std::size_t>(index) < listed.size()) {
        const IndexVersion& v = *listed[static_cast<std::size_t>(index)];
        if (_stricmp(key, "name") == 0) value = v.name;
        else if (_stricmp(key, "title") == 0) value = v.title;
        else if (_stricmp(key, "isopen") == 0) value = v.open ? "1" : "0";
      }
    } else {
      const std::string name = index == -1 ? std::string(key) : std::string(key) + std::to_string(index);
      value = ReadSetting(section, name.c_str(), fallback, SettingsFile());
    }
  }
  const std::size_t length = value.size() < static_cast<std::size_t>(size) - 1 ? value.size() : static_cast<std::size_t>(size) - 1;
  std::memcpy(buffer, value.data(), length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}

char* MessageText(const char* section, const char* key, const char* secondKey, char* buffer, int size) {
  if (section == nullptr || key == nullptr || buffer == nullptr || size <= 0) return nullptr;
  const char* marker = "\x01missing\x01";
  std::string text = Setting(section, key, marker);
  if (text == marker) return nullptr;
  if (secondKey != nullptr && secondKey[0] != '\0') {
    const std::string second = Setting(section, secondKey, marker);
    if (second != marker) text += "\r\n" + second;
  }
  const std::size_t length = text.size() < static_cast<std::size_t>(size) - 1 ? text.size() : static_cast<std::size_t>(size) - 1;
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return buffer;
}

ServerChoice CurrentServer() {
  {
    Lock lock;
    if (g_serverKnown) return g_server;
  }
  ServerChoice choice;
  const std::string saved = StateValue("server");
  const std::vector<ServerChoice> list = ServerList();
  if (!saved.empty()) {
    choice.server = saved;
    choice.port = std::atoi(StateValue("port", "80").c_str());
    choice.versionServer = StateValue("versionserver", saved.c_str());
    choice.versionPort = std::atoi(StateValue("versionport", "80").c_str());
    choice.downType = StateValue("downtype", "http");
  } else if (!list.empty()) {
    choice = list.front();
    choice.needConfirm = SettingInt("updater", "NeedConfirm", 0);
  }
  Lock lock;
  g_server = choice;
  g_serverKnown = true;
  return choice;
}

void ChooseServer(const ServerChoice& choice) {
  {
    Lock lock;
    g_server = choice;
    g_server.needConfirm = 0;
    g_serverKnown = true;
    // The player's choice comes first again.
    g_answered[0].clear();
    g_answered[1].clear();
  }
  SetStateValue("server", choice.server);
  SetStateValue("port", std::to_string(choice.port));
  SetStateValue("versionserver", choice.versionServer);
  SetStateValue("versionport", std::to_string(choice.versionPort));
  SetStateValue("downtype", choice.downType);
}

bool FetchNamedFile(const std::string& remoteName, const std::string& localPath) {
  // The index and the object cache are the installation's: only its owner fetches into them.
  std::string notOwned;
  if (OwnInstallation(kOwnWaitMs, &g_stop, notOwned) != LockOutcome::kTaken) {
    Log("named file " + remoteName + " not fetched: " + notOwned);
    return false;
  }
  // The skin files and the other named files travel as files of the current version.
  if (!HaveIndex()) {
    std::string error;
    bool cancelled = false;
    if (!FetchIndex(error, cancelled) && !LoadKeptIndex()) return false;
  }
  const std::optional<IndexVersion> target = TargetVersion();
  if (!target) return false;
  Manifest manifest;
  std::string error;
  bool cancelled = false;
  if (!FetchManifest(*target, manifest, error, cancelled)) return false;
  for (const ManifestFile& f : manifest.files) {
    if (_stricmp(f.path.c_str(), remoteName.c_str()) != 0) continue;
    ObjectsLock lock;
    if (!EnsureObject(f.hash, f.size, f.compressed, nullptr).ok) return false;
    return CopyFileA(ObjectPath(HexOf(f.hash)).c_str(), localPath.c_str(), FALSE) != FALSE;
  }
  return false;
}

void QueueVersionCheck() { Queue(&RunVersionCheck); }

void QueueCommand(int command, const std::string& argument, bool hasArgument) {
  switch (command) {
    case kEngineUpdate:
      // After the game start an update request is the pre-download of the next version.
      if (g_gameStarted) return Queue(&RunPreDownload);
      return Queue([] { RunUpdate(kStageUpdate, kUpdateDone, false); });
    case kEngineFullUpdate:
      return Queue([] { RunUpdate(kStageFullUpdate, kFullUpdateDone, true); });
    case kEngineSwitchVersion:
      return Queue([argument] { RunSwitch(argument); });
    case kEngineUpdateCommand:
      return Queue([argument, hasArgument] {
        if (hasArgument && !argument.empty()) RunSwitch(argument);
        RunUpdate(kStageUpdateCommand, kCommandDone, false);
      });
    case kEngineCompactUpdate:
    case kEngineCompactTrial:
      return Queue([] { RunUpdate(kStageUpdate, kUpdateDone, false); });
    default:
      return;
  }
}

void CancelWork() {
  Lock lock;
  g_queue.clear();
  g_cancel = true;
}

bool StartGame(const char* arguments) {
  std::string dir, gameName, core;
  {
    Lock lock;
    dir = g_launcherDir;
    gameName = g_gameName;
    core = g_gameCoreExeName;
  }
  if (gameName.empty() || core.empty() || gameName.find("..") != std::string::npos ||
      core.find_first_of("\\/:") != std::string::npos)
    return false;
  const std::string gameDir = dir + "\\" + gameName;
  const std::string exe = gameDir + "\\" + core;
  std::string args = arguments != nullptr ? arguments : "";
  for (char& c : args)
    if (c == ';') c = ' ';
  std::string commandLine = "\"" + exe + "\"" + (args.empty() ? "" : " " + args);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, gameDir.c_str(), &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  g_gameStarted = true;
  Queue(&RunPreDownload);
  return true;
}

}  // namespace updater
