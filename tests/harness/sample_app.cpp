// A plain Win32 program for the harness self-test: a window with a Chinese caption, a few
// controls, a message box on a command, a log it keeps open and appends to, and an exit code.
// Command line: [--exit N] [--log FILE] [--pad RRGGBB]  (the log defaults to sample.log in the
// working folder, the pad is red unless told).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Control ids, which arrive in the low word of WM_COMMAND's wParam. kCrash and kHang belong to no
// control, so those two commands come only from a message sent to the window.
enum : int {
  kChange = 101,
  kStatus = 102,
  kAsk = 103,
  kOption = 104,
  kDisabled = 105,
  kHidden = 106,
  kChoice = 107,
  kPad = 108,
  kEdit = 109,
  kCrash = 110,  // a command that writes through a null pointer
  kHang = 111,   // a command after which the window answers nothing for a minute
};

// INVALID_HANDLE_VALUE means no log, both before WinMain opens it and when opening fails; Log then
// does nothing.
HANDLE g_log = INVALID_HANDLE_VALUE;
int g_exitCode = 0;
COLORREF g_padColour = RGB(255, 0, 0);

void Log(const char* line) {
  if (g_log == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(g_log, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
  WriteFile(g_log, "\r\n", 2, &written, nullptr);
  // Flushed per line, so that "crash" and "hang" are in the file before the process faults or
  // stalls.
  FlushFileBuffers(g_log);
}

// The value after a switch, copied into out (empty when the switch is absent).
void SwitchValue(const char* line, const char* name, char* out, size_t size) {
  // An absent switch leaves an empty string, which atoi turns into exit code 0.
  out[0] = '\0';
  const char* at = std::strstr(line, name);
  if (!at) return;
  at += std::strlen(name);
  while (*at == ' ') ++at;
  // The value ends at the next space or at size - 1 characters, leaving room for the terminator,
  // so it cannot contain a space: "--exit 7 --pad 00FF00" gives "7" for --exit.
  size_t n = 0;
  while (at[n] && at[n] != ' ' && n + 1 < size) ++n;
  std::memcpy(out, at, n);
  out[n] = '\0';
}

LRESULT CALLBACK PadProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint validates the update region; without it WM_PAINT would keep coming.
      HDC dc = BeginPaint(wnd, &ps);
      RECT r;
      GetClientRect(wnd, &r);
      HBRUSH brush = CreateSolidBrush(g_padColour);
      FillRect(dc, &r, brush);
      DeleteObject(brush);
      EndPaint(wnd, &ps);
      return 0;
    }
    case WM_LBUTTONUP: {
      char line[64];
      // The casts to short keep the sign of client coordinates: 0xFFFF is logged as -1, not 65535.
      std::snprintf(line, sizeof line, "pad %d %d", static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp)));
      Log(line);
      return 0;
    }
  }
  return DefWindowProcA(wnd, msg, wp, lp);
}

// For a child window the menu argument carries the control id. Visibility is left to the caller's
// style, which is how kHidden stays hidden.
HWND Child(HWND parent, const char* cls, const char* text, DWORD style, int id, int x, int y, int w, int h) {
  return CreateWindowExA(0, cls, text, WS_CHILD | style, x, y, w, h, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleA(nullptr), nullptr);
}

LRESULT CALLBACK MainProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: {
      Child(wnd, "STATIC", "等待", WS_VISIBLE, kStatus, 10, 10, 200, 24);
      Child(wnd, "STATIC", "说明", WS_VISIBLE, -1, 230, 10, 100, 24);  // a label, as in dialog templates
      Child(wnd, "BUTTON", "改变", WS_VISIBLE | BS_PUSHBUTTON, kChange, 10, 40, 100, 28);
      Child(wnd, "BUTTON", "消息", WS_VISIBLE | BS_PUSHBUTTON, kAsk, 120, 40, 100, 28);
      HWND option = Child(wnd, "BUTTON", "选项", WS_VISIBLE | BS_AUTOCHECKBOX, kOption, 10, 80, 150, 24);
      SendMessageA(option, BM_SETCHECK, BST_CHECKED, 0);
      Child(wnd, "BUTTON", "禁用", WS_VISIBLE | WS_DISABLED | BS_PUSHBUTTON, kDisabled, 170, 80, 100, 28);
      Child(wnd, "BUTTON", "隐藏", BS_PUSHBUTTON, kHidden, 280, 80, 60, 28);
      HWND choice = Child(wnd, "COMBOBOX", "", WS_VISIBLE | CBS_DROPDOWNLIST | WS_VSCROLL, kChoice, 10, 120, 150, 200);
      const char* const items[] = {"一", "二", "三"};
      for (const char* item : items) SendMessageA(choice, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
      // CB_SETCURSEL sends no CBN_SELCHANGE, so the initial choice logs nothing.
      SendMessageA(choice, CB_SETCURSEL, 0, 0);
      Child(wnd, "HarnessSamplePad", "", WS_VISIBLE, kPad, 10, 160, 120, 60);
      Child(wnd, "EDIT", "可编辑", WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, kEdit, 170, 160, 150, 24);
      return 0;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wp);
      // BN_CLICKED is 0, so a WM_COMMAND whose wParam is the bare id counts as a click.
      const int code = HIWORD(wp);
      char line[64];
      if (id == kChange && code == BN_CLICKED) {
        SetDlgItemTextA(wnd, kStatus, "已点击");
        Log("click");
      } else if (id == kAsk && code == BN_CLICKED) {
        // MessageBoxA runs its own message loop and returns only when answered, so the status and
        // log change afterwards; Yes gives "answer 6".
        const int answer = MessageBoxA(wnd, "确定要继续吗？", "提示", MB_YESNOCANCEL | MB_ICONQUESTION);
        std::snprintf(line, sizeof line, "answer %d", answer);
        SetDlgItemTextA(wnd, kStatus, line);
        Log(line);
      } else if ((id == kDisabled || id == kHidden) && code == BN_CLICKED) {
        std::snprintf(line, sizeof line, "pressed %d", id);
        Log(line);
      } else if (id == kHang) {
        Log("hang");
        // Sleeps on the window's own thread, so no message is dispatched meanwhile, painting
        // included.
        Sleep(60000);
      } else if (id == kCrash) {
        Log("crash");
        *static_cast<volatile int*>(nullptr) = 1;
      } else if (id == kChoice && code == CBN_SELCHANGE) {
        // The new selection is already in place at CBN_SELCHANGE; the index is zero-based, so the
        // third item logs "combo 2".
        std::snprintf(line, sizeof line, "combo %d",
                      static_cast<int>(SendDlgItemMessageA(wnd, kChoice, CB_GETCURSEL, 0, 0)));
        Log(line);
      }
      return 0;
    }
    case WM_DESTROY:
      Log("close");
      // The exit code travels in WM_QUIT's wParam, which WinMain returns after its loop.
      PostQuitMessage(g_exitCode);
      return 0;
  }
  return DefWindowProcA(wnd, msg, wp, lp);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  const char* line = GetCommandLineA();
  // One buffer serves all three switches, so each value must be used before the next SwitchValue
  // call.
  char value[MAX_PATH];
  SwitchValue(line, "--exit", value, sizeof value);
  g_exitCode = std::atoi(value);
  SwitchValue(line, "--pad", value, sizeof value);
  if (value[0]) {
    const unsigned long rgb = std::strtoul(value, nullptr, 16);
    // COLORREF keeps red in the low byte, unlike RRGGBB, so the bytes are taken apart: 00FF80
    // gives red 0, green 255, blue 128.
    g_padColour = RGB(rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF);
  }
  // Opened with append access and OPEN_ALWAYS, so lines of earlier runs stay and new ones go to
  // the end.
  SwitchValue(line, "--log", value, sizeof value);
  // Kept open for writing the whole run, shared, as a real call log is.
  g_log = CreateFileA(value[0] ? value : "sample.log", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  Log("start");

  WNDCLASSA pad = {};
  pad.lpfnWndProc = PadProc;
  pad.hInstance = instance;
  pad.hCursor = LoadCursor(nullptr, IDC_ARROW);
  pad.lpszClassName = "HarnessSamplePad";
  // The pad class must exist before the main window is created, because WM_CREATE makes the pad
  // inside that CreateWindowExA call.
  RegisterClassA(&pad);

  WNDCLASSA main = {};
  main.lpfnWndProc = MainProc;
  main.hInstance = instance;
  main.hCursor = LoadCursor(nullptr, IDC_ARROW);
  main.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  main.lpszClassName = "HarnessSample";
  RegisterClassA(&main);

  HWND wnd = CreateWindowExA(0, "HarnessSample", "测试窗口", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, 40, 40,
                             360, 300, nullptr, nullptr, instance, nullptr);
  if (!wnd) return 100;
  ShowWindow(wnd, show);
  UpdateWindow(wnd);

  MSG msg;
  // The comparison ends the loop on WM_QUIT (0) and also on an error (-1).
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  if (g_log != INVALID_HANDLE_VALUE) CloseHandle(g_log);
  return static_cast<int>(msg.wParam);
}
