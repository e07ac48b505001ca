// Geometry of the picture scroll bar: where the thumb sits for a position and back.
// Pure functions so the host build tests them; the window class only feeds them its numbers.
#pragma once

namespace scrollgeo {

// Vertical layout of the bar: client top and height, and the height of an arrow and of the thumb.
struct Layout {
  int top = 0;
  int height = 0;  // H
  int part = 0;    // P
};

// Keeps the thumb between the two arrows.
int ClampThumb(const Layout& l, int thumbTop);

// Position for a thumb top (the thumb is clamped first); always within 0 .. range.
int PosFromThumb(const Layout& l, int thumbTop, int range);

// Thumb top for a position, clamped; range 0 (or no track at all) puts the thumb at its topmost place.
int ThumbFromPos(const Layout& l, int pos, int range);

// One arrow step; the result stays within 0 .. range.
int LineUp(int pos, int step);
int LineDown(int pos, int step, int range);

// Step per arrow click: (H + 4P + 4) / divisor; a divisor of 0 keeps the old step.
int LineStep(const Layout& l, int divisor, int oldStep);

}  // namespace scrollgeo
