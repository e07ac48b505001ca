#include "tools/publish/Names.h"

#include "config/TextCut.h"
#include "updater/Release.h"

namespace publish {

std::string PathKey(std::string_view path) {
  std::string key;
  key.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (launcher::IsGbkLeadByte(c) && i + 1 < path.size()) {
      key += path[i];
      key += path[++i];
    } else if (c == '/' || c == '\\') {
      if (!key.empty() && key.back() != '\\') key += '\\';
    } else {
      key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    }
  }
  return key;
}

bool IsIndexText(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

bool IsVersionName(std::string_view name) {
  if (name.empty() || name.size() > updater::kMaxVersionNameLength) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

namespace {
bool IsPart(std::string_view part) {
  if (part.empty() || part.size() > 5 || (part.size() > 1 && part[0] == '0')) return false;
  unsigned value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 0xFFFF;
}
}  // namespace

bool IsVersionNumber(std::string_view number) {
  const std::size_t dot = number.find('.');
  return dot != std::string_view::npos && IsPart(number.substr(0, dot)) && IsPart(number.substr(dot + 1));
}

}  // namespace publish
