// The order an installation tries the update servers in: the player's own choice first, then the
// servers the operator weighted, in a random order drawn with those weights (so that most players
// go to the servers with the larger weights), then the servers of weight 0, the last resort, in
// the list's order. Pure, so it is tested on the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace updater {

// The weight a server has when weight<n> of [ftp] is missing.
constexpr int kDefaultWeight = 1;
// The largest weight taken; a larger one counts as this.
constexpr int kMaxWeight = 1000;

// weight<n> of [ftp]: a whole number from 0 to kMaxWeight. Empty, or anything that is not a whole
// number (a sign, a fraction, letters), is the default; a larger number is kMaxWeight.
int ParseWeight(const std::string& text);

// The indices of weights in the order to try them, drawn from seed. chosen, when it is an index
// of weights, comes first whatever its weight. The others of weight above 0 follow in a weighted
// random order (the first of them is server i with the chance weights[i] / their sum, and so on
// for each place after it among those left); those of weight 0 come last, in their order.
std::vector<std::size_t> WeightedOrder(const std::vector<int>& weights, std::uint64_t seed,
                                       std::size_t chosen = static_cast<std::size_t>(-1));

}  // namespace updater
