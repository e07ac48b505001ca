// The baseline the engine's downloads are measured against: one session of the internet library,
// each file opened by its address and written as it comes.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/Handles.h"
#include "framework/InternetHandles.h"

namespace bench {

constexpr DWORD kPlainFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI |
                              INTERNET_FLAG_NO_COOKIES;

// Downloads url into target; the bytes that came, or an error text in error.
inline std::uint64_t PlainDownload(HINTERNET session, const std::string& url, const std::string& target, DWORD flags,
                                   std::vector<char>& buffer, std::string& error) {
  const framework::UniqueInternetHandle stream(InternetOpenUrlA(session, url.c_str(), nullptr, 0, flags, 0));
  if (!stream) {
    error = "InternetOpenUrl " + url + " failed: " + std::to_string(GetLastError());
    return 0;
  }
  const framework::UniqueFileHandle out(
      CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) {
    error = "cannot write " + target;
    return 0;
  }
  std::uint64_t bytes = 0;
  for (DWORD got = 0;
       InternetReadFile(stream.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got) && got > 0;) {
    DWORD written = 0;
    WriteFile(out.Get(), buffer.data(), got, &written, nullptr);
    bytes += got;
  }
  return bytes;
}

}  // namespace bench
