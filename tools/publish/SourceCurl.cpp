// The address source of the host build: libcurl, for http://, https:// and ftp://.
#include <curl/curl.h>

#include <cstdio>

#include "tools/publish/Platform.h"
#include "tools/publish/Source.h"

namespace publish {

namespace {

struct Sink {
  std::string* bytes = nullptr;  // a Read
  std::FILE* file = nullptr;     // a Fetch
  std::uint64_t total = 0;       // bytes of the file, those it had before a resume included
  std::uint64_t limit = 0;
  bool tooLarge = false;
  bool writeFailed = false;
};

std::size_t Write(char* data, std::size_t size, std::size_t count, void* user) {
  Sink& sink = *static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (sink.total + n > sink.limit) {
    sink.tooLarge = true;
    return 0;  // ends the transfer: an answer beyond the bound costs the bound, not its length
  }
  sink.total += n;
  if (sink.bytes != nullptr) {
    sink.bytes->append(data, n);
  } else if (std::fwrite(data, 1, n, sink.file) != n) {
    sink.writeFailed = true;
    return 0;
  }
  return n;
}

class AddressSource : public Source {
 public:
  AddressSource(std::string base, const TransferBounds& bounds) : base_(std::move(base)), bounds_(bounds) {
    if (base_.back() != '/') base_ += '/';
  }
  ~AddressSource() override {
    if (curl_ != nullptr) curl_easy_cleanup(curl_);
  }
  bool Open(std::string& error) {
    curl_ = curl_easy_init();
    if (curl_ == nullptr) error = "libcurl cannot be started";
    return curl_ != nullptr;
  }

  FetchResult Read(const std::string& name, std::uint64_t limit, std::string& bytes) override {
    bytes.clear();
    Sink sink;
    sink.bytes = &bytes;
    sink.limit = limit;
    return Transfer(name, 0, sink);
  }

  FetchResult Fetch(const std::string& name, std::uint64_t limit, const std::string& partial) override {
    std::uint64_t offset = 0;
    if (!FileSize(partial, offset) || offset > limit) offset = 0;
    FetchResult result = Once(name, limit, partial, offset);
    if (result.status == FetchStatus::kFailed && offset > 0 && rangeRefused_) {
      // The server sends whole files only: start again from the first byte, once.
      result = Once(name, limit, partial, 0);
    }
    return result;
  }

 private:
  FetchResult Once(const std::string& name, std::uint64_t limit, const std::string& partial, std::uint64_t offset) {
    Sink sink;
    sink.file = std::fopen(partial.c_str(), offset > 0 ? "ab" : "wb");
    if (sink.file == nullptr) return {FetchStatus::kFailed, "cannot write " + partial};
    sink.total = offset;
    sink.limit = limit;
    FetchResult result = Transfer(name, offset, sink);
    if (std::fclose(sink.file) != 0 && result.ok()) result = {FetchStatus::kFailed, "cannot write " + partial};
    return result;
  }

  FetchResult Transfer(const std::string& name, std::uint64_t offset, Sink& sink) {
    rangeRefused_ = false;
    const std::string url = base_ + name;
    curl_easy_reset(curl_);
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl_, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, static_cast<long>(bounds_.connectSeconds));
    curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(bounds_.minRate));
    curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(bounds_.stallSeconds));
    // An answer that states a longer length is refused before its body.
    curl_easy_setopt(curl_, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.limit - offset));
    curl_easy_setopt(curl_, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Write);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl_, CURLOPT_USERAGENT, "publish-mirror");
    const CURLcode code = curl_easy_perform(curl_);
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_OK) return {FetchStatus::kOk, ""};
    if (sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
      return {FetchStatus::kTooLarge, "the answer holds more than the " + std::to_string(sink.limit) + " bytes it may have"};
    }
    if (sink.writeFailed) return {FetchStatus::kFailed, "cannot write the file (disk full?)"};
    // 416: a resumed file that is whole already; the hash check that follows decides.
    if (code == CURLE_HTTP_RETURNED_ERROR && status == 416 && offset > 0) return {FetchStatus::kOk, ""};
    if ((code == CURLE_HTTP_RETURNED_ERROR && (status == 404 || status == 410)) ||
        code == CURLE_REMOTE_FILE_NOT_FOUND) {
      return {FetchStatus::kMissing, "not on the server (" + Describe(code, status) + ")"};
    }
    if (code == CURLE_RANGE_ERROR) rangeRefused_ = true;
    return {FetchStatus::kFailed, Describe(code, status)};
  }

  static std::string Describe(CURLcode code, long status) {
    std::string text = curl_easy_strerror(code);
    if (status != 0) text += ", status " + std::to_string(status);
    return text;
  }

  std::string base_;
  TransferBounds bounds_;
  CURL* curl_ = nullptr;
  bool rangeRefused_ = false;
};

}  // namespace

std::unique_ptr<Source> OpenAddressSource(const std::string& base, const TransferBounds& bounds, std::string& error) {
  const std::string scheme = base.substr(0, base.find("://"));
  if (scheme != "http" && scheme != "https" && scheme != "ftp") {
    error = "the source " + base + " is neither a folder nor an http, https or ftp address";
    return nullptr;
  }
  // Once for the process, before any handle; never undone, the process ends soon after.
  static const bool started = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!started) {
    error = "libcurl cannot be started";
    return nullptr;
  }
  auto source = std::make_unique<AddressSource>(base, bounds);
  if (!source->Open(error)) return nullptr;
  return source;
}

}  // namespace publish
