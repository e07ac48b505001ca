/*
 * Runs a program around one registered application object. Constructing a CWinApp stores its
 * pointer, and RunApplication fills in its instance, command line and show command before
 * InitInstance sees them. InitInstance's result then selects the message loop or ExitInstance
 * directly. OLE starts only on request and is released before RunApplication returns.
 */
#include "framework/WinApp.h"

#include <memory>

#include "framework/Handles.h"
#include "framework/MessageCrackers.h"
#include "framework/Wnd.h"

namespace framework {
void EnsureCommonControls();
}

namespace {
CWinApp* g_app = nullptr;
std::unique_ptr<framework::ScopedOleInit> g_oleInit;
}  // namespace

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp() { g_app = this; }

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return 0; }

int CWinApp::Run() {
  MSG msg;
  for (;;) {
    // PM_NOREMOVE only tests for an empty queue, so pruning runs just before GetMessage would
    // wait, not between queued messages.
    if (!::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) framework::PruneTemporaryWindows();
    const BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    if (!framework::PreTranslateForFramework(&msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
    }
  }
  return ExitInstance();
}

// The launcher ships no help file: the help command is taken and has no further effect.
void CWinApp::OnHelp() {}

CWinApp* AfxGetApp() { return g_app; }

HINSTANCE AfxGetInstanceHandle() {
  return g_app && g_app->m_hInstance ? g_app->m_hInstance : framework::ResourceInstance();
}

bool AfxEnableControlContainer() {
  // A failed attempt is kept as well, so later calls report the same failure without trying again.
  if (!g_oleInit) g_oleInit = std::make_unique<framework::ScopedOleInit>();
  return g_oleInit->Succeeded();
}

bool AfxControlContainerEnabled() { return g_oleInit && g_oleInit->Succeeded(); }

namespace framework {

int RunApplication(HINSTANCE instance, LPSTR cmdLine, int cmdShow) {
  CWinApp* app = AfxGetApp();
  if (app == nullptr) return -1;
  SetResourceInstance(instance);
  app->m_hInstance = instance;
  app->m_lpCmdLine = cmdLine;
  app->m_nCmdShow = cmdShow;
  EnsureCommonControls();
  const int code = app->InitInstance() ? app->Run() : app->ExitInstance();
  g_oleInit.reset();  // OLE ends on the thread that started it, after the application
  return code;
}

}  // namespace framework
