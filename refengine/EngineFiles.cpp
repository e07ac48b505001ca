#include "refengine/EngineFiles.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/TextCut.h"

namespace refengine {

namespace {

// Looks the module up by an address inside it, which gives the DLL and not the program that loaded
// it. The reference count stays unchanged, so there is no handle to release.
HMODULE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&ThisModule), &module);
  return module;
}

// Marks a missing key: private-profile reads cannot tell a missing key from its default.
const char kMissing[] = "\x01missing\x01";

}  // namespace

std::string ModuleDir() {
  char path[MAX_PATH * 2] = {};
  const DWORD n = GetModuleFileNameA(ThisModule(), path, sizeof path);
  // A result that fills the buffer means the path was cut, so it is treated like a failure.
  if (n == 0 || n >= sizeof path) return ".";
  std::string dir(path, n);
  const size_t slash = dir.find_last_of("\\/");
  return slash == std::string::npos ? "." : dir.substr(0, slash);
}

std::string DataPath(const char* name) { return JoinPath(ModuleDir(), name); }

std::string JoinPath(const std::string& dir, const std::string& name) {
  std::string out = dir;
  // A folder name may end in a double-byte character whose second byte is 0x5C.
  if (launcher::EndsWithChar(out, '\\') || launcher::EndsWithChar(out, '/')) out.pop_back();
  return out + "\\" + name;
}

std::string ReadData(const char* section, const char* key, bool* found) {
  if (found) *found = false;
  if (!section || !key) return "";
  const std::string ini = DataPath("refengine.ini");
  std::vector<char> value(32768);
  GetPrivateProfileStringA(section, key, kMissing, value.data(), static_cast<DWORD>(value.size()),
                           ini.c_str());
  // Only the marker means a missing key; a key present with an empty value gives "" with found set
  // to true.
  if (std::strcmp(value.data(), kMissing) == 0) return "";
  if (found) *found = true;
  return value.data();
}

std::string ReadDataOr(const char* section, const char* key, const std::string& fallback) {
  bool found = false;
  std::string value = ReadData(section, key, &found);
  return found ? value : fallback;
}

int ReadDataInt(const char* section, const char* key, int fallback) {
  bool found = false;
  const std::string value = ReadData(section, key, &found);
  return found ? std::atoi(value.c_str()) : fallback;
}

bool ReadWholeFile(const std::string& path, std::string* text, size_t maxBytes) {
  text->clear();
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  char chunk[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) { ok = false; break; }
    if (got == 0) break;
    // Checked before appending, so text never grows beyond maxBytes.
    if (text->size() + got > maxBytes) { ok = false; break; }
    text->append(chunk, got);
  }
  CloseHandle(file);
  return ok;
}

bool FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void MakeParentDirectories(const std::string& path) {
  // Walked as characters: the second byte of a double-byte character may be 0x5C.
  for (size_t pos = 0, width = 0; pos < path.size(); pos += width) {
    width = launcher::CharLengthAt(path, pos);
    if (width == 1 && pos >= 3 && (path[pos] == '\\' || path[pos] == '/')) {
      CreateDirectoryA(path.substr(0, pos).c_str(), nullptr);
    }
  }
}

int CopyToBuffer(const std::string& text, char* buffer, int size) {
  return size > 0 ? static_cast<int>(launcher::CopyCut(buffer, static_cast<size_t>(size), text)) : 0;
}

}  // namespace refengine
