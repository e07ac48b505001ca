/*
 * Copies values between dialog controls and members, in the direction m_bSaveAndValidate gives.
 * The calls of one pass share a CDataExchange: the first failure marks it, and later text saves
 * then leave their members alone. Numbers go through ParseInt, which writes its result only when
 * the whole text is valid.
 */
#include "framework/DataExchange.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "framework/Wnd.h"

void CDataExchange::Fail(int controlId) {
  m_failed = true;
  if (m_pDlgWnd != nullptr && m_pDlgWnd->m_hWnd != nullptr) {
    if (HWND control = ::GetDlgItem(m_pDlgWnd->m_hWnd, controlId)) ::SetFocus(control);
  }
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  if (control.m_hWnd != nullptr || dx->m_pDlgWnd == nullptr) return;
  if (!control.SubclassDlgItem(static_cast<UINT>(id), dx->m_pDlgWnd)) dx->Fail(id);
}

// Once a value failed to validate, nothing more is saved; loading goes on regardless.
static bool Skip(const CDataExchange* dx) {
  return dx->m_pDlgWnd == nullptr || (dx->m_bSaveAndValidate && dx->Failed());
}

void DDX_Text(CDataExchange* dx, int id, std::string& value) {
  if (Skip(dx)) return;
  if (dx->m_bSaveAndValidate)
    value = dx->m_pDlgWnd->GetDlgItemText(id);
  else
    dx->m_pDlgWnd->SetDlgItemText(id, value);
}

void DDX_Text(CDataExchange* dx, int id, int& value) {
  if (Skip(dx)) return;
  if (!dx->m_bSaveAndValidate) {
    dx->m_pDlgWnd->SetDlgItemText(id, std::to_string(value));
    return;
  }
  int parsed = 0;
  if (framework::ParseInt(dx->m_pDlgWnd->GetDlgItemText(id), &parsed))
    value = parsed;
  else
    dx->Fail(id);
}

namespace framework {

bool ParseInt(const std::string& text, int* value) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return false;
  size_t end = text.find_last_not_of(" \t") + 1;
  const std::string core = text.substr(begin, end - begin);
  // Index of the first digit: 1 after a sign, otherwise 0. A lone "-" has size 1 and is rejected
  // by the next test.
  size_t digits = (core[0] == '-' || core[0] == '+') ? 1 : 0;
  if (digits == core.size()) return false;
  for (size_t i = digits; i < core.size(); ++i)
    if (core[i] < '0' || core[i] > '9') return false;
  // strtoll reports overflow through errno but does not clear it on success, so a leftover ERANGE
  // would reject a good number. 2147483648 fits long long and is caught by the INT_MAX test; a
  // value too large for long long sets ERANGE.
  errno = 0;
  const long long n = std::strtoll(core.c_str(), nullptr, 10);
  if (errno == ERANGE || n < INT_MIN || n > INT_MAX) return false;
  *value = static_cast<int>(n);
  return true;
}

}  // namespace framework
