// Conversions between the active ANSI code page, UTF-16 and UTF-8.
#include "tests/harness/Harness.h"

namespace harness {
namespace {

std::wstring ToWide(UINT codePage, const std::string& text) {
  if (text.empty()) return {};
  // The first call measures, the second fills. With an explicit length, zero bytes inside the text
  // are converted too and no terminator is counted in n.
  const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::string FromWide(UINT codePage, const std::wstring& text) {
  if (text.empty()) return {};
  // The last two arguments have to be null for UTF-8. With the ANSI code page, a character it
  // lacks then becomes the system's default character, so the round trip can lose text.
  const int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

}  // namespace

std::wstring Widen(const std::string& ansi) { return ToWide(CP_ACP, ansi); }
std::string Narrow(const std::wstring& wide) { return FromWide(CP_ACP, wide); }
std::string Utf8(const std::wstring& wide) { return FromWide(CP_UTF8, wide); }

}  // namespace harness
