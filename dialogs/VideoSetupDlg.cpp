/*
 * Lets the user pick a resolution and full-screen or windowed mode, and stores both in the game's
 * Core.ini. OnInitDialog builds the window, the buttons and the two choices, then
 * LoadVideoSettings fills the controls from the file. OnOK has SaveVideoSettings write them back
 * through the same m_settings document. Mouse messages reach the two choices through HitTestAll,
 * since the dialog tests and draws them itself.
 */
#include "dialogs/VideoSetupDlg.h"

#include <cstdio>

#include "config/SkinBitmap.h"
#include "config/TextCut.h"
#include "config/SkinSettings.h"
#include "dialogs/SkinParts.h"

namespace {

using skin_parts::MakeSkinButton;

// Shared by all instances of the dialog and read while the list is being filled, so a replacement
// has to be set before the dialog opens.
video_modes::ModeSource g_modeSource = &CVideoSetupDlg::DriverModeSource;

}  // namespace

BEGIN_MESSAGE_MAP(CVideoSetupDlg, CDialog)
  ON_WM_ERASEBKGND()
  ON_WM_PAINT()
  ON_WM_NCHITTEST()
  ON_WM_MOUSEMOVE()
  ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

CVideoSetupDlg::CVideoSetupDlg(const std::string& gameName, CWnd* parent)
    : CDialog(IDD, parent), m_gameName(gameName) {}

CVideoSetupDlg::~CVideoSetupDlg() = default;

void CVideoSetupDlg::SetDisplayModeSource(video_modes::ModeSource source) {
  g_modeSource = source ? source : &CVideoSetupDlg::DriverModeSource;
}

bool CVideoSetupDlg::DriverModeSource(int index, video_modes::DisplayMode* mode) {
  DEVMODEA record = {};
  // EnumDisplaySettings requires the structure size to be filled in before the call.
  record.dmSize = sizeof(record);
  const DWORD which = index < 0 ? ENUM_CURRENT_SETTINGS : static_cast<DWORD>(index);
  if (!EnumDisplaySettingsA(nullptr, which, &record)) return false;
  mode->width = static_cast<int>(record.dmPelsWidth);
  mode->height = static_cast<int>(record.dmPelsHeight);
  mode->frequency = static_cast<int>(record.dmDisplayFrequency);
  return true;
}

void CVideoSetupDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_RESOLUTIONS, m_resolutions);
}

// Loading and saving each build the path anew from the current directory, which therefore has to
// stay the same while the dialog is open.
std::string CVideoSetupDlg::CoreIniPath() const {
  char buffer[MAX_PATH] = {};
  // When the buffer is too small the call returns the size it needs, so a length of MAX_PATH or
  // more means there is no usable text and "." is taken instead.
  const DWORD length = GetCurrentDirectoryA(MAX_PATH, buffer);
  std::string directory = (length > 0 && length < MAX_PATH) ? buffer : ".";
  // A drive root such as "C:\" already ends in a backslash, which would otherwise be doubled.
  if (launcher::EndsWithChar(directory, '\\')) directory.pop_back();
  return directory + "\\" + m_gameName + "\\Core.ini";
}

BOOL CVideoSetupDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  skin_parts::MakeColourKeyed(m_hWnd, static_cast<COLORREF>(launcher::GetSkinInt("MainFrame3", "crTrans")));

  // Sized before CenterWindow, which works from the window's current size.
  MoveWindow(0, 0, launcher::GetSkinInt("MainFrame3", "nWidth"), launcher::GetSkinInt("MainFrame3", "nHeight"));
  CenterWindow();
  MakeSkinButton(m_okButton, "p3_ok", IDOK, this);
  MakeSkinButton(m_cancelButton, "p3_cancel", IDCANCEL, this);

  m_group = m_groups.CreateGroup("recommend");
  m_fullScreenChoice = new ClickObject;
  m_fullScreenChoice->Init(203, 253, 23, 19, 259, 0, 260, m_hWnd);
  m_fullScreenChoice->Draw();
  m_group->Add(m_fullScreenChoice);
  m_windowedChoice = new ClickObject;
  m_windowedChoice->Init(84, 253, 23, 19, 259, 0, 260, m_hWnd);
  m_windowedChoice->Draw();
  m_group->Add(m_windowedChoice);

  // Needs the group and both choices from above, because it selects one of them. The DrawAll that
  // follows then shows the loaded selection.
  LoadVideoSettings();
  m_groups.DrawAll();
  return TRUE;
}

void CVideoSetupDlg::LoadVideoSettings() {
  // A failed load does not stop the dialog from filling its controls, but the stored result keeps
  // SaveVideoSettings from writing.
  m_settingsLoaded = m_settings.Load(CoreIniPath().c_str());
  const bool windowed = m_settings.GetInt("", "window", 0) != 0;
  m_group->Select(windowed ? m_windowedChoice->GetIndex() : m_fullScreenChoice->GetIndex());
  const int screenX = m_settings.GetInt("", "screen_x", 1024);
  const int screenY = m_settings.GetInt("", "screen_y", 768);
  std::string pixels;
  if (!m_settings.GetString("", "pixels", pixels)) pixels = video_modes::kDefaultPixels;

  for (const std::string& item : video_modes::ListModes(g_modeSource, video_modes::ParsePixelList(pixels))) {
    m_resolutions.AddString(item);
  }
  char wanted[32];
  std::snprintf(wanted, sizeof(wanted), "%d*%d", screenX, screenY);
  // Selects an item that begins with the wanted text. If the stored size is not in the list, for
  // example because the display does not offer it, the call selects nothing.
  m_resolutions.SendMessage(CB_SELECTSTRING, 0, reinterpret_cast<LPARAM>(wanted));
}

void CVideoSetupDlg::SaveVideoSettings() {
  // A Core.ini that could not be read at start-up is left alone: writing the empty document
  // would replace the game's settings by an empty file (or create one).
  if (!m_settingsLoaded) return;
  const std::string path = CoreIniPath();
  m_settings.SetInt("", "window", m_windowedChoice->GetState() == ClickObject::kSelected ? 1 : 0);
  const int selected = m_resolutions.GetCurSel();
  // With nothing selected screen_x and screen_y keep their stored values, while the window flag
  // set above is still saved.
  if (selected != CB_ERR) {
    std::string text;
    m_resolutions.GetLBText(selected, text);
    int width = 0, height = 0;
    if (!text.empty() && std::sscanf(text.c_str(), "%d*%d", &width, &height) >= 1) {
      m_settings.SetInt("", "screen_x", width);
      m_settings.SetInt("", "screen_y", height);
    }
  }
  m_settings.Save(path.c_str());
}

void CVideoSetupDlg::OnOK() {
  // Reads the combo box and the choices, so it runs before the dialog is ended.
  SaveVideoSettings();
  EndDialog(IDOK);
}

BOOL CVideoSetupDlg::OnEraseBkgnd(CDC* dc) {
  launcher::SkinBitmap background = launcher::SkinBitmap::FromSkinFile(launcher::GetSkinString("MainFrame3", "bitmap0").c_str());
  CDC memory;
  memory.CreateCompatibleDC(dc);
  {
    framework::ScopedSelect select(memory, background.GetHandle());
    dc->BitBlt(0, 0, 380, 366, &memory, 0, 0, SRCCOPY);
  }
  // The background has just covered the choices, so they are drawn again on top of it.
  m_groups.DrawAll();
  return TRUE;
}

// Constructing and destroying CPaintDC validates the update region; without that Windows would
// keep sending WM_PAINT. The picture itself is drawn in OnEraseBkgnd.
void CVideoSetupDlg::OnPaint() { CPaintDC validate(this); }

LRESULT CVideoSetupDlg::OnNcHitTest(POINT screenPt) {
  POINT pt = screenPt;
  ScreenToClient(&pt);
  // Reporting the top 30 pixel strip as a caption lets the user drag the window by it. Presses
  // there arrive as non-client messages and do not reach OnLButtonDown. The test is made in client
  // coordinates, hence the conversion from screen coordinates above.
  return (pt.x >= 0 && pt.x < 360 && pt.y >= 0 && pt.y < 30) ? HTCAPTION : HTCLIENT;
}

void CVideoSetupDlg::HitTestAll(POINT pt, bool isClick) {
  // Mouse messages that arrive while there is no group are ignored.
  if (!m_group) return;
  for (ClickObject* member : m_group->Members()) member->HitTest(pt.x, pt.y, isClick);
}

void CVideoSetupDlg::OnMouseMove(UINT flags, POINT pt) {
  // The buttons are child windows with mouse messages of their own, so a move that arrives here
  // means the pointer is on neither of them.
  m_okButton.ResetHover();
  m_cancelButton.ResetHover();
  HitTestAll(pt, false);
  CDialog::OnMouseMove(flags, pt);
}

void CVideoSetupDlg::OnLButtonDown(UINT flags, POINT pt) {
  HitTestAll(pt, true);
  CDialog::OnLButtonDown(flags, pt);
}
