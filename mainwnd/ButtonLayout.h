// The main window's button layouts: which of the six buttons that carry the update state are
// enabled and shown in each. Pure data, shared by the Windows build and the host build.
#pragma once

namespace mainwnd {

enum class ButtonLayout {
  kBusy,
  kReady,
  kUpdated,
  kReadyNoFull,
  kSwitch,
  kOpen,
  kPreDownloadRunning,
  kPreDownloadStopped,
  kPreDownloadFinished,
};

// The six buttons, in the order of the layout table's columns.
enum LayoutButton { kStartButton, kUpdateButton, kSetupButton, kFullUpdateButton, kExitButton, kCancelButton,
                    kLayoutButtons };

// What a layout does to one button. Start, update, setup and full update are only enabled or
// disabled (their visibility stays); exit and cancel are enabled and shown, or disabled and hidden.
enum class Look {
  kOn,               // enabled
  kOff,              // disabled
  kShown,            // enabled and visible
  kHidden,           // disabled and invisible
  kOnUnlessTray,     // enabled, but disabled while the window is in tray mode
};

Look LookOf(ButtonLayout layout, LayoutButton button);

// The state a button ends in: enabled, and when visibility changes, whether it is shown.
struct ButtonState {
  bool enabled;
  bool changesVisibility;
  bool visible;
};
ButtonState StateOf(Look look, bool trayMode);

}  // namespace mainwnd
