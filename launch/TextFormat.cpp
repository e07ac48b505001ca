#include "launch/TextFormat.h"

#include <cstdio>
#include <cstring>

#include "config/TextCut.h"

namespace {

constexpr int kMaxWidth = 260;

// Length of an integer conversion at format[0] == '%' ("%5d", "%-08lx"), 0 when the sequence
// is anything else. conversion receives a printf conversion built only from the checked parts.
std::size_t IntegerConversion(const char* format, std::string& conversion) {
  std::size_t i = 1;
  conversion = "%";
  while (format[i] != '\0' && std::strchr("-+ 0#", format[i]) != nullptr) conversion += format[i++];
  int width = 0;
  bool hasWidth = false;
  while (format[i] >= '0' && format[i] <= '9') {
    width = width * 10 + (format[i++] - '0');
    if (width > kMaxWidth) return 0;
    hasWidth = true;
  }
  if (hasWidth) conversion += std::to_string(width);
  if (format[i] == '.') {
    ++i;
    int precision = 0;
    while (format[i] >= '0' && format[i] <= '9') {
      precision = precision * 10 + (format[i++] - '0');
      if (precision > kMaxWidth) return 0;
    }
    conversion += "." + std::to_string(precision);
  }
  if (format[i] == 'l' || format[i] == 'h') {
    ++i;  // a 32-bit int either way; "hh" and "ll" are not accepted
  }
  const char type = format[i];
  if (type == '\0' || std::strchr("diuxXoc", type) == nullptr) return 0;
  // Pairs printf leaves undefined stay literal: "#" outside o, x, X; "0" or a precision with c.
  const std::string flags = conversion.substr(1, conversion.find_first_not_of("-+ 0#", 1) - 1);
  if (flags.find('#') != std::string::npos && std::strchr("oxX", type) == nullptr) return 0;
  if (type == 'c' && (flags.find('0') != std::string::npos || conversion.find('.') != std::string::npos)) return 0;
  conversion += type;
  return i + 1;
}

}  // namespace

std::string FormatOneInteger(const char* format, int value, std::size_t maxBytes) {
  std::string out;
  if (format == nullptr) return out;
  bool used = false;
  for (std::size_t i = 0; format[i] != '\0';) {
    if (format[i] != '%') {
      out += format[i++];
      continue;
    }
    if (format[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    std::string conversion;
    const std::size_t length = used ? 0 : IntegerConversion(format + i, conversion);
    if (length == 0) {
      out += format[i++];  // shown as written
      continue;
    }
    char piece[kMaxWidth * 2 + 32];
    std::snprintf(piece, sizeof piece, conversion.c_str(), value);
    out += piece;
    used = true;
    i += length;
  }
  out.resize(launcher::CutAtCharBoundary(out.c_str(), out.size(), maxBytes));
  return out;
}
