// Starts a self-replacement as the launcher's main window does when the engine reports a new
// launcher build: it runs the staging step for the installation it sits in, with its own command
// line as the game arguments. Named restart.exe it starts the launcher again with "$4" instead,
// as the main window does when the engine asks for a restart.
#include <windows.h>

#include <string>

#include "launch/Launcher.h"
#include "launch/SelfReplace.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  LauncherDir = path;
  LauncherDir.resize(LauncherDir.rfind('\\'));
  ReplacementFiles files{LauncherDir, ReadInfoValue("GameExeName"), ReadInfoValue("GameNewExeName")};
  if (_stricmp(path + LauncherDir.size() + 1, "restart.exe") == 0) {
    StartRestartedLauncher(files, commandLine);
    return 0;
  }
  RunStagingStep(files, LauncherDir + "\\UpdatePatch", commandLine);
}
