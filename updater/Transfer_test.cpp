// Fetching from the real web and FTP servers the test suite starts on 127.0.0.1, and through the
// fault proxy in front of the web server (tests/servers/fault-proxy.py).
#include "updater/Transfer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "config/TestFiles.h"
#include "tests/harness/Harness.h"
#include "tests/servers/FaultProxy.h"

namespace updater {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

template <typename Fn>
Fn Export(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// A port of 127.0.0.1 where nothing listens: bound and closed again, so taken by nobody for the
// length of a test; 0 when none was found. Winsock is loaded here, as the library under test does
// not link it.
int ClosedPort() {
  HMODULE ws2 = LoadLibraryA("ws2_32.dll");
  if (ws2 == nullptr) return 0;
  const auto startup = Export<int(WINAPI*)(WORD, void*)>(ws2, "WSAStartup");
  const auto open = Export<UINT_PTR(WINAPI*)(int, int, int)>(ws2, "socket");
  const auto bind = Export<int(WINAPI*)(UINT_PTR, const void*, int)>(ws2, "bind");
  const auto name = Export<int(WINAPI*)(UINT_PTR, void*, int*)>(ws2, "getsockname");
  const auto close = Export<int(WINAPI*)(UINT_PTR)>(ws2, "closesocket");
  const auto cleanup = Export<int(WINAPI*)()>(ws2, "WSACleanup");
  int port = 0;
  unsigned char wsa[512] = {};  // room for a WSADATA
  if (startup && open && bind && name && close && cleanup && startup(0x0202, wsa) == 0) {
    const UINT_PTR s = open(2 /* AF_INET */, 1 /* SOCK_STREAM */, 6 /* IPPROTO_TCP */);
    // A sockaddr_in: the family, the port (0: any) and 127.0.0.1 in network byte order.
    unsigned char address[16] = {2, 0, 0, 0, 127, 0, 0, 1};
    int length = sizeof address;
    if (s != ~UINT_PTR{0}) {
      if (bind(s, address, sizeof address) == 0 && name(s, address, &length) == 0) port = address[2] << 8 | address[3];
      close(s);
    }
    cleanup();
  }
  FreeLibrary(ws2);
  return port;
}

class TransferTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* dir = std::getenv("LAUNCHER_SERVER_DIR");
    ASSERT_NE(dir, nullptr) << "the servers' folder is handed over by the test suite";
    servers_ = harness::FromBuildPath(dir);
    web_ = std::atoi(ReadAll(servers_ + "\\web.port").c_str());
    ftp_ = std::atoi(ReadAll(servers_ + "\\ftp.port").c_str());
    ASSERT_GT(web_, 0);
    ASSERT_GT(ftp_, 0);
    // 1.5 MB of noise, so a transfer takes many blocks and a cut shows.
    std::mt19937 random(7);
    content_.resize(1536 * 1024 + 123);
    for (char& c : content_) c = static_cast<char>(random());
    CreateDirectoryA((servers_ + "\\www\\transfer").c_str(), nullptr);
    WriteAll(servers_ + "\\www\\transfer\\noise.bin", content_);
  }

  void SetUp() override { target_ = scratch_.str() + "\\noise.bin"; }

  std::string Url(const char* scheme, const std::string& path) {
    return ServerUrl(scheme, "127.0.0.1", std::string(scheme) == "ftp" ? ftp_ : web_, "/", path);
  }
  // The address of path on the fault proxy's port for fault.
  std::string ProxyUrl(const std::string& fault, const std::string& path) {
    const int port = std::atoi(ReadAll(servers_ + "\\proxy\\" + fault + ".port").c_str());
    EXPECT_GT(port, 0) << "the fault proxy has no port for " << fault;
    return ServerUrl("http", "127.0.0.1", port, "/", path);
  }
  // The proxy's log ("" before its first line), and its size as a mark to read on from.
  std::string ProxyLog() {
    const std::string log = ReadAll(servers_ + "\\proxy\\proxy.log");
    return log == "<missing>" ? std::string() : log;
  }
  std::size_t ProxyMark() { return ProxyLog().size(); }
  FetchOptions Expect() {
    FetchOptions options;
    options.expectedSize = content_.size();
    return options;
  }

  static constexpr std::uint32_t kStallMs = 1000;  // the short stall bound of these tests

  static std::string servers_, content_;
  static int web_, ftp_;
  const launcher::testing::ScratchDir scratch_{"transfer"};
  std::string target_;
};

std::string TransferTest::servers_, TransferTest::content_;
int TransferTest::web_ = 0, TransferTest::ftp_ = 0;

TEST(ServerUrl, JoinsThePartsWithSingleSlashes) {
  EXPECT_EQ(ServerUrl("HTTP", "h", 80, "/rel", "objects\\ab\\x"), "http://h:80/rel/objects/ab/x");
  EXPECT_EQ(ServerUrl("ftp", "h", 21, "rel/", "/index.txt"), "ftp://h:21/rel/index.txt");
  EXPECT_EQ(ServerUrl("https", "h", 443, "", "a"), "https://h:443/a");
  EXPECT_EQ(ServerUrl("bt", "h", 1, "/", "a"), "http://h:1/a") << "an unknown download type fetches over HTTP";
}

TEST_F(TransferTest, WholeFilesAreByteExact) {
  for (const char* scheme : {"http", "ftp"}) {
    SCOPED_TRACE(scheme);
    std::uint64_t lastDone = 0, lastTotal = 0;
    FetchOptions options = Expect();
    options.progress = [&](std::uint64_t done, std::uint64_t total) { lastDone = done, lastTotal = total; };
    const FetchResult r = FetchFile(Url(scheme, "transfer/noise.bin"), target_, options);
    EXPECT_EQ(r.status, FetchStatus::kDone) << r.error;
    EXPECT_EQ(ReadAll(target_), content_);
    EXPECT_FALSE(Exists(target_ + ".part"));
    EXPECT_EQ(lastDone, content_.size());
    EXPECT_EQ(lastTotal, content_.size());
    DeleteFileA(target_.c_str());
  }
}

// A transfer cut off in the middle leaves its part file; the next attempt goes on from there and
// the result is the server's file byte for byte.
TEST_F(TransferTest, ACutTransferResumes) {
  for (const char* scheme : {"http", "ftp"}) {
    SCOPED_TRACE(scheme);
    std::atomic<bool> cancel{false};
    FetchOptions options = Expect();
    options.cancel = &cancel;
    options.progress = [&](std::uint64_t done, std::uint64_t) {
      if (done >= 300 * 1024) cancel = true;
    };
    FetchResult r = FetchFile(Url(scheme, "transfer/noise.bin"), target_, options);
    ASSERT_EQ(r.status, FetchStatus::kCancelled) << r.error;
    EXPECT_FALSE(Exists(target_)) << "nothing under the final name yet";
    const std::string part = ReadAll(target_ + ".part");
    ASSERT_GE(part.size(), 300u * 1024);
    ASSERT_LT(part.size(), content_.size());
    EXPECT_EQ(part, content_.substr(0, part.size()));

    r = FetchFile(Url(scheme, "transfer/noise.bin"), target_, Expect());
    EXPECT_EQ(r.status, FetchStatus::kDone) << r.error;
    EXPECT_TRUE(r.resumed) << r.error;
    EXPECT_FALSE(r.restarted);
    EXPECT_EQ(ReadAll(target_), content_);
    DeleteFileA(target_.c_str());
  }
}

// A server that answers a range with the whole file, or whose file changed since the part was
// fetched (If-Range), has the transfer start over: a wrong part is never kept. So does a part
// that reaches the end of the file or beyond when the file's size is not known (a compressed
// object): the server answers its range with 416, which no later attempt would change.
TEST_F(TransferTest, TheWholeFileAnswerStartsOver) {
  const struct {
    const char* name;
    const char* path;
    const char* tag;
    std::size_t partSize;  // 0: 4096 bytes of another content
    bool sizeKnown;
  } cases[] = {
      {"range ignored", "norange/transfer/noise.bin", nullptr, 0, true},
      {"file changed", "transfer/noise.bin", "\"stale-tag\"", 0, true},
      {"whole part, size unknown", "transfer/noise.bin", nullptr, content_.size(), false},
      {"part beyond the end, size unknown", "transfer/noise.bin", nullptr, content_.size() + 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(target_ + ".part", c.partSize == 0 ? std::string(4096, 'x') : (content_ + "0123456789").substr(0, c.partSize));
    if (c.tag != nullptr) WriteAll(target_ + ".part.tag", c.tag);
    const FetchResult r = FetchFile(Url("http", c.path), target_, c.sizeKnown ? Expect() : FetchOptions());
    EXPECT_EQ(r.status, FetchStatus::kDone) << r.error;
    EXPECT_TRUE(r.restarted);
    EXPECT_EQ(ReadAll(target_), content_);
    DeleteFileA(target_.c_str());
  }
}

// A range of a pack: the bytes asked for, and only those, over both protocols; a range cut short
// resumes within it; a server that answers with the whole file, or with nothing for a range past
// the end, is refused and leaves nothing.
TEST_F(TransferTest, RangesAreTheBytesAskedFor) {
  const std::uint64_t start = 700 * 1024 + 5, length = 400 * 1024 + 77;
  FetchOptions options;
  options.range = true;
  options.rangeStart = start;
  options.expectedSize = length;
  for (const char* scheme : {"http", "ftp"}) {
    SCOPED_TRACE(scheme);
    FetchResult r = FetchFile(Url(scheme, "transfer/noise.bin"), target_, options);
    ASSERT_EQ(r.status, FetchStatus::kDone) << r.error;
    EXPECT_EQ(ReadAll(target_), content_.substr(start, length));
    DeleteFileA(target_.c_str());

    // The first 100 KiB of the range from an earlier attempt: the rest is asked for.
    WriteAll(target_ + ".part", content_.substr(start, 100 * 1024));
    r = FetchFile(Url(scheme, "transfer/noise.bin"), target_, options);
    ASSERT_EQ(r.status, FetchStatus::kDone) << r.error;
    EXPECT_TRUE(r.resumed);
    EXPECT_EQ(ReadAll(target_), content_.substr(start, length));
    DeleteFileA(target_.c_str());
  }
  FetchOptions beyond = options;
  beyond.rangeStart = content_.size() + 10;
  for (const auto& [name, path, opts] : {std::tuple{"whole file for a range", "norange/transfer/noise.bin", options},
                                         std::tuple{"a range past the end", "transfer/noise.bin", beyond}}) {
    SCOPED_TRACE(name);
    const FetchResult r = FetchFile(Url("http", path), target_, opts);
    EXPECT_EQ(r.status, FetchStatus::kRefused) << r.error;
    EXPECT_FALSE(Exists(target_));
    EXPECT_FALSE(Exists(target_ + ".part"));
  }
}

TEST_F(TransferTest, MissingFilesAndServersThatAreDown) {
  for (const char* scheme : {"http", "ftp"}) {
    SCOPED_TRACE(scheme);
    const FetchResult r = FetchFile(Url(scheme, "transfer/none.bin"), target_, FetchOptions());
    EXPECT_EQ(r.status, FetchStatus::kNotFound) << r.error;
    EXPECT_FALSE(Exists(target_));
  }
  // A port nothing listens on: a failure, soon.
  const int closed = ClosedPort();
  ASSERT_GT(closed, 0);
  FetchOptions options;
  options.timeoutMs = 3000;
  const DWORD started = GetTickCount();
  const FetchResult r = FetchFile(ServerUrl("http", "127.0.0.1", closed, "/", "transfer/noise.bin"), target_, options);
  EXPECT_EQ(r.status, FetchStatus::kFailed);
  EXPECT_FALSE(r.error.empty());
  EXPECT_LT(GetTickCount() - started, 20000u);
}

TEST_F(TransferTest, AnAnswerLongerThanTheFileIsRefused) {
  FetchOptions options;
  options.expectedSize = content_.size() - 1;
  const FetchResult r = FetchFile(Url("http", "transfer/noise.bin"), target_, options);
  EXPECT_EQ(r.status, FetchStatus::kRefused);
  EXPECT_FALSE(Exists(target_));
  EXPECT_FALSE(Exists(target_ + ".part")) << "a refused answer leaves no part";
}

// A server that misbehaves, through the fault proxy: every attempt ends within its bound of time
// (the stall bound, 1 s here) or of bytes (the file's size, or the bound of a file whose size is
// not known), and keeps a part only when it holds a valid beginning of the file.
TEST_F(TransferTest, FaultsOfTheServerEndTheAttemptWithinItsBounds) {
  const std::uint64_t size = content_.size();
  const struct Case {
    const char* name;
    const char* fault;
    std::uint64_t expected;    // FetchOptions::expectedSize
    std::uint64_t maxBytes;    // FetchOptions::maxBytes
    FetchStatus status;
    std::uint64_t readAtMost;  // bytes the attempt may read of the answer
    bool part;                 // a part is kept
    // Body bytes the proxy may have sent in all: what was read and what the sockets' buffers
    // took (0: not bounded here).
    std::uint64_t sentAtMost;
  } cases[] = {
      {"stalls after 50,000 bytes, the connection kept open", "stall", size, 0, FetchStatus::kFailed, 50000, true,
       50000},
      {"sends its head, then nothing", "mute", size, 0, FetchStatus::kFailed, 0, false, 0},
      {"answers 100 KB with 64 MiB of no stated length", "endless", 100000, 0, FetchStatus::kRefused, 100001, false,
       4u << 20},
      {"states 8 GiB for 100 KB", "huge", 100000, 0, FetchStatus::kRefused, 0, false, 4u << 20},
      {"sends 64 MiB for a file bounded at 1 MiB", "endless", 0, 1 << 20, FetchStatus::kRefused, (1 << 20) + 1, false,
       5u << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t mark = ProxyMark();
    FetchOptions options;
    options.expectedSize = c.expected;
    options.maxBytes = c.maxBytes;
    options.stallMs = kStallMs;
    const DWORD started = GetTickCount();
    const FetchResult r = FetchFile(ProxyUrl(c.fault, "transfer/noise.bin"), target_, options);
    const DWORD spent = GetTickCount() - started;
    EXPECT_EQ(r.status, c.status) << r.error;
    EXPECT_LE(r.received, c.readAtMost);
    EXPECT_FALSE(Exists(target_));
    if (c.status == FetchStatus::kFailed) {
      EXPECT_GE(spent + 50, kStallMs) << "ended by the stall bound";
      EXPECT_LT(spent, kStallMs + 2000);
    } else {
      EXPECT_LT(spent, 2000u) << "a refused answer costs its bound, not its length";
    }
    const std::string part = ReadAll(target_ + ".part");
    if (c.part) {
      ASSERT_NE(part, "<missing>") << "a valid beginning is kept for the next attempt";
      EXPECT_GT(part.size(), 0u);
      EXPECT_LE(part.size(), 50000u);
      EXPECT_TRUE(part == content_.substr(0, part.size())) << "a beginning of the file";
      const FetchResult again = FetchFile(Url("http", "transfer/noise.bin"), target_, Expect());
      EXPECT_EQ(again.status, FetchStatus::kDone) << again.error;
      EXPECT_TRUE(again.resumed) << "the web server finishes the part";
      EXPECT_TRUE(ReadAll(target_) == content_) << "the file byte for byte";
      EXPECT_FALSE(Exists(target_ + ".part.tag")) << "the validator of a finished part goes with it";
      DeleteFileA(target_.c_str());
    } else {
      EXPECT_TRUE(part == "<missing>") << "no part of an empty or refused answer stays: " << part.size() << " bytes";
      EXPECT_FALSE(Exists(target_ + ".part.tag"));
    }
    long long sent = -1;
    if (c.status == FetchStatus::kRefused) {
      for (int i = 0; i < 200 && (sent = fault_proxy::MostSent(ProxyLog().substr(mark), c.fault, "noise.bin")) < 0; ++i)
        Sleep(50);
      ASSERT_GE(sent, 0) << "the proxy saw the connection end, or its client stop reading";
      if (c.sentAtMost != 0) {
        EXPECT_LE(static_cast<std::uint64_t>(sent), c.sentAtMost) << "not the whole answer";
      }
    }
    std::printf("[ measured ] %s: %lu ms, %llu bytes read, the proxy sent %lld\n", c.name, spent,
                static_cast<unsigned long long>(r.received), sent);
  }
}

// A server that sends slowly but never stops for long (1,000 bytes every 200 ms, through the
// fault proxy) is not taken for a stalled one, though a whole block takes far longer than the
// stall bound: while data comes slowly, reads take what has come.
TEST_F(TransferTest, ASlowServerIsNotAStalledOne) {
  const std::string slow = content_.substr(0, 8000);
  WriteAll(servers_ + "\\www\\transfer\\slow.bin", slow);
  FetchOptions options;
  options.expectedSize = slow.size();
  options.stallMs = kStallMs;
  std::uint64_t reports = 0;
  options.progress = [&](std::uint64_t, std::uint64_t) { ++reports; };
  const DWORD started = GetTickCount();
  const FetchResult r = FetchFile(ProxyUrl("drip", "transfer/slow.bin"), target_, options);
  const DWORD spent = GetTickCount() - started;
  EXPECT_EQ(r.status, FetchStatus::kDone) << r.error;
  EXPECT_TRUE(ReadAll(target_) == slow) << "the file byte for byte";
  EXPECT_GT(spent, kStallMs) << "the whole file took longer than the stall bound";
  EXPECT_GE(reports, 4u) << "its progress was seen as it came";
  std::printf("[ measured ] slow server: %lu ms, %llu progress reports\n", spent, static_cast<unsigned long long>(reports));
}

// The cancel flag ends an attempt that waits in a read at once: the read is not waited for.
TEST_F(TransferTest, CancelEndsATransferBlockedInARead) {
  const std::size_t mark = ProxyMark();
  std::atomic<bool> cancel{false};
  FetchOptions options = Expect();
  options.cancel = &cancel;
  options.stallMs = 60000;
  DWORD cancelledAt = 0;
  std::thread canceller([&] {
    // Once the proxy holds the connection, the transfer waits in a read.
    for (int i = 0; i < 200 && !fault_proxy::Held(ProxyLog().substr(mark), "stall", "noise.bin"); ++i) Sleep(50);
    Sleep(300);
    cancelledAt = GetTickCount();
    cancel = true;
  });
  const FetchResult r = FetchFile(ProxyUrl("stall", "transfer/noise.bin"), target_, options);
  const DWORD returned = GetTickCount();
  canceller.join();
  EXPECT_EQ(r.status, FetchStatus::kCancelled) << r.error;
  EXPECT_LT(returned - cancelledAt, 1000u) << "the blocked read was not waited for";
  const std::string part = ReadAll(target_ + ".part");
  ASSERT_NE(part, "<missing>") << "a cancelled transfer keeps its part";
  EXPECT_TRUE(part == content_.substr(0, part.size())) << "a beginning of the file";
  std::printf("[ measured ] cancel to return: %lu ms\n", returned - cancelledAt);
}

// A full disk ends the attempt at once with its own outcome; what the part holds is kept.
TEST_F(TransferTest, AFullDiskEndsTheTransferAtOnce) {
  const std::string volume = servers_ + "\\volumes\\transfer";
  if (!Exists(volume + ".mounted")) GTEST_SKIP() << "no small volume (tests/servers/fault-servers.sh)";
  const std::string dir = volume + "\\" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), nullptr);
  // The volume filled up to 300 KB of free space.
  const std::string filler = dir + "\\filler";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string block(64 * 1024, '\0');
    ULARGE_INTEGER free = {};
    while (GetDiskFreeSpaceExA(dir.c_str(), &free, nullptr, nullptr) && free.QuadPart > 300 * 1024 + block.size() &&
           out.write(block.data(), block.size()).flush()) {
    }
  }
  ULARGE_INTEGER free = {};
  ASSERT_TRUE(GetDiskFreeSpaceExA(dir.c_str(), &free, nullptr, nullptr));
  ASSERT_LT(free.QuadPart, content_.size()) << "the volume is full enough";
  const std::string target = dir + "\\noise.bin";
  for (const char* scheme : {"http", "ftp"}) {
    SCOPED_TRACE(scheme);
    const DWORD started = GetTickCount();
    const FetchResult r = FetchFile(Url(scheme, "transfer/noise.bin"), target, Expect());
    const DWORD spent = GetTickCount() - started;
    EXPECT_EQ(r.status, FetchStatus::kDiskFull) << r.error;
    EXPECT_LT(spent, 2000u);
    const std::string part = ReadAll(target + ".part");
    EXPECT_TRUE(part == content_.substr(0, part.size())) << "what fitted is kept for later";
    EXPECT_FALSE(Exists(target));
    DeleteFileA((target + ".part").c_str());
    std::printf("[ measured ] full disk (%s): %lu ms, %zu bytes kept\n", scheme, spent, part.size());
  }
  DeleteFileA(filler.c_str());
  RemoveDirectoryA(dir.c_str());
}

// Many small files fetched by several threads at once, as the update's lanes fetch objects:
// every answer is the file asked for, byte for byte. Past 1,000 requests nginx closes each kept
// connection, so the library's reuse of connections is met at those closings too.
TEST_F(TransferTest, FilesFetchedSideBySideAreEachTheirOwn) {
  constexpr int kFiles = 2400;
  constexpr int kLanes = 4;
  const std::string folder = servers_ + "\\www\\sidebyside";
  CreateDirectoryA(folder.c_str(), nullptr);
  std::vector<std::string> contents(kFiles);
  std::mt19937 random(11);
  for (int i = 0; i < kFiles; ++i) {
    // Sizes from a few bytes to 24 KB; the file's number leads, so no two are alike.
    contents[i] = std::to_string(i) + ":";
    contents[i].resize(contents[i].size() + random() % (24 * 1024));
    for (std::size_t at = std::to_string(i).size() + 1; at < contents[i].size(); ++at)
      contents[i][at] = static_cast<char>(random());
    WriteAll(folder + "\\" + std::to_string(i) + ".bin", contents[i]);
  }
  std::atomic<int> next{0};
  std::vector<std::string> failures(kLanes);
  std::vector<std::thread> lanes;
  for (int lane = 0; lane < kLanes; ++lane)
    lanes.emplace_back([&, lane] {
      for (int i; (i = next++) < kFiles;) {
        const std::string name = std::to_string(i) + ".bin";
        const std::string target = scratch_.str() + "\\" + name;
        FetchOptions options;
        options.expectedSize = contents[i].size();
        const FetchResult r = FetchFile(Url("http", "sidebyside/" + name), target, options);
        if (r.status != FetchStatus::kDone || ReadAll(target) != contents[i]) {
          failures[lane] = name + ": status " + std::to_string(static_cast<int>(r.status)) + ", HTTP " +
                           std::to_string(r.httpStatus) + " " + r.error;
          next = kFiles;  // the other lanes stop too
          return;
        }
        DeleteFileA(target.c_str());
      }
    });
  for (std::thread& t : lanes) t.join();
  std::string wrong;
  for (const std::string& f : failures) wrong += f.empty() ? "" : f + "\n";
  if (!wrong.empty()) {
    // What the server was asked for: the requests of this folder it did not answer with 200.
    std::istringstream log(ReadAll(servers_ + "\\nginx\\access.log"));
    for (std::string line; std::getline(log, line);)
      if (line.find("sidebyside") != std::string::npos && line.find("\" 200 ") == std::string::npos) wrong += line + "\n";
  }
  EXPECT_TRUE(wrong.empty()) << wrong;
  for (int i = 0; i < kFiles; ++i) DeleteFileA((folder + "\\" + std::to_string(i) + ".bin").c_str());
  RemoveDirectoryA(folder.c_str());
}

}  // namespace
}  // namespace updater
