// Fuzzes what the dialogs take from outside: the "pixels" list of Core.ini and the server names
// the engine hands out. Every input gives a bounded result: a row of exactly 30 bytes that ends
// on a character boundary, and only listed modes that the list allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dialogs/ServerRowText.h"
#include "dialogs/VideoModes.h"

namespace {
const std::string* g_input;
bool Modes(int index, video_modes::DisplayMode* mode) {
  if (index < 0) {
    *mode = {0, 0, 60};
    return true;
  }
  if (static_cast<std::size_t>(index) * 3 + 2 >= g_input->size()) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(g_input->data()) + index * 3;
  *mode = {p[0] * 8, p[1] * 8, 60 + (p[2] & 1) * 15};
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  g_input = &input;

  const std::string row = server_row::MakeRowText(input.c_str());
  if (row.size() != server_row::kRowBytes) std::abort();
  std::size_t i = 0;
  while (i < row.size()) i += launcher::CharLengthAt(row, i);
  if (i != row.size()) std::abort();

  const auto allowed = video_modes::ParsePixelList(input);
  for (const std::string& item : video_modes::ListModes(Modes, allowed, 1000)) {
    if (item.find('*') == std::string::npos) std::abort();
  }
  return 0;
}
