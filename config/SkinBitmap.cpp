/*
 * Loads BMP files into handles with a single owner and draws them so that one key colour stays
 * transparent. File names from skin records pass the archive's name check before they are opened.
 * Drawing combines the bitmap with a monochrome mask from KeyMask, which a caller can make once
 * and pass to many draws.
 */
#include "config/SkinBitmap.h"

#include "config/SideBySide.h"
#include "config/SkinArchive.h"

namespace launcher {

SkinBitmap::SkinBitmap(const char* path)
    : handle_(static_cast<HBITMAP>(
          LoadImageA(nullptr, path ? path : "", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE))) {}

SkinBitmap SkinBitmap::FromSkinFile(const char* name) {
  if (name == nullptr || !IsSafeEntryName(name)) return SkinBitmap();
  return SkinBitmap(name);
}

std::vector<SkinBitmap> SkinBitmap::FromSkinFiles(const std::vector<std::string>& names, const std::string& folder) {
  std::vector<SkinBitmap> images(names.size());
  // The vector has its full size before the readers start, and each index writes only its own
  // element, so the order of names holds and nothing is reallocated under them. A refused name
  // leaves its element empty.
  ForEachSideBySide(names.size(), [&](std::size_t i) {
    if (folder.empty())
      images[i] = FromSkinFile(names[i].c_str());
    else if (IsSafeEntryName(names[i]))
      images[i] = SkinBitmap((folder + "\\" + names[i]).c_str());
  });
  return images;
}

SkinBitmap::~SkinBitmap() {
  if (handle_ != nullptr) DeleteObject(handle_);
}

SkinBitmap& SkinBitmap::operator=(SkinBitmap&& other) noexcept {
  // Without this check a self-move would delete the bitmap and then keep its dead handle.
  if (this != &other) {
    if (handle_ != nullptr) DeleteObject(handle_);
    handle_ = other.Detach();
  }
  return *this;
}

HBITMAP SkinBitmap::Detach() {
  HBITMAP handle = handle_;
  handle_ = nullptr;
  return handle;
}

HBITMAP KeyMask(HBITMAP bitmap, COLORREF key) {
  BITMAP info;
  if (bitmap == nullptr || GetObjectA(bitmap, sizeof info, &info) == 0) return nullptr;
  HBITMAP mask = CreateBitmap(info.bmWidth, info.bmHeight, 1, 1, nullptr);
  HDC source = CreateCompatibleDC(nullptr);
  HDC maskDc = CreateCompatibleDC(nullptr);
  bool made = false;
  if (mask != nullptr && source != nullptr && maskDc != nullptr) {
    HGDIOBJ oldSource = SelectObject(source, bitmap);
    HGDIOBJ oldMask = SelectObject(maskDc, mask);
    // Key-coloured pixels become 1 in the mask, all others 0.
    SetBkColor(source, key);
    made = BitBlt(maskDc, 0, 0, info.bmWidth, info.bmHeight, source, 0, 0, SRCCOPY) != FALSE;
    // A bitmap can be selected into only one device context at a time, so both are released before
    // the caller uses them.
    SelectObject(maskDc, oldMask);
    SelectObject(source, oldSource);
  }
  if (maskDc != nullptr) DeleteDC(maskDc);
  if (source != nullptr) DeleteDC(source);
  if (!made && mask != nullptr) {
    DeleteObject(mask);
    mask = nullptr;
  }
  return mask;
}

void DrawTransparentBitmap(HDC dc, HBITMAP bitmap, int x, int y, COLORREF key, HBITMAP mask) {
  if (bitmap == nullptr) return;
  BITMAP info;
  if (GetObjectA(bitmap, sizeof info, &info) == 0) return;
  const int width = info.bmWidth;
  const int height = info.bmHeight;

  HBITMAP ownMask = mask != nullptr ? nullptr : KeyMask(bitmap, key);
  if (mask == nullptr) mask = ownMask;
  HDC source = CreateCompatibleDC(dc);
  HDC maskDc = CreateCompatibleDC(dc);
  if (source != nullptr && maskDc != nullptr && mask != nullptr) {
    HGDIOBJ oldSource = SelectObject(source, bitmap);
    HGDIOBJ oldMask = SelectObject(maskDc, mask);
    // A monochrome source is expanded with the target's text colour for 0 and background colour
    // for 1: those must be black and white for the AND to keep or clear whole pixels.
    const COLORREF oldText = SetTextColor(dc, RGB(0, 0, 0));
    const COLORREF oldBack = SetBkColor(dc, RGB(255, 255, 255));
    // For a target pixel D and a source pixel S, the steps give D^S, then that value where the
    // mask is 1 or 0 elsewhere, then ^S again. Key pixels end as D^S^S = D, others as 0^S = S.
    BitBlt(dc, x, y, width, height, source, 0, 0, SRCINVERT);
    BitBlt(dc, x, y, width, height, maskDc, 0, 0, SRCAND);
    BitBlt(dc, x, y, width, height, source, 0, 0, SRCINVERT);
    SetTextColor(dc, oldText);
    SetBkColor(dc, oldBack);
    SelectObject(maskDc, oldMask);
    SelectObject(source, oldSource);
  }
  if (maskDc != nullptr) DeleteDC(maskDc);
  if (source != nullptr) DeleteDC(source);
  // Only a mask made in this call is deleted; one passed in stays the caller's.
  if (ownMask != nullptr) DeleteObject(ownMask);
}

}  // namespace launcher
