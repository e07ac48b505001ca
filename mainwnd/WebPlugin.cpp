/*
 * Installs a component file from the launcher's own folder into a system place, refreshes an older
 * installed copy and hands the file to regsvr32. The paths are worked out first and passed in as
 * plain data, so RegisterWebPlugin can run on any set of folders. It looks for an installed copy,
 * compares the version resources when there is one, replaces the file if needed, and starts the
 * registration last, so that regsvr32 meets the file that is to stay.
 */
#include "mainwnd/WebPlugin.h"

#include <windows.h>
#include <shellapi.h>

#include <vector>

#include "launch/SelfReplace.h"
#include "mainwnd/VersionCompare.h"

namespace {

constexpr char kPluginName[] = "PelnoWebPlugin.ocx";

bool FileThere(const std::string& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The folder function returns 0 on failure and the needed size when the buffer is too small; both
// give an empty string, which marks the place as not obtained.
std::string InFolder(UINT (WINAPI* folder)(LPSTR, UINT), const char* sub) {
  char path[MAX_PATH] = {};
  const UINT length = folder(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::string();
  return std::string(path) + sub + "\\" + kPluginName;
}

}  // namespace

WebPluginPlaces DefaultWebPluginPlaces(const std::string& launcherDir) {
  WebPluginPlaces places;
  places.source = launcherDir + "\\addition\\" + kPluginName;
  places.firstInstalled = InFolder(&GetWindowsDirectoryA, "\\Downloaded Program Files");
  places.secondInstalled = InFolder(&GetSystemDirectoryA, "");
  return places;
}

bool GetFileVersionText(const std::string& path, std::string& text) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  if (size < 1) return false;
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data())) return false;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &length) && info != nullptr &&
      length >= sizeof(VS_FIXEDFILEINFO)) {
    text = std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
  }
  return true;
}

bool RegisterComponentFile(const std::string& path) {
  // Quoted: the path may hold blanks ("Downloaded Program Files"), and unquoted the
  // registration program would take only its first word.
  const std::string parameters = "/s \"" + path + "\"";
  const HINSTANCE result = ShellExecuteA(nullptr, "open", "regsvr32", parameters.c_str(), "", SW_SHOW);
  // ShellExecute reports success as a value above 32. It tells that regsvr32 was started, not that
  // the registration succeeded.
  return reinterpret_cast<INT_PTR>(result) > 32;
}

bool RegisterWebPlugin(const WebPluginPlaces& places) {
  if (!FileThere(places.source)) return false;
  std::string installed;
  if (FileThere(places.firstInstalled)) {
    installed = places.firstInstalled;
  } else if (places.secondInstalled.empty()) {
    // No copy in the first place and no second folder to install into.
    return false;
  } else if (FileThere(places.secondInstalled)) {
    installed = places.secondInstalled;
  }

  if (installed.empty()) {
    if (!ReplaceFileAtomically(places.source, places.secondInstalled)) return false;
    return RegisterComponentFile(places.secondInstalled);
  }

  std::string installedVersion, sourceVersion;
  if (!GetFileVersionText(installed, installedVersion) || !GetFileVersionText(places.source, sourceVersion))
    return false;
  if (mainwnd::CompareVersionText(installedVersion.c_str(), sourceVersion.c_str()) == -1 &&
      !ReplaceFileAtomically(places.source, installed))
    return false;
  RegisterComponentFile(installed);
  return true;
}
