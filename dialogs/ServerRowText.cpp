#include "dialogs/ServerRowText.h"

namespace server_row {

std::string MakeRowText(const char* name, bool (*isLeadByte)(unsigned char)) {
  std::string row(1, ' ');
  if (name) {
    for (std::size_t i = 0; name[i] != '\0' && row.size() < kRowBytes;) {
      const unsigned char byte = static_cast<unsigned char>(name[i]);
      // A lead byte followed by the end of the text is shown as a single byte.
      const std::size_t width = (isLeadByte(byte) && name[i + 1] != '\0') ? 2 : 1;
      if (row.size() + width > kRowBytes) break;
      row.append(name + i, width);
      i += width;
    }
  }
  row.resize(kRowBytes, ' ');
  return row;
}

}  // namespace server_row
