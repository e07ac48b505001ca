// The launcher's main window: the skinned dialog with the news page, the progress bar, the
// version line and the thirteen buttons, which follows the engine's notifications and runs the
// player's commands.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "config/SkinBitmap.h"
#include "controls/BitmapButtonEx.h"
#include "controls/TrayIcon.h"
#include "controls/WebBrowser2.h"
#include "dialogs/ProgressWnd.h"
#include "engine/ServerChoice.h"
#include "framework/Controls.h"
#include "framework/Dialog.h"
#include "framework/Handles.h"
#include "launch/LaunchState.h"
#include "mainwnd/ButtonLayout.h"
#include "mainwnd/TrayMenu.h"

using mainwnd::ButtonLayout;

class DGuiServerConfirm;
class EarlyMsxmlProbe;
class EarlySkinUnpack;

// The engine's entry lists are read up to this many entries, whatever count it reports.
constexpr int kMaxEngineListEntries = 1000;

class CZendorClientDlg : public CDialog {
 public:
  CZendorClientDlg(const LaunchState& launch, CWnd* parent = nullptr);
  ~CZendorClientDlg() override;

  // A skin unpack begun before the window, which PrepareSkin takes when it is still valid.
  void SetEarlySkinUnpack(EarlySkinUnpack* early) { m_earlySkin = early; }
  // An XML parser probe begun before the window, whose result the start-up check takes.
  void SetEarlyMsxmlProbe(EarlyMsxmlProbe* early) { m_earlyMsxml = early; }

  // The skin image names of the window's buttons, as Skin.ini gives them: they may be loaded
  // before the window (EarlySkinUnpack) and are taken when the window makes its buttons.
  static std::vector<std::string> ButtonImageNames();

  BOOL OnInitDialog() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 protected:
  void DoDataExchange(CDataExchange* dx) override;

  // Window messages.
  LRESULT OnNcHitTest(POINT screenPt);
  BOOL OnEraseBkgnd(CDC* dc);
  void OnMouseMove(UINT flags, POINT pt);
  HCURSOR OnQueryDragIcon();
  void OnSysCommand(UINT id, LPARAM lParam);
  void OnPaint();
  void OnActivateApp(BOOL active, DWORD threadId);

  // Engine notifications.
  LRESULT OnStatusText(WPARAM wParam, LPARAM lParam);
  LRESULT OnEngineState(WPARAM wParam, LPARAM lParam);
  LRESULT OnEngineProgress(WPARAM wParam, LPARAM lParam);
  LRESULT OnFileReady(WPARAM wParam, LPARAM lParam);
  LRESULT OnTrayNotification(WPARAM wParam, LPARAM lParam);
  LRESULT OnRestartRequested(WPARAM wParam, LPARAM lParam);

  // Commands.
  void OnFullUpdate();
  void OnHomePage();
  void OnPlayerPage();
  void OnStartGame();
  void OnRegister();
  void OnFee();
  void OnExit();
  void OnUpdate();
  void OnCancelUpdate();
  void OnServerChoice();
  void OnSwitchVersion();
  void OnAccount();
  void OnVideoSetup();
  void OnMinimize();
  void OnShop();
  void OnTrayShow();
  void OnTrayPreDownload();

  DECLARE_MESSAGE_MAP()

 private:
  // Where the window is in its life; EnterPhase holds the transitions and why they are the only
  // ones. The other flags of the window can hold in more than one phase and stay flags.
  enum class WindowPhase {
    kOpen,     // shown on the desktop, following the update
    kInTray,   // a game was started with a pre-download left: a tray icon, the window hidden
               // until the player shows it again, which does not leave the phase
    kClosing,  // the modal loop is ending: notifications are no longer acted on
  };

  // What moves the pre-download's state; MovePreDownload holds the transitions.
  enum class PreDownloadEvent { kEngineStarted, kEngineFinished, kEngineEnded, kPlayerStarted, kPlayerStopped };

  // A skinned button of the window, in the order they are created.
  struct ButtonRecord {
    const char* section;
    CBitmapButtonEx CZendorClientDlg::*member;
    UINT command;
  };
  static const ButtonRecord kButtons[];

  // The launcher directory of this launch, without a trailing backslash.
  const std::string& LauncherDir() const { return m_launch.LauncherDirectory; }
  // The skin values and texts that the frequent messages (hit tests, erasing, painting) use.
  void ReadSkinLook();
  // ExitLauncher while the window is being made.
  [[noreturn]] void EndBeforeTheWindow();
  void ChooseServerAtStart();
  // The row of the engine's server table that is in force, as the preset of the server choice.
  void FindServerInForce(const engine::ServerChoice& inForce);
  // Makes the dialog's choice the server in force, and its row the next preset.
  void CommitServerChoice(const DGuiServerConfirm& dialog);
  void CreateButtons();
  void CreateProgressWindow();
  // Empties the version list down to its "main" item, selected; the number of engine entries to
  // read ([Version] num of Updexis.ini, capped).
  int StartVersionList();
  void FillVersionListAtStart();
  void RebuildVersionList();
  void NavigateNewsPage();
  void StartFirstUpdate();
  void ReadGameInfo();
  void OpenWebLink(const char* key);
  // [webconfig] key of webconfig.ini in the launcher directory; the characters copied.
  int ReadWebConfig(const char* key, const char* defaultValue, char* buffer, int size);
  // Version.dat's number into m_nVersion (kept when the file cannot be opened).
  void ReadVersionDat();
  // ReadVersionDat, the engine's UpdateVersionInfo, and the whole window painted again.
  void RefreshVersion();
  // The selected entry's name into m_strCurVersionName; unchanged when nothing is selected.
  void TakeSelectedVersionName();
  void StartGameAfterUpdate();
  // False, and nothing changes, when the window may not go from its phase to next.
  bool EnterPhase(WindowPhase next);
  bool InTray() const { return m_phase == WindowPhase::kInTray; }
  bool Closing() const { return m_phase == WindowPhase::kClosing; }
  void EnterTrayMode();
  // False, and nothing changes, when the pre-download's state does not take event.
  bool MovePreDownload(PreDownloadEvent event);
  void StopPreDownload();
  void ApplyLayoutOfPreDownloadState();
  void PaintMinimized();
  void PaintVersionLine(CDC& dc);
  // Runs one of the window's own modal dialogs; while it runs, an engine message that ends
  // the window ends the dialog first.
  INT_PTR RunModalChild(CDialog& dialog);
  // Ends the modal loop with result, and any modal dialog of the window before it; from then on
  // engine notifications are no longer acted on.
  void EndMainDialog(int result);
  void ApplyButtonLayout(ButtonLayout layout);
  CBitmapButtonEx* LayoutButton(mainwnd::LayoutButton which);
  // Exit enabled and shown, cancel disabled and hidden; the other buttons stay as they are.
  void ShowExitInsteadOfCancel();

  const LaunchState& m_launch;
  EarlySkinUnpack* m_earlySkin = nullptr;
  EarlyMsxmlProbe* m_earlyMsxml = nullptr;
  CDialog* m_pModalChild = nullptr;

  WindowPhase m_phase = WindowPhase::kOpen;
  // Set by the start command, ended by the next state message of the engine, whichever it is:
  // only the update done right after it starts the game.
  bool m_bStartRequested = false;
  // verconfig.ini's pre-download setting, as the last update done without a start read it.
  bool m_bPreDownloadAllowed = false;
  // The minimize command waits for the next paint.
  bool m_bMinimizePending = false;
  // Moved only by MovePreDownload. A machine of its own beside the phase: the engine runs a
  // pre-download whether the window is open or in the tray.
  PreDownloadState m_preDownloadState = PreDownloadState::kNone;

  std::string m_strGameInfo;
  std::string m_strGameInfoTail;
  int m_nVersion = -1;
  std::string m_strStatusText;
  std::string m_strLastStatusText;
  CComboBox m_cbVersion;
  std::vector<std::string> m_versionNames;
  CWebBrowser2 m_browser;
  CTrayIcon m_trayIcon;
  DProgressWnd m_progress;
  CBitmapButtonEx m_btnStartGame;
  CBitmapButtonEx m_btnUpdate;
  CBitmapButtonEx m_btnSetup;
  CBitmapButtonEx m_btnFullUpdate;
  CBitmapButtonEx m_btnVideoSetup;
  CBitmapButtonEx m_btnExit;
  CBitmapButtonEx m_btnCancel;
  CBitmapButtonEx m_btnMainPage;
  CBitmapButtonEx m_btnFee;
  CBitmapButtonEx m_btnNetShop;
  CBitmapButtonEx m_btnRegistry;
  CBitmapButtonEx m_btnPlayerPub;
  CBitmapButtonEx m_btnMinimize;
  std::string m_strCurVersionName;
  HICON m_hIcon = nullptr;
  int m_nServerIndex = -1;

  // Read once at the start from the unpacked skin and Updexis.ini, as the window is built from
  // them; the window is not rebuilt when those files change.
  launcher::SkinBitmap m_background;  // MainFrame1 bitmap0
  framework::UniqueBitmap m_backgroundMask;  // its key mask, for every erase
  COLORREF m_crBackgroundKey = 0;     // web crTrans
  int m_nFrameWidth = 0;              // MainFrame1 nWidth, also the width of the drag band
  int m_nDragBandHeight = 0;          // Traction MainFrameTraction
  POINT m_versionLinePos = {0, 0};    // VersionInfo xPos, yPos
  COLORREF m_crVersionBack = 0;       // VersionInfo CrBack
  COLORREF m_crVersionFront = 0;      // VersionInfo CrFront
  std::string m_strCurrentVersionText;
  std::string m_strUnknownVersionText;
};
