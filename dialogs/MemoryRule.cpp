/*
 * Rounds both amounts down to whole megabytes before comparing, so one byte under 120 MB counts as
 * 119 and warns.
 */
#include "dialogs/MemoryRule.h"

MemoryVerdict JudgeFreeMemory(std::uint32_t freeBytes, std::uint32_t freeVideoBytes) {
  MemoryVerdict verdict;
  if (freeBytes == 0 || freeVideoBytes == 0) return verdict;
  verdict.freeMb = freeBytes >> 20;
  verdict.videoMb = freeVideoBytes >> 20;
  verdict.warn = verdict.freeMb < kMinFreeMemoryMb || verdict.videoMb < kMinFreeVideoMemoryMb;
  return verdict;
}
