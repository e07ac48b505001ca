#include "config/SkinSettings.h"

#include <windows.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "config/FileStamp.h"
#include "config/FileSystem.h"
#include "config/LangTexts.h"
#include "config/ProfileText.h"
#include "config/StartupTrace.h"
#include "config/TextCut.h"

namespace launcher {
namespace {

constexpr char kSkinFile[] = "Skin.ini";
constexpr char kNewSkinFile[] = "_Skin.ini";
constexpr char kLangFile[] = "Updexis.ini";
constexpr char kLangSection[] = "LANGUAGE";
constexpr unsigned kSkinStringSize = 260;
constexpr unsigned kLangTextSize = 1024;

std::string AppFile(const char* name) {
  std::string path;
  GetAppPath(path);
  return path + name;
}

// The platform ignores blanks around names in the file; those in the request are taken off here
// so that both sides match the same way on every system.
std::string TrimName(const char* name) {
  std::string trimmed = name;
  const std::size_t first = trimmed.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const std::size_t last = trimmed.find_last_not_of(" \t");
  return trimmed.substr(first, last - first + 1);
}

// Each file's parsed text, kept while its FileStamp stays as it was. An entry read before its
// file had settled (FileStamp::SettledAt) is checked against the file's bytes on every read until
// a read comes kSettleTime after the file's last write.
constexpr unsigned long long kMaxCachedFile = 4u * 1024u * 1024u;

struct CachedFile {
  FileStamp stamp;
  bool loaded = false, settled = false;
  std::string bytes;
  ProfileText text{std::string(), nullptr};
};

enum class Lookup { kFound, kMissing, kPlatform };

bool ReadWholeFile(const std::string& path, unsigned long long size, std::string& bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bytes.assign(static_cast<std::size_t>(size), '\0');
  DWORD got = 0;
  const bool ok = size == 0 || (ReadFile(file, &bytes[0], static_cast<DWORD>(size), &got, nullptr) && got == size);
  CloseHandle(file);
  return ok;
}

// The value of section/key from the cached text of file; kPlatform when the file is one the
// parser leaves to the platform (a byte-order mark, a directory, too large, unreadable).
Lookup CachedRead(const std::string& name, const char* section, const char* key, std::string& value) {
  // A bare file name means a file of the Windows folder to the platform: left to it.
  if (name.find_first_of("\\/") == std::string::npos) return Lookup::kPlatform;
  // Keyed by the full path: a relative name means another file once the current folder changes.
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA(name.c_str(), sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full) return Lookup::kPlatform;
  const std::string file(full, length);
  static std::mutex lock;
  static std::map<std::string, CachedFile> files;
  std::lock_guard<std::mutex> hold(lock);
  WIN32_FILE_ATTRIBUTE_DATA info;
  if (!GetFileAttributesExA(file.c_str(), GetFileExInfoStandard, &info)) {
    const DWORD error = GetLastError();
    files.erase(file);
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Lookup::kMissing : Lookup::kPlatform;
  }
  const FileStamp stamp = FileStamp::Of(info);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || stamp.size > kMaxCachedFile) return Lookup::kPlatform;
  CachedFile& entry = files[file];
  const bool sameStamp = entry.loaded && entry.stamp == stamp;
  if (!sameStamp || !entry.settled) {
    const unsigned long long readAt = TicksNow();
    std::string bytes;
    if (!ReadWholeFile(file, stamp.size, bytes) || !ProfileText::Handles(bytes)) {
      files.erase(file);
      return Lookup::kPlatform;
    }
    // Names match as the platform's own reads match them, in the system's code page.
    if (!sameStamp || bytes != entry.bytes) entry.text = ProfileText(bytes, fs::IsAnsiLeadByte);
    entry.bytes = std::move(bytes);
    entry.loaded = true;
    entry.stamp = stamp;
    entry.settled = stamp.SettledAt(readAt);
  }
  const std::string* found = entry.text.Find(section, key);
  if (found == nullptr) return Lookup::kMissing;
  value = *found;
  return Lookup::kFound;
}

}  // namespace

bool DirectoryOfPath(const std::string& path, std::string& directory) {
  // The path comes from the system in its own code page: where that is not 936, a 0x5C after a
  // byte of 0x81..0xFE may well be a separator, so the system's lead-byte rule reads it.
  std::size_t last = std::string::npos;
  for (std::size_t i = 0, width = 0; i < path.size(); i += width) {
    width = CharLengthAt(path, i, fs::IsAnsiLeadByte);
    if (width == 1 && path[i] == '\\') last = i;
  }
  if (last == std::string::npos) return false;
  directory = path.substr(0, last);
  return true;
}

bool GetAppPath(std::string& out) {
  char name[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, name, sizeof name);
  const std::string fileName(name, length < sizeof name ? length : sizeof name - 1);
  std::string directory;
  if (!DirectoryOfPath(fileName, directory)) {
    out = fileName;
    return false;
  }
  out = directory + "\\";
  return true;
}

bool GetAppDir(std::string& out) {
  std::string path;
  const bool found = GetAppPath(path);
  if (found) path.pop_back();
  out = path;
  return found;
}

int ReadProfileInt(const std::string& file, const char* section, const char* key, int defaultValue) {
  if (section == nullptr || key == nullptr) return defaultValue;
  const long long started = TraceTicks();
  std::string text;
  int value = defaultValue;
  switch (CachedRead(file, section, key, text)) {
    case Lookup::kFound: value = ProfileIntOf(text, defaultValue); break;
    case Lookup::kMissing: break;
    case Lookup::kPlatform:
      value = static_cast<int>(
          GetPrivateProfileIntA(TrimName(section).c_str(), TrimName(key).c_str(), defaultValue, file.c_str()));
      break;
  }
  TraceProfileRead(started);
  return value;
}

std::string ReadProfileString(const std::string& file, const char* section, const char* key,
                              const char* defaultText, unsigned bufferSize) {
  if (defaultText == nullptr) defaultText = "";
  if (section == nullptr || key == nullptr || bufferSize == 0) return defaultText;
  const long long started = TraceTicks();
  std::string value;
  switch (CachedRead(file, section, key, value)) {
    case Lookup::kFound: value = value.substr(0, bufferSize - 1); break;
    case Lookup::kMissing: value = std::string(defaultText).substr(0, bufferSize - 1); break;
    case Lookup::kPlatform: {
      // The platform strips trailing blanks from a default it hands back ("正在释放.. " would lose
      // its blank), so the call gets a marker instead and a missing key yields the caller's text.
      static const char kMissing[] = "\x01\x02";
      std::vector<char> buffer(bufferSize, '\0');
      GetPrivateProfileStringA(TrimName(section).c_str(), TrimName(key).c_str(), kMissing, buffer.data(),
                               bufferSize, file.c_str());
      buffer.back() = '\0';
      value = std::strcmp(buffer.data(), kMissing) == 0 ? std::string(defaultText).substr(0, bufferSize - 1)
                                                        : std::string(buffer.data());
      break;
    }
  }
  TraceProfileRead(started);
  return value;
}

int GetSkinInt(const char* section, const char* key) { return GetSkinIntDef(section, key, 0); }

int GetSkinIntDef(const char* section, const char* key, int defaultValue) {
  return ReadProfileInt(AppFile(kSkinFile), section, key, defaultValue);
}

int GetNewSkinInt(const char* section, const char* key) {
  return ReadProfileInt(AppFile(kNewSkinFile), section, key, 0);
}

std::string GetSkinString(const char* section, const char* key) {
  return ReadProfileString(AppFile(kSkinFile), section, key, "", kSkinStringSize);
}

std::string GetLangText(const char* key, const char* defaultText) {
  if (key == nullptr) return std::string();
  return ReadProfileString(AppFile(kLangFile), kLangSection, key, defaultText, kLangTextSize);
}

std::string GetLangText(const LangText& text) { return GetLangText(text.key, text.defaultText); }

bool FileExists(const char* path) {
  if (path == nullptr) return false;
  // One search for a pattern, not a listing: fs::ListDir lists a whole folder and matches no
  // wildcards, which callers rely on ("*.dat").
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(path, &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

}  // namespace launcher
