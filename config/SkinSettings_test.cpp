/*
 * Checks the directory splitting, profile lookups and file search against real files on disk. Most
 * tests work in a scratch folder, but the skin and language getters build their paths from the
 * executable's directory, so the AppFiles fixture writes there. Parsed texts are kept for the
 * whole process, so the tests that rewrite a file or change the current folder go through entries
 * left by their own earlier reads.
 */
#include "config/SkinSettings.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "config/LangTexts.h"
#include "config/TestFiles.h"

namespace launcher {
namespace {

using testing::ScratchDir;
using testing::WriteFile;

TEST(DirectoryOfPath, LastBackslashAsMultibyteText) {
  // DirectoryOfPath takes its lead bytes from the system's code page, so the expected directories
  // hold only under 936; elsewhere the 0x5C after 0x81 could be a real separator.
  ASSERT_EQ(GetACP(), 936u) << "the tests run with the Chinese ANSI code page";
  struct Case {
    const char* path;
    bool found;
    const char* directory;
  };
  // In the fourth row the walk steps over 0x81 0x5C as one character of width 2, so the last
  // separator stays at index 8 and the first 8 bytes, "C:\Games", are the directory.
  const Case cases[] = {
      {"C:\\Games\\Launcher.exe", true, "C:\\Games"},
      {"C:\\Launcher.exe", true, "C:"},
      // "乗" is 0x81 0x5C: its second byte is no separator.
      {"C:\\\x81\x5C\\Launcher.exe", true, "C:\\\x81\x5C"},
      {"C:\\Games\\\x81\x5C", true, "C:\\Games"},
      {"C:\\\xD3\xCE\xCF\xB7\\\x81\x5C\x81\x5C.exe", true, "C:\\\xD3\xCE\xCF\xB7"},
      {"Launcher.exe", false, "unchanged"},
      {"\x81\x5C.exe", false, "unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The start value shows that a path without a separator leaves the output untouched.
    std::string directory = "unchanged";
    EXPECT_EQ(DirectoryOfPath(c.path, directory), c.found);
    EXPECT_EQ(directory, c.directory);
  }
}

TEST(GetAppPath, NamesTheExecutablesDirectory) {
  char module[MAX_PATH];
  GetModuleFileNameA(nullptr, module, sizeof module);
  std::string path, dir;
  ASSERT_TRUE(GetAppPath(path));
  ASSERT_TRUE(GetAppDir(dir));
  EXPECT_EQ(path, dir + "\\");
  // Searching back from position 0 can match only there, so 0 means the path is a prefix of the
  // module name; the next check shows that no backslash follows it.
  EXPECT_EQ(std::string(module).rfind(path, 0), 0u);
  EXPECT_EQ(std::strchr(module + path.size(), '\\'), nullptr);
}

TEST(ReadProfile, LookupRules) {
  ScratchDir dir;
  const std::string file = (dir.path() / "Skin.ini").string();
  WriteFile(file,
            "[mainframe1]\r\nNWIDTH=640\r\n  nHeight  =  480  \r\ncrTrans=16711935\r\nbitmap0=Res\\bg.bmp\r\n"
            "[Traction]\r\nServerListTraction=45\r\n[ spaced ]\r\nkey=7\r\n[Num]\r\nneg=-12\r\ntail=12px\r\n");
  struct IntCase {
    const char* section;
    const char* key;
    int defaultValue;
    int expected;
  };
  // Where a row should match, its default differs from the stored value, so a missed lookup cannot
  // pass by chance: ServerListTraction must give 45, not 30. In the tail row the number ends at
  // the first letter.
  const IntCase ints[] = {
      {"MainFrame1", "nWidth", 0, 640},
      {"MAINFRAME1", "nheight", 0, 480},
      {"MainFrame1", "crTrans", 0, 16711935},
      {"Traction", "ServerListTraction ", 30, 45},
      {" Traction", " ServerListTraction", 30, 45},
      {"Traction", "MainFrameTraction", 100, 100},
      {"spaced", "key", 0, 7},
      {"Num", "neg", 0, -12},
      {"Num", "tail", 0, 12},
      {"Missing", "nWidth", 5, 5},
      {nullptr, "nWidth", 5, 5},
      {"MainFrame1", nullptr, 5, 5},
  };
  for (const IntCase& c : ints) {
    SCOPED_TRACE(std::string(c.section ? c.section : "(null)") + "/" + (c.key ? c.key : "(null)"));
    EXPECT_EQ(ReadProfileInt(file, c.section, c.key, c.defaultValue), c.expected);
  }
  EXPECT_EQ(ReadProfileInt(file + ".missing", "MainFrame1", "nWidth", 9), 9);
  EXPECT_EQ(ReadProfileString(file, "mainFrame1", "BITMAP0", "", 260), "Res\\bg.bmp");
  EXPECT_EQ(ReadProfileString(file, "mainFrame1", "bitmap1", "def", 260), "def");
  EXPECT_EQ(ReadProfileString(file, "mainFrame1", "bitmap1", nullptr, 260), "");
}

// The lookups answer as the platform's own private-profile reads do on the same file.
TEST(ReadProfile, AnswersAsThePlatformDoes) {
  ScratchDir dir;
  const std::string file = (dir.path() / "odd.ini").string();
  WriteFile(file,
            "top=before any section\r\n[First]\r\nnovalue\r\nquoted=\"in quotes\"\r\nsingle='x'\r\n"
            "half=\"open\r\nempty=\r\ndup=1\r\ndup=2\r\n  pad  =  a b  \r\n[first]\r\nlater=3\r\n"
            "\n\n[Second]\nlf=only\n[\xB5\xDA\xC8\xFD]\n\xD6\xB5=\xD6\xD0\xCE\xC4\n=no name\n[Num]\n"
            "plus=+7\nspace= 12\nhex=0x1f\noct=0o17\nbin=0b101\nbad=0x\nbig=4294967297\nword=abc\n"
            // 0x81 0x61 and 0x81 0x41 are two characters: a second byte is no letter to fold.
            "[\x81\x61]\n\x81\x62=trail\n");
  struct Case {
    const char* section;
    const char* key;
  };
  // Folding case byte by byte would turn 0x61 into 0x41 and let the row asking for 0x81 0x41 find
  // the section 0x81 0x61; read as whole characters the two stay apart.
  const Case cases[] = {
      {"", "top"}, {"First", "top"}, {"First", "novalue"}, {"First", "quoted"}, {"First", "single"},
      {"First", "half"}, {"First", "empty"}, {"First", "dup"}, {"first", "PAD"}, {"First", "later"},
      {"Second", "lf"}, {"\xB5\xDA\xC8\xFD", "\xD6\xB5"}, {"\xB5\xDA\xC8\xFD", ""}, {"Num", "plus"},
      {"Num", "space"}, {"Num", "hex"}, {"Num", "oct"}, {"Num", "bin"}, {"Num", "bad"}, {"Num", "big"}, {"Num", "word"}, {"Num", "none"},
      {"\x81\x61", "\x81\x62"}, {"\x81\x41", "\x81\x62"}, {"\x81\x61", "\x81\x42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    char platform[260] = {};
    GetPrivateProfileStringA(c.section, c.key, "dflt", platform, sizeof platform, file.c_str());
    EXPECT_EQ(ReadProfileString(file, c.section, c.key, "dflt", 260), platform);
    EXPECT_EQ(ReadProfileInt(file, c.section, c.key, 99),
              static_cast<int>(GetPrivateProfileIntA(c.section, c.key, 99, file.c_str())));
  }
}

// Sets the file's last-write time the given seconds into the past.
void StampInThePast(const std::string& path, int seconds) {
  HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t;
  t.LowPart = now.dwLowDateTime;
  t.HighPart = now.dwHighDateTime;
  // File times count units of 100 ns in two 32-bit halves. One hour is 36,000,000,000 units, more
  // than 32 bits hold, so the subtraction needs the joined 64-bit value.
  t.QuadPart -= static_cast<unsigned long long>(seconds) * 10000000ull;
  const FILETIME past = {t.LowPart, t.HighPart};
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &past));
  CloseHandle(file);
}

TEST(ReadProfile, ARewrittenFileIsSeenByTheNextRead) {
  ScratchDir dir;
  const std::string file = (dir.path() / "Skin.ini").string();
  struct Step {
    const char* text;
    int stampedSecondsAgo;  // 0: as written, now
    int expected;
  };
  // Same-size rewrites right after a read, and rewrites of a file whose time stamp had long settled.
  const Step steps[] = {
      {"[a]\r\nk=1\r\n", 0, 1},    {"[a]\r\nk=2\r\n", 0, 2},    {"[a]\r\nk=3\r\n", 3600, 3},
      {"[a]\r\nk=4\r\n", 3500, 4}, {"[a]\r\nk=5\r\n", 0, 5},    {"[a]\r\nk=66\r\n", 3600, 66},
      {"[b]\r\nk=7\r\n", 0, -1},
  };
  // The first two texts are both 10 bytes and may share a time stamp, so only the byte comparison
  // made for an unsettled entry is sure to tell them apart. The third and fourth are stamped 100
  // seconds apart, so the changed stamp forces a fresh parse. In the last step section a is gone,
  // and the kept 66 must not come back.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.text);
    WriteFile(file, step.text);
    if (step.stampedSecondsAgo != 0) StampInThePast(file, step.stampedSecondsAgo);
    EXPECT_EQ(ReadProfileInt(file, "a", "k", -1), step.expected);
    EXPECT_EQ(ReadProfileInt(file, "a", "k", -1), step.expected);  // and again, from what was kept
  }
  // With the file gone the read drops its kept entry, so the 7 last stored under section b gives
  // way to the default.
  DeleteFileA(file.c_str());
  EXPECT_EQ(ReadProfileInt(file, "b", "k", -1), -1);
}

// Two files of the same size and time stamps under one relative name, seen from two current
// folders: each read answers from the file the name means at that moment.
TEST(ReadProfile, ARelativeNameFollowsTheCurrentFolder) {
  ScratchDir dir;
  FILETIME now;  // an hour ago, long settled
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER past;
  past.LowPart = now.dwLowDateTime;
  past.HighPart = now.dwHighDateTime;
  past.QuadPart -= 3600ull * 10000000ull;
  const FILETIME stamp = {past.LowPart, past.HighPart};
  // Both texts have the same length and both files get the same creation and write times, so only
  // the full path that keys the cache can tell them apart.
  for (const char* folder : {"one", "two"}) {
    std::filesystem::create_directories(dir.path() / folder / "sub");
    // The sub folder puts a backslash into the relative name: a bare x.ini would be left to the
    // platform and would never reach the cache.
    const std::string file = (dir.path() / folder / "sub" / "x.ini").string();
    WriteFile(file, std::string("[a]\r\nk=") + (folder[0] == 'o' ? "1" : "2") + "\r\n");
    HANDLE handle = CreateFileA(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetFileTime(handle, &stamp, nullptr, &stamp));
    CloseHandle(handle);
  }
  // The first round fills an entry for each folder; the second finds both kept and must still pick
  // the right one.
  for (int round = 0; round < 2; ++round) {
    {
      testing::CurrentDirScope inOne(dir.path() / "one");
      EXPECT_EQ(ReadProfileInt("sub\\x.ini", "a", "k", -1), 1);
    }
    {
      testing::CurrentDirScope inTwo(dir.path() / "two");
      EXPECT_EQ(ReadProfileInt("sub\\x.ini", "a", "k", -1), 2);
    }
  }
}

// Skin.ini, _Skin.ini and Updexis.ini beside the test program, removed afterwards.
class AppFiles : public ::testing::Test {
 protected:
  // Both tests begin with reads that expect defaults, so a file already beside the program would
  // change their results.
  void SetUp() override {
    ASSERT_TRUE(GetAppPath(dir_));
    for (const char* name : {"Skin.ini", "_Skin.ini", "Updexis.ini"}) {
      ASSERT_FALSE(FileExists((dir_ + name).c_str())) << name << " is in the way";
    }
  }
  void TearDown() override {
    for (const char* name : {"Skin.ini", "_Skin.ini", "Updexis.ini"}) DeleteFileA((dir_ + name).c_str());
  }
  void Write(const char* name, const std::string& text) { WriteFile(dir_ + name, text); }
  std::string dir_;
};

TEST_F(AppFiles, SkinValuesAreReadFreshAndCut) {
  EXPECT_EQ(GetSkinInt("MainFrame1", "nWidth"), 0);
  EXPECT_EQ(GetSkinIntDef("Traction", "ServerListTraction ", 30), 30);
  EXPECT_EQ(GetSkinString("MainFrame1", "bitmap0"), "");

  // The skin buffer of 260 keeps one byte for the terminator, so 259 of these 300 bytes come back.
  const std::string longValue(300, 'v');
  Write("Skin.ini", "[mainframe1]\r\nNWIDTH=640\r\nbitmap0=" + longValue + "\r\n[Traction]\r\nServerListTraction=45\r\n");
  Write("_Skin.ini", "[Project_Info]\r\nIniVersion=7\r\n");
  EXPECT_EQ(GetSkinInt("MainFrame1", "nWidth"), 640);
  EXPECT_EQ(GetSkinIntDef("Traction", "ServerListTraction ", 30), 45);
  EXPECT_EQ(GetSkinString("MainFrame1", "bitmap0"), longValue.substr(0, 259));
  EXPECT_EQ(GetNewSkinInt("Project_Info", "IniVersion"), 7);
  // The key stands in _Skin.ini alone, so 0 here shows that the two files are not mixed.
  EXPECT_EQ(GetSkinInt("Project_Info", "IniVersion"), 0);

  Write("Skin.ini", "[MainFrame1]\r\nnWidth=800\r\n");
  EXPECT_EQ(GetSkinInt("MainFrame1", "nWidth"), 800);
}

TEST_F(AppFiles, LangTextsFallBackToTheirDefaults) {
  EXPECT_EQ(GetLangText(lang::kCommonError), "\xB4\xED\xCE\xF3");  // the default, in GBK
  EXPECT_EQ(std::string(lang::kGameDesc.defaultText), "Tolvane\xB8\xFC\xD0\xC2");

  const std::string longText(1500, 't');
  Write("Updexis.ini", "[language]\r\n=empty key\r\ncommon_error=Failure\r\nLONG=" + longText + "\r\n");
  struct Case {
    const char* key;
    const char* defaultText;
    std::string expected;
  };
  // A missing key returns the caller's own default, so the blank ending the UNPACKING text
  // survives. The null key gives "" rather than "x" because GetLangText returns before
  // ReadProfileString, which would hand back the default.
  const Case cases[] = {
      {"COMMON_ERROR", "x", "Failure"},
      {"Common_Error ", "x", "Failure"},
      {"LONG", "x", longText.substr(0, 1023)},
      {"TRAY_TIP", lang::kTrayTip.defaultText, lang::kTrayTip.defaultText},
      {"TRAY_TIP", nullptr, ""},
      {"UNPACKING", "\xD5\xFD\xD4\xDA\xCA\xCD\xB7\xC5.. ", "\xD5\xFD\xD4\xDA\xCA\xCD\xB7\xC5.. "},
      {nullptr, "x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key ? c.key : "(null)");
    EXPECT_EQ(GetLangText(c.key, c.defaultText), c.expected);
  }
}

TEST(FileExists, DirectorySearch) {
  ScratchDir dir;
  WriteFile(dir.path() / "Skin.dat", "x");
  struct Case {
    std::string path;
    bool exists;
  };
  // A directory counts as found too, and names match in either case, so a true result does not
  // promise a plain file.
  const Case cases[] = {
      {dir.str() + "\\Skin.dat", true},
      {dir.str() + "\\skin.DAT", true},
      {dir.str() + "\\*.dat", true},
      {dir.str(), true},
      {dir.str() + "\\Skin.ini", false},
      {dir.str() + "\\*.ini", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileExists(c.path.c_str()), c.exists);
  }
  EXPECT_FALSE(FileExists(nullptr));
}

}  // namespace
}  // namespace launcher
