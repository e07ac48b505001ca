// The socket header must come before windows.h.
#include <winsock2.h>

#include "dialogs/GuiServerConfirm.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "launch/Launcher.h"
#include "config/SkinBitmap.h"
#include "config/SkinSettings.h"
#include "config/TextCut.h"
#include "dialogs/ServerListOrder.h"
#include "dialogs/ServerRowText.h"
#include "dialogs/SkinParts.h"
#include "engine/Engine.h"
#include "engine/ServerInForce.h"

namespace {

using skin_parts::MakeSkinButton;
using skin_parts::SkinRect;

// The file name is appended with no separator, so this relies on GetAppPath ending its result with
// one.
std::string VerconfigPath() {
  std::string path;
  launcher::GetAppPath(path);
  return path + "verconfig.ini";
}

// Left and top edges count as inside, right and bottom do not, so a point on the border of two
// stacked rows belongs to the lower one only.
bool Inside(const RECT& r, POINT pt) { return pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom; }

// The colours of the list rows. Without a [ServerList] section in the skin the names are
// RGB(10, 100, 150) and the chosen one stands on a box of RGB(1, 24, 48), where it can hardly be
// read (a contrast of 2.8 to 1); a skin gives its own with CrFront, CrSelFront and CrSelBack.
struct RowColours {
  COLORREF text, chosenText, chosenBox;
};

RowColours SkinRowColours() {
  const COLORREF text = static_cast<COLORREF>(launcher::GetSkinIntDef("ServerList", "CrFront", RGB(10, 100, 150)));
  return {text, static_cast<COLORREF>(launcher::GetSkinIntDef("ServerList", "CrSelFront", static_cast<int>(text))),
          static_cast<COLORREF>(launcher::GetSkinIntDef("ServerList", "CrSelBack", RGB(1, 24, 48)))};
}

}  // namespace

CPing::CPing() {
  WSADATA data;
  m_started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

CPing::~CPing() {
  // Winsock counts startups, so only a WSAStartup that succeeded may be balanced here.
  if (m_started) WSACleanup();
}

// The texts are read with room to spare and then cut to the engine's bounds, so that the cut
// falls between characters.
engine::ServerChoice ReadServerEntry(int index) {
  engine::ServerChoice entry;
  entry.server = skin_parts::ServerTableValue("server", index, "", 260);
  const std::string port = skin_parts::ServerTableValue("port", index, "21", 260);
  entry.port = std::atoi(port.c_str());
  entry.versionServer = skin_parts::ServerTableValue("versionserver", index, entry.server.c_str(), 260);
  entry.versionPort = std::atoi(skin_parts::ServerTableValue("versionport", index, port.c_str(), 260).c_str());
  entry.downType = skin_parts::ServerTableValue("downtype", index, "ftp", 260);
  return engine::WithinEngineBounds(std::move(entry));
}

void BuildServerList(ServerList& list) {
  CPing ping;
  if (!ping.Started()) ::MessageBoxA(nullptr, "Sorry, you cannot load socket dll!", nullptr, MB_OK);
  const int count = std::atoi(skin_parts::ServerTableValue("num", -1, "0", 260).c_str());
  if (count == 0) {
    char text[520] = {};
    const char* shown = engine::GetMsgText("ui", "1", nullptr, text, sizeof(text));
    launcher::TerminateAtCharBoundary(text, sizeof(text));
    if (shown && text[0]) ::MessageBoxA(nullptr, text, EngineCaption, MB_OK);
    ExitLauncher();
  }
  const int entries = count < kMaxServerEntries ? count : kMaxServerEntries;
  for (int i = 0; i < entries; ++i) {
    auto entry = std::make_unique<DGuiServer>();
    entry->m_name = skin_parts::ServerTableValue("name", i, "no name", 260);
    entry->m_server = ReadServerEntry(i);
    entry->m_index = i;
    entry->m_orderKey = server_order::MakeOrderKey();
    server_order::InsertByOrderKey(list, std::move(entry),
                                   [](const std::unique_ptr<DGuiServer>& e) { return e->m_orderKey; });
  }
}

int ReadPreDownloadSetting() {
  return static_cast<int>(GetPrivateProfileIntA("DownLoad", "isbefore", 1, VerconfigPath().c_str()));
}

bool WritePreDownloadSetting(int value) {
  return WritePrivateProfileStringA("DownLoad", "isbefore", std::to_string(value).c_str(),
                                    VerconfigPath().c_str()) != FALSE;
}

BEGIN_MESSAGE_MAP(DGuiServerConfirm, CDialog)
  ON_WM_ERASEBKGND()
  ON_WM_PAINT()
  ON_WM_LBUTTONDOWN()
  ON_WM_MOUSEMOVE()
  ON_WM_NCHITTEST()
  ON_WM_VSCROLL()
  ON_COMMAND(DGuiServerConfirm::IDC_OK_BUTTON, &DGuiServerConfirm::OnOkButton)
END_MESSAGE_MAP()

DGuiServerConfirm::DGuiServerConfirm(CWnd* parent) : CDialog(IDD, parent) {}

DGuiServerConfirm::~DGuiServerConfirm() = default;

BOOL DGuiServerConfirm::OnInitDialog() {
  CDialog::OnInitDialog();
  m_chosen = engine::ServerInForce();
  m_preDownload = ReadPreDownloadSetting();
  BuildServerList(m_servers);

  int position = 0;
  for (const auto& entry : m_servers) {
    m_names.push_back(entry->m_name);
    if (entry->m_index == m_chosenIndex) m_selectedRow = position;
    ++position;
  }
  if (!m_servers.empty() && (m_selectFirst || m_selectedRow < 0)) m_selectedRow = 0;

  MoveWindow(0, 0, launcher::GetSkinInt("MainFrame2", "nWidth"), launcher::GetSkinInt("MainFrame2", "nHeight"));
  CenterWindow();
  MakeSkinButton(m_okButton, "p2_ok", IDC_OK_BUTTON, this);
  MakeSkinButton(m_cancelButton, "p2_cancel", IDCANCEL, this);

  LOGFONTA font = {};
  font.lfHeight = 20;
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = DEFAULT_CHARSET;
  lstrcpynA(font.lfFaceName, "隶书", LF_FACESIZE);
  m_font.Reset(CreateFontIndirectA(&font));

  skin_parts::MakeColourKeyed(m_hWnd, static_cast<COLORREF>(launcher::GetSkinInt("MainFrame2", "crTrans")));

  char caption[260] = {};
  const char* text = engine::GetMsgText("ui", "cfgname", nullptr, caption, sizeof(caption));
  caption[sizeof(caption) - 1] = '\0';
  SetWindowText(text ? caption : "");

  ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ShowWindow(SW_SHOW);

  m_scrollBar.Create(0x50000101, this, IDC_SCROLL_PLACE, IDC_SCROLL_BAR);
  m_scrollBar.SetRange(0, 255, TRUE);
  const int count = static_cast<int>(m_names.size());
  if (count > kVisibleRows) {
    m_scrollBar.SetLineDivisor(count - kVisibleRows);
    m_scrollBar.ShowWindow(SW_SHOW);
  } else {
    m_scrollBar.SetLineDivisor(0);
    m_scrollBar.ShowWindow(SW_HIDE);
  }
  return TRUE;
}

BOOL DGuiServerConfirm::OnEraseBkgnd(CDC* dc) {
  launcher::SkinBitmap background = launcher::SkinBitmap::FromSkinFile(launcher::GetSkinString("MainFrame2", "bitmap0").c_str());
  CDC memory;
  memory.CreateCompatibleDC(dc);
  // Declared last so that it is destroyed first, while the memory DC and the bitmap still exist.
  framework::ScopedSelect select(memory, background.GetHandle());
  dc->BitBlt(0, 0, launcher::GetSkinInt("MainFrame2", "nWidth"), launcher::GetSkinInt("MainFrame2", "nHeight"),
             &memory, 0, 0, SRCCOPY);
  return TRUE;
}

void DGuiServerConfirm::OnPaint() {
  CPaintDC dc(this);
  launcher::SkinBitmap background = launcher::SkinBitmap::FromSkinFile(launcher::GetSkinString("MainFrame2", "bitmap0").c_str());
  launcher::SkinBitmap mark = launcher::SkinBitmap::FromSkinFile(launcher::GetSkinString("CheckBox", "bitmap0").c_str());
  CDC backgroundDC, markDC;
  backgroundDC.CreateCompatibleDC(&dc);
  markDC.CreateCompatibleDC(&dc);
  framework::ScopedSelect selectBackground(backgroundDC, background.GetHandle());
  framework::ScopedSelect selectMark(markDC, mark.GetHandle());
  m_rowsPainted = 0;

  const struct {
    const char* section;
    int flag;
  } areas[] = {{"BeforeCheckBox", m_preDownload}, {"CheckBox", m_chosen.needConfirm}};
  for (const auto& area : areas) {
    const RECT r = SkinRect(area.section);
    const int width = r.right - r.left, height = r.bottom - r.top;
    if (area.flag) dc.BitBlt(r.left, r.top, width, height, &markDC, 0, 0, SRCCOPY);
    else dc.BitBlt(r.left, r.top, width, height, &backgroundDC, r.left, r.top, SRCCOPY);
  }

  framework::ScopedSelect selectFont(dc, m_font.Get());
  const RowColours colours = SkinRowColours();
  const int count = static_cast<int>(m_names.size());
  for (int i = m_topRow; i < count && i - m_topRow < kVisibleRows; ++i) {
    const int y = (i - m_topRow) * kRowHeight + kListTop;
    dc.BitBlt(kListLeft, y, 250, kRowHeight, &backgroundDC, kListLeft, y, SRCCOPY);
    if (i == m_selectedRow) {
      dc.SetBkMode(OPAQUE);
      dc.SetBkColor(colours.chosenBox);
      dc.SetTextColor(colours.chosenText);
    } else {
      dc.SetBkMode(TRANSPARENT);
      dc.SetTextColor(colours.text);
    }
    dc.TextOut(kListLeft, y, server_row::MakeRowText(m_names[i].c_str()));
    ++m_rowsPainted;
  }
  m_listRect = RECT{38, 176, 338, 376};
}

void DGuiServerConfirm::OnLButtonDown(UINT flags, POINT pt) {
  if (Inside(SkinRect("BeforeCheckBox"), pt)) {
    m_preDownload = !m_preDownload;
    InvalidateRect(nullptr, FALSE);
  } else if (Inside(SkinRect("CheckBox"), pt)) {
    m_chosen.needConfirm = !m_chosen.needConfirm;
    InvalidateRect(nullptr, FALSE);
  } else {
    const int count = static_cast<int>(m_names.size());
    for (int i = 0; i < count && i < m_rowsPainted; ++i) {
      const RECT row{26, kListTop + kRowHeight * i, 276, kListTop + kRowHeight * (i + 1)};
      if (Inside(row, pt)) {
        m_selectedRow = m_topRow + i;
        InvalidateRect(&m_listRect, TRUE);
        break;
      }
    }
  }
  CDialog::OnLButtonDown(flags, pt);
}

// The buttons are child windows with their own mouse messages, so a move that arrives here means
// the pointer is on the dialog itself and neither button is hovered.
void DGuiServerConfirm::OnMouseMove(UINT flags, POINT pt) {
  m_okButton.ResetHover();
  m_cancelButton.ResetHover();
  CDialog::OnMouseMove(flags, pt);
}

// Reporting the top strip as caption lets Windows drag the window by it. Clicks there become
// non-client messages and do not reach OnLButtonDown.
LRESULT DGuiServerConfirm::OnNcHitTest(POINT screenPt) {
  POINT pt = screenPt;
  ScreenToClient(&pt);
  const int dragHeight = launcher::GetSkinIntDef("Traction", "ServerListTraction ", 30);
  return (pt.x >= 0 && pt.x < 380 && pt.y >= 0 && pt.y < dragHeight) ? HTCAPTION : HTCLIENT;
}

void DGuiServerConfirm::OnVScroll(UINT, UINT, CWnd* bar) {
  if (!bar) return;
  if (bar->m_hWnd == m_scrollBar.m_hWnd) {
    // With 25 names, position 128 gives 15 * 128 / 255 = 7 and position 255 gives 15, which shows
    // rows 15 to 24. Fewer than 10 names make the product zero or negative, hence the clamp below.
    const int top = (static_cast<int>(m_names.size()) - kVisibleRows) * m_scrollBar.GetPos() / 255;
    m_topRow = top > 0 ? top : 0;
  }
  InvalidateRect(&m_listRect, TRUE);
}

void DGuiServerConfirm::OnOK() { OnOkButton(); }

void DGuiServerConfirm::OnOkButton() {
  if (m_selectedRow < 0 || m_selectedRow >= static_cast<int>(m_servers.size())) {
    EngineMessageBox(m_hWnd, "ui", "2", MB_OK, nullptr, 0);
    return;
  }
  auto it = m_servers.begin();
  std::advance(it, m_selectedRow);
  const DGuiServer& entry = **it;
  m_chosenIndex = entry.m_index;
  const int needConfirm = m_chosen.needConfirm;
  m_chosen = entry.m_server;
  m_chosen.needConfirm = needConfirm;
  WritePreDownloadSetting(m_preDownload);
  EndDialog(IDOK);
}
