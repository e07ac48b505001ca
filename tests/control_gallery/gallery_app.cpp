// The control gallery: one skinned window hosting each skinned control, built from the Skin.ini
// and bitmaps in its own folder, for integration tests and screenshots. It reports what it
// receives in three text lines (ids 2100..2102) and takes test inputs as window messages.
#include <windows.h>

#include <cstdio>
#include <string>

#include "config/SkinArchive.h"
#include "config/SkinBitmap.h"
#include "config/SkinSettings.h"
#include "controls/BitmapButtonEx.h"
#include "controls/ClickObject.h"
#include "controls/PicScrollBar.h"
#include "controls/ScriptErrors.h"
#include "dialogs/SkinParts.h"
#include "controls/WebBrowser2.h"
#include "dialogs/ProgressWnd.h"
#include "framework/Dialog.h"
#include "framework/MessageCrackers.h"
#include "framework/WinApp.h"
#include "tests/control_gallery/GalleryIds.h"

namespace {

// OnInitDialog builds the controls once; after that each notification updates a counter and Report
// rewrites the text lines from the counters. Test inputs run the other way, through OnSetProgress
// and OnSetStatus into the progress bar. The radio groups are not windows, so the dialog passes
// its own mouse and paint messages on to them.
class CGalleryDlg : public CDialog {
 public:
  CGalleryDlg() : CDialog(gallery::kDialogId) {}

  BOOL OnInitDialog() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    // Control events come as a message registered at run time, so not through the table.
    if (message == framework::OleEventMessage()) return OnOleEvent(wParam, lParam);
    return CDialog::WindowProc(message, wParam, lParam);
  }

 protected:
  void OnMouseMove(UINT flags, POINT pt);
  void OnLButtonDown(UINT flags, POINT pt);
  void OnPaint();
  void OnVScroll(UINT code, UINT pos, CWnd* bar);
  LRESULT OnRecommend(WPARAM index, LPARAM);
  LRESULT OnSetProgress(WPARAM permille, LPARAM rate);
  LRESULT OnSetStatus(WPARAM which, LPARAM);
  LRESULT OnOleEvent(WPARAM id, LPARAM event);
  DECLARE_MESSAGE_MAP()

 private:
  void Report();

  CBitmapButtonEx m_buttons[5];
  CPicScrollBar m_scroll;
  ClickGroupList m_groups;
  DProgressWnd m_progress;
  CWebBrowser2 m_browser;
  // m_lastTrackPos starts at -1 so that a report can tell "no track message yet" from position 0.
  int m_lineUp = 0, m_lineDown = 0, m_thumbTrack = 0, m_lastTrackPos = -1;
  int m_recommendCount = 0, m_recommendLast = 0;
  int m_navigated = 0;
  int m_events = 0;  // every event of the browser control
  long m_lastDispid = 0;
};

BEGIN_MESSAGE_MAP(CGalleryDlg, CDialog)
  ON_WM_MOUSEMOVE()
  ON_WM_LBUTTONDOWN()
  ON_WM_PAINT()
  ON_WM_VSCROLL()
  ON_MESSAGE(kRecommendClickMessage, &CGalleryDlg::OnRecommend)
  ON_MESSAGE(gallery::kSetProgress, &CGalleryDlg::OnSetProgress)
  ON_MESSAGE(gallery::kSetStatus, &CGalleryDlg::OnSetStatus)
END_MESSAGE_MAP()

BOOL CGalleryDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  std::string dir;
  launcher::GetAppDir(dir);
  // Set before any skin bitmap is opened, so that a relative file name does not depend on where
  // the process was started.
  SetCurrentDirectoryA(dir.c_str());
  // The skin's bitmaps come in the skin archive, unpacked below the launcher folder.
  launcher::UnpackSkinArchive((dir + "\\Skin.dat").c_str(), (dir + "\\Res").c_str());
  // Sizes in pixels, unlike the units of a dialog template.
  MoveWindow(0, 0, gallery::kWidth, gallery::kHeight);

  const char* sections[5] = {"BtnFull", "BtnOnly0", "BtnFrom1", "BtnRect", "BtnDisabled"};
  // Ids follow the order of sections, 2001 for BtnFull to 2005 for BtnDisabled; the tests find
  // each button by kFirstButton plus its index.
  for (int i = 0; i < 5; ++i) skin_parts::MakeSkinButton(m_buttons[i], sections[i], gallery::kFirstButton + i, this);
  m_buttons[4].EnableWindow(FALSE);

  m_scroll.Create(0x50000101, this, gallery::kScrollPlaceholder, gallery::kScrollBar);
  // The gallery test works out thumb positions with the same divisor 5 and maximum 255, so change
  // them together.
  m_scroll.SetLineDivisor(5);
  m_scroll.SetRange(0, 255, TRUE);

  ClickGroup* group = m_groups.CreateGroup("Recommend");  // the name matches in any case
  for (int i = 0; i < 2; ++i) {
    ClickObject* o = new ClickObject;
    // Image 259 is the normal state, 0 means no hover image and 260 is the selected state. Member
    // 1 covers x 20 to 36 and y 140 to 155; member 2 starts at x = 60.
    o->Init(gallery::kRadioX + i * gallery::kRadioStep, gallery::kRadioY, 17, 16, 259, 0, 260, m_hWnd);
    group->Add(o);
  }
  // Members count from 1. This preselection must not raise the click count: the test still expects
  // "recommend=0 count=0" after a click on member 1.
  group->Select(1);
  // A second group whose members show a hover image; a click in it selects "recommend" member 1.
  ClickGroup* other = m_groups.CreateGroup("other");
  for (int i = 0; i < 2; ++i) {
    ClickObject* o = new ClickObject;
    o->Init(gallery::kRadioX + i * gallery::kRadioStep, gallery::kOtherY, 17, 16, 259, 260, 260, m_hWnd);
    other->Add(o);
  }

  using launcher::GetSkinInt;
  const int w = GetSkinInt("ProgressBar", "nWidth"), h = GetSkinInt("ProgressBar", "nHeight");
  launcher::SkinBitmap back(launcher::GetSkinString("ProgressBar", "bitmap1").c_str());
  launcher::SkinBitmap fill(launcher::GetSkinString("ProgressBar", "bitmap0").c_str());
  // The background comes from bitmap1 and is passed first, the fill from bitmap0 second.
  m_progress.Create(this, GetSkinInt("ProgressBar", "xPos"), GetSkinInt("ProgressBar", "yPos"), w, h,
                    back.Detach(), fill.Detach());
  // The fill may take the whole bar, so at a width of 200 a progress of 333 thousandths shows 66
  // pixels.
  m_progress.SetFillRect(RECT{0, 0, w, h});

  // Without a hosted control the navigation is skipped and the other controls still work; the
  // report then says "absent", which the tests accept.
  if (m_browser.SubclassDlgItem(gallery::kBrowser, this)) {
    // Comes before Navigate, because the test page runs a script that fails.
    m_browser.SetSilent(TRUE);
    const std::string page = dir + "\\page.html";
    m_browser.Navigate(page.c_str(), nullptr, nullptr, nullptr, nullptr);
  }
  Report();
  return TRUE;
}

// The tests compare or parse these lines literally, so keep field names and order. Before any
// input the first one reads "up=0 down=0 track=0 pos=-1".
void CGalleryDlg::Report() {
  char text[128];
  std::snprintf(text, sizeof text, "up=%d down=%d track=%d pos=%d", m_lineUp, m_lineDown, m_thumbTrack,
                m_lastTrackPos);
  SetDlgItemText(gallery::kScrollReport, text);
  std::snprintf(text, sizeof text, "recommend=%d count=%d", m_recommendLast, m_recommendCount);
  SetDlgItemText(gallery::kRecommendReport, text);
  std::snprintf(text, sizeof text, "browser=%s navigated=%d events=%d last=%ld",
                m_browser.HasControl() ? "created" : "absent", m_navigated, m_events, m_lastDispid);
  SetDlgItemText(gallery::kBrowserReport, text);
}

// The dialog gets a move only while the pointer is over itself and not over a child button, so
// every button can drop its hover image here. A pointer that leaves the window straight from a
// button sends no such move, and the hover image stays.
void CGalleryDlg::OnMouseMove(UINT, POINT pt) {
  for (CBitmapButtonEx& b : m_buttons) b.ResetHover();
  for (const char* name : {"recommend", "other"})
    for (ClickObject* o : m_groups.FindGroup(name)->Members()) o->HitTest(pt.x, pt.y, false);
  Default();
}

void CGalleryDlg::OnLButtonDown(UINT, POINT pt) {
  // Both groups are looked up by name and used at once, so they must exist under these names.
  for (const char* name : {"recommend", "other"})
    for (ClickObject* o : m_groups.FindGroup(name)->Members()) o->HitTest(pt.x, pt.y, true);
  Default();
}

void CGalleryDlg::OnPaint() {
  PAINTSTRUCT ps;
  // This pair only marks the window as painted, without which WM_PAINT would keep coming; DrawAll
  // takes no device context from it.
  BeginPaint(m_hWnd, &ps);
  EndPaint(m_hWnd, &ps);
  m_groups.DrawAll();
}

// Arrow steps leave pos alone: it holds the position of the last SB_THUMBTRACK.
void CGalleryDlg::OnVScroll(UINT code, UINT pos, CWnd*) {
  if (code == SB_LINEUP) ++m_lineUp;
  if (code == SB_LINEDOWN) ++m_lineDown;
  if (code == SB_THUMBTRACK) {
    ++m_thumbTrack;
    m_lastTrackPos = static_cast<int>(pos);
  }
  Report();
}

// A click in the "other" group puts this group back to member 1 without a message, so the report
// can still say 2 then.
LRESULT CGalleryDlg::OnRecommend(WPARAM index, LPARAM) {
  ++m_recommendCount;
  m_recommendLast = static_cast<int>(index);
  Report();
  return 0;
}

// Only stores the two globals; the progress window picks them up on a later tick, so a test has to
// wait for the picture to change.
LRESULT CGalleryDlg::OnSetProgress(WPARAM permille, LPARAM rate) {
  g_fProgress = static_cast<float>(permille) / 1000.0f;
  g_nDownloadRate = static_cast<int>(rate);
  return 0;
}

LRESULT CGalleryDlg::OnSetStatus(WPARAM which, LPARAM) {
  // Static, so the language text is looked up once, at the first status message.
  static const std::string downloading = launcher::GetLangText("DOWNLOADING_PKG", "正在下载更新包");
  const std::string texts[] = {
      downloading,
      "1.0.2.15",
      "正在解压 Resource\\Textures\\a_very_long_package_name_that_does_not_fit_in_the_bar.pcg",
  };
  // WPARAM is unsigned, so one comparison rejects every value outside the table, and the old text
  // stays.
  if (which < 3) m_progress.SetStatusText(texts[which].c_str());
  return 0;
}

// Each event is counted, but only one that yields a browser from the kBrowser control counts as a
// navigation and has script errors suppressed.
LRESULT CGalleryDlg::OnOleEvent(WPARAM, LPARAM lParam) {
  const auto* event = reinterpret_cast<const framework::OleEvent*>(lParam);
  ++m_events;
  m_lastDispid = event->dispid;
  if (IDispatch* browser = CWebBrowser2::NavigatedBrowser(*event, gallery::kBrowser)) {
    SuppressScriptErrors(browser);
    ++m_navigated;
  }
  Report();
  return 0;
}

class CGalleryApp : public CWinApp {
 public:
  BOOL InitInstance() override {
    // Has to precede the dialog, whose template holds the browser control.
    AfxEnableControlContainer();
    CGalleryDlg dlg;
    m_pMainWnd = &dlg;
    // The dialog's modal loop is the whole run of the program; FALSE afterwards ends it without
    // entering the application's own message loop.
    dlg.DoModal();
    return FALSE;
  }
};

CGalleryApp theApp;

}  // namespace
