#include "config/SideBySide.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace launcher {
namespace {

TEST(ForEachSideBySide, RunsEveryIndexOnceAndSharesThemOut) {
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{52}}) {
    SCOPED_TRACE(count);
    std::vector<LONG> runs(count, 0);
    std::vector<DWORD> threads(count, 0);
    ForEachSideBySide(count, [&](std::size_t i) {
      threads[i] = GetCurrentThreadId();
      Sleep(2);  // long enough for the other threads to take their share
      InterlockedIncrement(&runs[i]);  // last: a task still running when the call returns shows
    });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i], 1) << "index " << i;
    const std::set<DWORD> distinct(threads.begin(), threads.end());
    // Below the minimum share of a thread everything runs on the caller's; 52 tasks are shared.
    if (count > 0 && count <= 4) {
      EXPECT_EQ(distinct, std::set<DWORD>{GetCurrentThreadId()});
    }
    if (count == 52) {
      EXPECT_GT(distinct.size(), 1u);
      EXPECT_LE(distinct.size(), 4u);
    }
  }
}

}  // namespace
}  // namespace launcher
