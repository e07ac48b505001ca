// The thread owner: bounded joins that say what happened, a stop signal the body can wait on,
// and a body that survives the owner that gave up on it.
#include "framework/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

using framework::Thread;
using Joined = framework::Thread::Joined;

// Far beyond anything the cases need; only a broken owner makes a wait reach it.
constexpr DWORD kLongMs = 30000;

framework::UniqueKernelHandle NewEvent() { return framework::UniqueKernelHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr)); }

// A handle of the owner's thread that outlives the owner, to see when the thread itself ends.
framework::UniqueKernelHandle Duplicate(HANDLE thread) {
  HANDLE copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &copy, SYNCHRONIZE | THREAD_QUERY_INFORMATION,
                  FALSE, 0);
  return framework::UniqueKernelHandle(copy);
}

TEST(ThreadTest, JoinThatTimesOutSaysSoAndALaterJoinStillEnds) {
  Thread thread;
  EXPECT_EQ(Joined::kNotStarted, thread.Join(0));
  ASSERT_TRUE(thread.Start([](const Thread::StopToken& stop) { stop.WaitFor(kLongMs); }));
  EXPECT_EQ(Joined::kTimedOut, thread.Join(20));
  EXPECT_TRUE(thread.Running());
  EXPECT_TRUE(thread.Started());
  EXPECT_EQ(Joined::kTimedOut, thread.Join(0));
  thread.Signal();
  EXPECT_EQ(Joined::kEnded, thread.Join(kLongMs));
  EXPECT_FALSE(thread.Started());
  EXPECT_EQ(Joined::kNotStarted, thread.Join(kLongMs));
}

// Both ways a body learns of the stop: through the owner and through its own token. The body
// asks at its first instruction, so an owner that published its stop event only after the thread
// had begun would hand some of these starts no event at all.
TEST(ThreadTest, BodyWaitingOnTheStopEventEndsOnSignal) {
  for (bool viaToken : {false, true}) {
    SCOPED_TRACE(viaToken ? "token" : "owner");
    Thread thread;
    for (int round = 0; round < 50; ++round) {
      std::atomic<DWORD> waited{WAIT_FAILED};
      std::atomic<bool> requestedAfter{false};
      const bool started =
          viaToken ? thread.Start([&](const Thread::StopToken& stop) {
            waited = WaitForSingleObject(stop.Event(), kLongMs);
            requestedAfter = stop.Requested();
          })
                   : thread.Start([&] {
                       waited = WaitForSingleObject(thread.StopEvent(), kLongMs);
                       requestedAfter = thread.StopRequested();
                     });
      ASSERT_TRUE(started) << "round " << round;
      EXPECT_FALSE(thread.StopRequested());
      EXPECT_EQ(Joined::kTimedOut, thread.Join(0)) << "round " << round << ": ended before the signal";
      thread.Signal();
      ASSERT_EQ(Joined::kEnded, thread.Join(kLongMs)) << "round " << round;
      EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), waited.load()) << "round " << round;
      EXPECT_TRUE(requestedAfter.load()) << "round " << round;
    }
  }
}

TEST(ThreadTest, DestructorSignalsAndJoins) {
  framework::UniqueKernelHandle ended;
  {
    Thread thread;
    ASSERT_TRUE(thread.Start([](const Thread::StopToken& stop) { stop.WaitFor(kLongMs); }));
    ended = Duplicate(thread.Handle());
    ASSERT_TRUE(ended);
  }
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(ended.Get(), 0)) << "the thread outlived its owner";
}

// The owner gives the body 20 ms, which it does not take: the owner goes, the body wakes later
// and still reads the stop signal and ends as usual.
TEST(ThreadTest, OwnerDestroyedWhileTheBodyRunsLeavesTheBodyWhole) {
  framework::UniqueKernelHandle release = NewEvent();
  framework::UniqueKernelHandle done = NewEvent();
  auto seen = std::make_shared<std::atomic<int>>(-1);
  framework::UniqueKernelHandle ended;
  {
    auto thread = std::make_unique<Thread>();
    const HANDLE releaseEvent = release.Get();
    const HANDLE doneEvent = done.Get();
    ASSERT_TRUE(thread->Start(
        [releaseEvent, doneEvent, seen](const Thread::StopToken& stop) {
          WaitForSingleObject(releaseEvent, kLongMs);
          *seen = stop.Requested() ? 1 : 0;
          SetEvent(doneEvent);
        },
        0, 20));
    ended = Duplicate(thread->Handle());
    ASSERT_TRUE(ended);
    thread.reset();
    SetEvent(release.Get());
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(done.Get(), kLongMs));
  }
  EXPECT_EQ(1, seen->load()) << "the destructor's signal reached the body";
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(ended.Get(), kLongMs));
  DWORD code = STILL_ACTIVE;
  ASSERT_TRUE(GetExitCodeThread(ended.Get(), &code));
  EXPECT_EQ(0u, code);
}

TEST(ThreadTest, StartWhileRunningIsRefusedAndAnEndedThreadMakesRoom) {
  Thread thread;
  std::atomic<int> firstRuns{0};
  std::atomic<int> secondRuns{0};
  ASSERT_TRUE(thread.Start([&](const Thread::StopToken& stop) {
    ++firstRuns;
    stop.WaitFor(kLongMs);
  }));
  const DWORD firstId = thread.Id();
  EXPECT_FALSE(thread.Start([&] { ++secondRuns; }));
  EXPECT_EQ(firstId, thread.Id());
  EXPECT_TRUE(thread.Running());
  thread.Signal();
  ASSERT_EQ(Joined::kEnded, thread.Join(kLongMs));
  EXPECT_EQ(1, firstRuns.load());
  EXPECT_EQ(0, secondRuns.load());

  // Ended on its own and never joined: the next start takes its place.
  ASSERT_TRUE(thread.Start([&] { ++secondRuns; }));
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(Duplicate(thread.Handle()).Get(), kLongMs));
  ASSERT_TRUE(thread.Start([&] { ++secondRuns; }));
  ASSERT_EQ(Joined::kEnded, thread.Join(kLongMs));
  EXPECT_EQ(2, secondRuns.load());

  EXPECT_FALSE(thread.Start(std::function<void()>()));
  EXPECT_EQ(Joined::kNotStarted, thread.Join(0));
}

TEST(ThreadTest, BodyEndsWellWhateverItDoesToItsOwner) {
  struct Case {
    const char* what;
    std::function<void(Thread&, std::atomic<int>&)> body;
    int seen;
    DWORD exitCode;
  };
  const Case cases[] = {
      // A join from the thread itself could never see the end: it answers at once rather than
      // after the bound, which here is longer than the test waits for the answer.
      {"joins itself", [](Thread& self, std::atomic<int>& seen) { seen = static_cast<int>(self.Join(kLongMs * 2)); },
       static_cast<int>(Joined::kTimedOut), 0},
      {"throws",
       [](Thread&, std::atomic<int>& seen) {
         seen = 7;
         throw std::runtime_error("body failed");
       },
       7, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> seen{-1};
    Thread thread;
    ASSERT_TRUE(thread.Start([&] { c.body(thread, seen); }));
    framework::UniqueKernelHandle ended = Duplicate(thread.Handle());
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(ended.Get(), kLongMs));
    EXPECT_EQ(c.seen, seen.load());
    DWORD code = STILL_ACTIVE;
    ASSERT_TRUE(GetExitCodeThread(ended.Get(), &code));
    EXPECT_EQ(c.exitCode, code);
  }
}

// The same joins for a thread that holds the module its code is in (a library's thread).
TEST(ThreadTest, AThreadHoldingItsModuleJoinsAlike) {
  for (const auto module : {framework::Thread::Module::kNotHeld, framework::Thread::Module::kHeld}) {
    SCOPED_TRACE(module == framework::Thread::Module::kHeld ? "module held" : "module not held");
    framework::Thread thread;
    EXPECT_EQ(thread.Join(0), framework::Thread::Joined::kNotStarted);
    const framework::UniqueKernelHandle entered(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    bool sawStop = false;
    ASSERT_TRUE(thread.Start(
        [&] {
          SetEvent(entered.Get());
          sawStop = WaitForSingleObject(thread.StopEvent(), 30000) == WAIT_OBJECT_0 && thread.StopRequested();
        },
        64 * 1024, 10000, module));
    EXPECT_FALSE(thread.Start([] {}));  // one thread at a time
    ASSERT_EQ(WaitForSingleObject(entered.Get(), 10000), WAIT_OBJECT_0);
    // Still waiting for its signal: the join gives up at its bound and the thread stays owned.
    EXPECT_EQ(thread.Join(50), framework::Thread::Joined::kTimedOut);
    EXPECT_TRUE(thread.Running());
    thread.Signal();
    EXPECT_EQ(thread.Join(10000), framework::Thread::Joined::kEnded);
    EXPECT_TRUE(sawStop);
    EXPECT_FALSE(thread.Started());
    // An ended thread is forgotten: the owner starts another.
    ASSERT_TRUE(thread.Start([] {}, 0, 10000, module));
    EXPECT_EQ(thread.Join(10000), framework::Thread::Joined::kEnded);
  }
}

}  // namespace
