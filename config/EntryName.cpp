#include "config/EntryName.h"

#include <algorithm>

#include "config/FileSystem.h"
#include "config/TextCut.h"

namespace launcher {
namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A part naming a device ("CON", "nul.txt", "COM1 .bmp"): Windows opens the device instead.
bool IsDeviceName(const std::string& part) {
  std::string base = part.substr(0, part.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  std::transform(base.begin(), base.end(), base.begin(), Upper);
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (base == device) return true;
  }
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '0' && base[3] <= '9';
}

bool IsUnsafeByte(unsigned char c) {
  // Bytes below 0x40 never occur as the second byte of a double-byte character, so these are
  // real characters in any code page.
  return c < 0x20 || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>';
}

}  // namespace

bool IsSafeEntryName(const std::string& name) {
  if (name.empty() || name[0] == '\\' || name[0] == '/') return false;
  for (char c : name) {
    if (IsUnsafeByte(static_cast<unsigned char>(c))) return false;
  }
  // Cut into parts where the file functions will see a separator: the name is read as
  // characters with the system's lead-byte rule, so the second byte of "淺" (0x9C 0x5C in code
  // page 936) separates nothing there, while on a system where 0x9C leads nothing it is a "\".
  // A "/" is below 0x40, a byte no ANSI code page uses as a second byte: it separates wherever it is.
  std::size_t start = 0;
  for (std::size_t i = 0;;) {
    std::size_t width = CharLengthAt(name, i, fs::IsAnsiLeadByte);
    if (width == 2 && name[i + 1] == '/') width = 1;
    if (width == 0 || (width == 1 && (name[i] == '\\' || name[i] == '/'))) {
      const std::string part = name.substr(start, i - start);
      // ".." and "." end in a dot too; Windows drops trailing dots and blanks, which could turn
      // a harmless-looking part into one of them or into a device name.
      if (!part.empty() && (part.back() == '.' || part.back() == ' ' || IsDeviceName(part))) return false;
      if (width == 0) return true;
      start = i + 1;
    }
    i += width;
  }
}

}  // namespace launcher
