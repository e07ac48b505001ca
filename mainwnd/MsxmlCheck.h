// The main window's start-up check for the XML parser component the game needs.
#pragma once

#include <windows.h>

// Highest creatable version of the parser's DOM document, or -1.0 when none can be created.
float GetMsxmlVersion();

// GetMsxmlVersion on a worker thread begun before the main window, so that loading the parser's
// libraries runs beside the window's creation; the window's check takes the result.
class EarlyMsxmlProbe {
 public:
  EarlyMsxmlProbe() = default;
  ~EarlyMsxmlProbe();  // waits for the worker
  EarlyMsxmlProbe(const EarlyMsxmlProbe&) = delete;
  EarlyMsxmlProbe& operator=(const EarlyMsxmlProbe&) = delete;

  // False when no worker started (or one already did).
  bool Start();
  // Waits for the worker and hands its result out once; false when there is none to hand out.
  bool Take(float* version);

 private:
  static DWORD WINAPI Work(void* self);
  HANDLE m_thread = nullptr;
  bool m_started = false;
  float m_version = -1.0f;  // written by the worker, read after it has ended
};

// Warns the player (one OK message box) when GetMsxmlVersion() is below 3.0. With early, its
// result stands for the probe when it has one.
void CheckMsxmlVersion(EarlyMsxmlProbe* early = nullptr);

// The warning for a version found: a box only below 3.0 (and for -1.0, none found).
void WarnIfMsxmlTooOld(float version);
