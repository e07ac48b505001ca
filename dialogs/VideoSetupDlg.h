// The video setup: the game's resolution and full-screen or windowed mode, read from and
// written back to the game's Core.ini. Drawn from the skin: a layered window with a background
// bitmap, two bitmap buttons and the "recommend" radio group.
#pragma once

#include <windows.h>

#include <string>

#include "config/IniFile.h"
#include "controls/BitmapButtonEx.h"
#include "controls/ClickObject.h"
#include "dialogs/VideoModes.h"
#include "framework/Framework.h"

class CVideoSetupDlg : public CDialog {
 public:
  enum { IDD = 252 };
  enum { IDC_RESOLUTIONS = 1009 };
  enum { kFullScreenIndex = 1, kWindowedIndex = 2 };

  // gameName: the game folder below the current directory that holds Core.ini.
  explicit CVideoSetupDlg(const std::string& gameName, CWnd* parent = nullptr);
  ~CVideoSetupDlg() override;

  // Where the display modes come from; the default asks the display driver. For tests.
  static void SetDisplayModeSource(video_modes::ModeSource source);
  static bool DriverModeSource(int index, video_modes::DisplayMode* mode);

  BOOL OnInitDialog() override;
  void OnOK() override;

  bool WindowedSelected() const {
    return m_windowedChoice && m_windowedChoice->GetState() == ClickObject::kSelected;
  }

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnEraseBkgnd(CDC* dc);
  void OnPaint();
  LRESULT OnNcHitTest(POINT screenPt);
  void OnMouseMove(UINT flags, POINT pt);
  void OnLButtonDown(UINT flags, POINT pt);
  DECLARE_MESSAGE_MAP()

 private:
  std::string CoreIniPath() const;
  void LoadVideoSettings();
  void SaveVideoSettings();
  void HitTestAll(POINT pt, bool isClick);

  std::string m_gameName;
  CBitmapButtonEx m_okButton;
  CBitmapButtonEx m_cancelButton;
  launcher::CINIFile m_settings;
  bool m_settingsLoaded = false;
  ClickGroupList m_groups;
  ClickGroup* m_group = nullptr;
  ClickObject* m_fullScreenChoice = nullptr;  // owned by the group
  ClickObject* m_windowedChoice = nullptr;    // owned by the group
  CComboBox m_resolutions;
};
