// The project's one lock: a critical section that lives as long as its owner, and a scoped
// guard over it. A lock object at namespace scope is safe from static-order trouble only when it
// is used after main has begun, which holds for every engine export and window.
#pragma once

#include <windows.h>

namespace framework {

class CriticalSection {
 public:
  CriticalSection() noexcept { InitializeCriticalSection(&m_cs); }
  ~CriticalSection() { DeleteCriticalSection(&m_cs); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter() noexcept { EnterCriticalSection(&m_cs); }
  void Leave() noexcept { LeaveCriticalSection(&m_cs); }

 private:
  CRITICAL_SECTION m_cs;
};

// Holds the lock for its scope.
class Locked {
 public:
  explicit Locked(CriticalSection& lock) noexcept : m_lock(lock) { m_lock.Enter(); }
  ~Locked() { m_lock.Leave(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  CriticalSection& m_lock;
};

}  // namespace framework
