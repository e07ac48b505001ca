// The application object: startup checks, launch parameters, the engine, the single registered
// launcher, and which window runs.
#pragma once

#include <windows.h>

#include <string>

#include "framework/WinApp.h"

class CZendorClientApp : public CWinApp {
 public:
  CZendorClientApp();
  ~CZendorClientApp() override;

  BOOL InitInstance() override;
  int ExitInstance() override;

  // Applies the launch parameters to the fields below; false when the process is finished.
  bool ParseCommandLine();

  std::string GetGameName() const { return GameName; }
  std::string GetGameCoreExeName() const { return GameCoreExeName; }
  std::string GetGameNewExeName() const { return GameNewExeName; }
  std::string GetGameExeName() const { return GameExeName; }

  std::string GameArgs;             // handed to the game
  char UpdateCommandText[260] = {};  // the text after "$3"
  int HasUpdateCommand = 0;         // 1 when started with "$3"
  int CompactMode = 0;              // 0 main window, 1 "$5", 2 "$6"
  std::string GameName;             // [info] GameName: the game folder
  std::string GameCoreExeName;      // [info] GameCoreExeName: the game's executable in it
  std::string GameNewExeName;       // [info] GameNewExeName: a staged launcher's file name
  std::string GameExeName;          // [info] GameExeName: the launcher's file name

 private:
  // Reads and checks the [info] values; a failed check says so and ends the process.
  void CheckInstallation();

  DECLARE_MESSAGE_MAP()
};

extern CZendorClientApp theApp;

// Starts replacing the launcher and the engine by the builds in updateDir. Never returns.
[[noreturn]] void StartSelfReplacement(const std::string& updateDir, const std::string& launcherDir);

// Starts the launcher again with "$4" and the game arguments, then ends this process.
[[noreturn]] void RestartLauncher();
