// Bytes that look like a pack of compressed assets (they do not compress), the same for a seed on
// every run: for the chunker's tests and the chunk benchmarks. SplitMix64, eight bytes a step.
#pragma once

#include <cstddef>
#include <cstdint>

namespace updater {

class RandomStream {
 public:
  explicit RandomStream(std::uint64_t seed) : state_(seed) {}
  void Fill(std::uint8_t* out, std::size_t size) {
    for (std::size_t i = 0; i < size; i += 8) {
      state_ += 0x9E3779B97F4A7C15ull;
      std::uint64_t z = state_;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      z ^= z >> 31;
      for (std::size_t k = 0; k < 8 && i + k < size; ++k) out[i + k] = static_cast<std::uint8_t>(z >> (8 * k));
    }
  }
  std::uint64_t Next() {
    std::uint8_t bytes[8];
    Fill(bytes, sizeof(bytes));
    std::uint64_t value = 0;
    for (int k = 7; k >= 0; --k) value = (value << 8) | bytes[k];
    return value;
  }

 private:
  std::uint64_t state_;
};

}  // namespace updater
