#include "updater/ServerOrder.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace updater {

namespace {

// splitmix64: the draws of one order are a stream from the installation's seed.
std::uint64_t Next(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A uniform number in (0, 1].
double Uniform(std::uint64_t& state) { return (static_cast<double>(Next(state) >> 11) + 1.0) / 9007199254740992.0; }

}  // namespace

int ParseWeight(const std::string& text) {
  if (text.empty()) return kDefaultWeight;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return kDefaultWeight;
    value = std::min(value * 10 + (c - '0'), kMaxWeight);
  }
  return value;
}

std::vector<std::size_t> WeightedOrder(const std::vector<int>& weights, std::uint64_t seed, std::size_t chosen) {
  // Each weighted server draws the key -ln(u) / weight, an exponential time with the weight as
  // its rate; sorting by it is drawing one after the other in proportion to the weights left.
  std::vector<std::pair<double, std::size_t>> drawn;
  std::vector<std::size_t> lastResort;
  std::uint64_t state = seed;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    const double u = Uniform(state);  // drawn for every server, so one's key does not shift another's
    if (i == chosen) continue;
    if (weights[i] <= 0) {
      lastResort.push_back(i);
      continue;
    }
    drawn.emplace_back(-std::log(u) / static_cast<double>(std::min(weights[i], kMaxWeight)), i);
  }
  std::sort(drawn.begin(), drawn.end());
  std::vector<std::size_t> order;
  if (chosen < weights.size()) order.push_back(chosen);
  for (const auto& d : drawn) order.push_back(d.second);
  order.insert(order.end(), lastResort.begin(), lastResort.end());
  return order;
}

}  // namespace updater
