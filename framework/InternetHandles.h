// The holder for handles of the system's internet library (sessions, connections, requests,
// FTP files), on the one holder template. A header of its own, so that only code that includes
// it needs wininet: the launcher does not.
#pragma once

#include <windows.h>
#include <wininet.h>

#include "framework/Handles.h"

namespace framework {

struct InternetCloseHandleTraits {
  using Type = HINTERNET;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { ::InternetCloseHandle(h); }
};

using UniqueInternetHandle = HandleHolder<InternetCloseHandleTraits>;

}  // namespace framework
