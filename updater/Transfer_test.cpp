// Fetching from the real web and FTP servers the test suite starts on 127.0.0.1.
#include "updater/Transfer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace updater {
namespace {

std::string HostToWine(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return "Z:" + path;
}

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
    servers_ = HostToWine(dir);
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

  void SetUp() override {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    dir_ = std::string(temp) + "transfer" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(dir_.c_str(), nullptr);
    target_ = dir_ + "\\noise.bin";
    DeleteFileA(target_.c_str());
    DeleteFileA((target_ + ".part").c_str());
    DeleteFileA((target_ + ".part.tag").c_str());
  }
  void TearDown() override {
    DeleteFileA(target_.c_str());
    DeleteFileA((target_ + ".part").c_str());
    DeleteFileA((target_ + ".part.tag").c_str());
    RemoveDirectoryA(dir_.c_str());
  }

  std::string Url(const char* scheme, const std::string& path) {
    return ServerUrl(scheme, "127.0.0.1", std::string(scheme) == "ftp" ? ftp_ : web_, "/", path);
  }
  FetchOptions Expect() {
    FetchOptions options;
    options.expectedSize = content_.size();
    return options;
  }

  static std::string servers_, content_;
  static int web_, ftp_;
  std::string dir_, target_;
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
  EXPECT_EQ(r.status, FetchStatus::kFailed);
  EXPECT_FALSE(Exists(target_));
}

}  // namespace
}  // namespace updater
