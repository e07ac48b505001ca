// A skin bitmap loaded from a BMP file and owned until destruction or Detach, and the
// colour-keyed blit that draws skin bitmaps.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace launcher {

class SkinBitmap {
 public:
  SkinBitmap() = default;
  // Loads the BMP file at path (null counts as ""); the handle is null when that fails.
  explicit SkinBitmap(const char* path);
  // Loads a bitmap a skin record names (Skin.ini comes from the update server): only a
  // relative name that stays below the current directory is opened; any other is empty.
  static SkinBitmap FromSkinFile(const char* name);
  // FromSkinFile for each name, in their order, read side by side (ForEachSideBySide): under the
  // system's file calls most of a load is waiting, and a window of skin buttons loads dozens.
  // folder: where the names are resolved instead of the current directory (not as a name is).
  static std::vector<SkinBitmap> FromSkinFiles(const std::vector<std::string>& names,
                                               const std::string& folder = std::string());
  ~SkinBitmap();
  SkinBitmap(SkinBitmap&& other) noexcept : handle_(other.Detach()) {}
  SkinBitmap& operator=(SkinBitmap&& other) noexcept;
  SkinBitmap(const SkinBitmap&) = delete;
  SkinBitmap& operator=(const SkinBitmap&) = delete;

  HBITMAP GetHandle() const { return handle_; }
  // Hands the bitmap on; the holder owns nothing afterwards.
  HBITMAP Detach();

 private:
  HBITMAP handle_ = nullptr;
};

// Draws bitmap at full size with its top-left corner at (x, y), leaving every destination pixel
// under a source pixel of colour key unchanged. Does nothing for a null bitmap.
// mask: the bitmap's KeyMask for key, made once by a holder that draws it often; null makes one
// for this call.
void DrawTransparentBitmap(HDC dc, HBITMAP bitmap, int x, int y, COLORREF key, HBITMAP mask = nullptr);

// A monochrome bitmap of the same size, 1 where bitmap has the key colour and 0 elsewhere; null
// for a null or unreadable bitmap. The caller deletes it.
HBITMAP KeyMask(HBITMAP bitmap, COLORREF key);

}  // namespace launcher
