// The launcher's side of the engine for the benchmarks: a message-only window that takes the
// engine's messages, a wait for the state it reports, and the lookup of an operation by name.
#pragma once

#include <windows.h>

#include <initializer_list>

#include "engine/EngineApi.h"

namespace bench {

// The last state the engine reported (stage and outcome); -1 before the first.
inline int g_stage = -1, g_outcome = -1;

inline LRESULT CALLBACK EngineWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ENGINE_STATE) {
    g_stage = static_cast<int>(wParam);
    g_outcome = static_cast<int>(lParam);
    return 0;
  }
  if (message == WM_ENGINE_STATUS_TEXT || message == WM_ENGINE_PROGRESS) return 0;
  return DefWindowProcA(window, message, wParam, lParam);
}

// A message-only window for SetMainHwnd.
inline HWND MakeEngineWindow() {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = EngineWindowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "BenchEngineWindow";
  RegisterClassA(&windowClass);
  return CreateWindowA("BenchEngineWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
}

// Handles messages until the engine reports a state of one of the stages; false after timeoutMs.
inline bool WaitForState(std::initializer_list<int> stages, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    for (int stage : stages)
      if (g_stage == stage) return true;
    const DWORD spent = GetTickCount() - start;
    if (spent >= timeoutMs) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs - spent, QS_ALLINPUT);
  }
}

template <typename Fn>
Fn Operation(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace bench
