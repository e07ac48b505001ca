// Resource ids of the framework sample dialog, shared with its integration test.
#pragma once

#define IDD_FRAMEWORK_SAMPLE 200
#define IDC_SAMPLE_COUNT 1001
#define IDC_SAMPLE_PICK_FIRST 1002
#define IDC_SAMPLE_PICK_LAST 1004
#define IDC_SAMPLE_NAME 1005
#define IDC_SAMPLE_NUMBER 1006
#define IDC_SAMPLE_APPLY 1007
#define IDC_SAMPLE_FINISH 1008
#define IDC_SAMPLE_BASE_ONLY 1010
#define IDC_SAMPLE_STATUS 1011
#define IDC_SAMPLE_CMDLINE 1012

// Posted to the dialog with a number in wParam; the dialog shows it.
#define WM_SAMPLE_SHOW_NUMBER (WM_APP + 1)

// The fill of the owner-drawn finish button (a COLORREF: red in the low byte).
#define SAMPLE_FINISH_COLOR RGB(0x20, 0xA0, 0x40)
