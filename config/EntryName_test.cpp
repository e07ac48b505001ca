#include "config/EntryName.h"

#include <gtest/gtest.h>

#include <string>

namespace launcher {
namespace {

TEST(IsSafeEntryName, Table) {
  struct Case {
    std::string name;
    bool safe;
  };
  const Case cases[] = {
      {"a.bmp", true},
      {"a\\b\\c.bmp", true},
      {"dir\\", true},
      {"a\\\\b.bmp", true},
      {"..a.bmp", true},
      {"a..b\\c", true},
      {"CONSOLE.bmp", true},
      {"COM10", true},
      {"\xB1\xED\x81\x7C.bmp", true},
      // Relative paths inside an installation, as the engines and the test installations use them.
      {"Game\\Resource\\\xC7\xB3\xC0\xB6.pak", true},  // Game\Resource\浅蓝.pak
      {"\xD3\xCE\xCF\xB7 \x9C\x5C\xCB\x7B", true},         // 游戏 淺藍: a blank inside a part
      {"mirror/a.txt", true},
      {"(missing)", true},
      // Parts are cut as the name reads in characters: "淺" is 0x9C 0x5C, and its second byte
      // separates nothing, so "淺con.txt" is one part and no device name.
      {"\x9C\x5C" "con.txt", true},
      {"Res\\\x9C\x5C" "nul", true},
      {"\x9C\x5C", true},
      {"\x9C\x5C\\a.bmp", true},
      {"\x9C\x5C\\con.txt", false},       // 淺, a backslash of its own, then a device name
      {"\xD3\x9C\x5C" "con.txt", false},  // 訙 (0xD3 0x9C), then a backslash of its own
      {"\x9C\x5C" "..\\a.bmp", false},    // "淺.." ends in a dot
      {"a\\\x9C\x5C\\..\\..\\b", false},
      {"\x9C/con.txt", false},            // "/" is below 0x40, never a second byte: it separates
      {"", false},
      {"..", false},
      {"..\\a", false},
      {"a\\..\\..\\b", false},
      {"a/../b", false},
      {"../a", false},
      {"a\\..", false},
      {".", false},
      {"\\a.bmp", false},
      {"/a.bmp", false},
      {"\\\\?\\C:\\a.bmp", false},
      {"//server/share/a.bmp", false},
      {"C:a.bmp", false},
      {"C:\\a.bmp", false},
      {"a.bmp:stream", false},
      {"a.bmp.", false},
      {"a.bmp ", false},
      {"dir.\\a.bmp", false},
      {"dir \\a.bmp", false},
      {"CON", false},
      {"con.txt", false},
      {"Nul", false},
      {"aux.bmp.txt", false},
      {"COM1", false},
      {"lpt9.bmp", false},
      {"PRN .bmp", false},
      {"CONOUT$", false},
      {"sub\\com3\\a.bmp", false},
      {std::string("a\0b.bmp", 7), false},
      {"a\tb.bmp", false},
      {"a*.bmp", false},
      {"a?.bmp", false},
      {"a<b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.name + "]");
    EXPECT_EQ(IsSafeEntryName(c.name), c.safe);
  }
}

}  // namespace
}  // namespace launcher
