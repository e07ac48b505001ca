// What the worker needs of the engine's state, kept by the operations.
#pragma once

#include <windows.h>

#include <string>

namespace refengine {

// Window given to SetMainHwnd, or null.
HWND CurrentWindow();
// The installation: InitPatch's launcher directory, or the DLL's folder before InitPatch.
std::string InstallDir();
// Path of a file of the current server's mirror folder; false (with the reason) when the
// name or the folder is not usable.
bool MirrorPath(const std::string& remote, std::string* path, std::string* why);

}  // namespace refengine
