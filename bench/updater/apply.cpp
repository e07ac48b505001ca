// Applies a generated release (2,000 files, 200 MB of random bytes in 40 folders, all new) to an
// empty installation with StageVersion + SwitchVersion, hashing through the engine's SHA-256 as
// the engine does (each staged file as it is copied), and, alternating with it, copies the same
// files with CopyFileA into a fresh folder, the least that puts them there. Prints both medians and
// their ratio (copy / apply); then the same against a copy that flushes each file, the least that
// has them on the disk; then one more apply with its time split into hashing, flushes, renames,
// reads and writes.
//   bench_updater_apply [RUNS] [MEGABYTES] [FILES] [WORK_FOLDER]
//   bench_updater_apply generate FOLDER [MEGABYTES] [FILES]   (only writes the build)
#include <cstdlib>
#include <set>

#include "bench/updater/BenchCommon.h"
#include "config/RemoveTree.h"
#include "framework/Lock.h"
#include "updater/Apply.h"
#include "updater/Sha256Hasher.h"

namespace {

struct Tally {
  int calls = 0;
  double seconds = 0;
};
Tally g_hash, g_flush, g_rename, g_read, g_write;
bool g_profile = false;
// The apply may flush and rename on threads of its own.
framework::CriticalSection g_tallyLock;

void Count(Tally& tally, double start) {
  if (!g_profile) return;
  const double seconds = bench::Now() - start;
  framework::Locked lock(g_tallyLock);
  ++tally.calls;
  tally.seconds += seconds;
}

BOOL(WINAPI* RealFlush)(HANDLE) = nullptr;
BOOL(WINAPI* RealMove)(LPCSTR, LPCSTR, DWORD) = nullptr;
BOOL(WINAPI* RealRead)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) = nullptr;
BOOL(WINAPI* RealWrite)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) = nullptr;

BOOL WINAPI TimedFlush(HANDLE file) {
  const double start = bench::Now();
  const BOOL ok = RealFlush(file);
  Count(g_flush, start);
  return ok;
}
BOOL WINAPI TimedMove(LPCSTR from, LPCSTR to, DWORD flags) {
  const double start = bench::Now();
  const BOOL ok = RealMove(from, to, flags);
  Count(g_rename, start);
  return ok;
}
BOOL WINAPI TimedRead(HANDLE file, LPVOID data, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) {
  const double start = bench::Now();
  const BOOL ok = RealRead(file, data, size, read, overlapped);
  Count(g_read, start);
  return ok;
}
BOOL WINAPI TimedWrite(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
  const double start = bench::Now();
  const BOOL ok = RealWrite(file, data, size, written, overlapped);
  Count(g_write, start);
  return ok;
}

std::string TimedHash(const std::string& path) {
  const double start = bench::Now();
  std::string hash = bench::HashFile(path);
  Count(g_hash, start);
  return hash;
}

// The engine's SHA-256 of a staged file as it is copied, its time counted with the hashing.
class TimedHasher final : public updater::ContentHasher {
 public:
  void Add(const void* data, std::size_t size) override {
    const double start = bench::Now();
    inner_.Add(data, size);
    seconds_ += bench::Now() - start;
  }
  std::string Hex() override {
    const double start = bench::Now();
    std::string hex = inner_.Hex();
    seconds_ += bench::Now() - start;
    if (g_profile) {
      framework::Locked lock(g_tallyLock);
      ++g_hash.calls;
      g_hash.seconds += seconds_;
    }
    return hex;
  }

 private:
  updater::Sha256Hasher inner_;
  double seconds_ = 0;
};

void Fresh(const std::string& dir) {
  launcher::RemoveTree(dir + "\\");
  CreateDirectoryA(dir.c_str(), nullptr);
}

// CopyFileA of each file into a fresh folder, the least that puts them there; with flush, also
// FlushFileBuffers on each copy, one file after the other: the least a program does that has every
// file on the disk when it ends, as the apply must before its ready mark.
double CopyAll(const std::string& from, const std::string& to, const std::vector<bench::BuildFile>& files,
               bool flush = false) {
  Fresh(to);
  const double start = bench::Now();
  std::set<std::string> made;
  for (const bench::BuildFile& file : files) {
    const std::string folder = file.path.substr(0, file.path.rfind('\\'));
    if (made.insert(folder).second) CreateDirectoryA((to + "\\" + folder).c_str(), nullptr);
    const std::string target = to + "\\" + file.path;
    if (!CopyFileA((from + "\\" + file.path).c_str(), target.c_str(), FALSE)) {
      std::fprintf(stderr, "bench_updater_apply: copying %s failed (%lu)\n", file.path.c_str(), GetLastError());
      std::exit(1);
    }
    if (!flush) continue;
    HANDLE copy = CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (copy == INVALID_HANDLE_VALUE || !FlushFileBuffers(copy)) {
      std::fprintf(stderr, "bench_updater_apply: flushing %s failed (%lu)\n", file.path.c_str(), GetLastError());
      std::exit(1);
    }
    CloseHandle(copy);
  }
  return bench::Now() - start;
}

double Apply(const std::string& install, const updater::ApplyPlan& plan, double* stageSeconds = nullptr) {
  Fresh(install);
  updater::ApplyOptions options;
  options.hash = TimedHash;
  options.hasher = [] { return std::make_unique<TimedHasher>(); };
  const double start = bench::Now();
  updater::ApplyResult result = updater::StageVersion(install, plan, options);
  const double staged = bench::Now();
  if (result.ok()) result = updater::SwitchVersion(install, plan.manifestHash, options);
  const double end = bench::Now();
  if (!result.ok()) {
    std::fprintf(stderr, "bench_updater_apply: the apply stopped at %s: code %d, error %lu\n", result.path.c_str(),
                 static_cast<int>(result.code), result.systemError);
    std::exit(1);
  }
  if (stageSeconds != nullptr) *stageSeconds = staged - start;
  return end - start;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "generate") {
    const std::uint64_t megabytes = argc > 3 ? std::max(1, std::atoi(argv[3])) : 200;
    const std::size_t count = argc > 4 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[4]))) : 2000;
    const std::string dir = bench::WithoutSlash(argv[2]);
    Fresh(dir);
    if (!bench::WriteBuild(dir + "\\", bench::BuildLayout(megabytes << 20, count))) {
      std::fprintf(stderr, "bench_updater_apply: cannot write the build in %s\n", dir.c_str());
      return 1;
    }
    return 0;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::uint64_t megabytes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  const std::size_t count = argc > 3 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[3]))) : 2000;
  std::string work = argc > 4 ? bench::WithoutSlash(argv[4]) : std::string();
  if (work.empty()) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    work = bench::WithoutSlash(temp) + "\\bench_updater_apply";
  }
  CreateDirectoryA(work.c_str(), nullptr);
  const std::string build = work + "\\build", install = work + "\\install", copy = work + "\\copy";
  if (!updater::CryptoReady()) {
    std::fprintf(stderr, "bench_updater_apply: the crypto library is not usable\n");
    return 1;
  }

  std::printf("generating %zu files, %llu MB of random bytes in %s\n", count,
              static_cast<unsigned long long>(megabytes), build.c_str());
  const std::vector<bench::BuildFile> files = bench::BuildLayout(megabytes << 20, count);
  Fresh(build);
  if (!bench::WriteBuild(build + "\\", files)) {
    std::fprintf(stderr, "bench_updater_apply: cannot write the build\n");
    return 1;
  }
  // The plan the engine makes for an empty installation: every file new, from its verified object.
  updater::ApplyPlan plan;
  plan.manifestHash = std::string(64, '7');
  for (const bench::BuildFile& file : files) {
    const std::string source = build + "\\" + file.path;
    plan.files.push_back({file.path, file.size, bench::HashFile(source), source});
  }

  std::vector<double> copying, applying;
  for (int run = 0; run < runs; ++run) {
    copying.push_back(CopyAll(build, copy, files));
    applying.push_back(Apply(install, plan));
    std::printf("run %d: copy %.3f s, apply %.3f s\n", run + 1, copying.back(), applying.back());
    std::fflush(stdout);
  }
  // Then the apply against a copy that also waits for the disk, in runs of their own: its writes
  // would slow the applies of the first comparison, whose yardstick never waits for the disk.
  std::vector<double> durable, applyingAgain;
  for (int run = 0; run < runs; ++run) {
    durable.push_back(CopyAll(build, copy, files, true));
    applyingAgain.push_back(Apply(install, plan));
    std::printf("run %d: copy and flush %.3f s, apply %.3f s\n", run + 1, durable.back(), applyingAgain.back());
    std::fflush(stdout);
  }
  const double copyMedian = bench::Median(copying), applyMedian = bench::Median(applying);
  const double durableMedian = bench::Median(durable), applyAgainMedian = bench::Median(applyingAgain);
  const double mb = static_cast<double>(megabytes);
  std::printf("median of %d runs, %zu files, %llu MB:\n", runs, count, static_cast<unsigned long long>(megabytes));
  std::printf("  plain copy (CopyFileA)          %8.3f s  %7.1f MB/s\n", copyMedian, mb / copyMedian);
  std::printf("  StageVersion + SwitchVersion    %8.3f s  %7.1f MB/s  ratio %.2fx of the copy's speed\n", applyMedian,
              mb / applyMedian, copyMedian / applyMedian);
  std::printf("then, alternating with a copy that flushes each file (CopyFileA, FlushFileBuffers), as the apply\n"
              "must have every staged file on the disk before its ready mark:\n");
  std::printf("  copy, each file flushed         %8.3f s  %7.1f MB/s\n", durableMedian, mb / durableMedian);
  std::printf("  StageVersion + SwitchVersion    %8.3f s  %7.1f MB/s  ratio %.2fx of that copy's speed\n",
              applyAgainMedian, mb / applyAgainMedian, durableMedian / applyAgainMedian);

  // One more apply, its calls counted and timed through the program's import table (the apply
  // code is linked into this program) and the hashing seam.
  HMODULE self = GetModuleHandleA(nullptr);
  const bool hooked =
      bench::PatchImport(self, "kernel32.dll", "FlushFileBuffers", reinterpret_cast<void*>(&TimedFlush),
                         reinterpret_cast<void**>(&RealFlush)) &&
      bench::PatchImport(self, "kernel32.dll", "MoveFileExA", reinterpret_cast<void*>(&TimedMove),
                         reinterpret_cast<void**>(&RealMove)) &&
      bench::PatchImport(self, "kernel32.dll", "ReadFile", reinterpret_cast<void*>(&TimedRead),
                         reinterpret_cast<void**>(&RealRead)) &&
      bench::PatchImport(self, "kernel32.dll", "WriteFile", reinterpret_cast<void*>(&TimedWrite),
                         reinterpret_cast<void**>(&RealWrite));
  if (!hooked) {
    std::printf("profile: the import table could not be patched\n");
  } else {
    g_profile = true;
    double stage = 0;
    const double total = Apply(install, plan, &stage);
    g_profile = false;
    std::printf("profile of one apply: %.3f s (stage %.3f s, switch %.3f s); time in the calls, summed over threads:\n",
                total, stage, total - stage);
    std::printf("  hashing    %6d calls  %7.3f s\n", g_hash.calls, g_hash.seconds);
    std::printf("  flushes    %6d calls  %7.3f s\n", g_flush.calls, g_flush.seconds);
    std::printf("  renames    %6d calls  %7.3f s\n", g_rename.calls, g_rename.seconds);
    std::printf("  reads      %6d calls  %7.3f s\n", g_read.calls, g_read.seconds);
    std::printf("  writes     %6d calls  %7.3f s\n", g_write.calls, g_write.seconds);
  }
  launcher::RemoveTree(install + "\\");
  launcher::RemoveTree(copy + "\\");
  launcher::RemoveTree(build + "\\");
  return 0;
}
