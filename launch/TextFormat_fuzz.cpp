// Fuzzes the one-integer formatter with engine texts: never longer than asked, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launch/TextFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  int value;
  std::memcpy(&value, data, sizeof value);
  const std::string format(reinterpret_cast<const char*>(data) + 4, size - 4);
  if (FormatOneInteger(format.c_str(), value, 519).size() > 519) std::abort();
  return 0;
}
