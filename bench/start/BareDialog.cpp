// The yardstick of the start-up benchmark: the least dialog program that shows what the
// launcher's main window shows, without skin, settings or engine.
//   bench_start_bare.exe main WIDTH HEIGHT COLOUR x,y,w,h,id ... (13 buttons, then the progress
//                        area and the combo box, each x,y,w,h,id)
//   bench_start_bare.exe compact
// The main form sizes itself to WIDTH x HEIGHT at (0, 0) and fills every owner-drawn button with
// COLOUR (a Windows colour value); the compact form is a plain update dialog.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Child {
  int x, y, w, h, id;
};

int g_width = 0, g_height = 0;
COLORREF g_colour = 0;
std::vector<Child> g_children;  // 13 buttons, the progress area, the combo box
HBRUSH g_brush = nullptr;

INT_PTR CALLBACK MainProc(HWND dlg, UINT msg, WPARAM, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      MoveWindow(dlg, 0, 0, g_width, g_height, FALSE);
      HINSTANCE instance = GetModuleHandleA(nullptr);
      for (std::size_t i = 0; i < g_children.size(); ++i) {
        const Child& c = g_children[i];
        const bool button = i + 2 < g_children.size();
        const bool combo = i + 1 == g_children.size();
        const char* cls = button ? "BUTTON" : (combo ? "COMBOBOX" : "STATIC");
        const DWORD style = WS_CHILD | (button ? BS_OWNERDRAW | WS_VISIBLE
                                               : (combo ? CBS_DROPDOWNLIST | WS_VSCROLL : SS_BLACKRECT | WS_VISIBLE));
        CreateWindowExA(0, cls, "", style, c.x, c.y, c.w, c.h, dlg, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)),
                        instance, nullptr);
      }
      return TRUE;
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
      FillRect(item->hDC, &item->rcItem, g_brush);
      return TRUE;
    }
    case WM_CLOSE:
      EndDialog(dlg, IDCANCEL);
      return TRUE;
  }
  return FALSE;
}

INT_PTR CALLBACK CompactProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      SendDlgItemMessageA(dlg, 1021, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDCANCEL || LOWORD(wp) == 1026) EndDialog(dlg, IDCANCEL);
      return TRUE;
    case WM_CLOSE:
      EndDialog(dlg, IDCANCEL);
      return TRUE;
  }
  return FALSE;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  if (__argc >= 2 && std::strcmp(__argv[1], "compact") == 0)
    return static_cast<int>(DialogBoxParamA(instance, MAKEINTRESOURCEA(101), nullptr, CompactProc, 0));
  if (__argc < 5 || std::strcmp(__argv[1], "main") != 0) return 2;
  g_width = std::atoi(__argv[2]);
  g_height = std::atoi(__argv[3]);
  g_colour = static_cast<COLORREF>(std::strtoul(__argv[4], nullptr, 10));
  for (int i = 5; i < __argc; ++i) {
    Child c{};
    if (std::sscanf(__argv[i], "%d,%d,%d,%d,%d", &c.x, &c.y, &c.w, &c.h, &c.id) == 5) g_children.push_back(c);
  }
  g_brush = CreateSolidBrush(g_colour);
  return static_cast<int>(DialogBoxParamA(instance, MAKEINTRESOURCEA(100), nullptr, MainProc, 0));
}
