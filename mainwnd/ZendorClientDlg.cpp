#include "mainwnd/ZendorClientDlg.h"

#include <mbstring.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/FileTree.h"
#include "config/LangTexts.h"
#include "config/SkinBitmap.h"
#include "config/SkinSettings.h"
#include "config/StartupTrace.h"
#include "controls/ScriptErrors.h"
#include "dialogs/CheckMemoryDlg.h"
#include "dialogs/CheckSkin.h"
#include "dialogs/EarlySkinUnpack.h"
#include "dialogs/GuiServerConfirm.h"
#include "dialogs/SkinParts.h"
#include "dialogs/VideoSetupDlg.h"
#include "engine/Engine.h"
#include "engine/ServerInForce.h"
#include "framework/DC.h"
#include "framework/DataExchange.h"
#include "framework/MessageCrackers.h"
#include "framework/OleHost.h"
#include "launch/InstanceBlock.h"
#include "launch/Launcher.h"
#include "launch/SelfReplace.h"
#include "launch/TexturePackage.h"
#include "mainwnd/AboutDlg.h"
#include "mainwnd/MsxmlCheck.h"
#include "mainwnd/TrayMenu.h"
#include "mainwnd/VersionInfo.h"
#include "mainwnd/WebPlugin.h"
#include "res/resource.h"

namespace {

constexpr int kTextSize = 260;
// Posted to the window itself when the engine asks for a restart.
constexpr UINT kRestartRequested = WM_APP + 1;

// The built-in news page when neither webconfig.ini nor the engine names one: the operator's
// home page from Updexis.ini [Launcher] HomePage.
std::string DefaultNewsPage(const std::string& launcherDir) {
  return launcher::ReadProfileString(launcherDir + "\\Updexis.ini", "Launcher", "HomePage", "about:blank", kTextSize);
}

// One engine setting, read into a cleared buffer that is always terminated.
std::string EngineValue(const char* section, const char* key, int index, const char* defaultValue,
                        int size = kTextSize) {
  // size must be at least 1, because the last byte is overwritten with the terminator below. A
  // value therefore keeps at most size - 1 characters, 259 with the default size.
  std::vector<char> buffer(static_cast<std::size_t>(size), '\0');
  engine::GetPatchIniData(section, key, index, defaultValue, buffer.data(), size);
  buffer[static_cast<std::size_t>(size) - 1] = '\0';
  return buffer.data();
}

// The multibyte comparison goes by whole characters, so the second byte of a double-byte character
// is not folded as if it were a Latin letter. Server and version names may hold such characters.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return _mbsicmp(reinterpret_cast<const unsigned char*>(a.c_str()), reinterpret_cast<const unsigned char*>(b.c_str())) == 0;
}

// Whether a visible, enabled pop-up window (an open dialog) is owned by owner. Searched among the
// thread's windows rather than with GetWindow(GW_ENABLEDPOPUP), which Wine answers with null.
struct PopupSearch {
  HWND owner;
  bool found;
};

BOOL CALLBACK FindOwnedPopup(HWND wnd, LPARAM parameter) {
  auto* search = reinterpret_cast<PopupSearch*>(parameter);
  if (wnd != search->owner && GetWindow(wnd, GW_OWNER) == search->owner && IsWindowVisible(wnd) && IsWindowEnabled(wnd))
    search->found = true;
  // FALSE ends the enumeration at the first match; going on could not change the answer.
  return search->found ? FALSE : TRUE;
}

bool OwnsEnabledPopup(HWND owner) {
  PopupSearch search{owner, false};
  EnumThreadWindows(GetWindowThreadProcessId(owner, nullptr), &FindOwnedPopup, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// How many entries of one of the engine's lists are read when it reports count of them: none for
// a negative count, never more than kMaxEngineListEntries.
int EngineListCount(int count) { return std::clamp(count, 0, kMaxEngineListEntries); }

}  // namespace

const CZendorClientDlg::ButtonRecord CZendorClientDlg::kButtons[] = {
    {"p1_startgame", &CZendorClientDlg::m_btnStartGame, ID_MAIN_START_GAME},
    {"p1_update", &CZendorClientDlg::m_btnUpdate, ID_MAIN_UPDATE},
    {"p1_setup", &CZendorClientDlg::m_btnSetup, ID_MAIN_SERVER},
    {"p1_fullupdate", &CZendorClientDlg::m_btnFullUpdate, ID_MAIN_FULL_UPDATE},
    {"p1_videosetup", &CZendorClientDlg::m_btnVideoSetup, ID_MAIN_VIDEO_SETUP},
    {"p1_exit", &CZendorClientDlg::m_btnExit, ID_MAIN_EXIT},
    {"p1_cancel", &CZendorClientDlg::m_btnCancel, ID_MAIN_CANCEL},
    {"p1_mainpage", &CZendorClientDlg::m_btnMainPage, ID_MAIN_HOME_PAGE},
    {"p1_fee", &CZendorClientDlg::m_btnFee, ID_MAIN_FEE},
    {"p1_netshop", &CZendorClientDlg::m_btnNetShop, ID_MAIN_SHOP},
    {"p1_registry", &CZendorClientDlg::m_btnRegistry, ID_MAIN_REGISTER},
    {"p1_ppub", &CZendorClientDlg::m_btnPlayerPub, ID_MAIN_PLAYER_PAGE},
    {"p1_min", &CZendorClientDlg::m_btnMinimize, ID_MAIN_MINIMIZE},
};

CZendorClientDlg::CZendorClientDlg(const LaunchState& launch, CWnd* parent)
    : CDialog(IDD_MAIN, parent), m_launch(launch), m_trayIcon(IDR_TRAY_MENU) {
  m_hIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_LAUNCHER));
}

CZendorClientDlg::~CZendorClientDlg() = default;

BEGIN_MESSAGE_MAP(CZendorClientDlg, CDialog)
  ON_WM_NCHITTEST()
  ON_WM_ERASEBKGND()
  ON_WM_MOUSEMOVE()
  ON_WM_QUERYDRAGICON()
  ON_WM_SYSCOMMAND()
  ON_WM_PAINT()
  ON_WM_ACTIVATEAPP()
  ON_COMMAND(ID_MAIN_FULL_UPDATE, &CZendorClientDlg::OnFullUpdate)
  ON_COMMAND(ID_MAIN_HOME_PAGE, &CZendorClientDlg::OnHomePage)
  ON_COMMAND(ID_MAIN_PLAYER_PAGE, &CZendorClientDlg::OnPlayerPage)
  ON_COMMAND(ID_MAIN_START_GAME, &CZendorClientDlg::OnStartGame)
  ON_COMMAND(ID_MAIN_REGISTER, &CZendorClientDlg::OnRegister)
  ON_COMMAND(ID_MAIN_FEE, &CZendorClientDlg::OnFee)
  ON_COMMAND(ID_MAIN_EXIT, &CZendorClientDlg::OnExit)
  ON_COMMAND(ID_MAIN_UPDATE, &CZendorClientDlg::OnUpdate)
  ON_COMMAND(ID_MAIN_CANCEL, &CZendorClientDlg::OnCancelUpdate)
  ON_COMMAND(ID_MAIN_SERVER, &CZendorClientDlg::OnServerChoice)
  ON_COMMAND(ID_MAIN_SWITCH_VERSION, &CZendorClientDlg::OnSwitchVersion)
  ON_COMMAND(ID_MAIN_ACCOUNT, &CZendorClientDlg::OnAccount)
  ON_COMMAND(ID_MAIN_VIDEO_SETUP, &CZendorClientDlg::OnVideoSetup)
  ON_COMMAND(ID_MAIN_MINIMIZE, &CZendorClientDlg::OnMinimize)
  ON_COMMAND(ID_MAIN_SHOP, &CZendorClientDlg::OnShop)
  ON_COMMAND(ID_TRAY_EXIT, &CZendorClientDlg::OnExit)
  ON_COMMAND(ID_TRAY_SHOW, &CZendorClientDlg::OnTrayShow)
  ON_COMMAND(ID_TRAY_FIRST, &CZendorClientDlg::OnTrayPreDownload)
  ON_MESSAGE(WM_USER, &CZendorClientDlg::OnTrayNotification)
  ON_MESSAGE(WM_ENGINE_STATUS_TEXT, &CZendorClientDlg::OnStatusText)
  ON_MESSAGE(WM_ENGINE_STATE, &CZendorClientDlg::OnEngineState)
  ON_MESSAGE(WM_ENGINE_PROGRESS, &CZendorClientDlg::OnEngineProgress)
  ON_MESSAGE(WM_ENGINE_FILE_READY, &CZendorClientDlg::OnFileReady)
  ON_MESSAGE(kRestartRequested, &CZendorClientDlg::OnRestartRequested)
END_MESSAGE_MAP()

void CZendorClientDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_MAIN_VERSIONS, m_cbVersion);
  DDX_Control(dx, IDC_MAIN_BROWSER, m_browser);
}

LRESULT CZendorClientDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // The browser's events come as a message registered at run time, so not through the table.
  if (message == framework::OleEventMessage()) {
    // Events from which NavigatedBrowser yields no browser end here as well: this message does not
    // go on to CDialog.
    const auto* event = reinterpret_cast<const framework::OleEvent*>(lParam);
    if (event != nullptr)
      if (IDispatch* browser = CWebBrowser2::NavigatedBrowser(*event, IDC_MAIN_BROWSER)) SuppressScriptErrors(browser);
    return 0;
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

// ---- Initialization ----------------------------------------------------------------------------

BOOL CZendorClientDlg::OnInitDialog() {
  launcher::TraceStage("main-init");
  SetCurrentDirectoryA(LauncherDir().c_str());
  launcher::CopyTree("UpdatePatch\\", "");
  CheckMsxmlVersion(m_earlyMsxml);

  launcher::TraceStage("skin-unpack");
  PrepareSkin(LauncherDir(), m_launch.HasUpdateCommand != 0, m_earlySkin);
  launcher::TraceStage("skin-unpacked");
  ReadSkinLook();

  // A file named Temp is in the way of the folder made below; a folder of that name stays.
  const std::string temp = LauncherDir() + "\\Temp";
  const DWORD tempAttributes = GetFileAttributesA(temp.c_str());
  if (tempAttributes != INVALID_FILE_ATTRIBUTES && !(tempAttributes & FILE_ATTRIBUTE_DIRECTORY))
    DeleteFileA(temp.c_str());

  launcher::TraceStage("controls");
  CDialog::OnInitDialog();
  launcher::TraceStage("controls-done");

  if (HMENU systemMenu = GetSystemMenu(m_hWnd, FALSE)) {
    char about[kTextSize] = {};
    if (LoadStringA(GetModuleHandleA(nullptr), IDS_ABOUTBOX, about, sizeof about) > 0 && about[0] != '\0') {
      AppendMenuA(systemMenu, MF_SEPARATOR, 0, nullptr);
      AppendMenuA(systemMenu, MF_STRING, IDM_ABOUTBOX, about);
    }
  }
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  engine::SetMainHwnd(m_hWnd);
  SetWindowText(EngineValue("info", "title", -1, "game"));

  if (m_launch.HasUpdateCommand != 1) ChooseServerAtStart();

  ReadVersionDat();

  MoveWindow(0, 0, m_nFrameWidth, launcher::GetSkinInt("MainFrame1", "nHeight"));
  CreateDirectoryA((LauncherDir() + "\\Temp").c_str(), nullptr);
  skin_parts::MakeColourKeyed(m_hWnd, static_cast<COLORREF>(launcher::GetSkinInt("MainFrame1", "crTrans")));

  launcher::TraceStage("buttons");
  CreateButtons();
  launcher::TraceStage("buttons-done");
  CreateProgressWindow();

  const RECT web = skin_parts::SkinRect("web");
  m_browser.MoveWindow(web.left - 1, web.top - 1, web.right - web.left + 2, web.bottom - web.top + 2);
  m_browser.SetSilent(TRUE);

  FillVersionListAtStart();
  m_cbVersion.MoveWindow(201, 327, 156, 129);
  launcher::TraceStage("news");
  NavigateNewsPage();
  launcher::TraceStage("news-done");

  CheckTexturePackage(m_launch);

  StartFirstUpdate();
  ReadGameInfo();
  InstanceBlock.MainWindowReady = 1;
  launcher::TraceStage("main-ready");
  return TRUE;
}

void CZendorClientDlg::ReadSkinLook() {
  m_background = launcher::SkinBitmap::FromSkinFile(launcher::GetSkinString("MainFrame1", "bitmap0").c_str());
  m_crBackgroundKey = static_cast<COLORREF>(launcher::GetSkinInt("web", "crTrans"));
  // Built once and reused by each erase of the background. It belongs to this bitmap and this key
  // colour, so a change of either needs a new mask. The key comes from the "web" section, while
  // the window's own transparency uses crTrans of "MainFrame1".
  m_backgroundMask.Reset(launcher::KeyMask(m_background.GetHandle(), m_crBackgroundKey));
  m_nFrameWidth = launcher::GetSkinInt("MainFrame1", "nWidth");
  m_nDragBandHeight = launcher::GetSkinIntDef("Traction", "MainFrameTraction", 100);
  m_versionLinePos = POINT{launcher::GetSkinInt("VersionInfo", "xPos"), launcher::GetSkinInt("VersionInfo", "yPos")};
  m_crVersionBack = static_cast<COLORREF>(launcher::GetSkinInt("VersionInfo", "CrBack"));
  m_crVersionFront = static_cast<COLORREF>(launcher::GetSkinInt("VersionInfo", "CrFront"));
  m_strCurrentVersionText = launcher::GetLangText(launcher::lang::kCurrentVersion);
  m_strUnknownVersionText = launcher::GetLangText(launcher::lang::kUnknownVersion);
}

void CZendorClientDlg::EndBeforeTheWindow() {
  // The skin worker may still be loading the buttons' images: it ends before the process does.
  if (m_earlySkin) m_earlySkin->Wait();
  ExitLauncher();
}

void CZendorClientDlg::ChooseServerAtStart() {
  // Without the engine's answer the player is asked.
  engine::ServerChoice unanswered;
  unanswered.needConfirm = 1;
  const engine::ServerChoice inForce = engine::ServerInForce(unanswered);
  if (inForce.needConfirm != 1) {
    FindServerInForce(inForce);
    return;
  }
  DGuiServerConfirm dialog(nullptr);
  dialog.SetSelectFirst(true);
  if (RunModalChild(dialog) == IDCANCEL) {
    engine::CancelPatch();
    EndDialog(IDCANCEL);
    EndBeforeTheWindow();
  }
  CommitServerChoice(dialog);
}

void CZendorClientDlg::CommitServerChoice(const DGuiServerConfirm& dialog) {
  engine::CommitServerChoice(dialog.Chosen());
  m_nServerIndex = dialog.GetChosenIndex();
}

void CZendorClientDlg::FindServerInForce(const engine::ServerChoice& inForce) {
  // Only a count of 0 means no server; a negative one just leaves nothing to compare.
  const int number = std::atoi(EngineValue("ftp", "num", -1, "0").c_str());
  if (number == 0) {
    EngineMessageBox(m_hWnd, "ui", "1", MB_OK, nullptr, 0);
    EndBeforeTheWindow();
  }
  const int count = EngineListCount(number);
  for (int i = 0; i < count; ++i) {
    // The entry as the server choice would hand it over, so that a server the player chose is
    // found again.
    const engine::ServerChoice entry = ReadServerEntry(i);
    if (SameIgnoringCase(entry.server, inForce.server) && SameIgnoringCase(entry.versionServer, inForce.versionServer) &&
        SameIgnoringCase(entry.downType, inForce.downType) && entry.port == inForce.port &&
        entry.versionPort == inForce.versionPort) {
      m_nServerIndex = i;
      return;
    }
  }
}

// Both this and CreateButtons walk kButtons from front to back, so the image names and the button
// descriptions come in the same order of sections.
std::vector<std::string> CZendorClientDlg::ButtonImageNames() {
  std::vector<const char*> sections;
  for (const ButtonRecord& record : kButtons) sections.push_back(record.section);
  return skin_parts::SkinButtonImageNames(sections);
}

void CZendorClientDlg::CreateButtons() {
  std::vector<skin_parts::SkinButton> buttons;
  for (const ButtonRecord& record : kButtons) buttons.push_back({&(this->*record.member), record.section, record.command});
  // Stays empty when no early skin worker exists; MakeSkinButtons then gets no images loaded in
  // advance.
  std::vector<launcher::SkinBitmap> loaded;
  if (m_earlySkin) loaded = m_earlySkin->TakeImages(ButtonImageNames());
  skin_parts::MakeSkinButtons(buttons, this, std::move(loaded));
}

void CZendorClientDlg::CreateProgressWindow() {
  launcher::SkinBitmap background = launcher::SkinBitmap::FromSkinFile(launcher::GetSkinString("ProgressBar", "bitmap1").c_str());
  launcher::SkinBitmap fill = launcher::SkinBitmap::FromSkinFile(launcher::GetSkinString("ProgressBar", "bitmap0").c_str());
  const RECT r = skin_parts::SkinRect("ProgressBar");
  const int width = r.right - r.left, height = r.bottom - r.top;
  // Detach takes the bitmaps out of the two local objects, which go out of scope at the end of
  // this method while the progress window still draws with them. The fill rectangle set next
  // counts from the progress window's own corner, hence 0, 0 and not r.left, r.top.
  m_progress.Create(this, r.left, r.top, width, height, background.Detach(), fill.Detach());
  m_progress.SetFillRect(RECT{0, 0, width, height});
}

int CZendorClientDlg::StartVersionList() {
  const int count = launcher::ReadProfileInt(LauncherDir() + "\\Updexis.ini", "Version", "num", 0);
  m_cbVersion.ResetContent();
  m_versionNames.clear();
  m_cbVersion.AddString(EngineValue("info", "title", -1, ""));
  m_versionNames.push_back("main");
  m_cbVersion.SetCurSel(0);
  return EngineListCount(count);
}

void CZendorClientDlg::FillVersionListAtStart() {
  const std::string name = launcher::ReadProfileString(LauncherDir() + "\\verconfig.ini", "Version", "name", "main", kTextSize);
  const int entries = StartVersionList();
  for (int i = 0; i < entries; ++i) {
    if (EngineValue("version", "isopen", i, "1")[0] != '1') continue;
    const std::string title = EngineValue("version", "title", i, "");
    if (title.empty()) continue;
    const int item = m_cbVersion.AddString(title);
    std::string entryName = EngineValue("version", "name", i, title.c_str());
    if (entryName.empty()) entryName = title;
    m_versionNames.push_back(entryName);
    if (SameIgnoringCase(entryName, name)) m_cbVersion.SetCurSel(item);
  }
  m_strCurVersionName = name;
}

// Fills the list again once a version check has found an update. The selection follows
// m_strCurVersionName in memory and not the saved file, so a switch made since the start is kept.
void CZendorClientDlg::RebuildVersionList() {
  const int entries = StartVersionList();
  for (int i = 0; i < entries; ++i) {
    if (EngineValue("version", "isopen", i, "1")[0] != '1') continue;
    const int item = m_cbVersion.AddString(EngineValue("version", "title", i, ""));
    const std::string entryName = EngineValue("version", "name", i, "");
    m_versionNames.push_back(entryName);
    if (SameIgnoringCase(entryName, m_strCurVersionName)) m_cbVersion.SetCurSel(item);
  }
}

void CZendorClientDlg::NavigateNewsPage() {
  char address[kTextSize] = {};
  if (ReadWebConfig("webpage", "", address, sizeof address) == 0) {
    engine::GetPatchIniData("info", "webpage", -1, DefaultNewsPage(LauncherDir()).c_str(), address, sizeof address);
    address[sizeof address - 1] = '\0';
  }
  m_browser.Navigate(address, nullptr, nullptr, nullptr, nullptr);
}

void CZendorClientDlg::StartFirstUpdate() {
  if (m_launch.HasUpdateCommand == 1) {
    // The command cannot be cancelled, only left; the full update keeps the state it was made in.
    m_btnStartGame.EnableWindow(FALSE);
    m_btnUpdate.EnableWindow(FALSE);
    m_btnSetup.EnableWindow(FALSE);
    ShowExitInsteadOfCancel();
    engine::ExecuteUpdate(kEngineUpdateCommand, m_launch.UpdateCommandText);
    return;
  }
  // The buttons stay in this layout until a report to OnEngineState brings another one.
  ApplyButtonLayout(ButtonLayout::kBusy);
  const char* files[kEngineVersionFiles] = {"login.ini", "webconfig.ini"};
  const char* localFiles[kEngineVersionFiles] = {"login.ini", "webconfig.ini"};
  engine::StartUpdateVersion(2, files, localFiles);
}

// ReadSkinLook must have run before, as the unknown-version text it loads is the default here.
// PaintVersionLine later joins head and tail with the version number.
void CZendorClientDlg::ReadGameInfo() {
  const mainwnd::GameInfo info =
      mainwnd::SplitGameInfo(EngineValue("info", "GameInfo", -1, m_strUnknownVersionText.c_str(), 256));
  m_strGameInfo = info.head;
  m_strGameInfoTail = info.tail;
}

int CZendorClientDlg::ReadWebConfig(const char* key, const char* defaultValue, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  return static_cast<int>(GetPrivateProfileStringA("webconfig", key, defaultValue, buffer, static_cast<DWORD>(size),
                                                   (LauncherDir() + "\\webconfig.ini").c_str()));
}

// ---- Layouts -------------------------------------------------------------------------------------

CBitmapButtonEx* CZendorClientDlg::LayoutButton(mainwnd::LayoutButton which) {
  switch (which) {
    case mainwnd::kStartButton: return &m_btnStartGame;
    case mainwnd::kUpdateButton: return &m_btnUpdate;
    case mainwnd::kSetupButton: return &m_btnSetup;
    case mainwnd::kFullUpdateButton: return &m_btnFullUpdate;
    case mainwnd::kExitButton: return &m_btnExit;
    case mainwnd::kCancelButton: return &m_btnCancel;
    default: return nullptr;
  }
}

void CZendorClientDlg::ShowExitInsteadOfCancel() {
  m_btnExit.EnableWindow(TRUE);
  m_btnExit.ShowWindow(SW_SHOW);
  m_btnCancel.EnableWindow(FALSE);
  m_btnCancel.ShowWindow(SW_HIDE);
}

void CZendorClientDlg::ApplyButtonLayout(ButtonLayout layout) {
  for (int i = 0; i < mainwnd::kLayoutButtons; ++i) {
    const auto which = static_cast<mainwnd::LayoutButton>(i);
    CBitmapButtonEx* button = LayoutButton(which);
    // The engine may report before the buttons exist (while the server dialog runs at start).
    if (button == nullptr || button->m_hWnd == nullptr) continue;
    const mainwnd::ButtonState state = mainwnd::StateOf(mainwnd::LookOf(layout, which), InTray());
    button->EnableWindow(state.enabled ? TRUE : FALSE);
    if (state.changesVisibility) button->ShowWindow(state.visible ? SW_SHOW : SW_HIDE);
  }
}

// ---- Painting and the mouse ------------------------------------------------------------------

LRESULT CZendorClientDlg::OnNcHitTest(POINT screenPt) {
  POINT pt = screenPt;
  ScreenToClient(&pt);
  // HTCAPTION makes Windows drag the window as if by a title bar. With a band of 100 pixels, y =
  // 99 drags and y = 100 is ordinary client area.
  return (pt.x >= 0 && pt.y >= 0 && pt.x < m_nFrameWidth && pt.y < m_nDragBandHeight) ? HTCAPTION : HTCLIENT;
}

BOOL CZendorClientDlg::OnEraseBkgnd(CDC* dc) {
  launcher::DrawTransparentBitmap(dc->GetSafeHdc(), m_background.GetHandle(), 0, 0, m_crBackgroundKey,
                                  m_backgroundMask.Get());
  // The initializer of a static local runs once, so only the first erase is traced.
  static bool firstErase = (launcher::TraceStage("first-erase"), true);
  (void)firstErase;
  // Nonzero tells Windows that the background is done, so it does not fill it again.
  return TRUE;
}

// Child windows get their own mouse messages, so a move reported to the dialog means that the
// pointer has left the buttons. Each created button drops its hover look then.
void CZendorClientDlg::OnMouseMove(UINT, POINT) {
  for (const ButtonRecord& record : kButtons) {
    CBitmapButtonEx& button = this->*record.member;
    if (button.m_hWnd != nullptr) button.ResetHover();
  }
  Default();
}

HCURSOR CZendorClientDlg::OnQueryDragIcon() { return m_hIcon; }

void CZendorClientDlg::OnSysCommand(UINT id, LPARAM lParam) {
  // Windows uses the low four bits of a system command id internally, so they are masked off
  // before the comparison.
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about;
    RunModalChild(about);
    return;
  }
  CDialog::OnSysCommand(id, lParam);
}

void CZendorClientDlg::OnPaint() {
  if (m_bMinimizePending) {
    PaintMinimized();
    return;
  }
  CPaintDC dc(this);
  PaintVersionLine(dc);
}

void CZendorClientDlg::PaintMinimized() {
  ShowWindow(InTray() ? SW_HIDE : SW_MINIMIZE);
  CPaintDC dc(this);
  SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
  RECT client;
  GetClientRect(&client);
  const int iconWidth = GetSystemMetrics(SM_CXICON), iconHeight = GetSystemMetrics(SM_CYICON);
  DrawIcon(dc.GetSafeHdc(), (client.right - client.left - iconWidth + 1) / 2,
           (client.bottom - client.top - iconHeight + 1) / 2, m_hIcon);
  m_bMinimizePending = false;
}

void CZendorClientDlg::PaintVersionLine(CDC& dc) {
  const std::string line = mainwnd::VersionLine(m_strCurrentVersionText,
                                                mainwnd::GameInfo{m_strGameInfo, m_strGameInfoTail}, m_nVersion,
                                                m_strUnknownVersionText);
  const HFONT font = m_progress.m_hWnd != nullptr ? m_progress.GetTextFont() : nullptr;
  framework::ScopedSelect selectFont(dc.GetSafeHdc(), font);
  dc.SetBkMode(TRANSPARENT);
  dc.SetTextColor(m_crVersionBack);
  dc.TextOut(m_versionLinePos.x, m_versionLinePos.y, line);
  dc.SetTextColor(m_crVersionFront);
  dc.TextOut(m_versionLinePos.x, m_versionLinePos.y, line);
}

// ---- Version ------------------------------------------------------------------------------------

void CZendorClientDlg::ReadVersionDat() {
  HANDLE file = CreateFileA((LauncherDir() + "\\Version.dat").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  unsigned char bytes[8] = {};
  DWORD total = 0;
  // Short reads are possible on a file being written: read until 8 bytes or the end.
  while (total < sizeof bytes) {
    DWORD got = 0;
    if (!ReadFile(file, bytes + total, sizeof bytes - total, &got, nullptr) || got == 0) break;
    total += got;
  }
  CloseHandle(file);
  m_nVersion = mainwnd::VersionFromDat(bytes, total);
}

// The file is read before the repaint, since OnPaint builds the version line from m_nVersion.
// RDW_UPDATENOW paints before the call returns, so the new number shows even if the caller goes on
// with longer work.
void CZendorClientDlg::RefreshVersion() {
  ReadVersionDat();
  engine::UpdateVersionInfo();
  RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void CZendorClientDlg::TakeSelectedVersionName() {
  const int item = m_cbVersion.GetCurSel();
  // GetCurSel gives -1 without a selection; the current name then stays.
  if (item < 0 || static_cast<std::size_t>(item) >= m_versionNames.size()) return;
  m_strCurVersionName = m_versionNames[static_cast<std::size_t>(item)];
}

// ---- Engine notifications -----------------------------------------------------------------------

LRESULT CZendorClientDlg::OnStatusText(WPARAM wParam, LPARAM) {
  const char* text = reinterpret_cast<const char*>(wParam);
  if (text == nullptr || Closing()) return 0;
  m_strLastStatusText = text;
  if (m_preDownloadState == PreDownloadState::kRunning && !InTray()) return 0;
  m_strStatusText = m_strLastStatusText;
  if (m_progress.m_hWnd != nullptr) m_progress.SetStatusText(m_strStatusText.c_str());
  return 0;
}

// lParam tells how to read wParam: as the rate itself, or as the address of a float. The float is
// read during this call, so the sender has to keep it alive until the handler returns.
LRESULT CZendorClientDlg::OnEngineProgress(WPARAM wParam, LPARAM lParam) {
  if (lParam == kEngineProgressInteger) {
    g_nDownloadRate = static_cast<int>(wParam);
  } else if (lParam == kEngineProgressFraction) {
    const float* fraction = reinterpret_cast<const float*>(wParam);
    if (fraction != nullptr) g_fProgress = *fraction;
  }
  return 0;
}

LRESULT CZendorClientDlg::OnFileReady(WPARAM wParam, LPARAM lParam) {
  const char* name = reinterpret_cast<const char*>(wParam);
  if (lParam == 0 || name == nullptr || Closing()) return 0;
  if (!SameIgnoringCase(name, "GameSetting.ini")) return 0;
  // Through a temporary file and one rename: the live settings are never half written.
  ReplaceFileAtomically(LauncherDir() + "\\UpdatePatch\\GameSetting.ini", LauncherDir() + "\\GameSetting.ini");
  return 0;
}

LRESULT CZendorClientDlg::OnRestartRequested(WPARAM, LPARAM) {
  RestartLauncher(m_launch);
  return 0;
}

LRESULT CZendorClientDlg::OnEngineState(WPARAM wParam, LPARAM lParam) {
  if (Closing()) return 0;
  m_cbVersion.EnableWindow(TRUE);
  const int stage = static_cast<int>(wParam);
  const int outcome = static_cast<int>(lParam);
  switch (stage) {
    case kStageVersionCheck:
      if (outcome == kCheckUpToDate) {
        ApplyButtonLayout(ButtonLayout::kReady);
      } else if (outcome == kCheckUpdateFound) {
        ApplyButtonLayout(ButtonLayout::kBusy);
        RebuildVersionList();
        engine::ExecuteUpdate(kEngineUpdate, nullptr);
      } else if (outcome == kCheckNewLauncher) {
        StartSelfReplacement(m_launch, LauncherDir() + "\\UpdatePatch", LauncherDir());
      }
      break;
    case kStageUpdate:
      RefreshVersion();
      if (outcome == kUpdateStopped) {
        if (!InTray()) ApplyButtonLayout(ButtonLayout::kReady);
      } else if (outcome == kUpdateDone) {
        if (m_bStartRequested) {
          // Ending the modal loop does not end this handler: the registration still follows.
          StartGameAfterUpdate();
        } else {
          m_bPreDownloadAllowed = ReadPreDownloadSetting() != 0;
        }
        if (!InTray()) ApplyButtonLayout(ButtonLayout::kUpdated);
        engine::WriteRegInfo();
      } else if (outcome == kUpdateNeedsFull) {
        ApplyButtonLayout(ButtonLayout::kBusy);
        engine::ExecuteUpdate(kEngineFullUpdate, m_strCurVersionName.c_str());
      }
      break;
    case kStageFullUpdate:
      RefreshVersion();
      if (outcome == kFullUpdateStopped) {
        ApplyButtonLayout(ButtonLayout::kReady);
      } else if (outcome == kFullUpdateDone) {
        ApplyButtonLayout(ButtonLayout::kReady);
        engine::WriteRegInfo();
      } else if (outcome == kFullUpdateRunning) {
        ApplyButtonLayout(ButtonLayout::kBusy);
      }
      break;
    case kStageUpdateCommand:
      if (outcome == kCommandDone) {
        ShowExitInsteadOfCancel();
      } else if (outcome == kCommandRestart) {
        // The restart ends this process through the engine's ExitPatch, which may wait for the
        // engine's thread, and that thread waits for this handler to return: the restart runs
        // once the handler has returned.
        PostMessage(kRestartRequested, 0, 0);
      }
      break;
    case kStageVersionSwitch:
      RefreshVersion();
      switch (outcome) {
        case kSwitchDone:
        case kSwitchKept:
          TakeSelectedVersionName();
          ApplyButtonLayout(ButtonLayout::kReady);
          break;
        case kSwitchNeedsUpdate:
          TakeSelectedVersionName();
          ApplyButtonLayout(ButtonLayout::kSwitch);
          engine::ExecuteUpdate(kEngineUpdate, nullptr);
          break;
        case kSwitchOpened:
          TakeSelectedVersionName();
          ApplyButtonLayout(ButtonLayout::kOpen);
          break;
        case kSwitchNeedsFull:
          TakeSelectedVersionName();
          ApplyButtonLayout(ButtonLayout::kSwitch);
          engine::ExecuteUpdate(kEngineFullUpdate, m_strCurVersionName.c_str());
          break;
        case kSwitchStopped:
          ApplyButtonLayout(ButtonLayout::kReady);
          break;
        case kSwitchReset:
          m_cbVersion.SetCurSel(0);
          ApplyButtonLayout(ButtonLayout::kReady);
          break;
        default:
          break;
      }
      break;
    case kStageNoFullUpdate:
      ApplyButtonLayout(ButtonLayout::kReadyNoFull);
      break;
    case kStagePreDownloadEnd:
      if (MovePreDownload(outcome == kPreDownloadFinished ? PreDownloadEvent::kEngineFinished
                                                          : PreDownloadEvent::kEngineEnded)) {
        ApplyButtonLayout(ButtonLayout::kPreDownloadFinished);
        m_strStatusText = m_strLastStatusText;
        if (m_progress.m_hWnd != nullptr) m_progress.SetStatusText(m_strStatusText.c_str());
        UpdateWindow();
        if (!IsWindowVisible()) {
          engine::CancelPatch();
          EndMainDialog(IDCANCEL);
        }
      }
      break;
    case kStagePreDownloadStart:
      MovePreDownload(PreDownloadEvent::kEngineStarted);
      ApplyButtonLayout(ButtonLayout::kPreDownloadRunning);
      break;
    case kStageWorking:
      if (outcome == kWorkingBusy) ApplyButtonLayout(ButtonLayout::kBusy);
      break;
    default:
      break;
  }
  m_bStartRequested = false;
  return 0;
}

// Starts the game, then either stays in the tray for the pre-download or ends the dialog. It stays
// only if the pre-download is allowed and has not finished yet.
void CZendorClientDlg::StartGameAfterUpdate() {
  StartGame(m_launch);
  if (m_bPreDownloadAllowed && m_preDownloadState != PreDownloadState::kFinished)
    EnterTrayMode();
  else
    EndMainDialog(IDOK);
}

// ---- Ending and modal dialogs ---------------------------------------------------------------

INT_PTR CZendorClientDlg::RunModalChild(CDialog& dialog) {
  CDialog* outer = m_pModalChild;
  m_pModalChild = &dialog;
  const INT_PTR result = dialog.DoModal();
  m_pModalChild = outer;
  return result;
}

// The window's life as one machine, in place of a tray flag and a closing flag: the two were set
// together only on the way out of the tray, and once the modal loop is ending nothing depends on
// whether the window was in the tray (notifications are dropped; what the ending handler still
// does touches only buttons of a window about to go).
//   kOpen -> kInTray      a game start with a pre-download left to finish (StartGameAfterUpdate)
//   kInTray -> kInTray    another game start from the window shown out of the tray
//   kOpen or kInTray -> kClosing   the exit commands, a game start with nothing left to download,
//                         the pre-download's end while the window is hidden
//   kClosing -> kClosing  a second ending, which ends the loop again
// Nothing returns to kOpen: showing the window from the tray leaves it in kInTray, as the
// pre-download goes on behind the game and the finished layout keeps setup and full update off
// while it does. Nothing leaves kClosing: EndDialog does not end the handler that called it
// (after a game start the registration still follows), and nothing done after it may put the
// window into the tray.
bool CZendorClientDlg::EnterPhase(WindowPhase next) {
  if (m_phase == WindowPhase::kClosing && next != WindowPhase::kClosing) return false;
  if (next == WindowPhase::kOpen && m_phase != WindowPhase::kOpen) return false;
  m_phase = next;
  return true;
}

void CZendorClientDlg::EndMainDialog(int result) {
  EnterPhase(WindowPhase::kClosing);
  if (m_pModalChild != nullptr && m_pModalChild->m_hWnd != nullptr) m_pModalChild->EndDialog(IDCANCEL);
  EndDialog(result);
}

// ---- Commands -----------------------------------------------------------------------------------

void CZendorClientDlg::OpenWebLink(const char* key) {
  char address[kTextSize] = {};
  if (ReadWebConfig(key, "", address, sizeof address) == 0) {
    engine::GetPatchIniData("info", key, -1, "", address, sizeof address);
    address[sizeof address - 1] = '\0';
  }
  ShellExecuteA(nullptr, "open", address, nullptr, "", SW_SHOW);
}

void CZendorClientDlg::OnHomePage() { OpenWebLink("ClientSrv"); }
void CZendorClientDlg::OnPlayerPage() { OpenWebLink("PlayerPub"); }
void CZendorClientDlg::OnRegister() { OpenWebLink("CountApply"); }
void CZendorClientDlg::OnFee() { OpenWebLink("Fee"); }
void CZendorClientDlg::OnAccount() { OpenWebLink("AccountMan"); }
void CZendorClientDlg::OnShop() { OpenWebLink("netshop"); }

void CZendorClientDlg::OnFullUpdate() { engine::ExecuteUpdate(kEngineFullUpdate, m_strCurVersionName.c_str()); }

void CZendorClientDlg::OnExit() {
  engine::CancelPatch();
  EndMainDialog(IDCANCEL);
}

void CZendorClientDlg::OnUpdate() {
  ApplyButtonLayout(ButtonLayout::kBusy);
  m_cbVersion.EnableWindow(FALSE);
  if (InTray()) MovePreDownload(PreDownloadEvent::kPlayerStarted);
  engine::ExecuteUpdate(kEngineUpdate, nullptr);
}

void CZendorClientDlg::OnCancelUpdate() {
  if (InTray())
    StopPreDownload();
  else
    engine::CancelPatch();
}

void CZendorClientDlg::OnServerChoice() {
  DGuiServerConfirm dialog(nullptr);
  dialog.SetPresetIndex(m_nServerIndex);
  dialog.SetSelectFirst(false);
  if (RunModalChild(dialog) == IDCANCEL || Closing()) return;
  CommitServerChoice(dialog);
}

void CZendorClientDlg::OnSwitchVersion() {
  const int item = m_cbVersion.GetCurSel();
  if (item < 0 || static_cast<std::size_t>(item) >= m_versionNames.size()) return;
  // A copy of the name, compared exactly and with regard to case. Choosing the version already in
  // force asks nothing of the engine.
  const std::string name = m_versionNames[static_cast<std::size_t>(item)];
  if (name == m_strCurVersionName) return;
  ApplyButtonLayout(ButtonLayout::kSwitch);
  // The box stays locked because m_strCurVersionName is not changed yet: TakeSelectedVersionName
  // reads the selection when the engine reports how the switch went, and it must still be the one
  // asked for here.
  m_cbVersion.EnableWindow(FALSE);
  engine::ExecuteUpdate(kEngineSwitchVersion, name.c_str());
}

void CZendorClientDlg::OnVideoSetup() {
  CVideoSetupDlg dialog(m_launch.GameName, nullptr);
  RunModalChild(dialog);
}

void CZendorClientDlg::OnMinimize() {
  m_bMinimizePending = true;
  // The paint handler acts on the request at once.
  InvalidateRect(nullptr, FALSE);
  UpdateWindow();
  // UpdateWindow sends no paint message when there is nothing to paint, as with a hidden window.
  // The request is then still pending and is carried out here.
  if (m_bMinimizePending) PaintMinimized();
}

void CZendorClientDlg::OnStartGame() {
  if (!CheckMemoryBeforeStart()) return;
  ApplyButtonLayout(ButtonLayout::kBusy);
  m_bStartRequested = true;
  engine::ExecuteUpdate(kEngineUpdate, reinterpret_cast<const char*>(static_cast<INT_PTR>(2)));
  Sleep(100);
  RegisterWebPlugin(DefaultWebPluginPlaces(LauncherDir()));
}

// ---- Tray mode and the pre-download ----------------------------------------------------------

void CZendorClientDlg::EnterTrayMode() {
  if (!EnterPhase(WindowPhase::kInTray)) return;
  m_trayIcon.SetNotificationWnd(this, WM_USER);
  m_trayIcon.SetIcon(IDI_LAUNCHER, launcher::GetLangText(launcher::lang::kTrayTip).c_str());
  ShowWindow(SW_HIDE);
}

// The pre-download's course, moved by the engine's reports and the player's commands:
//   kEngineStarted (8)            any -> kRunning
//   kPlayerStarted (update while in the tray, the tray menu on a stopped one)   any -> kRunning
//   kPlayerStopped (the tray menu on a running one, cancel while in the tray)   any -> kStopped
//   kEngineFinished (7/1)         kNone, kRunning, kFinished -> kFinished
//   kEngineEnded (7, other codes) kNone, kRunning, kFinished -> kStopped
// An end is taken only while the pre-download is allowed and not stopped by the player: after a
// stop the engine's end is the cancellation's own report, and taking it would show the finished
// buttons and, with the window hidden, end the launcher behind the player's back.
bool CZendorClientDlg::MovePreDownload(PreDownloadEvent event) {
  switch (event) {
    case PreDownloadEvent::kEngineStarted:
    case PreDownloadEvent::kPlayerStarted:
      m_preDownloadState = PreDownloadState::kRunning;
      return true;
    case PreDownloadEvent::kPlayerStopped:
      m_preDownloadState = PreDownloadState::kStopped;
      return true;
    case PreDownloadEvent::kEngineFinished:
    case PreDownloadEvent::kEngineEnded:
      if (!m_bPreDownloadAllowed || m_preDownloadState == PreDownloadState::kStopped) return false;
      m_preDownloadState =
          event == PreDownloadEvent::kEngineFinished ? PreDownloadState::kFinished : PreDownloadState::kStopped;
      return true;
  }
  return false;
}

void CZendorClientDlg::StopPreDownload() {
  ApplyButtonLayout(ButtonLayout::kPreDownloadStopped);
  MovePreDownload(PreDownloadEvent::kPlayerStopped);
  engine::CancelPatch();
}

void CZendorClientDlg::ApplyLayoutOfPreDownloadState() {
  switch (m_preDownloadState) {
    case PreDownloadState::kRunning: ApplyButtonLayout(ButtonLayout::kPreDownloadRunning); break;
    case PreDownloadState::kStopped: ApplyButtonLayout(ButtonLayout::kPreDownloadStopped); break;
    case PreDownloadState::kFinished: ApplyButtonLayout(ButtonLayout::kPreDownloadFinished); break;
    case PreDownloadState::kNone: break;
  }
}

// lParam holds the mouse message on the tray icon. A double click brings the window back with the
// buttons that fit the pre-download, the release of the right button opens the menu, and others
// are just acknowledged.
LRESULT CZendorClientDlg::OnTrayNotification(WPARAM, LPARAM lParam) {
  if (lParam == WM_LBUTTONDBLCLK) {
    ShowWindow(SW_SHOW);
    ApplyLayoutOfPreDownloadState();
    SetForegroundWindow();
    UpdateWindow();
    return 1;
  }
  if (lParam != WM_RBUTTONUP) return 1;
  POINT cursor;
  GetCursorPos(&cursor);
  HMENU menu = LoadMenuA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_TRAY_MENU));
  if (menu == nullptr) return 0;
  HMENU popup = GetSubMenu(menu, 0);
  BOOL shown = FALSE;
  if (popup != nullptr) {
    PrepareTrayMenu(popup, m_preDownloadState, IsWindowVisible() != FALSE);
    shown = TrackPopupMenu(popup, TPM_RIGHTALIGN | TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, m_hWnd, nullptr);
  }
  // Destroys the popup along with the menu it belongs to. The chosen command is not lost:
  // TrackPopupMenu sends it to the window as WM_COMMAND, and the message map leads it to the tray
  // handlers.
  DestroyMenu(menu);
  return shown ? 1 : 0;
}

// Switches between hidden and shown, the same menu command serving both ways.
void CZendorClientDlg::OnTrayShow() {
  if (IsWindowVisible()) {
    ShowWindow(SW_HIDE);
    return;
  }
  ShowWindow(SW_SHOW);
  if (m_preDownloadState == PreDownloadState::kRunning || m_preDownloadState == PreDownloadState::kStopped)
    ApplyLayoutOfPreDownloadState();
  UpdateWindow();
}

// One menu command whose effect follows the state: it stops a running pre-download, starts a
// stopped one again through OnUpdate, and after a finished one only sets the buttons so that the
// user can leave.
void CZendorClientDlg::OnTrayPreDownload() {
  switch (m_preDownloadState) {
    case PreDownloadState::kRunning:
      StopPreDownload();
      break;
    case PreDownloadState::kStopped:
      OnUpdate();
      break;
    case PreDownloadState::kFinished:
      m_btnUpdate.EnableWindow(FALSE);
      m_btnSetup.EnableWindow(TRUE);
      ShowExitInsteadOfCancel();
      break;
    case PreDownloadState::kNone:
      break;
  }
  UpdateWindow();
}

void CZendorClientDlg::OnActivateApp(BOOL active, DWORD threadId) {
  CDialog::OnActivateApp(active, threadId);
  if (!InTray() || !m_bPreDownloadAllowed) return;
  if (active) {
    if (IsWindowVisible()) ShowWindow(SW_SHOW);
    return;
  }
  HWND foreground = ::GetForegroundWindow();
  if (!OwnsEnabledPopup(m_hWnd) && (foreground == nullptr || ::GetParent(foreground) != m_hWnd)) ShowWindow(SW_HIDE);
}
