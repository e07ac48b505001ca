// CDialog: a dialog built from a resource template by id, run modally by the framework's
// own message loop (DoModal) or modeless (Create).
#pragma once

#include <windows.h>

#include "framework/Wnd.h"

class CDialog : public CWnd {
 public:
  CDialog(UINT templateId, CWnd* parent = nullptr);
  ~CDialog() override;

  // Runs the dialog until EndDialog and returns its result; -1 when the template cannot
  // be created. The owner is disabled meanwhile.
  virtual INT_PTR DoModal();
  // Creates the dialog modeless.
  BOOL Create(UINT templateId, CWnd* parent = nullptr);
  // Ends the modal loop with result (or hides a modeless dialog).
  void EndDialog(int result);

  // Default: UpdateData(FALSE); TRUE lets the system set the focus.
  virtual BOOL OnInitDialog();
  // Default: UpdateData(TRUE), and EndDialog(IDOK) when it validated.
  virtual void OnOK();
  // Default: EndDialog(IDCANCEL).
  virtual void OnCancel();

  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // The DLGPROC of every framework dialog: binds the object at WM_INITDIALOG.
  static INT_PTR CALLBACK FrameworkDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

 protected:
  static const ::framework::MsgMap* GetThisMessageMap();
  const ::framework::MsgMap* GetMessageMap() const override;

  CWnd* m_pParentWnd;

 private:
  HWND ModalOwner() const;

  UINT m_templateId;
  bool m_inModalLoop = false;
  bool m_endRequested = false;
  INT_PTR m_modalResult = -1;
};
