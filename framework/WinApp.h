// CWinApp: the one application object. The framework's program entry finds it, calls
// InitInstance and, when that returns TRUE, runs the message loop; the process exits with
// ExitInstance's result.
#pragma once

#include <windows.h>

#include "framework/CmdTarget.h"

class CWnd;

// The framework's help command, routed by an application's table to CWinApp::OnHelp.
#ifndef ID_HELP
#define ID_HELP 0xE146
#endif

class CWinApp : public CCmdTarget {
 public:
  // Registers this object as the application; there is one per process.
  CWinApp();
  ~CWinApp() override;

  HINSTANCE m_hInstance = nullptr;
  // The command line after the program name, as the system passes it to the program.
  LPSTR m_lpCmdLine = nullptr;
  int m_nCmdShow = SW_SHOWNORMAL;
  CWnd* m_pMainWnd = nullptr;

  virtual BOOL InitInstance();
  // Returns the process exit code; default 0.
  virtual int ExitInstance();
  // The message loop, until WM_QUIT; returns ExitInstance().
  virtual int Run();

  void OnHelp();

 protected:
  static const ::framework::MsgMap* GetThisMessageMap();
  const ::framework::MsgMap* GetMessageMap() const override;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
// Initialises OLE on the calling (user-interface) thread until the process ends, so that
// ActiveX controls can be hosted. Returns false when OLE could not be initialised.
bool AfxEnableControlContainer();
bool AfxControlContainerEnabled();

namespace framework {
// The program entry's work: what WinMain runs for the registered application.
int RunApplication(HINSTANCE instance, LPSTR cmdLine, int cmdShow);
}  // namespace framework
