/*
 * Filters the display's modes down to the sizes the game accepts. ParsePixelList turns the
 * configured text into number pairs, and ListModes walks the mode source and returns the matching
 * sizes as text in the same "width*height" form.
 */
#include "dialogs/VideoModes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace video_modes {

namespace {
// atoi without its undefined behaviour on overflow: out-of-range values saturate.
int ToInt(const std::string& text) {
  const long value = std::strtol(text.c_str(), nullptr, 10);
  // On Windows long has 32 bits and strtol already saturates; the clamp matters where long is
  // wider than int.
  return static_cast<int>(std::clamp<long>(value, -2147483647L - 1, 2147483647L));
}
}  // namespace

const char kDefaultPixels[] = "800*600,1024*768,1152*864,1280*960,1280*1024,1360*1024,1440*900";

std::vector<std::pair<int, int>> ParsePixelList(const std::string& pixels) {
  std::vector<std::pair<int, int>> allowed;
  std::size_t start = 0;
  // For "800*600,1024*768" start goes 0, 8, 17 and the loop ends, as the text has 16 bytes. After
  // a trailing comma start equals the size, and the empty entry is ignored for lack of a "*".
  while (start <= pixels.size()) {
    std::size_t end = pixels.find(',', start);
    if (end == std::string::npos) end = pixels.size();
    const std::string entry = pixels.substr(start, end - start);
    const std::size_t star = entry.find('*');
    if (star != std::string::npos) {
      allowed.emplace_back(ToInt(entry.substr(0, star)),
                           ToInt(entry.substr(star + 1)));
    }
    start = end + 1;
  }
  return allowed;
}

std::vector<std::string> ListModes(ModeSource source, const std::vector<std::pair<int, int>>& allowed,
                                   int maxModes) {
  std::vector<std::string> items;
  DisplayMode current;
  if (!source || !source(-1, &current)) return items;
  std::vector<std::pair<int, int>> seen;
  DisplayMode mode;
  for (int index = 0; index < maxModes && source(index, &mode); ++index) {
    if (mode.frequency != current.frequency) continue;
    const std::pair<int, int> size(mode.width, mode.height);
    if (std::find(seen.begin(), seen.end(), size) != seen.end()) continue;
    // Noted before the allowed check, so a size is judged once however often the driver repeats
    // it, for example for several colour depths.
    seen.push_back(size);
    if (std::find(allowed.begin(), allowed.end(), size) == allowed.end()) continue;
    // Two ints of up to 11 characters, the "*" and the terminator need 24 bytes.
    char text[32];
    std::snprintf(text, sizeof(text), "%d*%d", mode.width, mode.height);
    items.push_back(text);
  }
  return items;
}

}  // namespace video_modes
