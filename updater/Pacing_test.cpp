// The pacing of requests to the servers: the jittered pauses and their bounds, the Retry-After
// values a server may send (and the ones it should not), and the bound on a run's requests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "updater/Pacing.h"

using updater::BackoffCeilingMs;
using updater::BusyPauseMs;
using updater::JitteredPauseMs;
using updater::RequestBudget;
using updater::RetryAfterMs;

namespace {

TEST(PacingTest, PausesAreFullJitterBelowAGrowingCappedCeiling) {
  const std::uint32_t ceilings[] = {500, 1000, 2000, 4000, 8000, 15000, 15000, 15000};
  for (int attempt = 0; attempt < 8; ++attempt) EXPECT_EQ(BackoffCeilingMs(attempt), ceilings[attempt]) << attempt;
  EXPECT_EQ(BackoffCeilingMs(-1), 500u);
  EXPECT_EQ(BackoffCeilingMs(1000000), 15000u) << "no overflow for a large attempt";
  // Spread over the whole range, not bunched at the ceiling: a million clients that failed
  // together come back spread over it.
  std::uint64_t random = 88172645463325252ull;
  int low = 0, high = 0;
  for (int i = 0; i < 10000; ++i) {
    random ^= random << 13, random ^= random >> 7, random ^= random << 17;
    const std::uint32_t pause = JitteredPauseMs(3, random);
    ASSERT_LE(pause, 4000u);
    low += pause < 1000;
    high += pause >= 3000;
  }
  EXPECT_NEAR(low / 10000.0, 0.25, 0.03);
  EXPECT_NEAR(high / 10000.0, 0.25, 0.03);
  EXPECT_EQ(JitteredPauseMs(0, 0), 0u);
  EXPECT_EQ(JitteredPauseMs(0, 500), 500u);
  EXPECT_LE(JitteredPauseMs(40, ~0ull), 15000u);
}

TEST(PacingTest, RetryAfterInSecondsOrAsADateWithinItsCap) {
  const std::int64_t now = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  const struct {
    const char* value;
    std::optional<std::uint32_t> ms;
  } cases[] = {
      {"0", 0u},
      {"2", 2000u},
      {"59", 59000u},
      {"60", 60000u},
      {"31536000", 60000u},                     // a year
      {"123456789012345678901234567890", 60000u},  // beyond 64 bits
      {"Sun, 06 Nov 1994 08:49:40 GMT", 3000u},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0u},
      {"Sat, 05 Nov 1994 08:49:37 GMT", 0u},    // past
      {"Mon, 06 Nov 1995 08:49:37 GMT", 60000u},  // a year on
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0u},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {" 5", std::nullopt},
      {"soon", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:40 GMT", std::nullopt},  // an older date form
      {"Sun, 06 Nov 1994 08:49:40 UTC", std::nullopt},
      {"Sun, 32 Nov 1994 08:49:40 GMT", std::nullopt},
      {"Sun, 06 Foo 1994 08:49:40 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 25:49:40 GMT", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(RetryAfterMs(c.value, now), c.ms) << "\"" << c.value << "\"";
  // A leap day, and the far side of 2038.
  EXPECT_EQ(RetryAfterMs("Thu, 29 Feb 2024 12:00:10 GMT", 1709208000), 10000u);
  EXPECT_EQ(RetryAfterMs("Tue, 19 Jan 2038 03:14:17 GMT", 2147483647), 10000u);
}

// Clients a busy server refused together come back spread over the second after the pause it
// asked for, never before it, and within the cap.
TEST(PacingTest, ABusyPauseIsTheAskedOneSpreadOverAsLongAgain) {
  std::uint64_t random = 88172645463325252ull;
  int firstHalf = 0;
  for (int i = 0; i < 10000; ++i) {
    random ^= random << 13, random ^= random >> 7, random ^= random << 17;
    const std::uint32_t pause = BusyPauseMs(1000, random);
    ASSERT_GE(pause, 1000u);
    ASSERT_LE(pause, 2000u);
    firstHalf += pause < 1500;
  }
  EXPECT_NEAR(firstHalf / 10000.0, 0.5, 0.03);
  EXPECT_EQ(BusyPauseMs(1000, 0), 1000u);
  EXPECT_EQ(BusyPauseMs(1000, 1000), 2000u);
  // A date already past still spreads the clients it refused.
  EXPECT_EQ(BusyPauseMs(0, 500), 500u);
  EXPECT_EQ(BusyPauseMs(0, 501), 0u);
  EXPECT_EQ(BusyPauseMs(50000, 20000), 60000u) << "within the cap";
  EXPECT_EQ(BusyPauseMs(60000, ~0ull), 60000u);
}

TEST(PacingTest, ARunTakesNoMoreRequestsThanItsAllowance) {
  RequestBudget budget;
  int taken = 0;
  while (budget.Take() && taken < 1000) ++taken;
  EXPECT_EQ(taken, updater::kRunRequestAllowance);
  EXPECT_FALSE(budget.Take());
  budget.AllowFiles(10);
  taken = 0;
  while (budget.Take() && taken < 1000) ++taken;
  EXPECT_EQ(taken, 10 * updater::kRequestsPerFile) << "more files, more requests";
  EXPECT_EQ(budget.Used(), budget.Allowed());

  // Fetches on two threads share one budget without taking more than it holds.
  RequestBudget shared;
  shared.AllowFiles(500);
  std::atomic<int> counted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      while (shared.Take()) ++counted;
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counted.load(), updater::kRunRequestAllowance + 500 * updater::kRequestsPerFile);
}

}  // namespace
