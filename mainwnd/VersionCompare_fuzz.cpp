// Version texts from outside (a file's version resource): any bytes compare without overflow or
// out-of-range reads, and the comparison is antisymmetric.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mainwnd/VersionCompare.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = all.find('\0');
  const std::string a = all.substr(0, cut);
  const std::string b = cut == std::string::npos ? std::string() : all.substr(cut + 1);
  const int ab = mainwnd::CompareVersionText(a.c_str(), b.c_str());
  const int ba = mainwnd::CompareVersionText(b.c_str(), a.c_str());
  if (ab != -ba || ab < -1 || ab > 1) __builtin_trap();
  if (mainwnd::CompareVersionText(a.c_str(), a.c_str()) != 0) __builtin_trap();
  return 0;
}
