// Small reads of the installation's files that several rooms of the engine share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace updater {

// The size of what is at path, none when nothing is: one query of its attributes.
std::optional<std::uint64_t> SizeOf(const std::string& path);
std::uint64_t FileSize(const std::string& path);  // 0 when missing
bool Exists(const std::string& path);
// The whole file, when it is at most limit bytes.
bool ReadWhole(const std::string& path, std::string& bytes, std::size_t limit);
// Its SHA-256 as lower-case hex, "" when it cannot be read.
std::string HashFile(const std::string& path);

}  // namespace updater
