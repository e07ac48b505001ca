#include "updater/LocalFiles.h"

#include <windows.h>

#include "framework/Handles.h"
#include "updater/Sha256Hasher.h"

namespace updater {

std::optional<std::uint64_t> SizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::uint64_t FileSize(const std::string& path) { return SizeOf(path).value_or(0); }

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool ReadWhole(const std::string& path, std::string& bytes, std::size_t limit) {
  const framework::UniqueFileHandle file(
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return false;
  LARGE_INTEGER size;
  bool ok = GetFileSizeEx(file.Get(), &size) && static_cast<std::uint64_t>(size.QuadPart) <= limit;
  if (ok) {
    bytes.assign(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    ok = bytes.empty() || (ReadFile(file.Get(), &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr) && got == bytes.size());
  }
  return ok;
}

std::string HashFile(const std::string& path) { return Sha256HexOfFile(path); }

}  // namespace updater
