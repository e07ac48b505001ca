// A stand-in for the game's core executable: appends the arguments it was started with to
// standin_game.log beside itself, then stays running with a hidden window until it is closed
// (WM_CLOSE) or terminated.
#include <windows.h>

#include <string>

#include "refengine/AppendFile.h"

namespace {

// The command line after the program name and the blanks that follow it.
const char* ArgumentsOf(const char* commandLine) {
  const char* p = commandLine;
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p == '"') ++p;
  } else {
    while (*p && *p != ' ' && *p != '\t') ++p;
  }
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

std::string OwnFolder() {
  char path[MAX_PATH * 2] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string dir(path, n < sizeof path ? n : 0);
  const size_t slash = dir.find_last_of("\\/");
  return slash == std::string::npos ? "." : dir.substr(0, slash);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  refengine::AppendToFile(OwnFolder() + "\\standin_game.log", std::string(ArgumentsOf(GetCommandLineA())) + "\r\n");

  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = "StandinGameWindow";
  RegisterClassA(&windowClass);
  // Hidden: only there to be closed with WM_CLOSE.
  HWND window = CreateWindowExA(0, windowClass.lpszClassName, "standin_game", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                nullptr, nullptr, instance, nullptr);
  if (!window) {
    // No window station to show one: wait until terminated.
    WaitForSingleObject(GetCurrentProcess(), INFINITE);
    return 0;
  }
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}
