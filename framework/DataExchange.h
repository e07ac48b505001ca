// Dialog data exchange: one DoDataExchange per dialog lists its controls and members; the
// same list loads the controls (save = FALSE) and reads them back (save = TRUE).
#pragma once

#include <windows.h>

#include <string>

class CWnd;

class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL saveAndValidate)
      : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;

  // Marks the exchange failed and gives the offending control the focus.
  void Fail(int controlId);
  bool Failed() const { return m_failed; }

 private:
  bool m_failed = false;
};

// Binds the template control `id` to its object (once; later calls do nothing). A missing
// control fails the exchange.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
// Moves a control's text to and from a member.
void DDX_Text(CDataExchange* dx, int id, std::string& value);
// As text; reading a text that is not a whole number in the range of int fails the
// exchange and leaves the member as it was. After a failure nothing more is saved.
void DDX_Text(CDataExchange* dx, int id, int& value);

namespace framework {
// Parses an optionally signed decimal int with blanks around it; false for anything else.
bool ParseInt(const std::string& text, int* value);
}  // namespace framework
