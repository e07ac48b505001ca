// The sample skin as an installation receives it: the Skin.dat of this build, unpacked the way the
// launcher does into the folder Res, against the Skin.ini the installation carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/IniFile.h"
#include "config/SkinArchive.h"
#include "config/TestFiles.h"

namespace {

namespace fsys = std::filesystem;
using launcher::testing::ReadFile;
using launcher::testing::ScratchDir;
using launcher::testing::TreeOf;

// A 24-bit bitmap file: its size and its pixels as colour values (red in the low byte).
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // top row first
  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

std::uint32_t Le(const std::string& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Empty width when the file is not an uncompressed 24-bit bitmap.
Picture ReadBitmap(const fsys::path& path) {
  Picture p;
  const std::string b = ReadFile(path);
  if (b.size() < 54 || b.compare(0, 2, "BM") != 0 || Le(b, 28, 2) != 24 || Le(b, 30, 4) != 0) return p;
  const int width = static_cast<int>(Le(b, 18, 4));
  const int rawHeight = static_cast<int>(Le(b, 22, 4));
  const int height = rawHeight < 0 ? -rawHeight : rawHeight;
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  const std::size_t offset = Le(b, 10, 4);
  if (width <= 0 || offset + stride * height > b.size()) return p;
  p.width = width;
  p.height = height;
  p.pixels.resize(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const std::size_t row = offset + stride * (rawHeight < 0 ? y : height - 1 - y);
    for (int x = 0; x < width; ++x) {
      const std::size_t at = row + 3 * static_cast<std::size_t>(x);
      p.pixels[static_cast<std::size_t>(y) * width + x] = Le(b, at + 2, 1) | Le(b, at + 1, 1) << 8 | Le(b, at, 1) << 16;
    }
  }
  return p;
}

class SampleSkin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ini_.Load(SAMPLE_SKIN_INI)) << SAMPLE_SKIN_INI;
    ASSERT_TRUE(launcher::UnpackSkinArchive(SAMPLE_SKIN_DAT, (dir_.str() + "\\Res").c_str())) << SAMPLE_SKIN_DAT;
  }
  int Int(const std::string& section, const std::string& key) const { return ini_.GetInt(section, key, -1); }
  bool Has(const std::string& section, const std::string& key) const {
    std::string ignored;
    return ini_.GetString(section, key, ignored);
  }
  // A bitmap value of the skin, as the launcher opens it from its own folder.
  Picture Bitmap(const std::string& section, const std::string& key) const {
    std::string value;
    ini_.GetString(section, key, value);
    return ReadBitmap(dir_.path() / value);
  }

  launcher::CINIFile ini_;
  ScratchDir dir_;
};

TEST_F(SampleSkin, EveryNamedBitmapIsUnpackedInTheSizeOfItsRecord) {
  std::set<std::string> named;
  int withSize = 0;
  for (int s = 0; s < ini_.GetSectionCount(); ++s) {
    const std::string section = ini_.GetSection(s)->GetName();
    for (const char* key : {"bitmap0", "bitmap1", "bitmap2", "bitmap3"}) {
      if (!Has(section, key)) continue;
      std::string value;
      ini_.GetString(section, key, value);
      SCOPED_TRACE(section + " " + key + "=" + value);
      // Stays below the launcher folder, in the folder the archive is unpacked into.
      ASSERT_EQ(value.rfind("Res\\", 0), 0u);
      ASSERT_EQ(value.find(".."), std::string::npos);
      std::string relative = value.substr(4);
      for (char& c : relative) {
        if (c == '\\') c = '/';
      }
      named.insert(relative);
      const Picture picture = Bitmap(section, key);
      ASSERT_GT(picture.width, 0) << "missing or not a 24-bit bitmap";
      if (Has(section, "nWidth") || Has(section, "nHeight")) {
        EXPECT_EQ(picture.width, Int(section, "nWidth"));
        EXPECT_EQ(picture.height, Int(section, "nHeight"));
        ++withSize;
      }
    }
  }
  // The main window and its thirteen buttons of four states are there at least.
  EXPECT_GE(withSize, 1 + 13 * 4);
  std::set<std::string> unpacked;
  for (const auto& entry : TreeOf(dir_.path() / "Res")) unpacked.insert(entry.first);
  EXPECT_EQ(unpacked, named) << "the archive holds a file Skin.ini does not name, or lacks one it names";
}

// Each window's colour key makes its outer corners see-through, and never lies on a part the
// player must see: the news area, the progress bar, the check areas or a button's place.
TEST_F(SampleSkin, WindowKeysCutTheCornersOnly) {
  const std::map<std::string, std::vector<std::string>> windows = {
      {"MainFrame1",
       {"web", "ProgressBar", "p1_startgame", "p1_update", "p1_setup", "p1_fullupdate", "p1_videosetup", "p1_exit",
        "p1_cancel", "p1_mainpage", "p1_fee", "p1_netshop", "p1_registry", "p1_ppub", "p1_min"}},
      {"MainFrame2", {"p2_ok", "p2_cancel", "BeforeCheckBox", "CheckBox"}},
      {"MainFrame3", {"p3_ok", "p3_cancel"}},
  };
  for (const auto& window : windows) {
    SCOPED_TRACE(window.first);
    const Picture bg = Bitmap(window.first, "bitmap0");
    ASSERT_EQ(bg.width, Int(window.first, "nWidth"));
    ASSERT_EQ(bg.height, Int(window.first, "nHeight"));
    const std::uint32_t key = static_cast<std::uint32_t>(Int(window.first, "crTrans"));
    EXPECT_EQ(bg.At(0, 0), key);
    EXPECT_EQ(bg.At(bg.width - 1, 0), key);
    EXPECT_EQ(bg.At(0, bg.height - 1), key);
    EXPECT_EQ(bg.At(bg.width - 1, bg.height - 1), key);
    for (const std::string& part : window.second) {
      SCOPED_TRACE(part);
      const int x0 = Int(part, "xPos"), y0 = Int(part, "yPos");
      const int x1 = x0 + Int(part, "nWidth"), y1 = y0 + Int(part, "nHeight");
      ASSERT_TRUE(x0 >= 0 && y0 >= 0 && x1 > x0 && y1 > y0 && x1 <= bg.width && y1 <= bg.height);
      int keyed = 0;
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) keyed += bg.At(x, y) == key;
      }
      EXPECT_EQ(keyed, 0);
    }
  }
}

}  // namespace

// Contrast of two colour values (red in the low byte) as the web's accessibility guidelines
// measure it: 1 for equal colours, 21 for black on white.
double Contrast(std::uint32_t a, std::uint32_t b) {
  const auto luminance = [](std::uint32_t c) {
    double sum = 0;
    const double weights[] = {0.2126, 0.7152, 0.0722};
    for (int i = 0; i < 3; ++i) {
      const double v = ((c >> (8 * i)) & 0xFF) / 255.0;
      sum += weights[i] * (v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    return sum;
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The server choice writes its names over the picture's list rows, (38, 176) to (288, 376): each
// must read against every pixel of the panel there, and the chosen one against its box (4.5 to
// 1 at least, what the guidelines ask of ordinary text).
TEST_F(SampleSkin, ServerListNamesReadOnThePanelAndTheChosenOneOnItsBox) {
  for (const char* key : {"CrFront", "CrSelFront", "CrSelBack"}) ASSERT_TRUE(Has("ServerList", key)) << key;
  const auto colour = [&](const char* key) { return static_cast<std::uint32_t>(Int("ServerList", key)); };
  EXPECT_GE(Contrast(colour("CrSelFront"), colour("CrSelBack")), 4.5);
  const Picture bg = Bitmap("MainFrame2", "bitmap0");
  ASSERT_GE(bg.width, 288);
  ASSERT_GE(bg.height, 376);
  double least = 21;
  for (int y = 176; y < 376; ++y) {
    for (int x = 38; x < 288; ++x) least = std::min(least, Contrast(colour("CrFront"), bg.At(x, y)));
  }
  EXPECT_GE(least, 4.5);
}
