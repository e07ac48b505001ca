// The thread owner: its join is bounded and says whether the thread ended, the stop signal
// reaches the body, and a thread that holds its module gives the reference back as it ends.
#include <gtest/gtest.h>

#include <windows.h>

#include "framework/Handles.h"
#include "framework/Thread.h"

namespace {

TEST(ThreadTest, JoinIsBoundedAndTellsWhetherTheThreadEnded) {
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
