// The update server selection: a skinned modal dialog listing the engine's servers in an order
// drawn at random at each opening, with the pre-download and confirm-again check areas.
#pragma once

#include <windows.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "controls/BitmapButtonEx.h"
#include "controls/PicScrollBar.h"
#include "engine/ServerChoice.h"
#include "framework/Framework.h"

// One entry of the server list.
class DGuiServer {
 public:
  DGuiServer() = default;
  virtual ~DGuiServer() = default;

  std::string m_name;
  engine::ServerChoice m_server;  // ReadServerEntry's; the confirm flag is the dialog's
  int m_index = 0;     // position in the engine's server table
  int m_orderKey = 0;  // random display-order key
};

using ServerList = std::list<std::unique_ptr<DGuiServer>>;

// Holds the socket library started while the list is built. Contacts no server.
class CPing {
 public:
  CPing();
  virtual ~CPing();
  CPing(const CPing&) = delete;
  CPing& operator=(const CPing&) = delete;
  bool Started() const { return m_started; }

 private:
  bool m_started = false;
};

// More entries than this are not read: a broken count cannot keep the dialog from opening.
constexpr int kMaxServerEntries = 1000;

// Entry index of the engine's server table as the dialog's OK hands it over: the version server
// and port default to the download server's, the download type to "ftp", the texts within the
// engine's bounds; needConfirm is 0.
engine::ServerChoice ReadServerEntry(int index);

// Fills list from the engine's server table, ordered by random keys. An empty table ends the
// launcher after the engine's message "ui"/"1".
void BuildServerList(ServerList& list);

// verconfig.ini [DownLoad] isbefore beside the executable, default 1.
int ReadPreDownloadSetting();
bool WritePreDownloadSetting(int value);

class DGuiServerConfirm : public CDialog {
 public:
  enum { IDD = 176 };
  enum { IDC_OK_BUTTON = 110, IDC_SCROLL_PLACE = 1011, IDC_SCROLL_BAR = 1012 };
  enum { kVisibleRows = 10, kRowHeight = 20, kListLeft = 38, kListTop = 176 };

  explicit DGuiServerConfirm(CWnd* parent = nullptr);
  ~DGuiServerConfirm() override;

  void SetPresetIndex(int index) { m_chosenIndex = index; }
  void SetSelectFirst(bool selectFirst) { m_selectFirst = selectFirst; }
  int GetChosenIndex() const { return m_chosenIndex; }

  BOOL OnInitDialog() override;
  // Enter reaches the dialog as IDOK: it does what the OK button does.
  void OnOK() override;

  // After OK: the chosen entry with the confirm flag the player left, its texts within the
  // engine's bounds. Before OK: the server in force when the dialog opened.
  const engine::ServerChoice& Chosen() const { return m_chosen; }

  // For observers of the dialog: names in list order, the selected row and the first row shown.
  const std::vector<std::string>& Names() const { return m_names; }
  int SelectedRow() const { return m_selectedRow; }
  int TopRow() const { return m_topRow; }
  int PreDownload() const { return m_preDownload; }
  int NeedConfirm() const { return m_chosen.needConfirm; }  // the confirm-again area's mark
  // Rows drawn by the last paint: a click selects only a row the player can see.
  int RowsPainted() const { return m_rowsPainted; }

 protected:
  BOOL OnEraseBkgnd(CDC* dc);
  void OnPaint();
  void OnLButtonDown(UINT flags, POINT pt);
  void OnMouseMove(UINT flags, POINT pt);
  LRESULT OnNcHitTest(POINT screenPt);
  void OnVScroll(UINT code, UINT pos, CWnd* bar);
  void OnOkButton();
  DECLARE_MESSAGE_MAP()

 private:
  framework::UniqueFont m_font;
  CBitmapButtonEx m_okButton;
  CBitmapButtonEx m_cancelButton;
  std::vector<std::string> m_names;
  ServerList m_servers;
  engine::ServerChoice m_chosen;
  CPicScrollBar m_scrollBar;
  int m_selectedRow = -1;
  int m_preDownload = 0;
  int m_chosenIndex = -1;
  bool m_selectFirst = true;
  int m_topRow = 0;
  int m_rowsPainted = 0;
  RECT m_listRect{38, 176, 338, 376};
};
