/*
 * Writes small BMP files with known pixels and checks who owns a loaded bitmap, which names may be
 * opened, and what a keyed draw leaves in the target. Ownership is tested by asking the system
 * whether a handle still lives after its holder is gone. Drawing is tested pixel by pixel on a
 * Canvas, whose memory can be read directly. Tests that change the current directory put it back,
 * because relative skin names are resolved against it.
 */
#include "config/SkinBitmap.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "config/TestFiles.h"

namespace launcher {
namespace {

using testing::ScratchDir;
using testing::WriteFile;

// A bottom-up 24-bit BMP file of the given pixels (RGB as 0xRRGGBB, rows top first).
std::string BmpFile(int width, const std::vector<std::vector<unsigned>>& rows) {
  const int height = static_cast<int>(rows.size());
  // BMP rows are padded to a multiple of four bytes: a width of 2 takes 6 bytes and is padded to
  // 8, a width of 3 takes 9 and is padded to 12.
  const int stride = (width * 3 + 3) & ~3;
  std::string pixels;
  for (int y = height - 1; y >= 0; --y) {
    std::string row;
    for (unsigned rgb : rows[y]) {
      // The format stores each pixel as blue, green, red, so the lowest byte of 0xRRGGBB goes
      // first.
      row += static_cast<char>(rgb & 0xFF);
      row += static_cast<char>((rgb >> 8) & 0xFF);
      row += static_cast<char>((rgb >> 16) & 0xFF);
    }
    row.resize(stride, '\0');
    pixels += row;
  }
  std::string out = "BM";
  // The pixels start at 54: 14 bytes of file header and 40 of info header.
  testing::PutU32(out, static_cast<std::uint32_t>(54 + pixels.size()));
  testing::PutU32(out, 0);
  testing::PutU32(out, 54);
  testing::PutU32(out, 40);
  testing::PutU32(out, static_cast<std::uint32_t>(width));
  testing::PutU32(out, static_cast<std::uint32_t>(height));
  // One plane and 24 bits per pixel, as two 16-bit values. The length is given because the text
  // contains NUL bytes.
  out += std::string("\x01\x00\x18\x00", 4);
  for (int i = 0; i < 6; ++i) testing::PutU32(out, 0);
  return out + pixels;
}

// GetObjectType returns 0 for a handle that is no longer valid, so a deleted bitmap gives false.
bool IsLiveBitmap(HBITMAP bitmap) { return GetObjectType(bitmap) == OBJ_BITMAP; }

TEST(SkinBitmap, OwnsItsBitmapOnce) {
  ScratchDir dir;
  const std::string path = (dir.path() / "b.bmp").string();
  WriteFile(path, BmpFile(2, {{0xFF0000, 0x00FF00}, {0x0000FF, 0xFFFFFF}}));

  // The raw handle is kept outside the block so that it can be examined after both holders are
  // destroyed.
  HBITMAP loaded;
  {
    SkinBitmap bitmap(path.c_str());
    loaded = bitmap.GetHandle();
    ASSERT_NE(loaded, nullptr);
    BITMAP info;
    ASSERT_NE(GetObjectA(loaded, sizeof info, &info), 0);
    EXPECT_EQ(info.bmWidth, 2);
    EXPECT_EQ(info.bmHeight, 2);
    SkinBitmap moved(std::move(bitmap));
    EXPECT_EQ(bitmap.GetHandle(), nullptr);
    EXPECT_EQ(moved.GetHandle(), loaded);
  }
  EXPECT_FALSE(IsLiveBitmap(loaded));

  HBITMAP detached;
  {
    SkinBitmap bitmap(path.c_str());
    detached = bitmap.Detach();
    EXPECT_EQ(bitmap.GetHandle(), nullptr);
  }
  EXPECT_TRUE(IsLiveBitmap(detached));
  // Detach passed ownership to the test, so nothing else would free this bitmap.
  DeleteObject(detached);

  for (const char* bad : {"", "missing.bmp", static_cast<const char*>(nullptr)}) {
    SkinBitmap bitmap(bad);
    EXPECT_EQ(bitmap.GetHandle(), nullptr);
    EXPECT_EQ(bitmap.Detach(), nullptr);
  }
  // Names from a skin record open only below the current directory.
  {
    char old[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, old);
    ASSERT_TRUE(SetCurrentDirectoryA(dir.path().string().c_str()));
    CreateDirectoryA("Res", nullptr);
    WriteFile((dir.path() / "Res" / "b.bmp").string(), BmpFile(1, {{0xFF0000}}));
    EXPECT_NE(SkinBitmap::FromSkinFile("Res\\b.bmp").GetHandle(), nullptr);
    // The absolute path and "Res\..\b.bmp" both lead to the b.bmp written above. A null handle for
    // them therefore comes from refusing the name, not from a missing file.
    for (const std::string& bad : {path, std::string("Res\\..\\b.bmp"), std::string("..\\b.bmp"),
                                   std::string("\\b.bmp"), std::string("C:b.bmp")}) {
      SCOPED_TRACE(bad);
      EXPECT_EQ(SkinBitmap::FromSkinFile(bad.c_str()).GetHandle(), nullptr);
    }
    EXPECT_EQ(SkinBitmap::FromSkinFile(nullptr).GetHandle(), nullptr);
    SetCurrentDirectoryA(old);
  }
  const std::string notBmp = (dir.path() / "text.bmp").string();
  WriteFile(notBmp, "not a bitmap");
  EXPECT_EQ(SkinBitmap(notBmp.c_str()).GetHandle(), nullptr);
}

// A batch keeps the order of its names whichever reader loads which, and a name that cannot
// be loaded leaves its own place empty and no other.
TEST(SkinBitmap, FromSkinFilesKeepsEachNameInItsPlace) {
  ScratchDir dir;
  char old[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, old);
  ASSERT_TRUE(SetCurrentDirectoryA(dir.path().string().c_str()));
  CreateDirectoryA("Res", nullptr);
  std::vector<std::string> names;
  std::vector<int> widths;  // 0: no bitmap expected
  for (int i = 0; i < 30; ++i) {
    const std::string name = "Res\\b" + std::to_string(i) + ".bmp";
    // Picks 3, 10, 17 and 24. The odd ones name an existing file by way of "..", the even ones a
    // file that is not there.
    if (i % 7 == 3) {
      // A missing file, or one that is there but named through a way out of the folder.
      const std::string outside = "e" + std::to_string(i) + ".bmp";
      WriteFile((dir.path() / outside).string(), BmpFile(1, {{0x123456}}));
      names.push_back(i % 2 ? "Res\\..\\" + outside : "Res\\missing.bmp");
      widths.push_back(0);
      continue;
    }
    WriteFile((dir.path() / "Res" / ("b" + std::to_string(i) + ".bmp")).string(),
              BmpFile(i + 1, {std::vector<unsigned>(static_cast<std::size_t>(i + 1), 0x123456)}));
    // Image i is i + 1 pixels wide, so the width alone tells which file ended up in which place.
    names.push_back(name);
    widths.push_back(i + 1);
  }
  // Covers no names, a single one and all 30, where several readers can be at work.
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, names.size()}) {
    SCOPED_TRACE(count);
    const std::vector<std::string> some(names.begin(), names.begin() + static_cast<long>(count));
    const std::vector<SkinBitmap> images = SkinBitmap::FromSkinFiles(some);
    ASSERT_EQ(images.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      SCOPED_TRACE(names[i]);
      if (widths[i] == 0) {
        EXPECT_EQ(images[i].GetHandle(), nullptr);
        continue;
      }
      BITMAP info;
      ASSERT_NE(GetObjectA(images[i].GetHandle(), sizeof info, &info), 0);
      EXPECT_EQ(info.bmWidth, widths[i]);
    }
  }
  SetCurrentDirectoryA(old);
}

// A 32-bit top-down DIB section as the target, so pixels can be read back exactly.
struct Canvas {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  unsigned* bits = nullptr;
  int width;
  Canvas(int w, int h, unsigned fill) : width(w) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    // A negative height puts the top row first in memory, so At can index by y directly; 32-bit
    // rows need no padding.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* pixels = nullptr;
    bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    bits = static_cast<unsigned*>(pixels);
    for (int i = 0; i < w * h; ++i) bits[i] = fill;
    old = SelectObject(dc, bitmap);
  }
  ~Canvas() {
    // The bitmap is taken out of the device context first, since GDI does not delete one that is
    // still selected.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  unsigned At(int x, int y) {
    // GDI may queue drawing calls, so they have to be finished before the memory is read. The top
    // byte of a 32-bit pixel carries no colour and is masked off.
    GdiFlush();
    return bits[y * width + x] & 0xFFFFFF;
  }
};

TEST(DrawTransparentBitmap, KeyColourLeavesTheTargetAlone) {
  const unsigned kBack = 0x102030, kKey = 0xFF00FF, kRed = 0xFF0000, kBlue = 0x0000FF;
  struct Case {
    const char* what;
    std::vector<std::vector<unsigned>> image;
    unsigned key;
    COLORREF targetText, targetBack;  // colours set in the target beforehand
  };
  const Case cases[] = {
      {"mixed", {{kKey, kRed, kKey}, {kBlue, kKey, kRed}}, kKey, RGB(0, 0, 0), RGB(255, 255, 255)},
      {"key occurs nowhere", {{kRed, kBlue, kRed}, {kBlue, kRed, kBlue}}, kKey, RGB(0, 0, 0), RGB(255, 255, 255)},
      {"only the key colour", {{kKey, kKey, kKey}, {kKey, kKey, kKey}}, kKey, RGB(0, 0, 0), RGB(255, 255, 255)},
      {"target with other text colours", {{kKey, kRed, kKey}, {kBlue, kKey, kRed}}, kKey, RGB(200, 0, 0), RGB(0, 0, 90)},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = (dir.path() / "img.bmp").string();
    WriteFile(path, BmpFile(3, c.image));
    SkinBitmap bitmap(path.c_str());
    ASSERT_NE(bitmap.GetHandle(), nullptr);
    // The image holds 0xRRGGBB while a COLORREF has red in its lowest byte, so the parts are taken
    // out one by one.
    const COLORREF key = RGB((c.key >> 16) & 0xFF, (c.key >> 8) & 0xFF, c.key & 0xFF);
    // Drawn with a mask of its own and with one made beforehand for the holder.
    HBITMAP mask = KeyMask(bitmap.GetHandle(), key);
    ASSERT_NE(mask, nullptr);
    for (HBITMAP given : {static_cast<HBITMAP>(nullptr), mask}) {
      SCOPED_TRACE(given ? "mask given" : "mask made for the call");
      Canvas canvas(6, 5, kBack);
      // The draw sets its own text and background colours to expand the mask. Starting from others
      // shows that it does not rely on the defaults, and the checks after the loop show that it
      // restores them.
      SetTextColor(canvas.dc, c.targetText);
      SetBkColor(canvas.dc, c.targetBack);
      DrawTransparentBitmap(canvas.dc, bitmap.GetHandle(), 2, 1, key, given);
      for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 6; ++x) {
          unsigned expected = kBack;
          // The 3 by 2 image is drawn at (2, 1) and so covers x 2 to 4 and y 1 to 2. Target pixel
          // (3, 1) comes from image[0][1], which is red in the first case; pixels outside must
          // keep the fill.
          if (x >= 2 && x < 5 && y >= 1 && y < 3) {
            const unsigned source = c.image[y - 1][x - 2];
            if (source != c.key) expected = source;
          }
          EXPECT_EQ(canvas.At(x, y), expected) << "pixel " << x << "," << y;
        }
      }
      EXPECT_EQ(GetTextColor(canvas.dc), c.targetText);
      EXPECT_EQ(GetBkColor(canvas.dc), c.targetBack);
    }
    EXPECT_TRUE(DeleteObject(mask));  // still the caller's: the draws did not delete it
  }
  EXPECT_EQ(KeyMask(nullptr, 0), nullptr);
  Canvas canvas(2, 2, kBack);
  DrawTransparentBitmap(canvas.dc, nullptr, 0, 0, 0);
  EXPECT_EQ(canvas.At(0, 0), kBack);
}

}  // namespace
}  // namespace launcher
