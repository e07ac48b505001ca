// Where the build tree is and how paths handed over by the build look from inside Wine.
#include "tests/harness/Harness.h"

namespace harness {

std::string FromBuildPath(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  // A path of the (Unix) build machine: Wine shows the root file system as drive Z:.
  if (!out.empty() && out[0] == '\\' && (out.size() < 2 || out[1] != '\\')) out = "Z:" + out;
  return out;
}

std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const bool aEnds = a.back() == '\\' || a.back() == '/';
  const bool bStarts = b.front() == '\\' || b.front() == '/';
  if (aEnds && bStarts) return a + b.substr(1);
  if (aEnds || bStarts) return a + b;
  return a + "\\" + b;
}

std::string BuildDir() { return FromBuildPath(HARNESS_BUILD_DIR); }
std::string ScreenshotDir() { return JoinPath(BuildDir(), "screenshots"); }

bool WaitUntil(const std::function<bool()>& pred, DWORD timeoutMs, DWORD pollMs) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (pred()) return true;
    if (GetTickCount64() - start >= timeoutMs) return false;
    Sleep(pollMs);
  }
}

}  // namespace harness
