#include "config/SkinSettings.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "config/LangTexts.h"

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

}  // namespace

bool DirectoryOfPath(const std::string& path, std::string& directory) {
  std::size_t last = std::string::npos;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (IsDBCSLeadByte(static_cast<BYTE>(path[i])) && i + 1 < path.size()) {
      ++i;
    } else if (path[i] == '\\') {
      last = i;
    }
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
  return static_cast<int>(
      GetPrivateProfileIntA(TrimName(section).c_str(), TrimName(key).c_str(), defaultValue, file.c_str()));
}

std::string ReadProfileString(const std::string& file, const char* section, const char* key,
                              const char* defaultText, unsigned bufferSize) {
  if (defaultText == nullptr) defaultText = "";
  if (section == nullptr || key == nullptr || bufferSize == 0) return defaultText;
  // The platform strips trailing blanks from a default it hands back ("正在释放.. " would lose
  // its blank), so the call gets a marker instead and a missing key yields the caller's text.
  static const char kMissing[] = "\x01\x02";
  std::vector<char> buffer(bufferSize, '\0');
  GetPrivateProfileStringA(TrimName(section).c_str(), TrimName(key).c_str(), kMissing, buffer.data(),
                           bufferSize, file.c_str());
  buffer.back() = '\0';
  if (std::strcmp(buffer.data(), kMissing) == 0) return std::string(defaultText).substr(0, bufferSize - 1);
  return buffer.data();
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
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(path, &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

}  // namespace launcher
