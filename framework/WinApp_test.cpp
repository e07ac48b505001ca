// The program entry's sequence around the application object.
#include <gtest/gtest.h>

#include "framework/Framework.h"

namespace {

class TestApp : public CWinApp {
 public:
  BOOL initResult = FALSE;
  bool ranLoop = false;
  LPSTR seenCmdLine = nullptr;

  BOOL InitInstance() override {
    seenCmdLine = m_lpCmdLine;
    if (initResult) ::PostQuitMessage(0);  // lets the loop end at once
    return initResult;
  }
  // Notes the call and then runs the real loop, so the TRUE case also covers leaving it through
  // WM_QUIT.
  int Run() override {
    ranLoop = true;
    return CWinApp::Run();
  }
  // Differs from the base class's 0, so a result of 11 shows that the override ran on either path.
  int ExitInstance() override { return 11; }
};

TEST(WinAppTest, InitInstanceDecidesWhetherTheLoopRuns) {
  struct Case {
    BOOL initResult;
    bool ranLoop;
  };
  for (const Case& c : {Case{FALSE, false}, Case{TRUE, true}}) {
    TestApp app;
    ASSERT_EQ(&app, AfxGetApp());
    app.initResult = c.initResult;
    char cmdLine[] = " \"a b\"  c";
    EXPECT_EQ(11, framework::RunApplication(::GetModuleHandleA(nullptr), cmdLine, SW_SHOW))
        << c.initResult;
    EXPECT_EQ(c.ranLoop, app.ranLoop) << c.initResult;
    // Compares addresses, not text: the command line must arrive as the very pointer that was
    // passed in.
    EXPECT_EQ(cmdLine, app.seenCmdLine);
  }
  EXPECT_EQ(nullptr, AfxGetApp());
}

TEST(WinAppTest, ControlContainerInitialisesOleOnce) {
  char cmdLine[] = "";
  struct OleApp : TestApp {
    HRESULT probe = E_FAIL;
    BOOL InitInstance() override {
      AfxEnableControlContainer();
      AfxEnableControlContainer();
      probe = ::OleInitialize(nullptr);  // S_FALSE: already initialised on this thread
      // A successful call, S_FALSE included, raises the thread's OLE count and needs its own
      // OleUninitialize. Without this one, the last OleInitialize of the test would return S_FALSE
      // instead of S_OK.
      if (SUCCEEDED(probe)) ::OleUninitialize();
      return FALSE;
    }
  } oleApp;
  EXPECT_EQ(11, framework::RunApplication(::GetModuleHandleA(nullptr), cmdLine, SW_SHOW));
  EXPECT_EQ(S_FALSE, oleApp.probe);
  // RunApplication has released the OLE object by now, although InitInstance returned FALSE and
  // the loop never ran.
  EXPECT_FALSE(AfxControlContainerEnabled());
  // Undone when the application ended: this thread starts afresh.
  const HRESULT fresh = ::OleInitialize(nullptr);
  EXPECT_EQ(S_OK, fresh);
  if (SUCCEEDED(fresh)) ::OleUninitialize();
}

}  // namespace
