// Message boxes of the program under test: finding, reading and answering them.
#include "tests/harness/Harness.h"

#include <algorithm>
#include <utility>

namespace harness {
namespace {

// A dialog-class window with the message text control and nothing but labels and buttons. A
// dialog of the program made only of labels (id -1) and buttons passes too: give the caption.
bool IsMessageBox(HWND wnd) {
  if (ClassName(wnd) != L"#32770") return false;
  HWND text = Control(wnd, kMessageBoxTextId);
  if (!text || lstrcmpiW(ClassName(text).c_str(), L"Static") != 0) return false;
  for (HWND child = GetWindow(wnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    const std::wstring cls = ClassName(child);
    if (lstrcmpiW(cls.c_str(), L"Static") != 0 && lstrcmpiW(cls.c_str(), L"Button") != 0) return false;
  }
  return true;
}

std::vector<int> VisibleButtons(HWND box) {
  std::vector<std::pair<LONG, int>> found;  // left edge, id
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (!IsWindowVisible(child) || lstrcmpiW(ClassName(child).c_str(), L"Button") != 0) continue;
    RECT r;
    GetWindowRect(child, &r);
    found.emplace_back(r.left, GetDlgCtrlID(child));
  }
  std::sort(found.begin(), found.end());
  std::vector<int> ids;
  for (const auto& f : found) ids.push_back(f.second);
  return ids;
}

}  // namespace

std::optional<MessageBoxInfo> ReadMessageBox(HWND box) {
  if (!box || !IsWindow(box) || !IsMessageBox(box)) return std::nullopt;
  MessageBoxInfo info;
  info.wnd = box;
  wchar_t caption[512];
  const int n = GetWindowTextW(box, caption, 512);
  info.caption.assign(caption, n > 0 ? static_cast<size_t>(n) : 0);
  info.text = Text(Control(box, kMessageBoxTextId));
  info.buttons = VisibleButtons(box);
  return info;
}

std::optional<MessageBoxInfo> WaitMessageBox(DWORD pid, DWORD timeoutMs, const std::wstring& caption) {
  std::optional<MessageBoxInfo> info;
  WaitUntil(
      [&] {
        for (HWND wnd : TopWindows(pid)) {
          info = ReadMessageBox(wnd);
          if (info && (caption.empty() || info->caption == caption)) return true;
        }
        info.reset();
        return false;
      },
      timeoutMs);
  return info;
}

bool AnswerMessageBox(HWND box, int buttonId) {
  if (!box || !IsMessageBox(box)) return false;
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (GetDlgCtrlID(child) == buttonId && IsWindowVisible(child) &&
        lstrcmpiW(ClassName(child).c_str(), L"Button") == 0)
      return Click(child);
  }
  return false;
}

}  // namespace harness
