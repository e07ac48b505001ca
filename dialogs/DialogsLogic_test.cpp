// The pure parts of the update and settings dialogs: server order, row texts, the resource
// check's server choice and the video setup's mode list.
#include <gtest/gtest.h>

#include <list>
#include <map>
#include <string>
#include <vector>

#include "dialogs/ServerListOrder.h"
#include "dialogs/ServerRowText.h"
#include "dialogs/SkinServerChoice.h"
#include "dialogs/VideoModes.h"

namespace {

// ---- server order ----

struct Keyed {
  // The sort key; index remembers the place in the table, so the order of entries with equal keys
  // can be checked.
  int key;
  int index;
};

TEST(ServerListOrder, AscendingByKeyAndStableForEqualKeys) {
  struct Case {
    std::vector<int> keys;            // in table order
    std::vector<int> expectedIndexes;  // display order
  };
  // In {2, -1, 2, -1, 7} the two -1 entries come first as 1, 3, then the 2 entries as 0, 2, then
  // 4: equal keys keep their table order.
  const std::vector<Case> cases = {
      {{}, {}},
      {{5}, {0}},
      {{3, 1, 2}, {1, 2, 0}},
      {{0, 0, 0}, {0, 1, 2}},
      {{2, -1, 2, -1, 7}, {1, 3, 0, 2, 4}},
      {{-32767, 32767, 0}, {0, 2, 1}},
  };
  for (const Case& c : cases) {
    std::list<Keyed> list;
    for (int i = 0; i < static_cast<int>(c.keys.size()); ++i) {
      // Entries go in one by one in table order, so each insert meets a list that is already
      // sorted.
      server_order::InsertByOrderKey(list, Keyed{c.keys[i], i}, [](const Keyed& e) { return e.key; });
    }
    std::vector<int> indexes;
    for (const Keyed& e : list) indexes.push_back(e.index);
    EXPECT_EQ(c.expectedIndexes, indexes);
  }
}

// Draws handed out in order by ScriptedRandom. A test fills them and sets g_drawAt back to 0;
// there is no check for a fifth draw.
int g_draws[4];
int g_drawAt;
int ScriptedRandom() { return g_draws[g_drawAt++]; }

TEST(ServerListOrder, KeyIsFirstDrawMinusSecond) {
  const int draws[4] = {100, 32767, 32767, 0};
  std::copy(draws, draws + 4, g_draws);
  g_drawAt = 0;
  // The operands have to be drawn in a fixed order: 100 then 32767 gives -32667, while the swapped
  // order would give +32667.
  EXPECT_EQ(100 - 32767, server_order::MakeOrderKey(ScriptedRandom));
  EXPECT_EQ(32767, server_order::MakeOrderKey(ScriptedRandom));
}

// ---- row text ----

TEST(ServerRowText, BlankThenNamePaddedToThirtyBytesWithoutSplittingCharacters) {
  // Longer than a row, so that the cut is reached: the blank and 29 of these bytes fill all 30.
  const std::string forty = "0123456789012345678901234567890123456789";
  // "\xB5\xE7\xD0\xC5" is two GBK characters.
  const std::string gbk14 = "\xB5\xE7\xD0\xC5\xB5\xE7\xD0\xC5\xB5\xE7\xD0\xC5\xB5\xE7";  // 7 chars
  struct Case {
    const char* label;
    std::string name;
    std::string expected;
  };
  // The expected rows count the leading blank. Three times gbk14 is 42 bytes: after the blank, 28
  // of them reach byte 29 and the next character would need bytes 30 and 31, so a blank fills the
  // row. With "a" in front the same 28 bytes end exactly at 30.
  const std::vector<Case> cases = {
      {"empty", "", std::string(30, ' ')},
      {"short", "abc", " abc" + std::string(26, ' ')},
      {"forty bytes", forty, " " + forty.substr(0, 29)},
      {"exactly 29", forty.substr(0, 29), " " + forty.substr(0, 29)},
      // After the blank 28 bytes of characters fill 29 bytes; the next one would cross the cut.
      {"character across the cut", gbk14 + gbk14 + gbk14, " " + gbk14 + gbk14 + " "},
      {"characters ending on the cut", "a" + gbk14 + gbk14 + gbk14, " a" + gbk14 + gbk14},
      {"lone lead byte at the end", "x\xB5", " x\xB5" + std::string(27, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string row = server_row::MakeRowText(c.name.c_str());
    EXPECT_EQ(30u, row.size());
    EXPECT_EQ(c.expected, row);
  }
}

TEST(ServerRowText, CutNeverEndsOnALeadByte) {
  // Single-byte prefixes of every length before a run of double-byte characters.
  for (int prefix = 0; prefix < 4; ++prefix) {
    std::string name(prefix, 'p');
    for (int i = 0; i < 20; ++i) name += "\xC4\xE3";
    const std::string row = server_row::MakeRowText(name.c_str());
    ASSERT_EQ(30u, row.size());
    std::size_t i = 0;
    while (i < row.size()) i += launcher::IsGbkLeadByte(static_cast<unsigned char>(row[i])) ? 2 : 1;
    EXPECT_EQ(row.size(), i) << "prefix " << prefix;
  }
}

// ---- resource check server choice ----

TEST(SkinServerChoice, PicksConfiguredServerOrTimerModuloCount) {
  const std::vector<std::string> table = {"ver.a.example", "VER.B.example", "ver.c.example"};
  // An index beyond the table gives an empty name.
  const auto versionServerOf = [&](int i) { return i < static_cast<int>(table.size()) ? table[i] : std::string(); };
  struct Case {
    const char* label;
    bool haveConfigure;
    const char* address;
    int count;
    std::uint32_t ms;
    int expected;
  };
  // The timer cases follow from the remainder: 7 % 3 is 1, 8 % 3 is 2, and 0xFFFFFFFF divides
  // evenly by 3, which gives 0. For the prefix case the timer is 4, so the expected 1 differs from
  // entry 0, which a prefix match would have picked. A count of zero or less must give 0 without a
  // division.
  const std::vector<Case> cases = {
      {"address matches entry 2 in other case", true, "Ver.C.Example", 3, 7, 2},
      {"address matches entry 1", true, "ver.b.example", 3, 7, 1},
      {"no match: timer modulo count", true, "elsewhere", 3, 7, 1},
      {"no match, large timer", true, "elsewhere", 3, 0xFFFFFFFFu, 0},
      {"configure, empty table", true, "ver.a.example", 0, 7, 0},
      {"configure, negative count", true, "ver.a.example", -4, 7, 0},
      {"no configure: timer modulo count", false, "ver.c.example", 3, 8, 2},
      {"no configure, one entry", false, "", 1, 8, 0},
      {"no configure, negative count", false, "", -1, 8, 0},
      {"prefix is no match", true, "ver.a", 3, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.expected, skin_server::ChooseServerIndex(c.haveConfigure, c.address, c.count, versionServerOf, c.ms));
  }
}

// ---- video modes ----

TEST(VideoModes, ParsesPixelList) {
  using Pairs = std::vector<std::pair<int, int>>;
  struct Case {
    std::string text;
    Pairs expected;
  };
  // Items without a star, such as "junk" and "1x2", are dropped, while a missing number beside a
  // star counts as 0. Numbers that are too large stop at the limits of int; the lowest is written
  // as a subtraction because 2147483648 does not fit an int.
  const std::vector<Case> cases = {
      {video_modes::kDefaultPixels,
       {{800, 600}, {1024, 768}, {1152, 864}, {1280, 960}, {1280, 1024}, {1360, 1024}, {1440, 900}}},
      {"", {}},
      {"1600*1200", {{1600, 1200}}},
      {" 640 * 480,junk,,1x2,*5,7*", {{640, 480}, {0, 5}, {7, 0}}},
      {"99999999999*-99999999999", {{2147483647, -2147483647 - 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, video_modes::ParsePixelList(c.text)) << c.text;
}

// What FakeSource reports. These are globals because the source is a plain function that has no
// state of its own.
std::vector<video_modes::DisplayMode> g_modes;
video_modes::DisplayMode g_current;
bool g_haveCurrent = true;
bool FakeSource(int index, video_modes::DisplayMode* mode) {
  // A negative index asks for the current mode, and false then means it is unknown. For other
  // indexes false marks the end of the list.
  if (index < 0) {
    *mode = g_current;
    return g_haveCurrent;
  }
  if (index >= static_cast<int>(g_modes.size())) return false;
  *mode = g_modes[index];
  return true;
}
// Never reports an end, so only the limit given to ListModes can stop the listing.
bool EndlessSource(int, video_modes::DisplayMode* mode) {
  *mode = {800, 600, 60};
  return true;
}

TEST(VideoModes, ListsAllowedModesAtCurrentRateOnceInDriverOrder) {
  using Items = std::vector<std::string>;
  const auto allowed = video_modes::ParsePixelList(video_modes::kDefaultPixels);
  struct Case {
    const char* label;
    std::vector<video_modes::DisplayMode> modes;
    int currentRate;
    std::vector<std::pair<int, int>> allowed;
    Items expected;
  };
  // Each expected list keeps the driver's order. In the first case 1024*768 appears at 60, 75 and
  // 60 again but is listed once, ahead of 800*600. In the last case the only mode has rate 0,
  // which does not pass for the current 60.
  const std::vector<Case> cases = {
      {"same size at two rates listed once",
       {{1024, 768, 60}, {1024, 768, 75}, {800, 600, 60}, {1024, 768, 60}},
       60,
       allowed,
       {"1024*768", "800*600"}},
      {"only the current rate", {{1024, 768, 75}, {1280, 1024, 75}, {800, 600, 60}}, 75, allowed,
       {"1024*768", "1280*1024"}},
      {"size not in pixels", {{1600, 1200, 60}, {1280, 960, 60}}, 60, allowed, {"1280*960"}},
      {"size added to pixels", {{1600, 1200, 60}, {1280, 960, 60}}, 60,
       video_modes::ParsePixelList(std::string(video_modes::kDefaultPixels) + ",1600*1200"),
       {"1600*1200", "1280*960"}},
      {"no mode at the current rate", {{1280, 1024, 0}}, 60, allowed, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    g_modes = c.modes;
    // Only the rate of the current mode matters here; the size 1 by 1 is not in any list.
    g_current = {1, 1, c.currentRate};
    g_haveCurrent = true;
    EXPECT_EQ(c.expected, video_modes::ListModes(FakeSource, c.allowed));
  }
  g_haveCurrent = false;
  // g_modes still holds the last case, but without a current mode there is no rate to compare
  // with, so the list is empty.
  EXPECT_TRUE(video_modes::ListModes(FakeSource, allowed).empty());
  // The same mode is offered up to the limit of 100 and still gives one item.
  EXPECT_EQ(Items{"800*600"}, video_modes::ListModes(EndlessSource, allowed, 100));
}

}  // namespace
