#include "updater/TransferParts.h"

#include "framework/Thread.h"

namespace updater {
namespace transfer {


// The pool lives as long as the process: it is never destroyed, so no thread is waited for while
// the library is being unloaded. Runners whose thread has ended are freed by the next Take.
SRWLOCK g_runnersLock = SRWLOCK_INIT;  // taken after a runner's own lock, never before it
std::vector<Runner*> g_idleRunners;    // guarded by g_runnersLock, like the list of all
std::vector<std::unique_ptr<Runner>>& AllRunners() {
  static auto* all = new std::vector<std::unique_ptr<Runner>>;
  return *all;
}

Runner* Runner::Take() {
  {
    ExclusiveLock lock(g_runnersLock);
    auto& all = AllRunners();
    all.erase(std::remove_if(all.begin(), all.end(),
                             [](const std::unique_ptr<Runner>& r) {
                               return r->ended_.load() && r->thread_.Join(0) == framework::Thread::Joined::kEnded;
                             }),
              all.end());
    if (!g_idleRunners.empty()) {
      Runner* runner = g_idleRunners.back();
      g_idleRunners.pop_back();
      return runner;
    }
  }
  std::unique_ptr<Runner> runner(new Runner);
  Runner* self = runner.get();
  if (!runner->thread_.Start([self] { self->Serve(); }, 0, 0, framework::Thread::Module::kHeld)) return nullptr;
  ExclusiveLock lock(g_runnersLock);
  AllRunners().push_back(std::move(runner));
  return self;
}

void Runner::Start(std::function<void()> job) {
  // The pre-download lowers its thread's priority; the reads that do its work follow.
  const int priority = GetThreadPriority(GetCurrentThread());
  if (priority != THREAD_PRIORITY_ERROR_RETURN && priority != priority_ &&
      SetThreadPriority(thread_.Handle(), priority))
    priority_ = priority;
  {
    ExclusiveLock lock(lock_);
    job_ = std::move(job);
    given_ = true;
    finished_ = false;
    abandoned_ = false;
  }
  WakeAllConditionVariable(&changed_);
}

bool Runner::WaitDone(DWORD ms) {
  const DWORD started = GetTickCount();
  ExclusiveLock lock(lock_);
  while (!finished_) {
    const DWORD spent = GetTickCount() - started;
    if (spent >= ms || !SleepConditionVariableSRW(&changed_, &lock_, ms - spent, 0)) break;
  }
  return finished_;
}

void Runner::Idle() {
  ExclusiveLock lock(g_runnersLock);
  g_idleRunners.push_back(this);
}

void Runner::Abandon() {
  {
    ExclusiveLock lock(lock_);
    if (!finished_) {
      abandoned_ = true;
      return;
    }
  }
  Idle();  // the job ended just now: the runner can serve again
}

void Runner::Serve() {
  for (;;) {
    std::function<void()> job;
    {
      ExclusiveLock lock(lock_);
      DWORD since = GetTickCount();
      while (!given_) {
        const DWORD spent = GetTickCount() - since;
        if (spent < kRunnerIdleMs) {
          SleepConditionVariableSRW(&changed_, &lock_, kRunnerIdleMs - spent, 0);
          continue;
        }
        // Idle for long: the runner leaves the pool, unless it was taken meanwhile (its job is
        // then on the way).
        ExclusiveLock pool(g_runnersLock);
        const auto self = std::find(g_idleRunners.begin(), g_idleRunners.end(), this);
        if (self == g_idleRunners.end()) {
          since = GetTickCount();
          continue;
        }
        g_idleRunners.erase(self);
        ended_ = true;
        return;
      }
      given_ = false;
      job = std::move(job_);
    }
    job();
    job = nullptr;  // what the job holds goes here, on this thread
    {
      ExclusiveLock lock(lock_);
      finished_ = true;
      if (abandoned_) {
        ended_ = true;
        return;
      }
    }
    WakeAllConditionVariable(&changed_);
  }
}

}  // namespace transfer
}  // namespace updater
