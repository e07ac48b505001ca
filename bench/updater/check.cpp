// The open engine's version check on an installation that already has the current version,
// against the least such a check does: fetch index.txt and its signature over HTTP, verify
// the signature and read the index. The engine (Updexis.dll) is loaded as the launcher loads
// it and first brings the empty installation to the current version (an ordinary update, timed
// too); then both sides alternate. Every file the engine opens and every byte it reads is
// counted through its import table: a check that hashes no file opens none for a hash read
// (the engine hashes with sequential-scan reads) and no game file at all.
//   bench_updater_check ENGINE_DLL INSTALL_FOLDER HTTP_BASE PUBLIC_KEY [RUNS]
#include <cstdlib>

#include "bench/updater/BenchCommon.h"
#include "bench/updater/EngineDriver.h"

#include <wininet.h>

#include "engine/EngineApi.h"
#include "framework/Lock.h"
#include "updater/Minisign.h"
#include "updater/Release.h"

namespace {

// ---- Counters in the engine's import table ---------------------------------------------------

struct Counts {
  long opens = 0;       // files opened by the engine
  long hashReads = 0;   // of them, opened for a sequential read: the engine's hashing
  long gameFiles = 0;   // of them, outside the engine's own updater\ folder
  double readKb = 0;    // bytes the engine read from files
};
Counts g_counts;
framework::CriticalSection g_countLock;
// Set once in main before the imports are patched and only read afterwards. For an installation in
// C:\Game they are "C:\GAME\" and "C:\GAME\UPDATER\"; the trailing backslash keeps a neighbour
// such as C:\Game2 from matching.
std::string g_installPrefix, g_updaterPrefix;  // upper case, with a trailing backslash

// The counting functions call through these pointers, so PatchImport has to fill them before the
// engine makes its first call; main patches before it calls an engine operation.
HANDLE(WINAPI* RealCreateFileA)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) = nullptr;
BOOL(WINAPI* RealReadFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) = nullptr;

// Windows ignores case in file names, so the prefixes and the opened names both pass through here
// before they are compared. CharUpperBuffA works in place on exactly size() characters.
std::string Upper(std::string text) {
  if (!text.empty()) CharUpperBuffA(&text[0], static_cast<DWORD>(text.size()));
  return text;
}

HANDLE WINAPI CountedCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flags, HANDLE templateFile) {
  HANDLE file = RealCreateFileA(name, access, share, security, disposition, flags, templateFile);
  if (file != INVALID_HANDLE_VALUE && (access & GENERIC_READ)) {
    const std::string path = Upper(name);
    framework::Locked lock(g_countLock);
    ++g_counts.opens;
    if (flags & FILE_FLAG_SEQUENTIAL_SCAN) ++g_counts.hashReads;
    if (path.compare(0, g_installPrefix.size(), g_installPrefix) == 0 &&
        path.compare(0, g_updaterPrefix.size(), g_updaterPrefix) != 0)
      ++g_counts.gameFiles;
  }
  return file;
}

BOOL WINAPI CountedReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped) {
  const BOOL ok = RealReadFile(file, buffer, size, got, overlapped);
  if (ok && got != nullptr) {
    framework::Locked lock(g_countLock);
    g_counts.readKb += static_cast<double>(*got) / 1024;
  }
  return ok;
}

Counts TakeCounts() {
  framework::Locked lock(g_countLock);
  const Counts counts = g_counts;
  g_counts = Counts{};
  return counts;
}

// ---- The plain check ---------------------------------------------------------------------------

bool FetchText(HINTERNET session, const std::string& url, std::string& text) {
  // Reload and no cache write make each run go to the server; a cached answer would make later
  // runs look faster than a fetch is.
  HINTERNET stream = InternetOpenUrlA(session, url.c_str(), nullptr, 0,
                                      INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI |
                                          INTERNET_FLAG_NO_COOKIES,
                                      0);
  if (stream == nullptr) return false;
  text.clear();
  char buffer[16 * 1024];
  // Stops at 0 bytes, the end of the data, and also when a read fails. A cut-off text or an HTTP
  // error page therefore still returns true, and it is the signature check in PlainCheck that
  // turns it down.
  for (DWORD got = 0; InternetReadFile(stream, buffer, sizeof buffer, &got) && got > 0;) text.append(buffer, got);
  InternetCloseHandle(stream);
  return true;
}

// Fetches and verifies the index; the hash of its current version's manifest, "" on failure.
std::string PlainCheck(const std::string& base, const std::vector<updater::MinisignPublicKey>& keys) {
  HINTERNET session = InternetOpenA("bench", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  std::string index, signature, current;
  // The order matters: the index is parsed only after its signature has been verified, and each
  // failing step skips the rest and leaves current empty.
  if (session != nullptr && FetchText(session, base + "index.txt", index) &&
      FetchText(session, base + "index.txt.minisig", signature) && updater::VerifyMinisign(index, signature, keys).ok()) {
    const updater::Parsed<updater::ReleaseIndex> parsed = updater::ParseReleaseIndex(index);
    if (parsed.ok())
      if (const updater::IndexVersion* version = parsed.value.Find(parsed.value.current))
        current = updater::HexOf(version->manifestHash);
  }
  if (session != nullptr) InternetCloseHandle(session);
  return current;
}

// Returns the file's content from offset to its end, or "" if it cannot be opened or is no longer
// than offset. The wide sharing flags allow reading the log while the engine still has it open for
// writing.
std::string ReadFrom(const std::string& path, std::uint64_t offset) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  LARGE_INTEGER size, at;
  GetFileSizeEx(file, &size);
  at.QuadPart = static_cast<LONGLONG>(offset);
  std::string text;
  if (static_cast<std::uint64_t>(size.QuadPart) > offset && SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) {
    text.resize(static_cast<std::size_t>(size.QuadPart - at.QuadPart));
    DWORD got = 0;
    ReadFile(file, &text[0], static_cast<DWORD>(text.size()), &got, nullptr);
    // Cut to what was really read; after a failed read got is 0 and the text is empty.
    text.resize(got);
  }
  CloseHandle(file);
  return text;
}

// A missing file has size 0, so a log that does not exist yet is later read from its beginning.
std::uint64_t SizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

// Counts occurrences, not lines: a line that holds the word twice adds 2.
int CountLines(const std::string& text, const char* word) {
  int n = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

void PrintCounts(const char* label, const Counts& c) {
  std::printf("  %s: %ld files opened by the engine, %ld for a hash read, %ld game files, %.1f KB read\n", label, c.opens,
              c.hashReads, c.gameFiles, c.readKb);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: bench_updater_check ENGINE_DLL INSTALL_FOLDER HTTP_BASE PUBLIC_KEY [RUNS]\n");
    return 2;
  }
  const std::string dll = argv[1], install = bench::WithoutSlash(argv[2]), base = argv[3];
  const int runs = argc > 5 ? std::max(1, std::atoi(argv[5])) : 5;
  const auto key = updater::ParseMinisignPublicKey(argv[4]);
  if (!key || !updater::CryptoReady()) {
    std::fprintf(stderr, "bench_updater_check: the public key cannot be read\n");
    return 1;
  }
  const std::vector<updater::MinisignPublicKey> keys{*key};
  g_installPrefix = Upper(install) + "\\";
  g_updaterPrefix = g_installPrefix + "UPDATER\\";

  HMODULE engine = LoadLibraryA(dll.c_str());
  if (engine == nullptr) {
    std::fprintf(stderr, "bench_updater_check: cannot load %s (%lu)\n", dll.c_str(), GetLastError());
    return 1;
  }
  if (!bench::PatchImport(engine, "kernel32.dll", "CreateFileA", reinterpret_cast<void*>(&CountedCreateFileA),
                          reinterpret_cast<void**>(&RealCreateFileA)) ||
      !bench::PatchImport(engine, "kernel32.dll", "ReadFile", reinterpret_cast<void*>(&CountedReadFile),
                          reinterpret_cast<void**>(&RealReadFile))) {
    std::fprintf(stderr, "bench_updater_check: the engine's imports cannot be counted\n");
    return 1;
  }
  auto initPatch = bench::Operation<InitPatchFn>(engine, "InitPatch");
  auto exitPatch = bench::Operation<ExitPatchFn>(engine, "ExitPatch");
  auto setMainHwnd = bench::Operation<SetMainHwndFn>(engine, "SetMainHwnd");
  auto startUpdateVersion = bench::Operation<StartUpdateVersionFn>(engine, "StartUpdateVersion");
  auto executeUpdate = bench::Operation<ExecuteUpdateFn>(engine, "ExecuteUpdate");
  if (!initPatch || !exitPatch || !setMainHwnd || !startUpdateVersion || !executeUpdate) {
    std::fprintf(stderr, "bench_updater_check: the engine lacks an operation\n");
    return 1;
  }

  HWND window = bench::MakeEngineWindow();

  char gameName[kEnginePathBufferSize] = "Game", core[kEnginePathBufferSize] = "GameCore.exe";
  char caption[kEngineCaptionSize] = {};
  if ((initPatch(gameName, install.c_str(), core, caption, 0) & 0xFF) != 1) {
    std::fprintf(stderr, "bench_updater_check: InitPatch failed\n");
    return 1;
  }
  setMainHwnd(window);
  const std::string log = install + "\\updater\\engine.log";

  // The installation gets the current version through an ordinary update.
  TakeCounts();
  bench::g_stage = -1;
  double start = bench::Now();
  executeUpdate(kEngineUpdate, nullptr);
  if (!bench::WaitForState({kStageUpdate, kStageVersionCheck}, 600000) || bench::g_stage != kStageUpdate ||
      bench::g_outcome != kUpdateDone) {
    std::fprintf(stderr, "bench_updater_check: the update did not end as done (state %d/%d; see %s)\n", bench::g_stage,
                 bench::g_outcome, log.c_str());
    return 1;
  }
  const double update = bench::Now() - start;
  std::printf("update of the empty installation to the current version: %.3f s\n", update);
  PrintCounts("during it", TakeCounts());

  std::vector<double> engineChecks, plainChecks;
  Counts checkCounts;
  const std::uint64_t logBefore = SizeOf(log);
  std::uint64_t lastCheckAt = logBefore;
  for (int run = 0; run < runs; ++run) {
    start = bench::Now();
    const std::string current = PlainCheck(base, keys);
    plainChecks.push_back(bench::Now() - start);
    if (current.empty()) {
      std::fprintf(stderr, "bench_updater_check: the plain check failed\n");
      return 1;
    }
    lastCheckAt = SizeOf(log);
    bench::g_stage = -1;
    start = bench::Now();
    startUpdateVersion(0, nullptr, nullptr);
    if (!bench::WaitForState({kStageUpdate, kStageVersionCheck}, 60000)) {
      std::fprintf(stderr, "bench_updater_check: the version check did not end\n");
      return 1;
    }
    engineChecks.push_back(bench::Now() - start);
    const Counts c = TakeCounts();
    checkCounts.opens += c.opens;
    checkCounts.hashReads += c.hashReads;
    checkCounts.gameFiles += c.gameFiles;
    checkCounts.readKb += c.readKb;
    if (bench::g_stage != kStageUpdate || bench::g_outcome != kUpdateDone) {
      std::fprintf(stderr, "bench_updater_check: the check did not find the installation current (state %d/%d)\n",
                   bench::g_stage, bench::g_outcome);
      return 1;
    }
    std::printf("run %d: plain check %.3f s, engine check %.3f s (up to date)\n", run + 1, plainChecks.back(),
                engineChecks.back());
    std::fflush(stdout);
  }
  const double plain = bench::Median(plainChecks), checked = bench::Median(engineChecks);
  std::printf("median of %d runs:\n", runs);
  std::printf("  fetch index + signature and verify   %.4f s\n", plain);
  std::printf("  engine check, nothing to update      %.4f s  (%.2fx of the plain check's time)\n", checked,
              checked / plain);
  PrintCounts("all checks together", checkCounts);
  const std::string checksLog = ReadFrom(log, logBefore);
  std::printf("  engine log of the checks: %d fetches, %d index accepted, %d objects verified, %d applies\n",
              CountLines(checksLog, " fetch "), CountLines(checksLog, "index accepted"), CountLines(checksLog, " object "),
              CountLines(checksLog, " apply "));
  std::printf("  engine log of the last check:\n");
  const std::string last = ReadFrom(log, lastCheckAt);
  for (std::size_t at = 0; at < last.size();) {
    std::size_t end = last.find('\n', at);
    if (end == std::string::npos) end = last.size();
    std::string line = last.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::printf("    %s\n", line.c_str());
    at = end + 1;
  }
  exitPatch();
  DestroyWindow(window);
  return 0;
}
