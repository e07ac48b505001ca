// The weighted order of the update servers: the player's choice first, each server first in
// about its share of the draws, weight 0 only last, and the weights as an operator may write them.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "updater/ServerOrder.h"

using updater::ParseWeight;
using updater::WeightedOrder;

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

TEST(ServerOrderTest, EachServerComesFirstInItsShareOfTheDrawsAndWeightZeroOnlyLast) {
  const struct Case {
    const char* name;
    std::vector<int> weights;
    std::size_t chosen;
    std::vector<double> firstShare;  // the expected share of draws each index is first in
  } cases[] = {
      {"all equal", {1, 1, 1, 1}, kNone, {0.25, 0.25, 0.25, 0.25}},
      {"most to the CDN, a few to the origin", {0, 9, 1}, kNone, {0.0, 0.9, 0.1}},
      {"weights 1 2 7", {1, 2, 7}, kNone, {0.1, 0.2, 0.7}},
      {"the player's choice first, even of weight 0", {5, 0, 5}, 1, {0.0, 1.0, 0.0}},
      {"the player's choice first among equals", {1, 1, 1}, 2, {0.0, 0.0, 1.0}},
      {"only weight 0: the list's order", {0, 0, 0}, kNone, {1.0, 0.0, 0.0}},
      {"a single server", {3}, kNone, {1.0}},
  };
  constexpr int kDraws = 20000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> first(c.weights.size(), 0);
    for (int draw = 0; draw < kDraws; ++draw) {
      const std::vector<std::size_t> order = WeightedOrder(c.weights, 0x5eed0000u + draw * 7919ull, c.chosen);
      ASSERT_EQ(order.size(), c.weights.size());
      // Every server once; weight 0 after every weighted one (the chosen one aside).
      std::vector<int> seen(c.weights.size(), 0);
      bool lastResort = false;
      for (std::size_t place = 0; place < order.size(); ++place) {
        const std::size_t i = order[place];
        ASSERT_LT(i, c.weights.size());
        ++seen[i];
        if (i == c.chosen) {
          EXPECT_EQ(place, 0u);
          continue;
        }
        if (c.weights[i] == 0) lastResort = true;
        else EXPECT_FALSE(lastResort) << "a weighted server after one of weight 0";
      }
      for (int n : seen) ASSERT_EQ(n, 1);
      ++first[order.front()];
    }
    // 20,000 draws: a share's standard deviation is at most 0.0036; 0.02 is more than 5 of them.
    for (std::size_t i = 0; i < first.size(); ++i)
      EXPECT_NEAR(static_cast<double>(first[i]) / kDraws, c.firstShare[i], 0.02) << "server " << i;
  }
}

TEST(ServerOrderTest, TheSecondPlaceFollowsTheWeightsLeft) {
  // Weights 6, 3, 1 with 6 first: 3 is second in 3 / (3 + 1) of those draws.
  int sixFirst = 0, threeSecond = 0;
  for (int draw = 0; draw < 20000; ++draw) {
    const std::vector<std::size_t> order = WeightedOrder({6, 3, 1}, 977ull * draw + 1);
    if (order[0] != 0) continue;
    ++sixFirst;
    threeSecond += order[1] == 1;
  }
  ASSERT_GT(sixFirst, 10000);
  EXPECT_NEAR(static_cast<double>(threeSecond) / sixFirst, 0.75, 0.03);
}

TEST(ServerOrderTest, OneSeedOneOrder) {
  // An installation draws once per run: every fetch of the run meets the same order.
  const std::vector<int> weights = {1, 4, 2, 0, 3};
  EXPECT_EQ(WeightedOrder(weights, 42), WeightedOrder(weights, 42));
  std::map<std::vector<std::size_t>, int> orders;
  for (std::uint64_t seed = 0; seed < 200; ++seed) ++orders[WeightedOrder(weights, seed)];
  EXPECT_GT(orders.size(), 10u) << "the order depends on the seed";
}

TEST(ServerOrderTest, WeightsAsAnOperatorMayWriteThem) {
  const struct {
    const char* text;
    int weight;
  } cases[] = {
      {"", 1},      {"0", 0},       {"1", 1},         {"9", 9},         {"1000", 1000},
      {"1001", 1000}, {"99999999999999999999", 1000}, {"-3", 1},  {"2.5", 1},
      {"ten", 1},   {"5x", 1},      {"+4", 1},        {"007", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseWeight(c.text), c.weight) << "\"" << c.text << "\"";
}

}  // namespace
