#include "config/TextCut.h"

#include <gtest/gtest.h>

#include <string>

namespace launcher {
namespace {

TEST(CutAtCharBoundary, NeverSplitsADoubleByteCharacter) {
  const struct {
    const char* text;
    std::size_t max;
    std::size_t expected;
  } cases[] = {
      {"abc", 5, 3},       {"abc", 2, 2},           {"\xB4\xED\xCE\xF3", 3, 2},
      {"\xB4\xED" "a", 1, 0}, {"a\xB4", 1, 1},        {"ab\xB4", 3, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CutAtCharBoundary(c.text, std::char_traits<char>::length(c.text), c.max), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace launcher
