/*
 * Shared helpers for the launcher: reading the [info] section of Updexis.ini, deleting a folder
 * tree, showing a message box and starting a program. LauncherDir is the state they rest on; it
 * must be filled before ReadInfoValue is called, because the ini path is built from it on each
 * call. ExitLauncher releases the engine first, since std::exit does not return.
 */
#include "app/Launcher.h"

#include <cstdlib>

#include "app/TextFormat.h"
#include "engine/Engine.h"

std::string LauncherDir;

std::string ReadInfoValue(const char* key) {
  char value[260] = {};
  GetPrivateProfileStringA("info", key, "", value, sizeof value, (LauncherDir + "\\Updexis.ini").c_str());
  return value;
}

// The directory must end in a backslash, because names are appended to it directly. A search that
// cannot start, as for a missing folder, counts as success.
bool RemoveTree(const std::string& directory) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((directory + "*.*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return true;
  do {
    const std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // A junction or directory link: remove the link, never what it points to.
      RemoveDirectoryA((directory + name).c_str());
    } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      RemoveTree(directory + name + "\\");
    } else if (!DeleteFileA((directory + name).c_str())) {
      FindClose(find);
      return false;
    }
  } while (FindNextFileA(find, &data));
  // An open search handle would keep Windows from removing the directory.
  FindClose(find);
  return RemoveDirectoryA(directory.c_str()) != FALSE;
}

void ExitLauncher() {
  ReleaseEngine();
  std::exit(0);
}

int EngineMessageBox(HWND owner, const char* section, const char* key, UINT type,
                     const char* secondKey, int argument) {
  if (owner == nullptr) return IDNO;
  char text[520] = {};
  const char* shown = key;
  if (section != nullptr) {
    shown = engine::GetMsgText(section, key, secondKey, text, sizeof text);
    text[sizeof text - 1] = '\0';
  }
  if (shown == nullptr) return IDNO;
  std::string formatted;
  // Zero means no argument: the text is then shown unformatted.
  if (argument != 0) {
    // The engine's text is a format for exactly one integer; it is never handed to printf.
    formatted = FormatOneInteger(shown, argument, 519);
    shown = formatted.c_str();
  }
  return MessageBoxA(owner, shown, EngineCaption, type);
}

void StartProgram(const std::string& path, const std::string& parameters, const std::string& workingDir) {
  ShellExecuteA(nullptr, "open", path.c_str(), parameters.c_str(), workingDir.c_str(), SW_SHOW);
}
