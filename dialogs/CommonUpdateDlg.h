// The compact update: the start in "$5"/"$6" mode (running-game question, direct start) and the
// plain dialog that runs the engine's update and then offers the game start.
#pragma once

#include <windows.h>

#include <string>

#include "framework/Controls.h"
#include "framework/Dialog.h"
#include "framework/Handles.h"
#include "launch/LaunchState.h"

class CWinApp;

// True when the dialog has run as app's main window; false when the process is to end at once
// (the game was started directly, or the player gave up at the memory check).
bool RunCompactStart(const LaunchState& launch, CWinApp& app);

class CCommonUpdateDlg : public CDialog {
 public:
  explicit CCommonUpdateDlg(const LaunchState& launch, CWnd* parent = nullptr);

  BOOL OnInitDialog() override;

 protected:
  void DoDataExchange(CDataExchange* dx) override;

  LRESULT OnStatusText(WPARAM wParam, LPARAM lParam);
  LRESULT OnEngineState(WPARAM wParam, LPARAM lParam);
  LRESULT OnEngineProgress(WPARAM wParam, LPARAM lParam);
  HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
  void OnStartGame();
  void OnCancelUpdate();

  const LaunchState& m_launch;
  std::string m_strLauncherDir;
  std::string m_strCurrentFile;
  int m_nWeekday = 0;  // 1 Sunday .. 7 Saturday; 0 when the local time is unknown
  CStatic m_currentFile;
  CProgressCtrl m_progress;
  CStatic m_info;
  framework::UniqueFont m_infoFont;
  std::string m_strTitle;

  DECLARE_MESSAGE_MAP()
};

// Colour of the info text for a weekday code: red on Sundays, blue on Saturdays, else black.
COLORREF InfoTextColour(int weekday);
