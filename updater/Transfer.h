// Fetching one file from an update server over HTTP, HTTPS or FTP through the system's internet
// library (so the user's proxy settings apply), into "<target>.part" first, resuming a part file
// left by an earlier attempt, and renamed to the target only when the whole file is there.
//
// Every attempt is bounded: in bytes (the file's size, or a bound for a file whose size is not
// known: a longer answer is refused after reading one byte beyond it), in time without progress
// (no data for FetchOptions::stallMs ends it), and by the cancel flag, which ends it at once even
// while it waits in a read. The internet library's own calls run on a thread of a small pool, so
// the caller can give up an attempt blocked inside them (see Transfer.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace updater {

enum class FetchStatus {
  kDone,       // the target holds the whole file
  kCancelled,  // stopped by the cancel flag; the part file is kept for later
  kNotFound,   // the server has no such file (HTTP 404/410, FTP 550)
  kRefused,    // the answer cannot be the file: longer than its size or bound; no part file is kept
  kDiskFull,   // the part file could not be written for want of space; what it holds is kept
  kNotModified,  // HTTP 304 to the request's validators (FetchOptions::headers): nothing is written
  kFailed,     // the server could not be reached, stalled, or the transfer broke off
};

struct FetchResult {
  FetchStatus status = FetchStatus::kFailed;
  std::uint64_t bytes = 0;      // size of the target (or of the part file when not done)
  std::uint64_t received = 0;   // bytes of the answer read from the server by this attempt
  bool resumed = false;         // the transfer went on from an existing part file
  bool restarted = false;       // the server ignored the range and sent the whole file again
  std::string error;            // what went wrong, for the log and the player's message
  int httpStatus = 0;           // the HTTP status of the answer; 0 for FTP or when none came
  std::string retryAfter;       // the answer's Retry-After, as sent
  std::string etag;             // the answer's ETag and Last-Modified, as sent
  std::string lastModified;
};

// Called after every block received: bytes of the file so far, its expected size (0 unknown).
// It runs on the thread of the transfer's pool that receives the file, while the caller waits,
// and never after FetchFile has returned.
using FetchProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct FetchOptions {
  std::uint64_t expectedSize = 0;        // 0: unknown; a longer answer is refused
  std::uint64_t maxBytes = 0;            // when the size is unknown, a longer answer is refused; 0: none
  const std::atomic<bool>* cancel = nullptr;
  FetchProgress progress;
  std::uint32_t rateLimit = 0;           // bytes per second, 0 unlimited
  std::uint32_t timeoutMs = 15000;       // connect, send and receive timeouts of the library
  std::uint32_t stallMs = 30000;         // no data for this long ends the attempt (kFailed)
  std::string headers;                   // more HTTP request headers, each "Name: value\r\n"
  // A range of the remote file: its expectedSize bytes from rangeStart (expectedSize must be set)
  // become the target. HTTP asks for the bytes with Range and takes only a 206 that starts where
  // asked; FTP starts the transfer there with REST and stops once the bytes are in.
  bool range = false;
  std::uint64_t rangeStart = 0;
};

// The scheme of a server list entry's download type: "http", "https" or "ftp" (any letter case;
// anything else counts as "http").
std::string SchemeOf(const std::string& downType);

// "<scheme>://<server>:<port><basePath>/<relative>", with single slashes between the parts.
std::string ServerUrl(const std::string& downType, const std::string& server, int port,
                      const std::string& basePath, const std::string& relative);

// One attempt at url. A part file "<target>.part" that exists is resumed (HTTP Range, FTP REST);
// when the server answers a range with the whole file, the part is started over. A part that
// is empty, or refused, is removed; one cut short but valid so far is kept for the next attempt.
FetchResult FetchFile(const std::string& url, const std::string& target, const FetchOptions& options);

}  // namespace updater
