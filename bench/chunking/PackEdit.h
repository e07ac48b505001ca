// The edited pack file the chunk benchmarks measure: version 1 of random bytes (incompressible,
// as packs of compressed assets are; the same bytes every run), version 2 with runs rewritten
// across the file and new bytes inserted in the middle. bench/chunking cuts the two files;
// bench/chunked publishes them as a release and updates an installation from one to the other.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "updater/TestBytes.h"

namespace bench {

constexpr std::size_t kPackPiece = 1u << 20;

using updater::RandomStream;

// How version 2 differs: `runs` runs of `runBytes` rewritten, one in each `runs`-th of the file
// at a random place in it, and `inserted` new bytes in the middle.
struct Edit {
  int runs;
  std::uint64_t runBytes;
  std::uint64_t inserted;
};

inline std::uint64_t ChangedBytes(const Edit& edit) {
  return static_cast<std::uint64_t>(edit.runs) * edit.runBytes + edit.inserted;
}

// A piece of version 2: a range of version 1, or new bytes.
struct Segment {
  bool fresh = false;
  std::uint64_t from = 0;  // offset in version 1 (when not fresh)
  std::uint64_t size = 0;
};

// The insertion goes between runs: a run across the middle is moved out of its way. Needs
// runBytes below size / runs.
inline std::vector<Segment> EditPlan(std::uint64_t size, const Edit& edit) {
  std::mt19937_64 random(42);
  const std::uint64_t kRunBytes = edit.runBytes;
  const std::uint64_t slot = size / static_cast<std::uint64_t>(edit.runs);
  const std::uint64_t middle = size / 2;
  std::vector<std::uint64_t> starts;
  for (int i = 0; i < edit.runs; ++i) {
    std::uint64_t start = slot * static_cast<std::uint64_t>(i) + random() % (slot - kRunBytes);
    if (start < middle && start + kRunBytes > middle) start = middle;
    starts.push_back(start);
  }
  std::vector<Segment> plan;
  std::uint64_t at = 0;
  bool inserted = false;
  auto copyTo = [&](std::uint64_t end) {
    if (!inserted && middle >= at && middle <= end) {
      if (middle > at) plan.push_back({false, at, middle - at});
      plan.push_back({true, 0, edit.inserted});
      at = middle;
      inserted = true;
    }
    if (end > at) plan.push_back({false, at, end - at});
    at = end;
  };
  for (std::uint64_t start : starts) {
    copyTo(start);
    plan.push_back({true, 0, kRunBytes});
    at = start + kRunBytes;
  }
  copyTo(size);
  return plan;
}

inline bool WriteFirstPack(const std::string& v1, std::uint64_t size) {
  std::vector<std::uint8_t> buffer(kPackPiece);
  std::FILE* out = std::fopen(v1.c_str(), "wb");
  if (out == nullptr) return false;
  RandomStream random(1);
  bool ok = true;
  for (std::uint64_t left = size; ok && left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPackPiece));
    random.Fill(buffer.data(), n);
    ok = std::fwrite(buffer.data(), 1, n, out) == n;
    left -= n;
  }
  return std::fclose(out) == 0 && ok;
}

// fseek takes a long, 32 bits in the Windows build: 2000 MiB at most there.
inline bool WriteSecondPack(const std::string& v1, const std::string& v2, std::uint64_t size, const Edit& edit) {
  std::vector<std::uint8_t> buffer(kPackPiece);
  std::FILE* in = std::fopen(v1.c_str(), "rb");
  std::FILE* out = std::fopen(v2.c_str(), "wb");
  bool ok = in != nullptr && out != nullptr;
  RandomStream fresh(2);
  for (const Segment& segment : EditPlan(size, edit)) {
    if (!ok) break;
    if (!segment.fresh) ok = std::fseek(in, static_cast<long>(segment.from), SEEK_SET) == 0;
    for (std::uint64_t left = segment.size; ok && left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPackPiece));
      if (segment.fresh) {
        fresh.Fill(buffer.data(), n);
      } else {
        ok = std::fread(buffer.data(), 1, n, in) == n;
      }
      ok = ok && std::fwrite(buffer.data(), 1, n, out) == n;
      left -= n;
    }
  }
  if (in != nullptr) std::fclose(in);
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  return ok;
}

}  // namespace bench
