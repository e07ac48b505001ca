#include "dialogs/ServerRowText.h"

#include <cstring>

namespace server_row {

std::string MakeRowText(const char* name, launcher::LeadByteRule isLeadByte) {
  std::string row(1, ' ');
  if (name) {
    const std::size_t length = std::strlen(name);
    row.append(name, launcher::CutAtCharBoundary(name, length, kRowBytes - row.size(), isLeadByte));
  }
  row.resize(kRowBytes, ' ');
  return row;
}

}  // namespace server_row
