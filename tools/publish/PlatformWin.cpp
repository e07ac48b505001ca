#include "tools/publish/Platform.h"

#include <io.h>
#include <windows.h>

#include "config/FileSystem.h"
#include "tools/publish/Names.h"

namespace publish {

std::string JoinNative(const std::string& dir, const std::string& relative) {
  std::string path = dir;
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  for (char c : relative) path += c == '/' ? '\\' : c;
  return path;
}

bool ListDirectory(const std::string& dir, std::vector<TreeEntry>& entries) {
  // A folder that can be listed holds "." and ".." at least: none means it cannot be read.
  const std::vector<launcher::fs::DirEntry> found = launcher::fs::ListDir(JoinNative(dir, ""));
  if (found.empty()) return false;
  for (const launcher::fs::DirEntry& entry : found) {
    if (entry.name != "." && entry.name != "..") entries.push_back({entry.name, entry.isDirectory});
  }
  return true;
}

bool ManifestNameOf(const std::string& native, std::string& name, std::string&) {
  name = native;
  return true;
}

std::string ShownNative(const std::string& native) { return native; }

std::string ShownManifestPath(const std::string& path) {
  return IsCodePage936Text(path) ? path : EscapedBytes(path);
}

bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FileSize(const std::string& path, std::uint64_t& size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  // The high half is widened before the shift, which would otherwise be done in 32 bits: high 1
  // and low 0 give 4294967296.
  size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

bool MakeDirectories(const std::string& path) {
  if (IsDirectory(path)) return true;
  const std::size_t slash = path.find_last_of("\\/");
  // The colon test ends the recursion at a drive: for "C:\out" the parent would be "C:", which is
  // not a directory to create.
  if (slash != std::string::npos && slash > 0 && path[slash - 1] != ':' &&
      !MakeDirectories(path.substr(0, slash))) {
    return false;
  }
  // CreateDirectoryA also fails when the directory already exists, so the second look accepts one
  // that appeared in the meantime.
  return CreateDirectoryA(path.c_str(), nullptr) || IsDirectory(path);
}

bool RenameOver(const std::string& from, const std::string& to) {
  // Without the flag that allows copying, a move to another volume fails instead of turning into a
  // copy.
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool RemoveFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

bool RemoveEmptyDir(const std::string& path) { return RemoveDirectoryA(path.c_str()) != 0; }

// _fseeki64 would import fgetpos, fsetpos and _filelengthi64, which Windows 7's msvcrt.dll lacks.
// fseek to where the stream is empties its buffer, so the descriptor's position is the stream's;
// then the descriptor is moved in 64 bits.
bool SeekFile(std::FILE* file, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX) || std::fseek(file, 0, SEEK_CUR) != 0) return false;
  const __int64 at = static_cast<__int64>(offset);
  return _lseeki64(_fileno(file), at, SEEK_SET) == at;
}

bool ProgramOnPath(const std::string& name) {
  char found[MAX_PATH];
  // The extension is added only to a name that has none.
  return SearchPathA(nullptr, name.c_str(), ".exe", MAX_PATH, found, nullptr) != 0;
}

namespace {

// One argument as the C runtime of the child splits it back out of the command line.
std::string Quoted(const std::string& arg) {
  // An empty argument needs its quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote, so a run is held back until the next character
    // is known. Before a quote it is doubled and one more escapes the quote: two become five.
    // Otherwise it stays as it is.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

}  // namespace

int RunProgram(const std::vector<std::string>& args) {
  if (args.empty()) return -1;
  std::string line;
  for (const std::string& arg : args) line += (line.empty() ? "" : " ") + Quoted(arg);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // With no application name given, the program is taken from the start of the line and looked up
  // through the search path. The line is passed as a writable buffer, as the parameter requires.
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return -1;
  }
  // The signer may ask the operator for the key's password: no time limit on its answer.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  const bool ok = GetExitCodeProcess(process.hProcess, &code) != 0;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return ok ? static_cast<int>(code) : -1;
}

}  // namespace publish
