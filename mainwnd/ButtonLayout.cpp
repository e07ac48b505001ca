/*
 * Turns a layout and a button into the state to apply. LookOf reads a cell of the table, then
 * StateOf expands it into flags. Tray mode enters only at the second step, so one row serves both
 * modes.
 */
#include "mainwnd/ButtonLayout.h"

namespace mainwnd {

namespace {

struct LayoutRow {
  ButtonLayout layout;
  Look looks[kLayoutButtons];  // start, update, setup, full update, exit, cancel
};

constexpr Look On = Look::kOn, Off = Look::kOff, Shown = Look::kShown, Hidden = Look::kHidden,
               OnUnlessTray = Look::kOnUnlessTray;

constexpr LayoutRow kLayouts[] = {
    {ButtonLayout::kBusy, {Off, Off, Off, Off, Hidden, Shown}},
    {ButtonLayout::kReady, {On, On, On, On, Shown, Hidden}},
    {ButtonLayout::kUpdated, {On, Off, On, On, Shown, Hidden}},
    {ButtonLayout::kReadyNoFull, {On, On, On, Off, Shown, Hidden}},
    {ButtonLayout::kSwitch, {On, On, Off, Off, Hidden, Shown}},
    {ButtonLayout::kOpen, {On, On, On, On, Shown, Shown}},
    {ButtonLayout::kPreDownloadRunning, {On, Off, Off, Off, Hidden, Shown}},
    {ButtonLayout::kPreDownloadStopped, {On, Off, Off, Off, Shown, Hidden}},
    {ButtonLayout::kPreDownloadFinished, {On, Off, OnUnlessTray, OnUnlessTray, Shown, Hidden}},
};

}  // namespace

Look LookOf(ButtonLayout layout, LayoutButton button) {
  for (const LayoutRow& row : kLayouts)
    if (row.layout == layout && button >= 0 && button < kLayoutButtons) return row.looks[button];
  // An unlisted layout or an index outside the row, kLayoutButtons included, disables the button.
  return Look::kOff;
}

ButtonState StateOf(Look look, bool trayMode) {
  switch (look) {
    case Look::kOn: return {true, false, false};
    case Look::kOff: return {false, false, false};
    case Look::kShown: return {true, true, true};
    case Look::kHidden: return {false, true, false};
    // In kPreDownloadFinished, setup comes out enabled when trayMode is false and disabled when it
    // is true; visibility is untouched either way.
    case Look::kOnUnlessTray: return {!trayMode, false, false};
  }
  return {false, false, false};
}

}  // namespace mainwnd
