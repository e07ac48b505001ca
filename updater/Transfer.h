// Fetching one file from an update server over HTTP, HTTPS or FTP through the system's internet
// library (so the user's proxy settings apply), into "<target>.part" first, resuming a part file
// left by an earlier attempt, and renamed to the target only when the whole file is there.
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
  kFailed,     // the server could not be reached, or the transfer broke off
};

struct FetchResult {
  FetchStatus status = FetchStatus::kFailed;
  std::uint64_t bytes = 0;      // size of the target (or of the part file when not done)
  bool resumed = false;         // the transfer went on from an existing part file
  bool restarted = false;       // the server ignored the range and sent the whole file again
  std::string error;            // what went wrong, for the log and the player's message
};

// Called after every block received: bytes of the file so far, its expected size (0 unknown).
using FetchProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct FetchOptions {
  std::uint64_t expectedSize = 0;        // 0: unknown; a longer answer is refused
  const std::atomic<bool>* cancel = nullptr;
  FetchProgress progress;
  std::uint32_t rateLimit = 0;           // bytes per second, 0 unlimited
  std::uint32_t timeoutMs = 15000;       // connect, send and receive timeouts
};

// The scheme of a server list entry's download type: "http", "https" or "ftp" (any letter case;
// anything else counts as "http").
std::string SchemeOf(const std::string& downType);

// "<scheme>://<server>:<port><basePath>/<relative>", with single slashes between the parts.
std::string ServerUrl(const std::string& downType, const std::string& server, int port,
                      const std::string& basePath, const std::string& relative);

// One attempt at url. A part file "<target>.part" that exists is resumed (HTTP Range, FTP REST);
// when the server answers a range with the whole file, the part is started over.
FetchResult FetchFile(const std::string& url, const std::string& target, const FetchOptions& options);

}  // namespace updater
