// Runs the built registration tool in prepared folders and reads what the test DLLs recorded.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/TestFiles.h"
#include "tests/harness/Harness.h"

namespace {

using launcher::testing::ScratchDir;

// finished stays false when the pipe or the process cannot be created or the wait times out.
// exitCode is then possibly still 0, so it means nothing without finished.
struct RunResult {
  bool finished = false;
  DWORD exitCode = 0;
  std::string output;
};

// Starts the tool with the folder as working directory; stdout and stderr go to one pipe.
RunResult RunTool(const std::string& folder) {
  RunResult result;
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return result;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process = {};
  std::string command = "\"" + harness::ExeDir() + "\\regtool.exe\"";
  const BOOL started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                      folder.c_str(), &startup, &process);
  CloseHandle(writeEnd);
  if (started) {
    result.finished = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
    if (!result.finished) TerminateProcess(process.hProcess, 99);
    GetExitCodeProcess(process.hProcess, &result.exitCode);
    char buffer[512];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) && got > 0) result.output.append(buffer, got);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(readEnd);
  return result;
}

std::vector<std::string> SortedMarks(const std::string& folder) {
  std::vector<std::string> lines;
  std::ifstream in(folder + "\\marks.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

struct Case {
  const char* tag;
  std::vector<std::pair<const char*, const char*>> copies;  // built file -> name in the folder
  std::vector<const char*> junkFiles;                       // "*.dll" files that are no library
  std::vector<const char*> subfolders;                      // folders whose name ends in .dll
  std::vector<std::string> marks;                           // sorted
};

TEST(RegTool, RegistersOnlyComServersSilently) {
  const std::vector<Case> cases = {
      {"empty", {}, {}, {}, {}},
      {"mixed",
       {{"regtool_test_server.dll", "comserver.dll"}, {"regtool_test_plain.dll", "plain.dll"}},
       {},
       {},
       {"load comserver.dll", "load plain.dll", "register comserver.dll", "unload comserver.dll",
        "unload plain.dll"}},
      // A file that only carries the extension and a folder named like a DLL are skipped
      // without a message box that would keep the tool waiting.
      {"junk",
       {{"regtool_test_server.dll", "comserver.dll"}},
       {"notalibrary.dll"},
       {"folder.dll"},
       {"load comserver.dll", "register comserver.dll", "unload comserver.dll"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const ScratchDir scratch(std::string("regtool_") + c.tag);
    const std::string folder = scratch.str();
    for (const auto& copy : c.copies) {
      ASSERT_TRUE(CopyFileA((harness::ExeDir() + "\\" + copy.first).c_str(),
                            (folder + "\\" + copy.second).c_str(), FALSE));
    }
    for (const char* junk : c.junkFiles) std::ofstream(folder + "\\" + junk) << "not a library";
    for (const char* sub : c.subfolders) CreateDirectoryA((folder + "\\" + sub).c_str(), nullptr);

    const RunResult run = RunTool(folder);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ("", run.output);
    EXPECT_EQ(c.marks, SortedMarks(folder));
  }
}

}  // namespace
