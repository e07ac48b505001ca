// Where a mirror reads a release tree from: a folder, or a web or FTP address (host build only).
// Names are the tree's own, with "/" separators ("index.txt", "objects/ab/abcd...").
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace publish {

struct TransferBounds {
  // An address that has not answered (connected) in this time is given up.
  int connectSeconds = 15;
  // A transfer whose rate stays below minRate bytes per second for this long is given up, so
  // a request of n bytes ends within about stallSeconds + n / minRate seconds whatever the
  // server does.
  int stallSeconds = 30;
  std::uint64_t minRate = 1024;
};

enum class FetchStatus {
  kOk,
  kTooLarge,  // the source holds more than the bound allows: refused, not retried
  kMissing,   // the source has no such file (a folder without it, HTTP 404, FTP 550)
  kFailed,    // a transfer that broke off or could not start: worth another attempt
};

struct FetchResult {
  FetchStatus status = FetchStatus::kFailed;
  std::string error;  // a few words for every status but kOk
  bool ok() const { return status == FetchStatus::kOk; }
};

class Source {
 public:
  virtual ~Source() = default;
  // The whole of name into bytes; more than limit bytes is kTooLarge.
  virtual FetchResult Read(const std::string& name, std::uint64_t limit, std::string& bytes) = 0;
  // Brings name into the local file partial, resuming after the bytes it holds; the file ends
  // at most limit bytes long. A source that cannot resume starts the file again.
  virtual FetchResult Fetch(const std::string& name, std::uint64_t limit, const std::string& partial) = 0;
};

// A folder path, or an address of http://, https:// or ftp:// (the tree's base, a "/" after it
// is optional). Nothing, and why, for an address this build cannot fetch.
std::unique_ptr<Source> OpenSource(const std::string& where, const TransferBounds& bounds, std::string& error);

// Whether where is an address rather than a folder.
bool IsAddress(const std::string& where);

// The address source, where the build has one (tools/publish/SourceCurl.cpp).
std::unique_ptr<Source> OpenAddressSource(const std::string& base, const TransferBounds& bounds, std::string& error);

}  // namespace publish
