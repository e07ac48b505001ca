/*
 * Checks the packer against a scratch folder on the real disk. One test packs a small tree,
 * compares the decompressed archive byte for byte with a hand-built one, then unpacks it and lists
 * it, so writer, unpacker and lister must agree on the same file. The other expects a refusal,
 * with a message and no archive left behind.
 */
#include "tools/skinpack/SkinPack.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include "config/SkinArchive.h"
#include "config/TestFiles.h"

namespace launcher {
namespace {

namespace fsys = std::filesystem;
using testing::ArchiveBytes;
using testing::NoiseBytes;
using testing::ScratchDir;
using testing::TreeOf;
using testing::WriteFile;

// An archive that cannot be opened gives an empty string, and a read error ends the loop with the
// bytes read so far, so either shows up as a mismatch in the caller's comparison.
std::string Decompressed(const fsys::path& path) {
  gzFile in = gzopen(path.string().c_str(), "rb");
  std::string bytes;
  char buffer[4096];
  int got;
  while (in != nullptr && (got = gzread(in, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(got));
  if (in != nullptr) gzclose(in);
  return bytes;
}

TEST(PackFolder, RoundTripsThroughTheUnpacker) {
  ScratchDir dir;
  const fsys::path source = dir.path() / "skin";
  fsys::create_directories(source / "a" / "b");
  // No file lies below this folder, so only its own directory entry can bring it back.
  fsys::create_directories(source / "empty");
  const std::string big = NoiseBytes(20000, 3);
  WriteFile(source / "top.bmp", "BM top");
  WriteFile(source / "a" / "b" / "deep.bmp", big);
  WriteFile(source / "a" / "zero.bmp", "");

  std::string error;
  ASSERT_TRUE(PackFolder(source.string(), (dir.path() / "Skin.dat").string(), error)) << error;
  EXPECT_EQ(Decompressed(dir.path() / "Skin.dat"),
            ArchiveBytes({{1, "a", ""},
                          {1, "a\\b", ""},
                          {1, "empty", ""},
                          {0, "a\\b\\deep.bmp", big},
                          {0, "a\\zero.bmp", ""},
                          {0, "top.bmp", "BM top"}}));

  ASSERT_TRUE(UnpackSkinArchive((dir.path() / "Skin.dat").string().c_str(), (dir.path() / "Res").string().c_str()));
  EXPECT_EQ(TreeOf(dir.path() / "Res"), TreeOf(source));

  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(ListArchive((dir.path() / "Skin.dat").string(), out, error)) << error;
  // The listing left the position at the end of the file; reading must start from the beginning.
  std::rewind(out);
  std::string listing;
  char line[256];
  while (std::fgets(line, sizeof line, out)) listing += line;
  std::fclose(out);
  // Type or size is right-aligned in 10 columns, then two spaces: 20000 gets five leading blanks.
  EXPECT_EQ(listing,
            "       dir  a\n       dir  a\\b\n       dir  empty\n     20000  a\\b\\deep.bmp\n"
            "         0  a\\zero.bmp\n         6  top.bmp\n");
}

TEST(PackFolder, RefusesWhatCannotBeStored) {
  ScratchDir dir;
  std::string error;
  EXPECT_FALSE(PackFolder((dir.path() / "missing").string(), (dir.path() / "Skin.dat").string(), error));
  EXPECT_FALSE(error.empty());
#ifndef _WIN32
  // Names that exist on this system but that the launcher would refuse or read differently.
  for (const char* name : {"back\\slash.bmp", "CON", "nul.bmp", "dot.", "blank ", "drive:x"}) {
    SCOPED_TRACE(name);
    const fsys::path source = dir.path() / "skin";
    // Clears the previous turn's name, which would otherwise cause the refusal by itself.
    fsys::remove_all(source);
    fsys::create_directories(source / "sub");
    WriteFile(source / "fine.bmp", "x");
    // One level down, so a check of the top folder alone would miss it.
    WriteFile(source / "sub" / name, "x");
    error.clear();
    EXPECT_FALSE(PackFolder(source.string(), (dir.path() / "Skin.dat").string(), error));
    EXPECT_NE(error.find(name), std::string::npos) << error;
    EXPECT_FALSE(fsys::exists(dir.path() / "Skin.dat"));
  }
#endif
}

}  // namespace
}  // namespace launcher
