/*
 * Converts between thumb tops and scroll positions by scaling over the track, which is the height
 * less two arrows and the thumb, with ClampThumb keeping the thumb off the arrows.
 */
#include "controls/ScrollGeometry.h"

namespace scrollgeo {

int ClampThumb(const Layout& l, int thumbTop) {
  const int h = l.height, p = l.part;
  if (h - p < p + thumbTop) thumbTop = h - 2 * p;
  // Comes second so that the up arrow wins on a short bar: height 40 and part 18 give 4 above,
  // then 18 here.
  if (thumbTop < l.top + p) thumbTop = l.top + p;
  return thumbTop;
}

int PosFromThumb(const Layout& l, int thumbTop, int range) {
  thumbTop = ClampThumb(l, thumbTop);
  const int track = l.height - 3 * l.part;
  if (track <= 0 || range <= 0) return 0;  // no room to move: the only position is the first
  const double v = static_cast<double>(range) / track * (thumbTop - l.part) + 0.5;
  int pos = static_cast<int>(v);
  if (pos < 0) pos = 0;
  if (pos > range) pos = range;
  return pos;
}

int ThumbFromPos(const Layout& l, int pos, int range) {
  const int track = l.height - 3 * l.part;
  if (range <= 0 || track <= 0) return l.top + l.part;
  // The added 0.5 rounds to nearest: with height 175 and part 18, position 126 of 255 gives 60.3,
  // so the thumb top is 18 + 60 = 78.
  const double v = static_cast<double>(track) / range * pos + 0.5;
  return ClampThumb(l, l.part + static_cast<int>(v));
}

int LineUp(int pos, int step) {
  if (pos > 0) {
    pos -= step;
    if (pos < 0) pos = 0;
  }
  return pos;
}

int LineDown(int pos, int step, int range) {
  if (pos < range) {
    pos += step;
    if (pos > range) pos = range;
  }
  return pos;
}

int LineStep(const Layout& l, int divisor, int oldStep) {
  if (divisor == 0) return oldStep;
  return (l.height + 4 * l.part + 4) / divisor;
}

}  // namespace scrollgeo
