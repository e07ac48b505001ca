// Downloads the objects of a published release from the loopback web server with FetchFile
// and, alternating with it, with the least any downloader through the same internet library
// does: InternetOpenUrl and an InternetReadFile loop into a buffer, each block written with
// WriteFile. Then the same pair over FTP on the first files. Prints medians and the ratio of
// the two speeds (FetchFile / plain loop).
//   bench_updater_fetch LIST HTTP_BASE FTP_BASE WORK_FOLDER [RUNS] [FTP_FILES] [FTP_RUNS]
// LIST has one "<relative path> <size>" line per file, relative to both base addresses.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bench/updater/BenchCommon.h"
#include "bench/updater/PlainDownload.h"

#include <wininet.h>

#include "config/RemoveTree.h"
#include "updater/Transfer.h"

namespace {

struct RemoteFile {
  std::string relative;  // with "/" separators
  std::uint64_t size = 0;
};

// Both sides keep the files as the engine keeps its cache: in a folder named by the first two
// hex digits of each name, as the server does ("objects/ab/<sha256>" becomes "ab\<sha256>").
std::string LocalOf(const std::string& relative) {
  const std::size_t name = relative.rfind('/') + 1;
  const std::size_t folder = relative.rfind('/', name >= 2 ? name - 2 : 0);
  std::string local = relative.substr(folder == std::string::npos || folder + 1 >= name ? name : folder + 1);
  for (char& c : local) c = c == '/' ? '\\' : c;
  return local;
}

// An empty folder with the files' folders made, before the clock starts for either side.
void Fresh(const std::string& dir, const std::vector<RemoteFile>& files = {}) {
  launcher::RemoveTree(dir + "\\");
  CreateDirectoryA(dir.c_str(), nullptr);
  for (const RemoteFile& file : files) {
    const std::string local = LocalOf(file.relative);
    const std::size_t slash = local.rfind('\\');
    if (slash != std::string::npos) CreateDirectoryA((dir + "\\" + local.substr(0, slash)).c_str(), nullptr);
  }
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_updater_fetch: %s\n", what.c_str());
  std::exit(1);
}

double PlainLoop(const std::string& base, const std::vector<RemoteFile>& files, const std::string& dir, bool ftp) {
  Fresh(dir, files);
  static std::vector<char> buffer(64 * 1024);
  const double start = bench::Now();
  const framework::UniqueInternetHandle session(InternetOpenA("bench", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!session) Fail("InternetOpen failed");
  const DWORD flags = bench::kPlainFlags | (ftp ? INTERNET_FLAG_PASSIVE : 0);
  for (const RemoteFile& file : files) {
    std::string error;
    const std::uint64_t bytes = bench::PlainDownload(session.Get(), base + file.relative,
                                                     dir + "\\" + LocalOf(file.relative), flags, buffer, error);
    if (!error.empty()) Fail(error);
    if (bytes != file.size) Fail("plain loop: " + file.relative + " came with " + std::to_string(bytes) + " bytes");
  }
  return bench::Now() - start;
}

double WithFetchFile(const std::string& base, const std::vector<RemoteFile>& files, const std::string& dir) {
  Fresh(dir, files);
  const double start = bench::Now();
  for (const RemoteFile& file : files) {
    updater::FetchOptions options;
    options.expectedSize = file.size;
    const updater::FetchResult result = updater::FetchFile(base + file.relative, dir + "\\" + LocalOf(file.relative), options);
    if (result.status != updater::FetchStatus::kDone) Fail("FetchFile " + file.relative + ": " + result.error);
  }
  return bench::Now() - start;
}

void Pair(const char* label, const std::string& base, const std::vector<RemoteFile>& files, const std::string& work,
          int runs, bool ftp) {
  std::uint64_t bytes = 0;
  for (const RemoteFile& file : files) bytes += file.size;
  const double mb = static_cast<double>(bytes) / (1 << 20);
  std::printf("%s: %zu files, %.1f MB from %s\n", label, files.size(), mb, base.c_str());
  std::vector<double> plain, fetched;
  for (int run = 0; run < runs; ++run) {
    plain.push_back(PlainLoop(base, files, work + "\\plain", ftp));
    fetched.push_back(WithFetchFile(base, files, work + "\\fetched"));
    std::printf("  run %d: plain loop %.3f s, FetchFile %.3f s\n", run + 1, plain.back(), fetched.back());
    std::fflush(stdout);
  }
  const double p = bench::Median(plain), f = bench::Median(fetched);
  std::printf("  median of %d: plain loop %.3f s %7.1f MB/s, FetchFile %.3f s %7.1f MB/s, ratio %.2fx of the plain loop's speed\n",
              runs, p, mb / p, f, mb / f, p / f);
  launcher::RemoveTree(work + "\\plain\\");
  launcher::RemoveTree(work + "\\fetched\\");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: bench_updater_fetch LIST HTTP_BASE FTP_BASE WORK_FOLDER [RUNS] [FTP_FILES] [FTP_RUNS]\n");
    return 2;
  }
  const std::string http = argv[2], ftp = argv[3], work = bench::WithoutSlash(argv[4]);
  const int runs = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3;
  const std::size_t ftpFiles = argc > 6 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[6]))) : 200;
  const int ftpRuns = argc > 7 ? std::max(1, std::atoi(argv[7])) : 1;
  std::vector<RemoteFile> files;
  std::ifstream list(argv[1]);
  for (std::string line; std::getline(list, line);) {
    std::istringstream fields(line);
    RemoteFile file;
    if (fields >> file.relative >> file.size) files.push_back(file);
  }
  if (files.empty()) Fail(std::string("no files listed in ") + argv[1]);
  CreateDirectoryA(work.c_str(), nullptr);

  // A first pass that is not counted: the server's files are in the page cache for both sides.
  PlainLoop(http, files, work + "\\plain", false);
  Pair("HTTP", http, files, work, runs, false);
  const std::vector<RemoteFile> first(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(std::min(ftpFiles, files.size())));
  Pair("FTP", ftp, first, work, ftpRuns, true);
  return 0;
}
