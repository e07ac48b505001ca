// The tray icon's pop-up menu: its texts and states for the pre-download state and the main
// window's visibility, set each time it opens.
#pragma once

#include <windows.h>

// preDownloadState: 0 none, 1 running, 2 stopped, 3 finished. In state 0 the pre-download item
// keeps its resource text.
void PrepareTrayMenu(HMENU popup, int preDownloadState, bool windowVisible);
