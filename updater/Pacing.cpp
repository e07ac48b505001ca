#include "updater/Pacing.h"

#include <algorithm>

namespace updater {

namespace {

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool Digits(const std::string& s, std::size_t at, std::size_t count, unsigned& value) {
  if (at + count > s.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" as seconds since 1970.
std::optional<std::int64_t> ImfFixdate(const std::string& s) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (s.size() != 29 || s[3] != ',' || s[4] != ' ' || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' || s[19] != ':' ||
      s[22] != ':' || s.compare(25, 4, " GMT") != 0)
    return std::nullopt;
  unsigned day = 0, year = 0, hour = 0, minute = 0, second = 0, month = 0;
  if (!Digits(s, 5, 2, day) || !Digits(s, 12, 4, year) || !Digits(s, 17, 2, hour) || !Digits(s, 20, 2, minute) ||
      !Digits(s, 23, 2, second))
    return std::nullopt;
  for (unsigned m = 0; m < 12; ++m)
    if (s.compare(8, 3, kMonths[m]) == 0) month = m + 1;
  if (month == 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace

std::uint32_t BackoffCeilingMs(int attempt) {
  if (attempt < 0) attempt = 0;
  std::uint64_t ceiling = kBackoffBaseMs;
  for (int i = 0; i < attempt && ceiling < kBackoffCapMs; ++i) ceiling *= 2;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(ceiling, kBackoffCapMs));
}

std::uint32_t JitteredPauseMs(int attempt, std::uint64_t random) {
  return static_cast<std::uint32_t>(random % (static_cast<std::uint64_t>(BackoffCeilingMs(attempt)) + 1));
}

std::optional<std::uint32_t> RetryAfterMs(const std::string& value, std::int64_t now) {
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Any number of digits: a year of seconds, or more than 64 bits hold, is the cap.
    std::uint64_t seconds = 0;
    for (const char c : value) {
      seconds = seconds * 10 + static_cast<unsigned>(c - '0');
      if (seconds >= kRetryAfterCapMs / 1000) return kRetryAfterCapMs;
    }
    return static_cast<std::uint32_t>(seconds * 1000);
  }
  const std::optional<std::int64_t> at = ImfFixdate(value);
  if (!at) return std::nullopt;
  if (*at <= now) return 0u;
  const std::int64_t seconds = *at - now;
  return seconds >= kRetryAfterCapMs / 1000 ? kRetryAfterCapMs : static_cast<std::uint32_t>(seconds * 1000);
}

std::uint32_t BusyPauseMs(std::uint32_t askedMs, std::uint64_t random) {
  const std::uint64_t spread = std::max(askedMs, kBackoffBaseMs);
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(askedMs + random % (spread + 1), kRetryAfterCapMs));
}

void RequestBudget::AllowFiles(std::size_t files) {
  const std::size_t most = static_cast<std::size_t>(1) << 24;  // far beyond any manifest
  allowed_.fetch_add(static_cast<int>(std::min(files, most)) * kRequestsPerFile);
}

bool RequestBudget::Take() {
  int used = used_.load();
  do {
    if (used >= allowed_.load()) return false;
  } while (!used_.compare_exchange_weak(used, used + 1));
  return true;
}

}  // namespace updater
