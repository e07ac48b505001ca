// The tray icon's pop-up menu: its texts and states for the pre-download state and the main
// window's visibility, set each time it opens.
#pragma once

#include <windows.h>

// The pre-download the main window runs from the tray, as its buttons and the tray menu show it.
enum class PreDownloadState : int { kNone = 0, kRunning = 1, kStopped = 2, kFinished = 3 };

// In state kNone the pre-download item keeps its resource text.
void PrepareTrayMenu(HMENU popup, PreDownloadState preDownloadState, bool windowVisible);
