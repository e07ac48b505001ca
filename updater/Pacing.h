// How the engine paces its requests to the servers, so that the players who all start within the
// same hour of a patch day do not strike a busy server together: a random pause between attempts
// that grows with each one (full jitter), the pause a busy server asks for (Retry-After) within a
// bound, and a bound on the requests of one run. Pure, so it is tested on the host.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace updater {

// The pause before attempt n + 1 is drawn from 0 to min(kBackoffCapMs, kBackoffBaseMs * 2^n).
// The first retry comes within half a second, as a broken connection mostly heals at once; the
// cap keeps the longest pause of Retries=10 below the time a player waits before giving up.
constexpr std::uint32_t kBackoffBaseMs = 500;
constexpr std::uint32_t kBackoffCapMs = 15000;
// The longest pause a server's Retry-After is followed for; a longer one is cut to this.
constexpr std::uint32_t kRetryAfterCapMs = 60000;

// The ceiling of the pause after attempt (0 for the first).
std::uint32_t BackoffCeilingMs(int attempt);
// A pause from 0 to BackoffCeilingMs(attempt), picked by random (any 64-bit draw).
std::uint32_t JitteredPauseMs(int attempt, std::uint64_t random);

// The pause a Retry-After value asks for: delay-seconds ("120") or an HTTP date ("Sun, 06 Nov
// 1994 08:49:37 GMT", the form of RFC 9110's IMF-fixdate), against now in seconds since 1970 (UTC).
// Cut to kRetryAfterCapMs; a date already past is 0. Nothing for an empty value, a negative
// number, a fraction, another date form or anything else: the caller then waits as for a failure.
std::optional<std::uint32_t> RetryAfterMs(const std::string& value, std::int64_t now);

// The pause before asking a busy server again that asked for askedMs (RetryAfterMs): drawn from
// askedMs to twice it (at least kBackoffBaseMs more), within kRetryAfterCapMs. Measured with 64
// installations refused together by nginx's connection limit (bench/load): waiting exactly the
// asked second brought them back in the same millisecond, so only as many as the limit passed each
// round (56, 48, ... 8 refused again) and the last one spent 7 of its 8 busy attempts on the index.
std::uint32_t BusyPauseMs(std::uint32_t askedMs, std::uint64_t random);

// The most requests one run makes: a fixed allowance (the index, its signature, a manifest, and
// the retries and servers of a run that meets a few faults), and per file to download one request
// and one more for a retry or resume. A run that spends them fails: a server that refuses
// everything costs each player at most this many requests per start, not servers x retries x files.
constexpr int kRunRequestAllowance = 12;
constexpr int kRequestsPerFile = 2;

// The requests of one run, shared by its fetches.
class RequestBudget {
 public:
  // files more downloads are to come.
  void AllowFiles(std::size_t files);
  // Takes one request; false when the run has spent them all (then none is taken).
  bool Take();
  int Used() const { return used_.load(); }
  int Allowed() const { return allowed_.load(); }

 private:
  std::atomic<int> used_{0};
  std::atomic<int> allowed_{kRunRequestAllowance};
};

}  // namespace updater
