// The yardstick of the start-up benchmark: the least dialog program that shows what the
// launcher's main window shows, without skin, settings or engine.
//   bench_start_bare.exe main WIDTH HEIGHT COLOUR x,y,w,h,id ... (13 buttons, then the progress
//                        area and the combo box, each x,y,w,h,id)
//   bench_start_bare.exe compact
// The main form sizes itself to WIDTH x HEIGHT at (0, 0) and fills every owner-drawn button with
// COLOUR (a Windows colour value); the compact form is a plain update dialog.
//
// Built a second time as bench_start_floor.exe (BARE_FLOOR), the main form also holds what the
// launcher's main window cannot do without, each made as the launcher makes it: the skin's
// background as a bitmap of the screen's depth (bg=FILE), the system web browser control in the
// launcher's OLE host, navigated to the news page (news=x,y,w,h,URL), the XML parser check of
// the window's start, and its Chinese version line. Its memory is the least the main window can
// hold; the bare dialog's import table stays without the COM libraries.
#include <windows.h>
#include <commctrl.h>
#ifdef BARE_FLOOR
#include <exdisp.h>
#include <ole2.h>

#include <string>

#include "framework/OleHost.h"
#include "mainwnd/MsxmlCheck.h"
#endif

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

#ifdef BARE_FLOOR
HBITMAP g_background = nullptr;
std::string g_newsUrl;
Child g_news{};
// Parts left out on purpose ("without-bg", "without-news", "without-xml"), to weigh each one by
// hand; the benchmark's driver leaves none out.
bool g_withoutBackground = false, g_withoutNews = false, g_withoutXml = false;

// False when a part cannot be made: the floor then ends at once, and the driver counts the run
// as failed instead of measuring a floor without it.
bool AddFloorParts(HWND dlg) {
  // The launcher's check takes its result at this point of the window's start.
  if (!g_withoutXml) GetMsxmlVersion();
  if (g_background == nullptr && !g_withoutBackground) return false;
  if (g_withoutNews) return true;
  static const CLSID kBrowser = {0x8856F961, 0x340A, 0x11D0, {0xA9, 0x6B, 0x00, 0xC0, 0x4F, 0xD7, 0x05, 0xA2}};
  char hostClass[40];
  if (g_newsUrl.empty() || !framework::RegisterOleControlClass(kBrowser, hostClass)) return false;
  HWND host = CreateWindowExA(0, hostClass, "", WS_CHILD | WS_VISIBLE, g_news.x, g_news.y, g_news.w, g_news.h, dlg,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(g_news.id)), GetModuleHandleA(nullptr),
                              nullptr);
  IDispatch* dispatch = host != nullptr ? framework::OleControlDispatch(host) : nullptr;
  if (dispatch == nullptr) return false;
  IWebBrowser2* browser = nullptr;
  bool navigated = false;
  if (SUCCEEDED(dispatch->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser))) && browser) {
    const int chars = MultiByteToWideChar(CP_ACP, 0, g_newsUrl.c_str(), -1, nullptr, 0);
    std::wstring wide(chars > 0 ? static_cast<std::size_t>(chars) : 1, L'\0');
    if (chars > 0 && MultiByteToWideChar(CP_ACP, 0, g_newsUrl.c_str(), -1, &wide[0], chars) == chars) {
      BSTR url = SysAllocString(wide.c_str());
      browser->put_Silent(VARIANT_TRUE);
      navigated = SUCCEEDED(browser->Navigate(url, nullptr, nullptr, nullptr, nullptr));
      SysFreeString(url);
    }
    browser->Release();
  }
  dispatch->Release();
  return navigated;
}
#endif

INT_PTR CALLBACK MainProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  (void)wp;  // used by the floor form only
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
#ifdef BARE_FLOOR
      if (!AddFloorParts(dlg)) EndDialog(dlg, 3);
#endif
      return TRUE;
    }
#ifdef BARE_FLOOR
    case WM_ERASEBKGND: {
      if (g_background == nullptr) return FALSE;
      HDC memory = CreateCompatibleDC(reinterpret_cast<HDC>(wp));
      HGDIOBJ old = SelectObject(memory, g_background);
      BitBlt(reinterpret_cast<HDC>(wp), 0, 0, g_width, g_height, memory, 0, 0, SRCCOPY);
      SelectObject(memory, old);
      DeleteDC(memory);
      SetWindowLongPtrA(dlg, DWLP_MSGRESULT, 1);
      return TRUE;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(dlg, &paint);
      SetBkMode(dc, TRANSPARENT);
      HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(dlg, WM_GETFONT, 0, 0)));
      static const char kLine[] = "\xb5\xb1\xc7\xb0\xb0\xe6\xb1\xbe: 1.0.0.1 \xd3\xce\xcf\xb7\xd0\xc5\xcf\xa2";
      TextOutA(dc, 26, 430, kLine, static_cast<int>(sizeof kLine - 1));
      SelectObject(dc, old);
      EndPaint(dlg, &paint);
      return TRUE;
    }
#endif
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
#ifdef BARE_FLOOR
    if (std::strcmp(__argv[i], "without-bg") == 0 || std::strcmp(__argv[i], "without-news") == 0 ||
        std::strcmp(__argv[i], "without-xml") == 0) {
      bool& without = __argv[i][8] == 'b' ? g_withoutBackground : __argv[i][8] == 'n' ? g_withoutNews : g_withoutXml;
      without = true;
      continue;
    }
    if (std::strncmp(__argv[i], "bg=", 3) == 0) {
      // As the launcher loads its skin images: from the file, as a bitmap of the screen's depth.
      g_background = static_cast<HBITMAP>(LoadImageA(nullptr, __argv[i] + 3, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
      continue;
    }
    int used = 0;
    if (std::sscanf(__argv[i], "news=%d,%d,%d,%d,%d,%n", &g_news.x, &g_news.y, &g_news.w, &g_news.h, &g_news.id,
                    &used) == 5 &&
        used > 0) {
      g_newsUrl = __argv[i] + used;
      continue;
    }
#endif
    Child c{};
    if (std::sscanf(__argv[i], "%d,%d,%d,%d,%d", &c.x, &c.y, &c.w, &c.h, &c.id) == 5) g_children.push_back(c);
  }
  g_brush = CreateSolidBrush(g_colour);
#ifdef BARE_FLOOR
  OleInitialize(nullptr);
#endif
  return static_cast<int>(DialogBoxParamA(instance, MAKEINTRESOURCEA(100), nullptr, MainProc, 0));
}
