// Where the build tree is and how paths handed over by the build look from inside Wine.
#include "tests/harness/Harness.h"

#include "config/FileSystem.h"
#include "config/TextCut.h"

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

std::size_t LastSeparator(const std::string& path) {
  // Read as the file functions read it, in the system's code page.
  std::size_t last = std::string::npos;
  for (std::size_t i = 0, width = 0; i < path.size(); i += width) {
    width = launcher::CharLengthAt(path, i, launcher::fs::IsAnsiLeadByte);
    if (width == 1 && (path[i] == '\\' || path[i] == '/')) last = i;
  }
  return last;
}

std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const bool aEnds = LastSeparator(a) == a.size() - 1;
  const bool bStarts = b.front() == '\\' || b.front() == '/';
  if (aEnds && bStarts) return a + b.substr(1);
  if (aEnds || bStarts) return a + b;
  return a + "\\" + b;
}

std::string BuildDir() { return FromBuildPath(HARNESS_BUILD_DIR); }
std::string ScreenshotDir() { return JoinPath(BuildDir(), "screenshots"); }

std::string ExeDir() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  const std::string program(path, length < MAX_PATH ? length : 0);
  const std::size_t slash = LastSeparator(program);
  return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

bool WaitUntil(const std::function<bool()>& pred, DWORD timeoutMs, DWORD pollMs) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (pred()) return true;
    if (GetTickCount64() - start >= timeoutMs) return false;
    Sleep(pollMs);
  }
}

}  // namespace harness
