#include "dialogs/EarlySkinUnpack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdint>
#include <string>
#include <vector>

#include "config/TestFiles.h"
#include "tests/harness/Harness.h"

namespace {

namespace fsys = std::filesystem;
using launcher::testing::ArchiveBytes;
using launcher::testing::ScratchDir;
using launcher::testing::WriteGzip;

// A 24-bit BMP file of width x height black pixels.
std::string BmpFile(int width, int height) {
  const int stride = (width * 3 + 3) & ~3;
  std::string out = "BM";
  launcher::testing::PutU32(out, static_cast<std::uint32_t>(54 + stride * height));
  launcher::testing::PutU32(out, 0);
  launcher::testing::PutU32(out, 54);
  launcher::testing::PutU32(out, 40);
  launcher::testing::PutU32(out, static_cast<std::uint32_t>(width));
  launcher::testing::PutU32(out, static_cast<std::uint32_t>(height));
  out += std::string("\x01\x00\x18\x00", 4);
  for (int i = 0; i < 6; ++i) launcher::testing::PutU32(out, 0);
  return out + std::string(static_cast<std::size_t>(stride * height), '\0');
}

// Narrow paths throughout: the folder names are in the system's code page, as the launcher has them.
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void PutFile(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

std::string GetFile(const std::string& path) {
  std::string bytes;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(missing)";
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

// A skin archive written just now is not unpacked early: the fixture's files are made old.
void Age(const std::string& path) { ASSERT_TRUE(harness::AgeFile(path, 3600)) << path; }

// An installation folder with a Chinese name (the second byte of "淺" is 0x5C) holding the two
// skin files.
struct Installation {
  ScratchDir scratch;
  std::string dir = scratch.str() + "\\游戏 淺";
  Installation() {
    CreateDirectoryA(dir.c_str(), nullptr);
    PutFile(dir + "\\Skin.ini", "[MainFrame1]\r\n");
    PutArchive("Skin.dat", "early");
  }
  // A gzip archive of one entry, "皮肤.bmp", written beside, moved to name and aged.
  void PutArchive(const std::string& name, const std::string& content) const {
    const fsys::path staged = scratch.path() / "staged.dat";
    WriteGzip(staged, ArchiveBytes({{0, "皮肤.bmp", content}}));
    ASSERT_TRUE(MoveFileExA(staged.string().c_str(), (dir + "\\" + name).c_str(), MOVEFILE_REPLACE_EXISTING));
    Age(dir + "\\" + name);
  }
  const std::string& str() const { return dir; }
};

TEST(EarlySkinUnpack, TheUnpackIsTakenOnceForItsFolder) {
  Installation inst;
  EarlySkinUnpack early;
  ASSERT_TRUE(early.Start(inst.str()));
  EXPECT_FALSE(early.Start(inst.str()));  // one worker per object
  bool unpacked = false;
  ASSERT_TRUE(early.Take(inst.str(), &unpacked));
  EXPECT_TRUE(unpacked);
  EXPECT_EQ(GetFile(inst.dir + "\\Res\\皮肤.bmp"), "early");
  EXPECT_FALSE(early.Take(inst.str(), &unpacked));

  // Another folder's caller unpacks for itself.
  EarlySkinUnpack elsewhere;
  ASSERT_TRUE(elsewhere.Start(inst.str()));
  EXPECT_FALSE(elsewhere.Take(inst.str() + "x", &unpacked));

  // Images named at the start are loaded from the unpacked folder and handed out for the same
  // names only: a bitmap in the archive, a name that is not there, a name that leaves the folder.
  inst.PutArchive("Skin.dat", BmpFile(3, 2));
  // The name that leaves the folder names a bitmap that is there: only the name check stops it.
  CreateDirectoryA((inst.scratch.str() + "\\Res").c_str(), nullptr);
  PutFile(inst.scratch.str() + "\\Res\\皮肤.bmp", BmpFile(5, 2));
  const std::vector<std::string> names = {"Res\\皮肤.bmp", "Res\\missing.bmp", "..\\Res\\皮肤.bmp"};
  for (bool sameNames : {true, false}) {
    SCOPED_TRACE(sameNames ? "same names" : "other names");
    EarlySkinUnpack withImages;
    ASSERT_TRUE(withImages.Start(inst.str(), names));
    ASSERT_TRUE(withImages.Take(inst.str(), &unpacked));
    std::vector<std::string> asked = names;
    if (!sameNames) asked.pop_back();
    const std::vector<launcher::SkinBitmap> images = withImages.TakeImages(asked);
    if (!sameNames) {
      EXPECT_TRUE(images.empty());
      continue;
    }
    ASSERT_EQ(images.size(), 3u);
    BITMAP info;
    ASSERT_NE(GetObjectA(images[0].GetHandle(), sizeof info, &info), 0);
    EXPECT_EQ(info.bmWidth, 3);
    EXPECT_EQ(images[1].GetHandle(), nullptr);
    EXPECT_EQ(images[2].GetHandle(), nullptr);
    EXPECT_TRUE(withImages.TakeImages(names).empty());  // once
  }
  // No images from an unpack that was not taken.
  EarlySkinUnpack notTaken;
  ASSERT_TRUE(notTaken.Start(inst.str(), names));
  EXPECT_FALSE(notTaken.Take(inst.str() + "x", &unpacked));
  EXPECT_TRUE(notTaken.TakeImages(names).empty());

  // A damaged archive is taken too, with its failure: unpacking it again would fail the same way.
  PutFile(inst.dir + "\\Skin.dat", "not an archive at all");
  Age(inst.dir + "\\Skin.dat");
  EarlySkinUnpack damaged;
  ASSERT_TRUE(damaged.Start(inst.str()));
  unpacked = true;
  ASSERT_TRUE(damaged.Take(inst.str(), &unpacked));
  EXPECT_FALSE(unpacked);
}

TEST(EarlySkinUnpack, DoesNotStartWhereTheWindowMightUnpackSomethingElse) {
  struct Case {
    const char* name;
    void (*arrange)(const std::string& dir);
    bool starts;
  };
  const Case cases[] = {
      {"complete", [](const std::string&) {}, true},
      {"empty UpdatePatch", [](const std::string& d) { CreateDirectoryA((d + "\\UpdatePatch").c_str(), nullptr); }, true},
      {"file waiting in UpdatePatch",
       [](const std::string& d) {
         CreateDirectoryA((d + "\\UpdatePatch").c_str(), nullptr);
         PutFile(d + "\\UpdatePatch\\Skin.dat", "newer");
       },
       false},
      {"folder waiting in UpdatePatch",
       [](const std::string& d) {
         CreateDirectoryA((d + "\\UpdatePatch").c_str(), nullptr);
         CreateDirectoryA((d + "\\UpdatePatch\\Res").c_str(), nullptr);
       },
       false},
      {"UpdatePatch is a file", [](const std::string& d) { PutFile(d + "\\UpdatePatch", ""); }, false},
      {"no Skin.ini", [](const std::string& d) { DeleteFileA((d + "\\Skin.ini").c_str()); }, false},
      {"no Skin.dat", [](const std::string& d) { DeleteFileA((d + "\\Skin.dat").c_str()); }, false},
      {"Skin.dat written just now",
       [](const std::string& d) {
         const std::string path = d + "\\Skin.dat";
         const std::string bytes = GetFile(path);
         DeleteFileA(path.c_str());
         PutFile(path, bytes);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    c.arrange(inst.dir);
    EarlySkinUnpack early;
    EXPECT_EQ(early.Start(inst.str()), c.starts);
    bool unpacked = false;
    EXPECT_EQ(early.Take(inst.str(), &unpacked), c.starts);
    if (!c.starts) {
      EXPECT_FALSE(Exists(inst.dir + "\\Res"));
    }
  }
}

// Skin.dat replaced after the worker began (as a file of UpdatePatch would): the caller is sent
// to unpack the new archive.
TEST(EarlySkinUnpack, AnArchiveChangedMeanwhileIsNotTaken) {
  Installation inst;
  EarlySkinUnpack early;
  ASSERT_TRUE(early.Start(inst.str()));
  // The worker may still hold the archive open: the replacement waits for it.
  const fsys::path newer = inst.scratch.path() / "newer.dat";
  WriteGzip(newer, ArchiveBytes({{0, "皮肤.bmp", "a newer skin"}}));
  bool replaced = false;
  for (int i = 0; i < 500 && !replaced; ++i) {
    replaced = MoveFileExA(newer.string().c_str(), (inst.dir + "\\Skin.dat").c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
    if (!replaced) Sleep(10);
  }
  ASSERT_TRUE(replaced);
  bool unpacked = false;
  EXPECT_FALSE(early.Take(inst.str(), &unpacked));
}

// An unpack that does not end (a file system that stops answering): the window is not held
// beyond the bound, takes nothing from the worker and unpacks for itself; the worker, released
// after its owner has gone, ends without harm.
HANDLE g_unpackRelease = nullptr;
HANDLE g_unpackReturned = nullptr;
bool StuckUnpack(const char*, const char*) {
  WaitForSingleObject(g_unpackRelease, harness::kWaitMs);
  SetEvent(g_unpackReturned);
  return true;
}

TEST(EarlySkinUnpack, AnUnpackThatDoesNotEndDoesNotHoldTheWindow) {
  framework::UniqueKernelHandle release(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  framework::UniqueKernelHandle returned(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  g_unpackRelease = release.Get();
  g_unpackReturned = returned.Get();
  Installation inst;
  const std::vector<std::string> names = {"Res\\皮肤.bmp"};
  {
    EarlySkinUnpack stuck(50, StuckUnpack);
    ASSERT_TRUE(stuck.Start(inst.str(), names));
    bool unpacked = true;
    EXPECT_FALSE(stuck.Take(inst.str(), &unpacked));
    EXPECT_FALSE(stuck.Wait());
    EXPECT_TRUE(stuck.TakeImages(names).empty());

    // What PrepareSkin does next: the unpack of its own.
    EXPECT_TRUE(launcher::UnpackSkinArchive((inst.dir + "\\Skin.dat").c_str(), (inst.dir + "\\Res").c_str()));
    EXPECT_EQ(GetFile(inst.dir + "\\Res\\皮肤.bmp"), "early");
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(returned.Get(), 0)) << "still stuck";
  }
  SetEvent(release.Get());
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(returned.Get(), harness::kWaitMs));

  // The same stuck worker seen by PrepareSkin's other path, which only waits for it.
  ResetEvent(release.Get());
  ResetEvent(returned.Get());
  EarlySkinUnpack waited(50, StuckUnpack);
  ASSERT_TRUE(waited.Start(inst.str()));
  EXPECT_FALSE(waited.Wait());
  SetEvent(release.Get());
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(returned.Get(), harness::kWaitMs));
  EXPECT_TRUE(harness::WaitUntil([&] { return waited.Wait(); })) << "a worker that has ended is seen as ended";
}

}  // namespace
