#include "engine/ServerChoice.h"

#include <gtest/gtest.h>

#include <string>

namespace engine {
namespace {

// "错" in code page 936.
const std::string kWide = "\xB4\xED";

// Each text field is cut to its own bound, never inside a double-byte character; the other fields
// pass unchanged.
TEST(WithinEngineBounds, CutsEachTextAtItsBoundAndACharacterBoundary) {
  const struct {
    const char* name;
    std::string text;
    std::size_t serverLength, downTypeLength;  // what is left of the text in each kind of field
  } cases[] = {
      {"short", "ftp", 3, 3},
      {"down type bound", std::string(100, 'd'), 100, 100},
      {"one past the down type bound", std::string(101, 'd'), 101, 100},
      {"a wide character across the down type bound", std::string(99, 'd') + kWide, 101, 99},
      {"server bound", std::string(255, 's'), 255, 100},
      {"one past the server bound", std::string(256, 's'), 255, 100},
      {"a wide character across the server bound", std::string(254, 's') + kWide + "s", 254, 100},
      {"a wide character ending at the server bound", std::string(253, 's') + kWide + "s", 255, 100},
      {"wide characters only", [] { std::string t; for (int i = 0; i < 200; ++i) t += kWide; return t; }(), 254, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerChoice choice{1, c.text, 2100, c.text, 2200, c.text};
    const ServerChoice bounded = WithinEngineBounds(choice);
    EXPECT_EQ(bounded.server, c.text.substr(0, c.serverLength));
    EXPECT_EQ(bounded.versionServer, c.text.substr(0, c.serverLength));
    EXPECT_EQ(bounded.downType, c.text.substr(0, c.downTypeLength));
    EXPECT_EQ(bounded.needConfirm, 1);
    EXPECT_EQ(bounded.port, 2100);
    EXPECT_EQ(bounded.versionPort, 2200);
  }
}

}  // namespace
}  // namespace engine
