// Ids and messages shared by the control gallery and its tests.
#pragma once

#include <windows.h>

namespace gallery {

constexpr UINT kDialogId = 300;
constexpr int kWidth = 460, kHeight = 380;
constexpr UINT kScrollPlaceholder = 1001;
constexpr UINT kBrowser = 1002;
constexpr UINT kScrollBar = 1003;
constexpr UINT kFirstButton = 2001;  // BtnFull, BtnOnly0, BtnFrom1, BtnRect, BtnDisabled
constexpr UINT kScrollReport = 2100, kRecommendReport = 2101, kBrowserReport = 2102;
// Radio members of the "recommend" group at (kRadioX + i * kRadioStep, kRadioY), 17 x 16.
constexpr int kRadioX = 20, kRadioY = 140, kRadioStep = 40;
// A second group ("other", with a hover image) on the row kOtherY.
constexpr int kOtherY = 170;

// wParam: fraction in thousandths; lParam: download rate in bytes per second.
constexpr UINT kSetProgress = WM_APP + 1;
// wParam: 0 the downloading text, 1 a version number, 2 a long text.
constexpr UINT kSetStatus = WM_APP + 2;

}  // namespace gallery
