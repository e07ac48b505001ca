// The resource check: makes sure Skin.ini and the unpacked Skin.dat are in place before the
// main window builds itself, fetching missing skin files through the update engine from a
// worker thread that reports to the small modal dialog CCheckSkin.
#pragma once

#include <windows.h>

#include <string>

#include "dialogs/EarlySkinUnpack.h"

#include "framework/Framework.h"
#include "framework/Thread.h"

// Sent by the worker, always synchronously. wParam 0: line 1 := text; 1: line 2 := the
// "downloading" text + text; other: line 2 := the "unpacking" text + text. lParam: the text.
constexpr UINT WM_SKINCHECK_STATUS = 0x7F2;
// wParam: the result code (below).
constexpr UINT WM_SKINCHECK_RESULT = 0x7F1;

enum SkinCheckResult {
  kSkinCheckInPlace = 0,     // present and unpacked, or a fetched description of equal version
  kSkinCheckFailed = 1,      // a needed skin file could not be fetched: the launcher ends
  kSkinCheckFetched = 2,     // fetched (or the installed archive used) and unpacked
  kSkinCheckRefreshed = 3,   // a newer description replaced the old one, archive fetched again
};

class CCheckSkin : public CDialog {
 public:
  enum { IDD = 266 };
  enum { IDC_LINE1 = 1007, IDC_LINE2 = 1008 };

  explicit CCheckSkin(CWnd* parent = nullptr);

  BOOL OnInitDialog() override;
  // "关闭" and Enter: ends a running worker at once and ends the launcher.
  void OnOK() override;
  // Esc and the close command: ignored while the worker runs, so the dialog cannot end under it.
  void OnCancel() override;

  std::string m_line1;
  std::string m_line2;
  // The code the worker reported; -1 before.
  int m_resultCode = -1;

  // How the worker fetches a file from the current update server (remote name, local path;
  // non-zero on success). The default asks the engine; tests put in their own.
  using FetchFunction = int (*)(const char* remoteName, const char* localPath);
  static void SetFetchFunction(FetchFunction fetch);
  static FetchFunction GetFetchFunction();

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  LRESULT OnSkinCheckStatus(WPARAM wParam, LPARAM lParam);
  LRESULT OnSkinCheckResult(WPARAM wParam, LPARAM lParam);
  DECLARE_MESSAGE_MAP()

 private:
  // The worker has reported and only returns once the dialog goes; the end bound keeps an
  // engine call that does not return from holding the launcher, and the worker touches nothing
  // of the dialog after its report.
  static constexpr DWORD kWorkerEndBoundMs = 5000;
  framework::Thread m_worker;
};

// The worker: chooses the update server, hands it to the engine, fetches and unpacks what is
// missing in the current directory and reports the result code. dialog: the CCheckSkin.
DWORD WINAPI SkinCheckWorker(LPVOID dialog);

// The main window's skin check: unpacks directory\Skin.dat into directory\Res\ when both skin
// files are there, otherwise (and when that fails) runs CCheckSkin unless the launcher was
// started with an update command ("$3"). Returns the dialog's result code, -1 when it did not
// run (callers may ignore it). early: an unpack begun before, whose result stands in for the
// unpack when it is still valid (EarlySkinUnpack::Take).
int PrepareSkin(const std::string& directory, bool hasUpdateCommand, EarlySkinUnpack* early = nullptr);
