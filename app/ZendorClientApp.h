// The application object: startup checks, launch parameters, the engine, the single registered
// launcher, and which window runs.
#pragma once

#include <windows.h>

#include <string>

#include "framework/WinApp.h"
#include "launch/LaunchState.h"

// The launch state is the object's own base, so theApp.GameArgs and the other fields keep their
// meaning; windows are handed it as a LaunchState.
class CZendorClientApp : public CWinApp, public LaunchState {
 public:
  CZendorClientApp();
  ~CZendorClientApp() override;

  BOOL InitInstance() override;
  int ExitInstance() override;

  // Applies the launch parameters to the fields; false when the process is finished.
  bool ParseCommandLine();

 private:
  // Reads and checks the [info] values; a failed check says so and ends the process.
  void CheckInstallation();

  DECLARE_MESSAGE_MAP()
};

extern CZendorClientApp theApp;
