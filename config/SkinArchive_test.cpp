#include "config/SkinArchive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/TestFiles.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace launcher {
namespace {

namespace fsys = std::filesystem;
using testing::ArchiveBytes;
using testing::ArchiveItem;
using testing::CurrentDirScope;
using testing::NoiseBytes;
using testing::PutU32;
using testing::ScratchDir;
using testing::TreeOf;
using testing::WriteFile;
using testing::WriteGzip;
using Tree = std::map<std::string, std::string>;

#ifdef _WIN32
const char kSeparator[] = "\\";
#else
const char kSeparator[] = "/";
#endif

// Turns both separators into the platform's own, because expected trees use "/" while archive
// names use "\". On Windows a 0x5C byte is replaced by itself, so a double-byte character that
// ends in 0x5C comes through unchanged.
std::string ReadNarrow(std::string path) {
  for (char& c : path) {
    if (c == '/' || c == '\\') c = kSeparator[0];
  }
  std::string bytes;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
    std::fclose(file);
  } else {
    // An existing empty file gives "", so a file that cannot be opened needs a text of its own;
    // otherwise the "empty file" case would pass with no file there.
    bytes = "<missing>";
  }
  return bytes;
}

TEST(UnpackSkinArchive, WritesTheTree) {
  // 20000 bytes is more than two copy blocks of 8192: two full pieces and a last one of 3616, so
  // both the loop and its short end are run.
  const std::string big = NoiseBytes(20000, 1);
  struct Case {
    const char* what;
    std::vector<ArchiveItem> items;
    Tree before;  // what the target holds already
    Tree after;
  };
  // The two "skipped whole" cases put 20000 bytes behind an entry that is not written. If those
  // bytes were not consumed, the reader would take noise for the next header and after.bmp would
  // not appear. In "any order", a file makes z before z's own entry comes, and the doubled
  // separator in the last name counts as one.
  const Case cases[] = {
      {"count 0", {}, {}, {}},
      {"nested file makes its directories",
       {{0, "a\\b\\c.bmp", "xyz"}},
       {},
       {{"a/", ""}, {"a/b/", ""}, {"a/b/c.bmp", "xyz"}}},
      {"directory entry makes every parent", {{1, "d\\e\\f", ""}}, {}, {{"d/", ""}, {"d/e/", ""}, {"d/e/f/", ""}}},
      {"empty file replaces an existing one", {{0, "x.bmp", ""}}, {{"x.bmp", "old contents"}}, {{"x.bmp", ""}}},
      {"data larger than the copy block", {{0, "big.bmp", big}}, {}, {{"big.bmp", big}}},
      {"exactly one copy block", {{0, "b.bmp", big.substr(0, 8192)}}, {}, {{"b.bmp", big.substr(0, 8192)}}},
      {"directories and files in any order",
       {{0, "z\\1.bmp", "1"}, {1, "z", ""}, {1, "y\\", ""}, {0, "z\\\\2.bmp", "2"}},
       {},
       {{"y/", ""}, {"z/", ""}, {"z/1.bmp", "1"}, {"z/2.bmp", "2"}}},
      {"rejected file is skipped whole",
       {{0, "..\\evil.bmp", big}, {0, "after.bmp", "ok"}},
       {},
       {{"after.bmp", "ok"}}},
      {"file that cannot be created is skipped whole",
       {{1, "taken", ""}, {0, "taken", big}, {0, "after.bmp", "ok"}},
       {},
       {{"taken/", ""}, {"after.bmp", "ok"}}},
  };
  for (const Case& c : cases) {
    // The target is passed with and without its closing backslash; both forms must give the same
    // tree.
    for (const char* separator : {"", "\\"}) {
      SCOPED_TRACE(std::string(c.what) + (*separator ? " (target with backslash)" : ""));
      ScratchDir dir;
      const fsys::path target = dir.path() / "Res";
      fsys::create_directory(target);
      // Existing files go in before unpacking, so the case with old contents shows that a file is
      // cut to its new length, here zero, and not merely written over from the start.
      for (const auto& [name, data] : c.before) WriteFile(target / name, data);
      WriteGzip(dir.path() / "Skin.dat", ArchiveBytes(c.items));
      EXPECT_TRUE(UnpackSkinArchive((dir.path() / "Skin.dat").string().c_str(),
                                    (target.string() + separator).c_str()));
      // Read each file through its narrow name too, as the launcher will open it.
      for (const auto& [name, data] : c.after) {
        // Keys ending in "/" are directories and have nothing to read; the tree comparison below
        // covers them.
        if (name.back() != '/') {
          EXPECT_EQ(ReadNarrow(target.string() + kSeparator + name), data) << name;
        }
      }
      EXPECT_EQ(TreeOf(target), c.after);
    }
  }
}

// Res is not created here, unlike in the tree test, so the first call also shows that a missing
// target folder is made.
TEST(UnpackSkinArchive, ReadsStoredBytesAndRefusesWhatItCannotOpen) {
  ScratchDir dir;
  const fsys::path target = dir.path() / "Res";
  // A file without gzip header is read as it is.
  WriteFile(dir.path() / "plain.dat", ArchiveBytes({{0, "p.bmp", "plain"}}));
  EXPECT_TRUE(UnpackSkinArchive((dir.path() / "plain.dat").string().c_str(), target.string().c_str()));
  EXPECT_EQ(TreeOf(target), (Tree{{"p.bmp", "plain"}}));

  EXPECT_FALSE(UnpackSkinArchive((dir.path() / "missing.dat").string().c_str(), target.string().c_str()));
  // Each null is paired with an argument that worked above, so the null alone accounts for the
  // failure.
  EXPECT_FALSE(UnpackSkinArchive(nullptr, target.string().c_str()));
  EXPECT_FALSE(UnpackSkinArchive((dir.path() / "plain.dat").string().c_str(), nullptr));
}

#ifdef _WIN32
// Windows denies a plain overwriting create (CREATE_ALWAYS) on an existing hidden or system file
// when the call does not name those attributes, so such a file needs extra handling before it can
// be replaced. The attributes are set after the old contents are written, as they would hinder
// that write too.
TEST(UnpackSkinArchive, ReplacesHiddenAndSystemFiles) {
  ScratchDir dir;
  const fsys::path target = dir.path() / "Res";
  fsys::create_directory(target);
  const std::string name = (target / "x.bmp").string();
  WriteFile(name, "old contents");
  ASSERT_TRUE(SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  WriteGzip(dir.path() / "Skin.dat", ArchiveBytes({{0, "x.bmp", "new"}}));
  EXPECT_TRUE(UnpackSkinArchive((dir.path() / "Skin.dat").string().c_str(), target.string().c_str()));
  EXPECT_EQ(ReadNarrow(name), "new");
}

// A code-page string gives at most one UTF-16 unit per byte, so the byte count is room enough. The
// extra unit keeps the buffer from being empty, since a size of 0 would ask for the needed length
// instead. The source length is passed explicitly, so no terminator is counted in n; a failed call
// gives an empty string.
std::wstring WideOf(const std::string& ansi, UINT codePage = CP_ACP) {
  std::wstring wide(ansi.size() + 1, L'\0');
  const int n = MultiByteToWideChar(codePage, 0, ansi.data(), static_cast<int>(ansi.size()), &wide[0],
                                    static_cast<int>(wide.size()));
  wide.resize(n > 0 ? n : 0);
  return wide;
}

// One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
// units, so three bytes per unit always suffice.
std::string Utf8Of(const std::wstring& wide) {
  std::string out(wide.size() * 3 + 1, '\0');
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0],
                                    static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(n > 0 ? n : 0);
  return out;
}

// The tree below root as the system's Unicode file functions see it: relative names (a
// directory's ending in a backslash) mapped to the file's contents ("" for a directory).
void ListWide(const std::wstring& root, const std::wstring& relative, std::map<std::wstring, std::string>& tree) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((root + L"\\" + relative + L"*").c_str(), &data);
  // A folder that cannot be listed adds nothing to the tree, and the comparison then reports its
  // expected names as missing.
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = data.cFileName;
    // Following "." would list the same folder again without end, and ".." would climb out of the
    // root.
    if (name == L"." || name == L"..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      tree[relative + name + L"\\"] = "";
      // relative keeps its closing backslash, so the pieces join without further separators: root,
      // then "\", then "a\", then "*".
      ListWide(root, relative + name + L"\\", tree);
      continue;
    }
    std::string bytes;
    HANDLE file = CreateFileW((root + L"\\" + relative + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      char buffer[4096];
      DWORD got = 0;
      while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
      CloseHandle(file);
    }
    // A file that could not be opened is entered with empty contents. The files expected here all
    // have data, so it still fails the comparison.
    tree[relative + name] = bytes;
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

// Entry names in code page 936, some with a backslash as the second byte of a character ("淺"
// is 0x9C 0x5C), unpacked into a folder whose own name ends in one: each name arrives whole,
// with no stray folder, and is a real Unicode name of the file system beneath (under Wine, the
// host's UTF-8 file name). "淺con.txt" is a file like any other, not the device "con".
TEST(UnpackSkinArchive, ChineseNamesArriveWhole) {
  if (GetACP() != 936) GTEST_SKIP() << "the names are text of code page 936";
  const std::string big = NoiseBytes(20000, 7);
  ScratchDir dir;
  // The last byte of this path is 0x5C, but it belongs to the final character. A check of that
  // byte alone would find a separator there and add none, and the entry names would run on from
  // the folder's name.
  const std::string target = dir.str() + "\\游戏 淺藍\\版本 淺";  // no trailing backslash
  WriteGzip(dir.path() / "Skin.dat", ArchiveBytes({{1, "皮肤\\淺", ""},
                                                   {0, "淺藍\\按钮 淺.bmp", "button"},
                                                   {0, "誠\\運\\背景.bmp", big},
                                                   {0, "淺", "bare"},
                                                   {0, "淺藍\\淺con.txt", "no device"}}));
  EXPECT_TRUE(UnpackSkinArchive((dir.path() / "Skin.dat").string().c_str(), target.c_str()));

  std::map<std::wstring, std::string> tree;
  // The listing starts one level above the target, so a folder created beside it through a wrongly
  // split name is seen as well.
  ListWide(WideOf(dir.str()) + L"\\游戏 淺藍", L"", tree);
  const std::map<std::wstring, std::string> expected = {
      {L"版本 淺\\", ""},
      {L"版本 淺\\淺", "bare"},
      {L"版本 淺\\淺藍\\", ""},
      {L"版本 淺\\淺藍\\按钮 淺.bmp", "button"},
      {L"版本 淺\\淺藍\\淺con.txt", "no device"},
      {L"版本 淺\\皮肤\\", ""},
      {L"版本 淺\\皮肤\\淺\\", ""},
      {L"版本 淺\\誠\\", ""},
      {L"版本 淺\\誠\\運\\", ""},
      {L"版本 淺\\誠\\運\\背景.bmp", big},
  };
  EXPECT_EQ(tree.size(), expected.size());
  for (const auto& [name, data] : expected) {
    const auto found = tree.find(name);
    EXPECT_TRUE(found != tree.end() && found->second == data) << Utf8Of(name);
  }
  // The loop above finds missing or wrong entries; this one names the surplus ones, which the size
  // comparison only counts.
  for (const auto& [name, data] : tree) EXPECT_EQ(expected.count(name), 1u) << "stray: " << Utf8Of(name);
  // The launcher opens them by their code-page names.
  EXPECT_EQ(ReadNarrow(target + "\\淺藍\\按钮 淺.bmp"), "button");

  // Wine names the host file: its path there ends in the UTF-8 form of the same characters.
  using UnixName = char*(__cdecl*)(const wchar_t*);
  const auto unixName =
      reinterpret_cast<UnixName>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) return;  // not under Wine: the Unicode listing above is the file system's own
  const std::wstring file = WideOf(target + "\\淺藍\\按钮 淺.bmp");
  char* host = unixName(file.c_str());
  ASSERT_NE(host, nullptr);
  const std::string hostName = host;
  // The name is copied first because the returned buffer is on the process heap and is released
  // here.
  HeapFree(GetProcessHeap(), 0, host);
  const std::string tail = Utf8Of(L"/游戏 淺藍/版本 淺/淺藍/按钮 淺.bmp");
  // This has to stop the test when the host name is the shorter one: the subtraction below is
  // unsigned and would wrap, and substr would throw.
  ASSERT_GE(hostName.size(), tail.size()) << hostName;
  EXPECT_EQ(hostName.substr(hostName.size() - tail.size()), tail) << hostName;
}
#endif

// Hostile names never put anything outside the target, and the entry after them still unpacks.
TEST(UnpackSkinArchive, HostileNamesStayInside) {
  ScratchDir dir;
  // The target lies three levels below the scratch folder. Even "..\..\..\evil.bmp", climbing from
  // Res over inner and work, would land in the scratch folder itself, where the listing sees it.
  const fsys::path work = dir.path() / "work";
  const fsys::path target = work / "inner" / "Res";
  fsys::create_directories(target);
  fsys::create_directories(work / "cwd");
  // Names such as "C:evil.bmp" are resolved against a current directory, so that directory is
  // placed inside the watched tree too.
  CurrentDirScope cwd(work / "cwd");
  const std::string root = work.string();
  const std::string names[] = {
      "..\\evil.bmp",
      "..\\..\\evil.bmp",
      "..\\..\\..\\evil.bmp",
      "../evil.bmp",
      "../../evil.bmp",
      "sub\\..\\..\\evil.bmp",
      "sub/../../evil.bmp",
      "..",
      "\\evil.bmp",
      "/evil.bmp",
      root + "\\evil.bmp",
      root + "/evil.bmp",
      "\\\\?\\" + root + "\\evil.bmp",
      "//server/share/evil.bmp",
      "C:evil.bmp",
      "C:..\\evil.bmp",
      "ok.bmp:evil",
      "evil.bmp.",
      "evil.bmp ",
      "..\\evil.bmp.",
      "CON",
      "NUL.bmp",
      "COM1",
      "sub\\aux.txt",
      std::string("evil\0.bmp", 9),
  };
  for (const std::string& name : names) {
    // Each name is tried as a file and as a directory, because a refused name must not leave a
    // folder behind either.
    for (std::uint8_t type : {0, 1}) {
      SCOPED_TRACE("[" + name + "] type " + std::to_string(type));
      WriteGzip(work / "Skin.dat", ArchiveBytes({{type, name, "evil data"}, {0, "ok.bmp", "fine"}}));
      // A refused name does not make the call fail; true here means that the archive was read to
      // its last entry.
      EXPECT_TRUE(UnpackSkinArchive((work / "Skin.dat").string().c_str(), target.string().c_str()));
      EXPECT_EQ(TreeOf(dir.path()), (Tree{{"work/", ""},
                                          {"work/Skin.dat", testing::ReadFile(work / "Skin.dat")},
                                          {"work/cwd/", ""},
                                          {"work/inner/", ""},
                                          {"work/inner/Res/", ""},
                                          {"work/inner/Res/ok.bmp", "fine"}}));
      // Without this, the ok.bmp of one round could satisfy the next round's check even if nothing
      // had been unpacked.
      fsys::remove(target / "ok.bmp");
    }
  }
}

// An archive cut anywhere ends the extraction: false, no partial file, nothing outside.
TEST(UnpackSkinArchive, TruncatedArchivesStopCleanly) {
  ScratchDir dir;
  const fsys::path target = dir.path() / "Res";
  const std::string data = NoiseBytes(20000, 2);
  const std::string whole = ArchiveBytes({{1, "d", ""}, {0, "d\\f.bmp", data}, {0, "g.bmp", "0123456789"}});
  const Tree complete = {{"d/", ""}, {"d/f.bmp", data}, {"g.bmp", "0123456789"}};
  const std::size_t dataStart = 4 + 10 + 9 + 4 + 7 + 4;
  std::set<std::size_t> cuts;
  // Trying each of the roughly 20000 lengths would be slow, so the cuts gather at both ends. Cut 0
  // lacks even the entry count. The late cuts run through the whole last entry, which takes 24
  // bytes: 1 type, 4 name length, 5 name, 4 data size and 10 data.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    if (cut < dataStart + 2 || cut + 40 > whole.size()) cuts.insert(cut);
  }
  for (std::size_t cut : {dataStart + 8191, dataStart + 8192, dataStart + 8193, dataStart + 16384}) cuts.insert(cut);

  for (std::size_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    // Files left by the previous cut would pass for results of this one.
    fsys::remove_all(target);
    WriteGzip(dir.path() / "Skin.dat", whole.substr(0, cut));
    EXPECT_FALSE(UnpackSkinArchive((dir.path() / "Skin.dat").string().c_str(), target.string().c_str()));
    // Whatever is there is whole.
    for (const auto& [name, contents] : TreeOf(target)) {
      ASSERT_TRUE(complete.count(name)) << name;
      EXPECT_EQ(contents, complete.at(name)) << name;
    }
    // Counts what the scratch folder may hold: Skin.dat, the target folder if it was made, and the
    // target's contents. Anything more was written elsewhere.
    EXPECT_EQ(TreeOf(dir.path()).size(), 1 + TreeOf(target).size() + (fsys::exists(target) ? 1 : 0));
  }
  // The uncut archive must succeed, which shows that the failures above come from the cuts and not
  // from the archive itself.
  WriteGzip(dir.path() / "Skin.dat", whole);
  EXPECT_TRUE(UnpackSkinArchive((dir.path() / "Skin.dat").string().c_str(), target.string().c_str()));
  EXPECT_EQ(TreeOf(target), complete);
}

TEST(UnpackSkinArchive, LyingSizesEndPromptly) {
  struct Case {
    const char* what;
    std::string bytes;
    Tree after;
  };
  // The name claims 4294967295 bytes and three follow. Being over kMaxEntryNameLength it is
  // skipped and not held, and the skip runs into the end of the archive.
  std::string hugeName;
  PutU32(hugeName, 1);
  hugeName += '\0';
  PutU32(hugeName, 0xFFFFFFFFu);
  hugeName += "abc";
  std::string longName;
  PutU32(longName, 2);
  longName += '\0';
  PutU32(longName, 5000);
  longName += std::string(5000, 'n');
  PutU32(longName, 3);
  longName += "abc";
  // substr(4) drops the entry count that ArchiveBytes puts first, leaving the bare entry to follow
  // the one with the 5000-byte name. The count of 2 written above covers both.
  longName += ArchiveBytes({{0, "next.bmp", "n"}}).substr(4);
  std::string hugeData;
  PutU32(hugeData, 1);
  // Takes the type byte, the name length and the five bytes of "f.bmp" from behind the count, and
  // leaves out the true data size so that a false one can follow.
  hugeData += ArchiveBytes({{0, "f.bmp", ""}}).substr(4, 1 + 4 + 5);
  PutU32(hugeData, 0xFFFFFFFFu);
  hugeData += "only ten b";
  const Case cases[] = {
      {"name length 0xFFFFFFFF", hugeName, {}},
      {"count far above the entries", ArchiveBytes({{0, "a.bmp", "a"}, {1, "d", ""}}, 0xFFFFFFFFu),
       {{"a.bmp", "a"}, {"d/", ""}}},
      {"data size 0xFFFFFFFF", hugeData, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteGzip(dir.path() / "Skin.dat", c.bytes);
    EXPECT_FALSE(UnpackSkinArchive((dir.path() / "Skin.dat").string().c_str(), (dir.path() / "Res").string().c_str()));
    // For the false data size the tree must be empty: ten bytes of f.bmp did arrive, but a file
    // that is not complete may not stay. With the false count, the entries read before the end do
    // stay.
    EXPECT_EQ(TreeOf(dir.path() / "Res"), c.after);
  }
  // A name too long for any path is skipped with its data; the next entry still unpacks.
  ScratchDir dir;
  WriteGzip(dir.path() / "Skin.dat", longName);
  EXPECT_TRUE(UnpackSkinArchive((dir.path() / "Skin.dat").string().c_str(), (dir.path() / "Res").string().c_str()));
  EXPECT_EQ(TreeOf(dir.path() / "Res"), (Tree{{"next.bmp", "n"}}));
}

}  // namespace
}  // namespace launcher
