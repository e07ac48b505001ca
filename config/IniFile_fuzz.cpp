// Fuzzes the INI parser: any bytes parse, and a saved document parses back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  launcher::CINIFile ini;
  ini.Parse(std::string(reinterpret_cast<const char*>(data), size));
  std::string value;
  ini.GetString("Video", "Width", value);
  ini.GetInt("", "a", 0);
  ini.SetString("", "new", "1");
  const std::string saved = ini.Serialize();

  launcher::CINIFile again;
  again.Parse(saved);
  if (again.Serialize() != saved) std::abort();
  return 0;
}
