// Reading files that another process is still writing, such as a call log, or a whole folder of them.
#include "tests/harness/Harness.h"

namespace harness {

// Moves the creation and last write times to the given number of seconds before now; the null
// argument leaves the last access time alone.
bool AgeFile(const std::string& path, unsigned seconds) {
  HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t;
  t.LowPart = now.dwLowDateTime;
  t.HighPart = now.dwHighDateTime;
  // FILETIME counts steps of 100 nanoseconds, so 60 seconds are 600,000,000 steps. The 64-bit
  // union carries the borrow from the low half into the high one.
  t.QuadPart -= static_cast<ULONGLONG>(seconds) * 10000000ull;
  const FILETIME old{t.LowPart, t.HighPart};
  const bool set = SetFileTime(file, &old, nullptr, &old) != FALSE;
  CloseHandle(file);
  return set;
}

std::optional<std::string> ReadShared(const std::string& path) {
  // The share flags must allow the access the writer already holds, or the open fails with a
  // sharing violation.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  // A failed read drops what was gathered, so a caller can't take a part for the whole; an empty
  // file gives an empty string instead.
  if (!ok) return std::nullopt;
  return bytes;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  const std::optional<std::string> bytes = ReadShared(path);
  if (!bytes) return lines;
  size_t begin = 0;
  // Text after the last newline is left out, because the writer may still be in the middle of that
  // line.
  for (size_t end; (end = bytes->find('\n', begin)) != std::string::npos; begin = end + 1) {
    size_t stop = end;
    if (stop > begin && (*bytes)[stop - 1] == '\r') --stop;
    lines.push_back(bytes->substr(begin, stop - begin));
  }
  return lines;
}

std::optional<std::string> WaitLine(const std::string& path, const std::function<bool(const std::string&)>& pred,
                                    DWORD timeoutMs) {
  std::optional<std::string> found;
  // Each poll reads the file again from its start, so a line written before the call matches too,
  // and the earliest match wins.
  WaitUntil(
      [&] {
        for (const std::string& line : ReadLines(path)) {
          if (pred(line)) {
            found = line;
            return true;
          }
        }
        return false;
      },
      timeoutMs, 20);
  return found;
}

namespace {

void CollectFiles(const std::string& root, const std::string& relative, std::map<std::string, std::string>& files) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(JoinPath(JoinPath(root, relative), "*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    const std::string path = JoinPath(relative, name);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      CollectFiles(root, path, files);
    else
      files[path] = ReadShared(JoinPath(root, path)).value_or("<unreadable>");
  } while (FindNextFileA(find, &data));
  FindClose(find);
}

}  // namespace

std::map<std::string, std::string> FilesBelow(const std::string& folder) {
  std::map<std::string, std::string> files;
  CollectFiles(folder, {}, files);
  return files;
}

}  // namespace harness
