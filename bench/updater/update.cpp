// The open engine's whole update, driven through its exports as the launcher drives it (the
// version check, then the update: fetch, stage, switch, cache prune), against the least a
// program does that brings the same files into place: one session of the internet library,
// InternetOpenUrl and an InternetReadFile loop into a file of a cache folder for each file, then
// CopyFileA of each into the installation (and DeleteFileA of the files the version drops).
// Each side runs in a process of its own; bench/updater/run.sh makes them take turns and gives
// the figures to the report.
//   bench_updater_update engine ENGINE_DLL INSTALL [count]   one update; "count" also times the
//                                                             engine's imports and prints its log
//   bench_updater_update plain LIST HTTP_BASE INSTALL         the plain loop and copy of LIST
//   bench_updater_update report RESULTS                       medians and ratios
// LIST has one "<sha256> <size> <relative path>" line per file to bring and "- 0 <relative
// path>" per file to delete; the server has each file as objects/<first two digits>/<sha256>.
// Every line of RESULTS is "<case> <side> <seconds> <bytes>". An engine update also prints the
// process's peak working set.
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "bench/updater/BenchCommon.h"
#include "bench/updater/EngineDriver.h"
#include "bench/updater/PlainDownload.h"

#include <psapi.h>
#include <wininet.h>

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_updater_update: %s\n", what.c_str());
  std::exit(1);
}

// ---- Counters in the engine's import table ---------------------------------------------------

struct Slot {
  const char* dll;
  const char* name;
  volatile LONG calls;
  LONGLONG ticks;  // summed over the threads that called, guarded by g_slotLock
};
CRITICAL_SECTION g_slotLock;
// Calls by the place in the engine they come from (an address relative to its image base), so
// that a count can be put down to a function with addr2line.
struct CallerCount {
  long calls = 0;
  LONGLONG ticks = 0;
};
std::map<std::pair<const Slot*, std::uintptr_t>, CallerCount> g_callers;
std::uintptr_t g_engineBase = 0;

#if defined(_MSC_VER)
#include <intrin.h>
#define BENCH_CALLER() reinterpret_cast<std::uintptr_t>(_ReturnAddress())
#else
#define BENCH_CALLER() reinterpret_cast<std::uintptr_t>(__builtin_return_address(0))
#endif

LONGLONG Ticks() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

class Timed {
 public:
  Timed(Slot& slot, std::uintptr_t caller) : slot_(slot), caller_(caller), start_(Ticks()), error_(0) {}
  ~Timed() {
    const LONGLONG spent = Ticks() - start_;
    error_ = GetLastError();
    EnterCriticalSection(&g_slotLock);
    ++slot_.calls;
    slot_.ticks += spent;
    CallerCount& caller = g_callers[{&slot_, caller_ - g_engineBase}];
    ++caller.calls;
    caller.ticks += spent;
    LeaveCriticalSection(&g_slotLock);
    SetLastError(error_);
  }

 private:
  Slot& slot_;
  std::uintptr_t caller_;
  LONGLONG start_;
  DWORD error_;
};

// The calls counted: what a file's download, stage and switch go through, the settings reads
// and the window messages.
#define BENCH_COUNTED(X)                                                                                                \
  X("kernel32.dll", CreateFileA, HANDLE, (LPCSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e, DWORD f, HANDLE g), \
    (a, b, c, d, e, f, g))                                                                                              \
  X("kernel32.dll", CloseHandle, BOOL, (HANDLE a), (a))                                                                 \
  X("kernel32.dll", ReadFile, BOOL, (HANDLE a, LPVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e), (a, b, c, d, e))          \
  X("kernel32.dll", WriteFile, BOOL, (HANDLE a, LPCVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e), (a, b, c, d, e))        \
  X("kernel32.dll", FlushFileBuffers, BOOL, (HANDLE a), (a))                                                            \
  X("kernel32.dll", MoveFileExA, BOOL, (LPCSTR a, LPCSTR b, DWORD c), (a, b, c))                                        \
  X("kernel32.dll", DeleteFileA, BOOL, (LPCSTR a), (a))                                                                 \
  X("kernel32.dll", SetFileInformationByHandle, BOOL, (HANDLE a, FILE_INFO_BY_HANDLE_CLASS b, LPVOID c, DWORD d),       \
    (a, b, c, d))                                                                                                       \
  X("kernel32.dll", CreateDirectoryA, BOOL, (LPCSTR a, LPSECURITY_ATTRIBUTES b), (a, b))                                \
  X("kernel32.dll", GetFileAttributesA, DWORD, (LPCSTR a), (a))                                                         \
  X("kernel32.dll", GetFileAttributesExA, BOOL, (LPCSTR a, GET_FILEEX_INFO_LEVELS b, LPVOID c), (a, b, c))              \
  X("kernel32.dll", FindFirstFileA, HANDLE, (LPCSTR a, LPWIN32_FIND_DATAA b), (a, b))                                   \
  X("kernel32.dll", GetPrivateProfileStringA, DWORD, (LPCSTR a, LPCSTR b, LPCSTR c, LPSTR d, DWORD e, LPCSTR f),        \
    (a, b, c, d, e, f))                                                                                                 \
  X("kernel32.dll", GetPrivateProfileIntA, UINT, (LPCSTR a, LPCSTR b, INT c, LPCSTR d), (a, b, c, d))                   \
  X("kernel32.dll", WritePrivateProfileStringA, BOOL, (LPCSTR a, LPCSTR b, LPCSTR c, LPCSTR d), (a, b, c, d))           \
  X("kernel32.dll", CreateThread, HANDLE,                                                                               \
    (LPSECURITY_ATTRIBUTES a, SIZE_T b, LPTHREAD_START_ROUTINE c, LPVOID d, DWORD e, LPDWORD f), (a, b, c, d, e, f))    \
  X("kernel32.dll", WaitForSingleObject, DWORD, (HANDLE a, DWORD b), (a, b))                                            \
  X("kernel32.dll", SleepConditionVariableSRW, BOOL, (PCONDITION_VARIABLE a, PSRWLOCK b, DWORD c, ULONG d),             \
    (a, b, c, d))                                                                                                       \
  X("kernel32.dll", Sleep, void, (DWORD a), (a))                                                                        \
  X("user32.dll", SendMessageA, LRESULT, (HWND a, UINT b, WPARAM c, LPARAM d), (a, b, c, d))                            \
  X("user32.dll", PostMessageA, BOOL, (HWND a, UINT b, WPARAM c, LPARAM d), (a, b, c, d))                               \
  X("wininet.dll", InternetOpenA, HINTERNET, (LPCSTR a, DWORD b, LPCSTR c, LPCSTR d, DWORD e), (a, b, c, d, e))         \
  X("wininet.dll", InternetConnectA, HINTERNET,                                                                         \
    (HINTERNET a, LPCSTR b, INTERNET_PORT c, LPCSTR d, LPCSTR e, DWORD f, DWORD g, DWORD_PTR h), (a, b, c, d, e, f, g, h)) \
  X("wininet.dll", HttpOpenRequestA, HINTERNET,                                                                         \
    (HINTERNET a, LPCSTR b, LPCSTR c, LPCSTR d, LPCSTR e, LPCSTR* f, DWORD g, DWORD_PTR h), (a, b, c, d, e, f, g, h))   \
  X("wininet.dll", HttpSendRequestA, BOOL, (HINTERNET a, LPCSTR b, DWORD c, LPVOID d, DWORD e), (a, b, c, d, e))        \
  X("wininet.dll", HttpQueryInfoA, BOOL, (HINTERNET a, DWORD b, LPVOID c, LPDWORD d, LPDWORD e), (a, b, c, d, e))       \
  X("wininet.dll", InternetSetOptionA, BOOL, (HINTERNET a, DWORD b, LPVOID c, DWORD d), (a, b, c, d))                   \
  X("wininet.dll", InternetSetStatusCallbackA, INTERNET_STATUS_CALLBACK, (HINTERNET a, INTERNET_STATUS_CALLBACK b),     \
    (a, b))                                                                                                             \
  X("wininet.dll", InternetQueryDataAvailable, BOOL, (HINTERNET a, LPDWORD b, DWORD c, DWORD_PTR d), (a, b, c, d))      \
  X("wininet.dll", InternetReadFile, BOOL, (HINTERNET a, LPVOID b, DWORD c, LPDWORD d), (a, b, c, d))                   \
  X("wininet.dll", InternetCloseHandle, BOOL, (HINTERNET a), (a))                                                       \
  X("wininet.dll", InternetCrackUrlA, BOOL, (LPCSTR a, DWORD b, DWORD c, LPURL_COMPONENTSA d), (a, b, c, d))

#define BENCH_SLOT(dll, name, ret, params, args) {dll, #name, 0, 0},
Slot g_slots[] = {BENCH_COUNTED(BENCH_SLOT)};
#undef BENCH_SLOT

enum SlotIndex {
#define BENCH_INDEX(dll, name, ret, params, args) k##name,
  BENCH_COUNTED(BENCH_INDEX)
#undef BENCH_INDEX
};

#define BENCH_HOOK(dll, name, ret, params, args) \
  decltype(&name) g_real##name = nullptr;        \
  ret WINAPI Counted##name params {              \
    Timed timed(g_slots[k##name], BENCH_CALLER()); \
    return g_real##name args;                    \
  }
BENCH_COUNTED(BENCH_HOOK)
#undef BENCH_HOOK

void CountImports(HMODULE engine) {
  InitializeCriticalSection(&g_slotLock);
  g_engineBase = reinterpret_cast<std::uintptr_t>(engine);
#define BENCH_PATCH(dll, name, ret, params, args)                                                              \
  if (!bench::PatchImport(engine, dll, #name, reinterpret_cast<void*>(&Counted##name),                          \
                          reinterpret_cast<void**>(&g_real##name)))                                            \
    g_slots[k##name].calls = -1;
  BENCH_COUNTED(BENCH_PATCH)
#undef BENCH_PATCH
}

void PrintCounts() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  std::printf("  the engine's calls during the update (time summed over its threads), and the places in\n"
              "  the engine they come from (+address relative to its image base, calls/seconds):\n");
  for (const Slot& slot : g_slots) {
    if (slot.calls <= 0) continue;
    const double perTick = 1.0 / static_cast<double>(frequency.QuadPart);
    std::printf("    %-28s %8ld calls %8.3f s, from", slot.name, slot.calls, static_cast<double>(slot.ticks) * perTick);
    std::vector<std::pair<LONGLONG, std::pair<std::uintptr_t, long>>> callers;  // by time
    for (const auto& caller : g_callers)
      if (caller.first.first == &slot)
        callers.push_back({caller.second.ticks, {caller.first.second, caller.second.calls}});
    std::sort(callers.rbegin(), callers.rend());
    for (std::size_t i = 0; i < callers.size() && i < 5; ++i)
      std::printf(" +%lx %ld/%.3f", static_cast<unsigned long>(callers[i].second.first), callers[i].second.second,
                  static_cast<double>(callers[i].first) * perTick);
    std::printf("\n");
  }
}

// ---- The engine's update -------------------------------------------------------------------------

std::string Tail(const std::string& path, std::size_t bytes) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  return all.size() > bytes ? all.substr(all.size() - bytes) : all;
}

// The engine's log of a counted update, each run of fetch and object lines put down to its first
// and last line: the time stamps show what the update's time went to between its steps.
void PrintSteps(const std::string& log) {
  std::ifstream in(log, std::ios::binary);
  std::string line, first, last;
  int run = 0;
  auto endRun = [&] {
    if (run > 0) std::printf("    %s\n", first.c_str());
    if (run > 2) std::printf("    ... %d fetch and object lines ...\n", run - 2);
    if (run > 1) std::printf("    %s\n", last.c_str());
    run = 0;
  };
  std::printf("  the engine's log (updater\\engine.log):\n");
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const bool fetch = line.size() > 13 && (line.compare(13, 6, "fetch ") == 0 || line.compare(13, 7, "object ") == 0);
    if (fetch) {
      if (run++ == 0) first = line;
      last = line;
      continue;
    }
    endRun();
    std::printf("    %s\n", line.c_str());
  }
  endRun();
}

int EngineUpdate(const std::string& dll, const std::string& install, bool count) {
  HMODULE engine = LoadLibraryA(dll.c_str());
  if (engine == nullptr) Fail("cannot load " + dll + " (" + std::to_string(GetLastError()) + ")");
  if (count) CountImports(engine);
  auto initPatch = bench::Operation<InitPatchFn>(engine, "InitPatch");
  auto exitPatch = bench::Operation<ExitPatchFn>(engine, "ExitPatch");
  auto setMainHwnd = bench::Operation<SetMainHwndFn>(engine, "SetMainHwnd");
  auto startUpdateVersion = bench::Operation<StartUpdateVersionFn>(engine, "StartUpdateVersion");
  auto executeUpdate = bench::Operation<ExecuteUpdateFn>(engine, "ExecuteUpdate");
  if (!initPatch || !exitPatch || !setMainHwnd || !startUpdateVersion || !executeUpdate)
    Fail("the engine lacks an operation");
  const HWND window = bench::MakeEngineWindow();
  const std::string log = install + "\\updater\\engine.log";
  auto failed = [&](const char* what) {
    Fail(std::string(what) + " (state " + std::to_string(bench::g_stage) + "/" + std::to_string(bench::g_outcome) +
         "); the end of " + log + ":\n" + Tail(log, 1500));
  };

  char gameName[kEnginePathBufferSize] = "Game", core[kEnginePathBufferSize] = "GameCore.exe";
  char caption[kEngineCaptionSize] = {};
  const double start = bench::Now();
  if ((initPatch(gameName, install.c_str(), core, caption, 0) & 0xFF) != 1) Fail("InitPatch failed");
  setMainHwnd(window);
  // The launcher's order: the check, which finds the update, then the update it asks for.
  bench::g_stage = -1;
  startUpdateVersion(0, nullptr, nullptr);
  if (!bench::WaitForState({kStageVersionCheck, kStageUpdate}, 600000)) failed("the check did not end");
  if (bench::g_stage != kStageVersionCheck || bench::g_outcome != kCheckUpdateFound) failed("the check found no update");
  bench::g_stage = -1;
  executeUpdate(kEngineUpdate, nullptr);
  // An update that brings a new launcher or engine ends asking for the restart instead.
  if (!bench::WaitForState({kStageUpdate, kStageVersionCheck}, 3600000)) failed("the update did not end");
  const bool restart = bench::g_stage == kStageVersionCheck && bench::g_outcome == kCheckNewLauncher;
  if (!restart && (bench::g_stage != kStageUpdate || bench::g_outcome != kUpdateDone)) failed("the update did not end as done");
  const double seconds = bench::Now() - start;
  std::printf("seconds %.4f\n", seconds);
  if (restart) std::printf("new_launcher 1\n");
  // The engine runs in this process: its peak is the process's (Wine reads the host's VmHWM).
  PROCESS_MEMORY_COUNTERS memory = {};
  memory.cb = sizeof(memory);
  if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory)))
    std::printf("peak_working_set %llu\n", static_cast<unsigned long long>(memory.PeakWorkingSetSize));
  if (count) PrintCounts();
  std::fflush(stdout);
  exitPatch();
  if (count) PrintSteps(log);
  DestroyWindow(window);
  return 0;
}

// ---- The plain loop and copy ---------------------------------------------------------------------

struct ListedFile {
  std::string hash;  // "-": a file to delete
  std::uint64_t size = 0;
  std::string path;  // relative, "\" separators
};

std::vector<ListedFile> ReadList(const std::string& path) {
  std::ifstream in(path);
  if (!in) Fail("cannot read " + path);
  std::vector<ListedFile> files;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream fields(line);
    ListedFile file;
    if (!(fields >> file.hash >> file.size) || !std::getline(fields >> std::ws, file.path) || file.path.empty()) continue;
    for (char& c : file.path) c = c == '/' ? '\\' : c;
    files.push_back(file);
  }
  return files;
}

int PlainUpdate(const std::string& listPath, const std::string& base, const std::string& install) {
  const std::vector<ListedFile> files = ReadList(listPath);
  std::vector<char> buffer(64 * 1024);
  const std::string cache = install + "\\cache";
  const double start = bench::Now();
  const framework::UniqueInternetHandle session(InternetOpenA("bench", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!session) Fail("InternetOpen failed");
  CreateDirectoryA(cache.c_str(), nullptr);
  std::map<std::string, bool> made;  // folders of the cache and of the installation
  std::uint64_t total = 0;
  for (const ListedFile& file : files) {
    if (file.hash == "-") continue;
    const std::string folder = cache + "\\" + file.hash.substr(0, 2);
    if (made.emplace(folder, true).second) CreateDirectoryA(folder.c_str(), nullptr);
    const std::string remote = base + "objects/" + file.hash.substr(0, 2) + "/" + file.hash;
    std::string error;
    const std::uint64_t bytes =
        bench::PlainDownload(session.Get(), remote, folder + "\\" + file.hash, bench::kPlainFlags, buffer, error);
    if (!error.empty()) Fail(error);
    if (bytes != file.size) Fail("plain loop: " + file.path + " came with " + std::to_string(bytes) + " bytes");
    total += bytes;
  }
  for (const ListedFile& file : files) {
    const std::string target = install + "\\" + file.path;
    if (file.hash == "-") {
      DeleteFileA(target.c_str());
      continue;
    }
    const std::size_t slash = target.rfind('\\');
    if (made.emplace(target.substr(0, slash), true).second) bench::MakeParents(target);
    const std::string cached = cache + "\\" + file.hash.substr(0, 2) + "\\" + file.hash;
    if (!CopyFileA(cached.c_str(), target.c_str(), FALSE)) Fail("cannot copy " + file.path);
  }
  std::printf("seconds %.4f\nbytes %llu\n", bench::Now() - start, static_cast<unsigned long long>(total));
  return 0;
}

// ---- The report ----------------------------------------------------------------------------------

int Report(const std::string& resultsPath) {
  std::ifstream in(resultsPath);
  if (!in) Fail("cannot read " + resultsPath);
  std::map<std::string, std::map<std::string, std::vector<double>>> seconds;  // case -> side -> runs
  std::map<std::string, double> bytes;
  std::vector<std::string> cases;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string name, side;
    double s = 0, b = 0;
    if (!(fields >> name >> side >> s >> b)) continue;
    if (seconds.find(name) == seconds.end()) cases.push_back(name);
    seconds[name][side].push_back(s);
    if (b > 0) bytes[name] = b;
  }
  for (const std::string& name : cases) {
    auto& sides = seconds[name];
    const double mb = bytes[name] / 1e6;
    std::printf("%s (%.1f MB brought):\n", name.c_str(), mb);
    for (const char* side : {"plain", "baseline", "engine"}) {
      const auto found = sides.find(side);
      if (found == sides.end()) continue;
      std::string runs;
      for (double s : found->second) runs += (runs.empty() ? "" : ", ") + std::to_string(s).substr(0, 5);
      const double median = bench::Median(found->second);
      std::printf("  %-9s median %8.3f s  %7.1f MB/s  (runs: %s)\n", side, median, median > 0 ? mb / median : 0.0,
                  runs.c_str());
    }
    const auto plain = sides.find("plain");
    for (const char* side : {"baseline", "engine"}) {
      const auto found = sides.find(side);
      if (plain == sides.end() || found == sides.end()) continue;
      std::printf("  %-9s speed against the plain loop and copy: %.2fx\n", side,
                  bench::Median(plain->second) / bench::Median(found->second));
    }
    const auto baseline = sides.find("baseline"), engine = sides.find("engine");
    if (baseline != sides.end() && engine != sides.end())
      std::printf("  engine speed against the baseline engine: %.2fx\n",
                  bench::Median(baseline->second) / bench::Median(engine->second));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "engine" && argc >= 4)
    return EngineUpdate(argv[2], bench::WithoutSlash(argv[3]), argc > 4 && std::string(argv[4]) == "count");
  if (mode == "plain" && argc >= 5) return PlainUpdate(argv[2], argv[3], bench::WithoutSlash(argv[4]));
  if (mode == "report" && argc >= 3) return Report(argv[2]);
  std::fprintf(stderr,
               "usage: bench_updater_update engine ENGINE_DLL INSTALL [count]\n"
               "       bench_updater_update plain LIST HTTP_BASE INSTALL\n"
               "       bench_updater_update report RESULTS\n");
  return 2;
}
