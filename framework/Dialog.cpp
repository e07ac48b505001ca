/*
 * Creates dialogs from resource templates and runs them modally with its own message loop. DoModal
 * and Create both pass the object through CreateDialogParam to FrameworkDlgProc, which binds it to
 * the window at WM_INITDIALOG and reroutes further messages to the framework's window procedure.
 * In the modal case EndDialog only records the result and wakes the loop; DoModal then enables the
 * owner again and destroys the window. OnInitDialog and OnOK load and save the data through
 * UpdateData.
 */
#include "framework/Dialog.h"

#include <commctrl.h>

#include "framework/MessageCrackers.h"
#include "framework/WinApp.h"

namespace framework {
// Registers the common control classes that dialog templates may name.
void EnsureCommonControls() {
  static const bool done = [] {
    INITCOMMONCONTROLSEX icc{sizeof(icc),
                             ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_WIN95_CLASSES};
    return ::InitCommonControlsEx(&icc) != FALSE;
  }();
  (void)done;
}
}  // namespace framework

BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_COMMAND(IDOK, &CDialog::OnOK)
  ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_pParentWnd(parent), m_templateId(templateId) {}

CDialog::~CDialog() = default;

INT_PTR CALLBACK CDialog::FrameworkDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_INITDIALOG) return FALSE;
  auto* dialog = reinterpret_cast<CDialog*>(lParam);
  // Refuses a missing object, an object that already has a window, and a window that already has
  // an object, so a binding stays one to one.
  if (dialog == nullptr || dialog->m_hWnd != nullptr || CWnd::FromHandlePermanent(hwnd))
    return FALSE;
  // From here on every message reaches FrameworkWndProc first; the dialog manager's own
  // procedure does the default processing and asks this procedure, which declines.
  dialog->Bind(hwnd);
  dialog->m_pfnSuper = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::FrameworkWndProc)));
  dialog->m_routed = true;
  // WM_INITDIALOG is already being delivered here, so the new window procedure will not see it by
  // itself; it is dispatched by hand to reach OnInitDialog.
  return static_cast<INT_PTR>(CWnd::Dispatch(dialog, hwnd, message, wParam, lParam));
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) return OnInitDialog();
  return CWnd::WindowProc(message, wParam, lParam);
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (CWnd::OnCommand(wParam, lParam)) return TRUE;
  // Commands nobody in the dialog handles go on to the application object.
  const UINT code = HIWORD(wParam);
  // Code 0 is a menu item or button click, and code 1 with no control handle is an accelerator.
  // Other codes are control notifications and are not passed on.
  if (code != 0 && !(code == 1 && lParam == 0)) return FALSE;
  CWinApp* app = AfxGetApp();
  LRESULT result = 0;
  return app != nullptr && app->DispatchToMap(WM_COMMAND, wParam, lParam, &result);
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

HWND CDialog::ModalOwner() const {
  HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  if (owner == nullptr) {
    CWinApp* app = AfxGetApp();
    CWnd* main = app ? app->m_pMainWnd : nullptr;
    if (main != nullptr && main != this) owner = main->m_hWnd;
  }
  if (owner == nullptr || !::IsWindow(owner)) return nullptr;
  // An owner must be a top-level window, so a child given as parent is replaced by its root.
  return ::GetAncestor(owner, GA_ROOT);
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  if (m_hWnd != nullptr) return FALSE;
  framework::EnsureCommonControls();
  m_templateId = templateId;
  m_pParentWnd = parent;
  HWND hwnd = ::CreateDialogParamA(framework::ResourceInstance(), MAKEINTRESOURCEA(templateId),
                                   parent ? parent->m_hWnd : nullptr, &FrameworkDlgProc,
                                   reinterpret_cast<LPARAM>(this));
  return hwnd != nullptr && m_hWnd == hwnd;
}

INT_PTR CDialog::DoModal() {
  if (m_hWnd != nullptr) return -1;
  framework::EnsureCommonControls();
  HWND owner = ModalOwner();
  // An owner that was already disabled, for example by an outer modal dialog, is left alone and
  // must not be enabled at the end.
  const bool disableOwner = owner != nullptr && ::IsWindowEnabled(owner);
  if (disableOwner) ::EnableWindow(owner, FALSE);

  m_inModalLoop = true;
  // Reset before creation, because OnInitDialog runs inside CreateDialogParam and may already call
  // EndDialog; the loop is then skipped and that result kept.
  m_endRequested = false;
  m_modalResult = -1;
  HWND hwnd = ::CreateDialogParamA(framework::ResourceInstance(), MAKEINTRESOURCEA(m_templateId),
                                   owner, &FrameworkDlgProc, reinterpret_cast<LPARAM>(this));
  if (hwnd != nullptr) {
    // Shown when the queue first runs dry, unless OnInitDialog showed it or ended it.
    bool showPending = !IsWindowVisible();
    while (!m_endRequested && m_hWnd == hwnd) {
      MSG msg;
      if (!::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        if (showPending) {
          showPending = false;
          ShowWindow(SW_SHOWNORMAL);
          UpdateWindow();
        }
        framework::PruneTemporaryWindows();
        // Showing and painting run handlers that may call EndDialog; the check leaves at once
        // instead of waiting in GetMessage.
        if (m_endRequested) break;
      }
      const BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
      if (got == -1) break;
      if (got == 0) {
        ::PostQuitMessage(static_cast<int>(msg.wParam));  // for the outer loop
        break;
      }
      if (!framework::PreTranslateForFramework(&msg)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
      }
    }
  }
  m_inModalLoop = false;
  // The owner is enabled while the dialog still exists, since Windows passes over a disabled
  // window when it picks the next one to activate.
  if (disableOwner) ::EnableWindow(owner, TRUE);
  if (m_hWnd != nullptr) {
    // Hand activation back to the owner before the dialog goes, so it does not pass to
    // another program's window.
    if (disableOwner && ::GetActiveWindow() == m_hWnd) ::SetActiveWindow(owner);
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                   SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
    DestroyWindow();
  }
  return hwnd != nullptr ? m_modalResult : -1;
}

void CDialog::EndDialog(int result) {
  if (m_inModalLoop) {
    m_modalResult = result;
    m_endRequested = true;
    if (m_hWnd != nullptr) ::PostMessageA(m_hWnd, WM_NULL, 0, 0);  // wakes the loop
  } else if (m_hWnd != nullptr) {
    ::EndDialog(m_hWnd, result);
  }
}
