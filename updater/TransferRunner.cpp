#include "updater/TransferParts.h"

#include <algorithm>

#include "framework/Thread.h"

namespace updater {
namespace transfer {

Pools& ThePools() {
  static Pools* const pools = new Pools;
  return *pools;
}

std::shared_ptr<Session> TakeSession(DWORD timeoutMs) {
  Pools& pools = ThePools();
  std::unique_ptr<Session> session;
  {
    ExclusiveLock lock(pools.sessionsLock);
    auto& idle = pools.idleSessions;
    const auto found = std::find_if(idle.begin(), idle.end(),
                                    [timeoutMs](const std::unique_ptr<Session>& s) { return s->timeoutMs == timeoutMs; });
    if (found != idle.end()) {
      session = std::move(*found);
      idle.erase(found);
    }
  }
  if (!session) {
    session.reset(new Session);
    session->timeoutMs = timeoutMs;
    session->handle.Reset(InternetOpenA("Updexis", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!session->handle) return nullptr;
    for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT,
                         INTERNET_OPTION_DATA_RECEIVE_TIMEOUT})
      InternetSetOptionA(session->handle.Get(), option, &timeoutMs, sizeof timeoutMs);
  }
  // Sessions are never closed: closing one would close the requests parked on it, which waits
  // for their answers. There are as many as fetches were ever in flight at once.
  return std::shared_ptr<Session>(session.release(), [](Session* s) {
    Pools& pools = ThePools();
    ExclusiveLock lock(pools.sessionsLock);
    pools.idleSessions.emplace_back(s);
  });
}

Runner* Runner::Take() {
  Pools& pools = ThePools();
  {
    ExclusiveLock lock(pools.runnersLock);
    auto& all = pools.runners;
    all.erase(std::remove_if(all.begin(), all.end(),
                             [](const std::unique_ptr<Runner>& r) {
                               return r->ended_.load() && r->thread_.Join(0) == framework::Thread::Joined::kEnded;
                             }),
              all.end());
    if (!pools.idleRunners.empty()) {
      Runner* runner = pools.idleRunners.back();
      pools.idleRunners.pop_back();
      return runner;
    }
  }
  std::unique_ptr<Runner> runner(new Runner);
  Runner* self = runner.get();
  if (!runner->thread_.Start([self] { self->Serve(); }, 0, 0, framework::Thread::Module::kHeld)) return nullptr;
  ExclusiveLock lock(pools.runnersLock);
  pools.runners.push_back(std::move(runner));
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
  Pools& pools = ThePools();
  ExclusiveLock lock(pools.runnersLock);
  pools.idleRunners.push_back(this);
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
        Pools& pools = ThePools();
        ExclusiveLock pool(pools.runnersLock);
        const auto self = std::find(pools.idleRunners.begin(), pools.idleRunners.end(), this);
        if (self == pools.idleRunners.end()) {
          since = GetTickCount();
          continue;
        }
        pools.idleRunners.erase(self);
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
