// The owner of one worker thread: start it with a body, signal it to end, and join it within a
// bound that says whether the thread ended. The body and the stop signal live in a block the
// thread shares, so an owner that gives up waiting (a join that timed out) never leaves the
// thread reading freed memory of the owner's own.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <utility>

#include "framework/Handles.h"

namespace framework {

class Thread {
 public:
  enum class Joined { kEnded, kTimedOut, kNotStarted };

  // The bound the destructor gives the thread after signalling it.
  static constexpr DWORD kDefaultEndBoundMs = 10000;

  Thread() = default;
  ~Thread() {
    Signal();
    Join(m_endBoundMs);
  }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Whether the thread holds a reference on the module its code is in until it has ended.
  enum class Module { kNotHeld, kHeld };

  // Starts body on a new thread; false when a thread is already running or none could be made.
  // The body reads StopRequested() or waits on StopEvent() to learn that it is to end. A library's
  // thread that may outlive its owner (a join that timed out, a library unloaded while the thread
  // ends) is started with Module::kHeld: the library then stays loaded until the thread is gone.
  // stackSize is the stack's reservation in bytes (0: the program's default).
  bool Start(std::function<void()> body, DWORD stackSize = 0, DWORD endBoundMs = kDefaultEndBoundMs,
             Module module = Module::kNotHeld) {
    if (m_thread) return false;
    auto shared = std::make_shared<Shared>();
    shared->stop.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!shared->stop) return false;
    shared->body = std::move(body);
    if (module == Module::kHeld &&
        !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&Thread::Main),
                            &shared->module))
      return false;
    auto* handOver = new std::shared_ptr<Shared>(shared);
    const DWORD flags = stackSize != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0;
    m_thread.Reset(CreateThread(nullptr, stackSize, &Thread::Main, handOver, flags, &m_id));
    if (!m_thread) {
      const HMODULE held = shared->module;
      delete handOver;
      if (held != nullptr) FreeLibrary(held);
      return false;
    }
    m_shared = std::move(shared);
    m_endBoundMs = endBoundMs;
    return true;
  }

  // Asks the body to end; it decides when.
  void Signal() noexcept {
    if (m_shared) SetEvent(m_shared->stop.Get());
  }

  // Waits up to boundMs for the thread to end. The owner forgets an ended thread, so it can
  // start another; a thread that timed out stays owned and may be joined again.
  Joined Join(DWORD boundMs) noexcept {
    if (!m_thread) return Joined::kNotStarted;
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
  struct Shared {
    std::function<void()> body;
    UniqueKernelHandle stop;
    HMODULE module = nullptr;  // held by the thread, given back as it ends
  };

  static DWORD WINAPI Main(void* param) {
    HMODULE module = nullptr;
    {
      std::unique_ptr<std::shared_ptr<Shared>> shared(static_cast<std::shared_ptr<Shared>*>(param));
      module = (*shared)->module;
      if ((*shared)->body) (*shared)->body();
    }
    // Nothing of the module's runs after this call gives the reference back.
    if (module != nullptr) FreeLibraryAndExitThread(module, 0);
    return 0;
  }

  UniqueKernelHandle m_thread;
  std::shared_ptr<Shared> m_shared;
  DWORD m_id = 0;
  DWORD m_endBoundMs = kDefaultEndBoundMs;
};

}  // namespace framework
