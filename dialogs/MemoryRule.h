// When the game start warns about low memory: the pure rule behind CheckMemoryBeforeStart.
// Shared by the Windows build and the host build.
#pragma once

#include <cstdint>

constexpr std::uint32_t kMinFreeMemoryMb = 120;
constexpr std::uint32_t kMinFreeVideoMemoryMb = 30;

struct MemoryVerdict {
  bool warn = false;          // the memory check dialog is to be shown
  std::uint32_t freeMb = 0;   // shown amounts, in MB of 1,048,576 bytes, truncated
  std::uint32_t videoMb = 0;
};

// A measurement of 0 means "not measured" and skips the check altogether.
MemoryVerdict JudgeFreeMemory(std::uint32_t freeBytes, std::uint32_t freeVideoBytes);
