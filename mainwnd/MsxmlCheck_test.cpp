// The parser version rule over a table of creatable candidates, and the real probe.
#include <windows.h>
#include <ole2.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "mainwnd/MsxmlCheck.h"
#include "tests/harness/Harness.h"
#include "mainwnd/MsxmlVersion.h"

namespace {

TEST(MsxmlVersion, HighestCreatableCandidateAndWarning) {
  struct Case {
    std::set<std::string> creatable;
    float expected;
    bool warning;
  };
  const std::vector<Case> cases = {
      {{}, -1.0f, true},
      {{"Msxml2.DOMDocument.2.6"}, 2.6f, true},
      {{"Msxml2.DOMDocument.1.0", "Msxml2.DOMDocument.2.5"}, 2.5f, true},
      {{"Msxml2.DOMDocument.3.0"}, 3.0f, false},
      {{"Msxml2.DOMDocument.6.0"}, 6.0f, false},
      {{"Msxml2.DOMDocument.2.6", "Msxml2.DOMDocument.6.0"}, 6.0f, false},
      {{"Msxml2.DOMDocument.3.0", "Msxml2.DOMDocument.9.0", "Msxml2.DOMDocument.4.0"}, 9.0f, false},
      // Identifiers outside the candidate list are never asked for.
      {{"Msxml2.DOMDocument", "Msxml2.DOMDocument.10.0"}, -1.0f, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    const float version = msxml::HighestVersion([&](const std::string& id) {
      asked.push_back(id);
      return c.creatable.count(id) > 0;
    });
    EXPECT_FLOAT_EQ(c.expected, version);
    EXPECT_EQ(c.warning, msxml::NeedsWarning(version));
    // Every candidate is tried, in rising order.
    const std::vector<std::string> all = {
        "Msxml2.DOMDocument.1.0", "Msxml2.DOMDocument.2.0", "Msxml2.DOMDocument.2.5",
        "Msxml2.DOMDocument.2.6", "Msxml2.DOMDocument.3.0", "Msxml2.DOMDocument.4.0",
        "Msxml2.DOMDocument.5.0", "Msxml2.DOMDocument.6.0", "Msxml2.DOMDocument.7.0",
        "Msxml2.DOMDocument.8.0", "Msxml2.DOMDocument.9.0"};
    EXPECT_EQ(all, asked);
  }
}

bool ProgIdExists(const std::string& id) {
  wchar_t wide[128];
  MultiByteToWideChar(CP_ACP, 0, id.c_str(), -1, wide, 128);
  CLSID clsid;
  return SUCCEEDED(CLSIDFromProgID(wide, &clsid));
}

TEST(MsxmlVersion, ProbeFindsHighestRegisteredVersionAndLeavesComAsItWas) {
  const float version = GetMsxmlVersion();
  ASSERT_GE(version, 3.0f) << "the test machine offers parser 3.0 or later";
  // No candidate above the result is registered.
  CoInitialize(nullptr);
  for (float candidate : msxml::kCandidates) {
    if (candidate > version) {
      EXPECT_FALSE(ProgIdExists(msxml::ProgIdOf(candidate))) << candidate;
    }
  }
  EXPECT_TRUE(ProgIdExists(msxml::ProgIdOf(version)));
  CoUninitialize();
  // The probe undid its own initialisation: the thread can enter the free-threaded apartment.
  const HRESULT mt = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  EXPECT_EQ(S_OK, mt);
  if (SUCCEEDED(mt)) CoUninitialize();
  // A thread already in another apartment mode is probed too and stays initialised.
  ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  EXPECT_FLOAT_EQ(version, GetMsxmlVersion());
  EXPECT_EQ(S_FALSE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  CoUninitialize();
  CoUninitialize();
}

// The early probe runs on its own thread: same result, handed out once, and the caller's thread
// is left out of any apartment.
TEST(MsxmlVersion, EarlyProbeHandsTheSameResultOutOnce) {
  using Taken = EarlyMsxmlProbe::Taken;
  const float expected = GetMsxmlVersion();
  float version = 0.0f;
  EarlyMsxmlProbe idle;
  EXPECT_EQ(Taken::kNothing, idle.Take(&version));

  EarlyMsxmlProbe early;
  ASSERT_TRUE(early.Start());
  EXPECT_FALSE(early.Start());
  ASSERT_EQ(Taken::kVersion, early.Take(&version));
  EXPECT_FLOAT_EQ(expected, version);
  EXPECT_EQ(Taken::kNothing, early.Take(&version));
  const HRESULT mt = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  EXPECT_EQ(S_OK, mt);
  if (SUCCEEDED(mt)) CoUninitialize();
}

// A parser component that never answers (a registered server that hangs): the window's check
// gives up after the bound, without a warning and without probing again on the window's thread,
// and the probe's owner goes while the worker is still stuck.
HANDLE g_probeRelease = nullptr;
HANDLE g_probeReturned = nullptr;
float StuckProbe() {
  WaitForSingleObject(g_probeRelease, harness::kWaitMs);
  SetEvent(g_probeReturned);
  return 2.0f;  // a version the player would be warned about, had it been taken
}

TEST(MsxmlVersion, ProbeThatDoesNotAnswerDoesNotHoldTheWindow) {
  framework::UniqueKernelHandle release(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  framework::UniqueKernelHandle returned(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  g_probeRelease = release.Get();
  g_probeReturned = returned.Get();
  {
    EarlyMsxmlProbe stuck(50, StuckProbe);
    ASSERT_TRUE(stuck.Start());
    float version = 0.0f;
    EXPECT_EQ(EarlyMsxmlProbe::Taken::kNoAnswer, stuck.Take(&version));
    EXPECT_EQ(EarlyMsxmlProbe::Taken::kNothing, stuck.Take(&version)) << "handed out once";

    EarlyMsxmlProbe again(50, StuckProbe);
    ASSERT_TRUE(again.Start());
    framework::Thread check;
    ASSERT_TRUE(check.Start([&again] { CheckMsxmlVersion(&again); }));
    const bool ended = check.Join(harness::kWaitMs) == framework::Thread::Joined::kEnded;
    EXPECT_TRUE(ended) << "the check waited on, or showed a box";
    if (!ended) {
      if (const auto box = harness::WaitMessageBox(GetCurrentProcessId())) harness::AnswerMessageBox(box->wnd, IDOK);
    }
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(returned.Get(), 0))
        << "the check returned while the probe was still stuck";
  }
  // The stuck workers outlived their owners; released now, they end without a crash.
  SetEvent(release.Get());
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(returned.Get(), harness::kWaitMs));
}

DWORD WINAPI WarnThread(LPVOID version) {
  WarnIfMsxmlTooOld(*static_cast<float*>(version));
  return 0;
}

TEST(MsxmlVersion, WarningBoxOnlyBelowThree) {
  struct Case {
    float version;
    bool box;
  };
  const std::vector<Case> cases = {{-1.0f, true}, {2.6f, true}, {3.0f, false}, {6.0f, false}};
  for (Case c : cases) {
    SCOPED_TRACE(c.version);
    HANDLE thread = CreateThread(nullptr, 0, WarnThread, &c.version, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    const auto box = harness::WaitMessageBox(GetCurrentProcessId(), c.box ? harness::kWaitMs : 500);
    EXPECT_EQ(c.box, box.has_value());
    if (box) {
      EXPECT_EQ(harness::Widen("运行游戏需要安装MSXML3.0或更高版本, 建议你下载安装新的MSXML解析器"), box->text);
      EXPECT_EQ(std::vector<int>{IDOK}, box->buttons);
      harness::AnswerMessageBox(box->wnd, IDOK);
    }
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, harness::kWaitMs));
    CloseHandle(thread);
  }
}

}  // namespace
