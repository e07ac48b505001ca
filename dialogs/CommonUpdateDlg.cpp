/*
 * Runs the compact start: it settles what to do about a game that is already running, then shows a
 * dialog that lets the engine update and offers the game start. RunCompactStart either starts the
 * game directly or makes the dialog the main window for as long as it is open. OnInitDialog hands
 * its window to the engine before it starts the update, and the engine's messages then drive the
 * file name, the progress bar and the buttons. Both ways of starting the game pass the memory
 * check first.
 */
#include "dialogs/CommonUpdateDlg.h"

#include <ctime>

#include "launch/Launcher.h"
#include "launch/Process.h"
#include "launch/TexturePackage.h"
#include "config/FileTree.h"
#include "config/SkinSettings.h"
#include "config/StartupTrace.h"
#include "dialogs/CheckMemoryDlg.h"
#include "engine/Engine.h"
#include "framework/DataExchange.h"
#include "framework/MessageCrackers.h"
#include "framework/WinApp.h"
#include "res/resource.h"

namespace {

constexpr int kTextSize = 520;

void StartGameDirectly(const LaunchState& launch) {
  // The engine gets 0 in update mode and 1 in every other mode, even if the memory check then
  // stops the start.
  engine::SetExp(launch.CompactMode == CompactKind::kUpdate ? 0 : 1);
  if (!CheckMemoryBeforeStart()) return;
  StartGame(launch);
}

}  // namespace

// Weekday 0, the unknown day, gets black like a working day.
COLORREF InfoTextColour(int weekday) {
  if (weekday == 1) return RGB(255, 0, 0);
  if (weekday == 7) return RGB(0, 0, 255);
  return RGB(0, 0, 0);
}

bool RunCompactStart(const LaunchState& launch, CWinApp& app) {
  launcher::TraceStage("pause");
  Sleep(1000);
  launcher::TraceStage("pause-end");
  // Each continue below looks for the game process again, so the questions stop as soon as the
  // player has closed the game.
  while (FindGameProcess(launch) != 0) {
    char caption[260] = {};
    engine::GetPatchIniData("info", "title", -1, "game", caption, sizeof caption);
    // Ends the text whatever the engine wrote into the last byte.
    caption[sizeof caption - 1] = '\0';
    const std::string question = EngineText("Experience", "10", "11");
    const int answer = MessageBoxA(nullptr, question.c_str(), caption, MB_ABORTRETRYIGNORE);
    if (answer == IDRETRY) continue;
    // Ignore offers to end the running game, after a second question. No leads back to the first
    // question, a successful kill goes on to the update, and a failed one is reported and asked
    // again.
    if (answer == IDIGNORE) {
      const std::string endIt = EngineText("Experience", "12", nullptr);
      if (MessageBoxA(nullptr, endIt.c_str(), caption, MB_YESNO) == IDNO) continue;
      if (KillGameProcesses(launch)) break;
      MessageBoxA(nullptr, EngineText("Experience", "13", nullptr).c_str(), caption, MB_OK);
      continue;
    }
    // Abort skips the update and starts the game beside the running one. The result is false even
    // when the memory check refused the start.
    if (answer == IDABORT) {
      StartGameDirectly(launch);
      return false;
    }
    // Reached for any other result, such as 0 when the message box could not be shown; the update
    // then goes ahead.
    break;
  }

  CCommonUpdateDlg dialog(launch, nullptr);
  app.m_pMainWnd = &dialog;
  dialog.DoModal();
  // The dialog is a local object, so the application must not keep its address after this function
  // returns.
  app.m_pMainWnd = nullptr;
  return true;
}

CCommonUpdateDlg::CCommonUpdateDlg(const LaunchState& launch, CWnd* parent)
    : CDialog(IDD_COMMON_UPDATE, parent), m_launch(launch) {}

BEGIN_MESSAGE_MAP(CCommonUpdateDlg, CDialog)
  ON_MESSAGE(WM_ENGINE_STATUS_TEXT, &CCommonUpdateDlg::OnStatusText)
  ON_MESSAGE(WM_ENGINE_STATE, &CCommonUpdateDlg::OnEngineState)
  ON_MESSAGE(WM_ENGINE_PROGRESS, &CCommonUpdateDlg::OnEngineProgress)
  ON_WM_CTLCOLOR()
  ON_BN_CLICKED(IDC_UPDATE_START, &CCommonUpdateDlg::OnStartGame)
  ON_BN_CLICKED(IDC_UPDATE_CANCEL, &CCommonUpdateDlg::OnCancelUpdate)
END_MESSAGE_MAP()

void CCommonUpdateDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_UPDATE_FILE, m_currentFile);
  DDX_Control(dx, IDC_UPDATE_PROGRESS, m_progress);
  DDX_Control(dx, IDC_UPDATE_INFO, m_info);
}

BOOL CCommonUpdateDlg::OnInitDialog() {
  launcher::GetAppDir(m_strLauncherDir);
  // CopyTree gets a relative path, so the launcher's directory must be the current one before the
  // call.
  SetCurrentDirectoryA(m_strLauncherDir.c_str());
  launcher::CopyTree("UpdatePatch\\", "");
  CDialog::OnInitDialog();
  // Must come before ExecuteUpdate, so that the engine knows which window to report to.
  engine::SetMainHwnd(m_hWnd);

  char title[kTextSize] = {};
  engine::GetPatchIniData("info", "title", -1, "game", title, kTextSize);
  title[kTextSize - 1] = '\0';
  m_strTitle = title;
  SetWindowText(m_strTitle);

  const std::time_t now = std::time(nullptr);
  const std::tm* local = now == static_cast<std::time_t>(-1) ? nullptr : std::localtime(&now);
  // tm_wday counts from 0 for Sunday, so Sunday becomes 1 and Saturday 7, which leaves 0 free for
  // a time that could not be read.
  m_nWeekday = local != nullptr ? local->tm_wday + 1 : 0;

  CheckTexturePackage(m_launch);

  // A control does not own the font it is given, so the font lives in a member for as long as the
  // dialog does.
  m_infoFont.Reset(CreateFontA(14, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                               CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, ""));
  m_info.SetFont(m_infoFont.Get());
  m_progress.SetRange(0, 100);
  SetDlgItemText(IDC_UPDATE_START, EngineText("Experience", "1", nullptr));

  // The texts and the engine command depend on the mode; in a mode other than these two no update
  // is started.
  if (m_launch.CompactMode == CompactKind::kUpdate) {
    m_info.SetWindowText(EngineText("Experience", "2", "3"));
    engine::ExecuteUpdate(kEngineCompactUpdate, nullptr);
    return TRUE;
  }
  if (m_launch.CompactMode == CompactKind::kTrial) {
    m_info.SetWindowText(EngineText("Experience", "4", "5"));
    engine::ExecuteUpdate(kEngineCompactTrial, nullptr);
    return TRUE;
  }
  return FALSE;
}

LRESULT CCommonUpdateDlg::OnStatusText(WPARAM wParam, LPARAM) {
  const char* text = reinterpret_cast<const char*>(wParam);
  if (text == nullptr) return 0;
  m_strCurrentFile = text;
  m_currentFile.SetWindowText(m_strCurrentFile);
  return 0;
}

LRESULT CCommonUpdateDlg::OnEngineState(WPARAM wParam, LPARAM lParam) {
  // States of other stages are ignored. A finished update swaps the two buttons, so the game can
  // be started and no longer cancelled; the need for a full update closes the dialog without
  // starting the game.
  if (wParam != kStageUpdate) return 0;
  if (lParam == kUpdateDone) {
    GetDlgItem(IDC_UPDATE_START)->EnableWindow(TRUE);
    GetDlgItem(IDC_UPDATE_CANCEL)->EnableWindow(FALSE);
  } else if (lParam == kUpdateNeedsFull) {
    EndDialog(IDCANCEL);
  }
  return 0;
}

LRESULT CCommonUpdateDlg::OnEngineProgress(WPARAM wParam, LPARAM lParam) {
  if (lParam != kEngineProgressFraction) return 0;  // this window shows no transfer rate
  const float* fraction = reinterpret_cast<const float*>(wParam);
  if (fraction == nullptr) return 0;
  // A fraction of 0.427 shows as 42. The negated test below also catches NaN, which fails every
  // comparison, and turns it into 0.
  float percent = *fraction * 100.0f;
  // Bounded before the conversion, so a wild value cannot overflow the int.
  if (!(percent >= 0.0f)) percent = 0.0f;
  if (percent > 100.0f) percent = 100.0f;
  m_progress.SetPos(static_cast<int>(percent));
  return 0;
}

HBRUSH CCommonUpdateDlg::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
  HBRUSH brush = CDialog::OnCtlColor(dc, wnd, ctlColor);
  if (wnd != nullptr && wnd->GetDlgCtrlID() == IDC_UPDATE_INFO) dc->SetTextColor(InfoTextColour(m_nWeekday));
  return brush;
}

void CCommonUpdateDlg::OnStartGame() {
  // A refusal leaves the dialog open, so the player can press start again later.
  if (!CheckMemoryBeforeStart()) return;
  StartGame(m_launch);
  EndDialog(IDCANCEL);
}

void CCommonUpdateDlg::OnCancelUpdate() {
  const std::string question = EngineText("Experience", "15", nullptr);
  // Only No keeps the dialog; any other result closes it, also when the box could not be shown.
  if (::MessageBoxA(m_hWnd, question.c_str(), m_strTitle.c_str(), MB_ICONWARNING | MB_YESNO) != IDNO)
    EndDialog(IDCANCEL);
}
