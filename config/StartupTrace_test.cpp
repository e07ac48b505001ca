/*
 * Checks that a profile read adds one to the trace's count whichever way it is answered, and that
 * a null section or key adds none. Tracing is switched on by an environment variable set while the
 * program's globals are built. Each case marks a stage before and after its read and compares the
 * totals in the two lines; only differences count, since the totals run on for the whole process.
 */
#include "config/StartupTrace.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "config/SkinSettings.h"
#include "config/TestFiles.h"

namespace launcher {
namespace {

using testing::ScratchDir;
using testing::WriteFile;

// The trace reads its variable once, at the first call: it is set before any test runs, so this
// program traces from its start.
std::string TraceFile() {
  // The temp path comes back with its trailing backslash, so the name is appended directly; the
  // process id keeps programs running side by side apart.
  char dir[MAX_PATH];
  const DWORD length = GetTempPathA(sizeof dir, dir);
  return std::string(dir, length) + "startup_trace_" + std::to_string(GetCurrentProcessId()) + ".txt";
}
// The trace appends, and process ids are reused, so a file left by an earlier run is deleted
// before the variable is set.
const std::string kTraceFile = [] {
  const std::string path = TraceFile();
  DeleteFileA(path.c_str());
  SetEnvironmentVariableA("LAUNCHER_STARTUP_TRACE", path.c_str());
  return path;
}();

struct StageLine {
  std::string stage;
  // Stays -1 when the trace file is empty, since the first failed extraction stops those after it.
  long long reads = -1;
  long long readTicks = -1;
};

// Marks a stage and reads back the line it appended.
StageLine Mark(const char* stage) {
  TraceStage(stage);
  const std::string text = testing::ReadFile(kTraceFile);
  // For "A\nB\n" the last character that is no line end is at 2 and the line end before it at 1,
  // so the text from 2 on is parsed. With a single line there is none before it, and parsing
  // starts at 0.
  const std::size_t end = text.find_last_not_of('\n');
  const std::size_t begin = end == std::string::npos ? std::string::npos : text.rfind('\n', end);
  std::istringstream line(text.substr(begin == std::string::npos ? 0 : begin + 1));
  long long counter = 0, frequency = 0;
  StageLine parsed;
  line >> counter >> frequency >> parsed.stage >> parsed.reads >> parsed.readTicks;
  return parsed;
}

TEST(StartupTrace, EachProfileReadCountsOnce) {
  ASSERT_TRUE(StartupTraceOn());
  ScratchDir dir;
  const std::string plain = (dir.path() / "Skin.ini").string();
  WriteFile(plain, "[a]\r\nk=5\r\ns=text\r\n");
  // A byte-order mark leaves the file to the platform's own reads.
  const std::string marked = (dir.path() / "marked.ini").string();
  WriteFile(marked, "\xEF\xBB\xBF[a]\r\nk=6\r\ns=text\r\n");
  const std::string missing = (dir.path() / "none.ini").string();
  const std::string bare = "launcher_trace_none.ini";  // a file of the Windows folder

  struct Case {
    const char* name;
    std::function<void()> read;
    long long reads;
  };
  // The rows cover the three lookup outcomes: found, missing and left to the platform. The rows
  // with a null name expect 0 because those calls return before the timing starts.
  const Case cases[] = {
      {"int, kept file", [&] { ReadProfileInt(plain, "a", "k", 0); }, 1},
      {"int, kept file, no key", [&] { ReadProfileInt(plain, "a", "none", 0); }, 1},
      {"int, no file", [&] { ReadProfileInt(missing, "a", "k", 0); }, 1},
      {"int, platform file", [&] { ReadProfileInt(marked, "a", "k", 0); }, 1},
      {"int, platform file, no key", [&] { ReadProfileInt(marked, "a", "none", 0); }, 1},
      {"int, bare name", [&] { ReadProfileInt(bare, "a", "k", 0); }, 1},
      {"int, no section", [&] { ReadProfileInt(plain, nullptr, "k", 0); }, 0},
      {"string, kept file", [&] { ReadProfileString(plain, "a", "s", "", 260); }, 1},
      {"string, kept file, no key", [&] { ReadProfileString(plain, "a", "none", "d", 260); }, 1},
      {"string, no file", [&] { ReadProfileString(missing, "a", "s", "d", 260); }, 1},
      {"string, platform file", [&] { ReadProfileString(marked, "a", "s", "", 260); }, 1},
      {"string, platform file, no key", [&] { ReadProfileString(marked, "a", "none", "d", 260); }, 1},
      {"string, bare name", [&] { ReadProfileString(bare, "a", "s", "d", 260); }, 1},
      {"string, no key given", [&] { ReadProfileString(plain, "a", nullptr, "d", 260); }, 0},
      {"two reads", [&] {
         ReadProfileString(marked, "a", "s", "", 260);
         ReadProfileInt(marked, "a", "k", 0);
       }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StageLine before = Mark("before");
    c.read();
    const StageLine after = Mark("after");
    ASSERT_EQ(before.stage, "before");
    ASSERT_EQ(after.stage, "after");
    EXPECT_EQ(after.reads - before.reads, c.reads);
    // Equal totals are allowed: a null name adds no ticks, and a short read may end within one
    // tick of the counter.
    EXPECT_GE(after.readTicks, before.readTicks);
  }
  DeleteFileA(kTraceFile.c_str());
}

}  // namespace
}  // namespace launcher
