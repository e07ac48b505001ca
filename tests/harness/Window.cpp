// Finding windows and controls of other processes, reading them and acting on them.
#include "tests/harness/Harness.h"

#include <algorithm>

namespace harness {
namespace {

// Bound of one cross-process message; a hung program gives an empty answer, not a hung test.
constexpr UINT kMessageMs = 5000;
// Longest text read from a control; a length beyond it is taken as a broken answer.
constexpr DWORD_PTR kMaxText = 1 << 20;

bool SendBounded(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, DWORD_PTR* result) {
  DWORD_PTR r = 0;
  const LRESULT ok = SendMessageTimeoutW(wnd, msg, wp, lp, SMTO_ABORTIFHUNG, kMessageMs, &r);
  if (result) *result = r;
  return ok != 0;
}

std::wstring TopCaption(HWND wnd) {
  // GetWindowTextW reads a foreign window's caption without sending it a message.
  wchar_t buffer[512];
  const int n = GetWindowTextW(wnd, buffer, 512);
  return std::wstring(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

bool CaptionMatches(const std::wstring& caption, const std::wstring& wanted, Match match) {
  return match == Match::kExact ? caption == wanted : caption.find(wanted) != std::wstring::npos;
}

struct FindState {
  HWND found = nullptr;
  int id = 0;
};

BOOL CALLBACK FindChildById(HWND child, LPARAM param) {
  auto* state = reinterpret_cast<FindState*>(param);
  // Ids travel as 16 bits in WM_COMMAND; a template's -1 and 0xFFFF name the same control.
  if ((GetDlgCtrlID(child) & 0xFFFF) == (state->id & 0xFFFF)) {
    state->found = child;
    return FALSE;
  }
  return TRUE;
}

struct TopState {
  DWORD pid;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectTop(HWND wnd, LPARAM param) {
  auto* state = reinterpret_cast<TopState*>(param);
  if (IsWindowVisible(wnd) && (state->pid == 0 || WindowProcess(wnd) == state->pid)) state->found.push_back(wnd);
  return TRUE;
}

// No window of another process lies above it where they overlap. Windows of its own program
// are part of what the player sees, and topmost ones cannot be moved below it anyway.
bool OnTop(HWND wnd) {
  RECT mine;
  if (!GetWindowRect(wnd, &mine)) return false;
  const DWORD pid = WindowProcess(wnd);
  for (HWND h = GetTopWindow(nullptr); h && h != wnd; h = GetWindow(h, GW_HWNDNEXT)) {
    RECT other, both;
    if (IsWindowVisible(h) && WindowProcess(h) != pid && !(GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_TOPMOST) &&
        GetWindowRect(h, &other) && IntersectRect(&both, &mine, &other))
      return false;
  }
  return true;
}

}  // namespace

bool Raise(HWND wnd, DWORD timeoutMs) {
  HWND top = GetAncestor(wnd, GA_ROOT);
  if (!top) return false;
  // A window that was just shown may still be activated and come back on top: raise until it
  // stays. Moving a foreign window waits for its thread, so only one that answers is moved.
  const ULONGLONG start = GetTickCount64();
  return WaitUntil(
      [&] {
        const DWORD left = static_cast<DWORD>(timeoutMs - std::min<ULONGLONG>(GetTickCount64() - start, timeoutMs));
        if (!Sync(top, std::max<DWORD>(left, 1))) return false;
        if (OnTop(top)) return true;
        SetWindowPos(top, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        return false;
      },
      timeoutMs, 30);
}

std::vector<HWND> TopWindows(DWORD pid) {
  TopState state{pid, {}};
  EnumWindows(CollectTop, reinterpret_cast<LPARAM>(&state));
  return state.found;
}

std::vector<HWND> FindWindows(const std::wstring& caption, Match match, DWORD pid) {
  std::vector<HWND> found;
  for (HWND wnd : TopWindows(pid)) {
    if (CaptionMatches(TopCaption(wnd), caption, match)) found.push_back(wnd);
  }
  return found;
}

HWND FindWindowByCaption(const std::wstring& caption, Match match, DWORD pid) {
  const std::vector<HWND> found = FindWindows(caption, match, pid);
  return found.empty() ? nullptr : found.front();
}

HWND WaitWindow(const std::wstring& caption, DWORD pid, DWORD timeoutMs, Match match) {
  HWND wnd = nullptr;
  WaitUntil([&] { return (wnd = FindWindowByCaption(caption, match, pid)) != nullptr; }, timeoutMs);
  return wnd;
}

DWORD WindowProcess(HWND wnd) {
  DWORD pid = 0;
  GetWindowThreadProcessId(wnd, &pid);
  return pid;
}

std::wstring ClassName(HWND wnd) {
  wchar_t buffer[256];
  const int n = GetClassNameW(wnd, buffer, 256);
  return std::wstring(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

HWND Control(HWND parent, int id) {
  if (!parent) return nullptr;
  if (HWND direct = GetDlgItem(parent, id)) return direct;
  FindState state;
  state.id = id;
  EnumChildWindows(parent, FindChildById, reinterpret_cast<LPARAM>(&state));
  return state.found;
}

HWND WaitControl(HWND parent, int id, DWORD timeoutMs) {
  HWND wnd = nullptr;
  WaitUntil([&] { return (wnd = Control(parent, id)) != nullptr; }, timeoutMs);
  return wnd;
}

std::wstring Text(HWND wnd) {
  DWORD_PTR length = 0;
  if (!wnd || !SendBounded(wnd, WM_GETTEXTLENGTH, 0, 0, &length) || length > kMaxText) return {};
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendBounded(wnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]), &copied)) return {};
  text.resize(copied < text.size() ? copied : text.size() - 1);
  return text;
}

// Wine's SendMessageTimeoutA does not keep its bound for WM_GETTEXT to another process (it waits
// for as long as the window does not answer), so the text comes through the wide call and is
// narrowed with the same code page the program's own ANSI text was widened with.
std::string TextA(HWND wnd) { return Narrow(Text(wnd)); }

bool WaitText(HWND wnd, const std::wstring& text, DWORD timeoutMs) {
  return WaitUntil([&] { return Text(wnd) == text; }, timeoutMs);
}

bool Visible(HWND wnd) { return wnd && IsWindowVisible(wnd); }
bool Enabled(HWND wnd) { return wnd && IsWindowEnabled(wnd); }

bool Checked(HWND button) {
  DWORD_PTR state = 0;
  return button && SendBounded(button, BM_GETCHECK, 0, 0, &state) && state == BST_CHECKED;
}

bool Sync(HWND wnd, DWORD timeoutMs) {
  DWORD_PTR r = 0;
  return wnd && SendMessageTimeoutW(wnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, timeoutMs, &r) != 0;
}

bool Click(HWND button) {
  if (!Visible(button) || !Enabled(button)) return false;
  return PostMessageW(button, BM_CLICK, 0, 0) != 0;
}

bool ClickAt(HWND wnd, POINT client) {
  if (!Visible(wnd) || !Enabled(wnd)) return false;
  const LPARAM at = MAKELPARAM(static_cast<WORD>(client.x), static_cast<WORD>(client.y));
  return PostMessageW(wnd, WM_MOUSEMOVE, 0, at) && PostMessageW(wnd, WM_LBUTTONDOWN, MK_LBUTTON, at) &&
         PostMessageW(wnd, WM_LBUTTONUP, 0, at);
}

bool MouseClickAt(HWND wnd, POINT client) {
  if (!Visible(wnd) || !Enabled(wnd)) return false;
  POINT screen = client;
  if (!ClientToScreen(wnd, &screen)) return false;
  // The input goes to whatever is under the cursor: nothing may cover the point. A window that
  // was just shown can still come on top after a raise (its activation is handled later, the
  // later on a busy machine), so the raise is made again until the point shows this window.
  const auto reachable = [&] {
    if (!Raise(wnd)) return false;
    HWND hit = WindowFromPoint(screen);
    return hit == wnd || IsChild(wnd, hit);
  };
  if (!WaitUntil(reachable, kWaitMs, 50)) return false;
  // Absolute coordinates run 0..65535 across the primary screen.
  const int cx = GetSystemMetrics(SM_CXSCREEN);
  const int cy = GetSystemMetrics(SM_CYSCREEN);
  if (cx <= 1 || cy <= 1) return false;
  INPUT input[3] = {};
  for (INPUT& i : input) {
    i.type = INPUT_MOUSE;
    i.mi.dx = MulDiv(screen.x, 65535, cx - 1);
    i.mi.dy = MulDiv(screen.y, 65535, cy - 1);
  }
  input[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  input[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE;
  input[2].mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE;
  return SendInput(3, input, sizeof(INPUT)) == 3;
}

bool Command(HWND wnd, int id, int code) {
  if (!wnd) return false;
  HWND control = Control(wnd, id);
  return PostMessageW(wnd, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control)) != 0;
}

bool SelectCombo(HWND combo, int index) {
  if (!Visible(combo) || !Enabled(combo)) return false;
  DWORD_PTR r = 0;
  if (!SendBounded(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0, &r)) return false;
  if (static_cast<LRESULT>(r) == CB_ERR && index >= 0) return false;
  // CB_SETCURSEL does not notify; a player's choice does.
  return PostMessageW(GetParent(combo), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELCHANGE),
                      reinterpret_cast<LPARAM>(combo)) != 0;
}

int ComboSelection(HWND combo) {
  DWORD_PTR r = 0;
  if (!combo || !SendBounded(combo, CB_GETCURSEL, 0, 0, &r)) return CB_ERR;
  return static_cast<int>(static_cast<LRESULT>(r));
}

std::vector<std::wstring> ComboItems(HWND combo) {
  std::vector<std::wstring> items;
  DWORD_PTR count = 0;
  if (!combo || !SendBounded(combo, CB_GETCOUNT, 0, 0, &count)) return items;
  for (int i = 0; i < static_cast<int>(count); ++i) {
    DWORD_PTR length = 0;
    if (!SendBounded(combo, CB_GETLBTEXTLEN, i, 0, &length) || length > kMaxText) break;
    // CB_GETLBTEXT takes no buffer size: room to spare in case the item grows in between.
    std::wstring text(length + 1 + 256, L'\0');
    DWORD_PTR copied = 0;
    if (!SendBounded(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(&text[0]), &copied)) break;
    text.resize(static_cast<LRESULT>(copied) == CB_ERR ? 0 : std::min<size_t>(copied, text.size() - 1));
    items.push_back(text);
  }
  return items;
}

}  // namespace harness
