// The owner of one worker thread: start it with a body, signal it to end, and join it within a
// bound that says whether the thread ended. The stop signal lives in a block the thread shares,
// and a body that takes a StopToken reaches it through that block alone: an owner that gives up
// waiting (a join that timed out, a destructor whose bound passed) never leaves such a body
// reading freed memory. A body that reaches its owner instead (StopEvent(), StopRequested())
// must not outlive it. A library's thread that may outlive its owner holds the library loaded
// until it has ended (Module::kHeld).
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <utility>

#include "framework/Handles.h"

namespace framework {

class Thread {
  struct Shared {
    UniqueKernelHandle stop;
  };

 public:
  enum class Joined { kEnded, kTimedOut, kNotStarted };

  // The bound the destructor gives the thread after signalling it.
  static constexpr DWORD kDefaultEndBoundMs = 10000;

  // Whether the thread holds a reference on the module its code is in until it has ended: a
  // library's thread that may outlive its owner (a join that timed out, a library unloaded while
  // the thread ends) is started with kHeld, and the library stays loaded until the thread is gone.
  enum class Module { kNotHeld, kHeld };

  // The body's own hold on the stop signal; it stays valid after the owner is gone.
  class StopToken {
   public:
    HANDLE Event() const noexcept { return m_shared->stop.Get(); }
    bool Requested() const noexcept { return WaitFor(0); }
    // Waits up to boundMs; true when the stop was requested by then.
    bool WaitFor(DWORD boundMs) const noexcept {
      return WaitForSingleObject(m_shared->stop.Get(), boundMs) == WAIT_OBJECT_0;
    }

   private:
    friend class Thread;
    explicit StopToken(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
    std::shared_ptr<Shared> m_shared;
  };

  Thread() = default;
  ~Thread() {
    Signal();
    Join(m_endBoundMs);
  }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts body on a new thread; false when a thread is still running or none could be made. A
  // thread that has ended but was not joined is forgotten first. The body reads StopRequested()
  // or waits on StopEvent() to learn that it is to end; from its first instruction on, the owner
  // answers those (the thread starts suspended until the owner holds it). stackSize is the
  // stack's reservation in bytes (0: the program's default).
  bool Start(std::function<void()> body, DWORD stackSize = 0, DWORD endBoundMs = kDefaultEndBoundMs,
             Module module = Module::kNotHeld) {
    if (!body) return false;
    return Start([run = std::move(body)](const StopToken&) { run(); }, stackSize, endBoundMs, module);
  }
  // The same for a body that keeps its own StopToken instead of asking the owner.
  bool Start(std::function<void(const StopToken&)> body, DWORD stackSize = 0,
             DWORD endBoundMs = kDefaultEndBoundMs, Module module = Module::kNotHeld) {
    if (!body) return false;
    if (m_thread && Join(0) != Joined::kEnded) return false;
    auto shared = std::make_shared<Shared>();
    shared->stop.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!shared->stop) return false;
    auto launch = std::make_unique<Launch>(Launch{std::move(body), StopToken(shared), nullptr});
    if (module == Module::kHeld &&
        !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&Thread::Main),
                            &launch->module))
      return false;
    DWORD id = 0;
    const DWORD flags = CREATE_SUSPENDED | (stackSize != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0);
    UniqueKernelHandle thread(CreateThread(nullptr, stackSize, &Thread::Main, launch.get(), flags, &id));
    if (!thread) {
      if (launch->module != nullptr) FreeLibrary(launch->module);
      return false;
    }
    launch.release();  // the thread's now
    m_thread = std::move(thread);
    m_shared = std::move(shared);
    m_id = id;
    m_endBoundMs = endBoundMs;
    ResumeThread(m_thread.Get());
    return true;
  }

  // Asks the body to end; it decides when.
  void Signal() noexcept {
    if (m_shared) SetEvent(m_shared->stop.Get());
  }

  // Waits up to boundMs for the thread to end. The owner forgets an ended thread, so it can
  // start another; a thread that timed out stays owned and may be joined again. Called from the
  // thread itself (a body that destroys its owner), it cannot end in time and says so at once.
  Joined Join(DWORD boundMs) noexcept {
    if (!m_thread) return Joined::kNotStarted;
    if (GetCurrentThreadId() == m_id) return Joined::kTimedOut;
    if (WaitForSingleObject(m_thread.Get(), boundMs) != WAIT_OBJECT_0) return Joined::kTimedOut;
    m_thread.Reset();
    m_shared.reset();
    m_id = 0;
    return Joined::kEnded;
  }

  bool Running() const noexcept { return m_thread && WaitForSingleObject(m_thread.Get(), 0) == WAIT_TIMEOUT; }
  bool Started() const noexcept { return static_cast<bool>(m_thread); }
  DWORD Id() const noexcept { return m_id; }
  HANDLE Handle() const noexcept { return m_thread.Get(); }

  // For the body: the manual-reset event that Signal sets, to wait on beside its own events.
  HANDLE StopEvent() const noexcept { return m_shared ? m_shared->stop.Get() : nullptr; }
  bool StopRequested() const noexcept {
    return m_shared && WaitForSingleObject(m_shared->stop.Get(), 0) == WAIT_OBJECT_0;
  }

 private:
  struct Launch {
    std::function<void(const StopToken&)> body;
    StopToken token;
    HMODULE module;  // held by the thread, given back as it ends
  };

  // The body and what it captured are gone before the thread ends, so a join that saw the end
  // sees them released. No exception leaves the thread's entry, which the system calls.
  static DWORD WINAPI Main(void* param) {
    std::unique_ptr<Launch> launch(static_cast<Launch*>(param));
    const HMODULE module = launch->module;
    DWORD code = 0;
    try {
      launch->body(launch->token);
    } catch (...) {
      code = 1;
    }
    launch.reset();
    // Nothing of the module's runs after this call gives the reference back.
    if (module != nullptr) FreeLibraryAndExitThread(module, code);
    return code;
  }

  UniqueKernelHandle m_thread;
  std::shared_ptr<Shared> m_shared;
  DWORD m_id = 0;
  DWORD m_endBoundMs = kDefaultEndBoundMs;
};

}  // namespace framework
