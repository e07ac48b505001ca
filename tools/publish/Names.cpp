#include "tools/publish/Names.h"

#include "config/TextCut.h"

namespace publish {

bool IsIndexText(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

bool IsCodePage936Text(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0xFF) return false;
    if (!launcher::IsGbkLeadByte(c)) continue;
    if (i + 1 >= text.size() || !launcher::IsGbkTrailByte(static_cast<unsigned char>(text[i + 1]))) return false;
    ++i;
  }
  return true;
}

bool HoldsSeparator(std::string_view name) {
  for (std::size_t i = 0, width; (width = launcher::CharLengthAt(name.data(), name.size(), i)) > 0; i += width) {
    if (width == 1 && (name[i] == '\\' || name[i] == '/')) return true;
  }
  return false;
}

std::string EscapedBytes(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xF];
    }
  }
  return shown;
}

}  // namespace publish
