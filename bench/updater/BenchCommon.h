// Pieces the open engine's benchmarks share: a clock, medians, the generated release, the
// engine's own way of hashing a file, and counters put into a module's import table.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "updater/Crypto.h"

namespace bench {

inline double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Every missing folder of path (a file's full path; its own name is left out).
inline void MakeParents(const std::string& path) {
  for (std::size_t slash = path.find('\\', 3); slash != std::string::npos; slash = path.find('\\', slash + 1)) {
    CreateDirectoryA(path.substr(0, slash).c_str(), nullptr);
  }
}

struct BuildFile {
  std::string path;  // relative, "\" separators
  std::uint64_t size = 0;
};

// The generated build: count files in 40 folders, sizes from a few bytes to about twice the
// mean, scaled to bytes in total. Same seed, same names and sizes every time.
inline std::vector<BuildFile> BuildLayout(std::uint64_t bytes, std::size_t count) {
  std::uint64_t state = 7;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  };
  std::vector<double> weights(count);
  double sum = 0;
  for (double& w : weights) sum += (w = 0.01 + static_cast<double>(next() % 1000) / 500.0);
  std::vector<BuildFile> files(count);
  for (std::size_t i = 0; i < count; ++i) {
    files[i].path = "data" + std::to_string(i % 40) + "\\file" + std::to_string(i) + ".dat";
    files[i].size = static_cast<std::uint64_t>(static_cast<double>(bytes) * weights[i] / sum);
  }
  return files;
}

// Writes the build below dir (with a trailing backslash): random bytes that do not compress.
inline bool WriteBuild(const std::string& dir, const std::vector<BuildFile>& files) {
  std::vector<std::uint64_t> block(1 << 16);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (const BuildFile& file : files) {
    const std::string path = dir + file.path;
    MakeParents(path);
    HANDLE out = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    for (std::uint64_t left = file.size; left > 0;) {
      for (std::uint64_t& word : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        word = x;
      }
      const DWORD piece = static_cast<DWORD>(std::min<std::uint64_t>(left, block.size() * sizeof block[0]));
      DWORD written = 0;
      if (!WriteFile(out, block.data(), piece, &written, nullptr) || written != piece) {
        CloseHandle(out);
        return false;
      }
      left -= piece;
    }
    CloseHandle(out);
  }
  return true;
}

// SHA-256 of a file as the engine hashes it; "" when unreadable.
inline std::string HashFile(const std::string& path) { return updater::Sha256HexOfFile(path); }

// Replaces the entry of function `name` (imported from `dll`) in module's import table, so that
// module's calls go to replacement; *original gets what was there. False when not imported.
inline bool PatchImport(HMODULE module, const char* dll, const char* name, void* replacement, void** original) {
  BYTE* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return false;
  for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); entry->Name != 0; ++entry) {
    if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) continue;
    if (entry->OriginalFirstThunk == 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0) continue;
      DWORD old = 0;
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
      *original = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
      return true;
    }
  }
  return false;
}

// A folder given on the command line, without its trailing separators.
inline std::string WithoutSlash(std::string path) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

}  // namespace bench
