// Fuzzes the profile-text parser: any bytes parse, every key found by its own name reads back
// without fault, and the integer read takes any value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/ProfileText.h"
#include "config/TextCut.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!launcher::ProfileText::Handles(bytes)) return 0;
  const launcher::ProfileText text(bytes, launcher::IsGbkLeadByte);
  const std::size_t cut = bytes.find('\n');
  const std::string line = bytes.substr(0, cut == std::string::npos ? bytes.size() : cut);
  const std::size_t equals = line.find('=');
  const std::string key = line.substr(0, equals == std::string::npos ? line.size() : equals);
  if (const std::string* value = text.Find("", key)) launcher::ProfileIntOf(*value, 7);
  text.Find("MainFrame1", "nWidth");
  text.Find(line, line);
  launcher::ProfileIntOf(bytes, 0);
  return 0;
}
