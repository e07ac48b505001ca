// The resolutions the video setup offers: those the game accepts (the "pixels" list of
// Core.ini) that the display reports at its current refresh rate, each once, in the driver's
// order. The display is read through a seam so the filter can be fed modes of a test's own.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace video_modes {

struct DisplayMode {
  int width = 0;
  int height = 0;
  int frequency = 0;
};

// index -1: the current mode; 0, 1, ...: the enumerated modes. False when there is none.
using ModeSource = bool (*)(int index, DisplayMode* mode);

extern const char kDefaultPixels[];

// Entries "width*height" separated by ","; numbers converted like atoi; entries without "*"
// are ignored.
std::vector<std::pair<int, int>> ParsePixelList(const std::string& pixels);

// Texts "%d*%d" to list. Enumeration stops at the first index the source fails or after
// maxModes indexes, so a source that never fails cannot hang the dialog.
std::vector<std::string> ListModes(ModeSource source, const std::vector<std::pair<int, int>>& allowed,
                                   int maxModes = 4096);

}  // namespace video_modes
