// One engine at a time owns an installation: the one that holds updater\engine.lock open without
// sharing. The system closes the file with the process that holds it, so an engine that was
// killed leaves no lock behind, and every process of the machine sees the same lock whatever
// path it was given for the folder.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "framework/Handles.h"

namespace updater {

enum class LockOutcome {
  kTaken,         // this engine owns the installation now (or owned it already)
  kHeldElsewhere, // another process kept it for the whole wait
  kFailed,        // the lock file cannot be made or opened (see the system error)
  kCancelled,     // *cancel was set while waiting
};

class InstallationLock {
 public:
  // Takes the lock of the installation at installDir (no trailing backslash), waiting up to
  // waitMs, 100 ms between tries, while another process holds it; a set *cancel ends the wait.
  LockOutcome Take(const std::string& installDir, DWORD waitMs, const std::atomic<bool>* cancel = nullptr,
                   DWORD* systemError = nullptr);
  bool Held() const { return file_.IsValid(); }
  void Release() { file_.Reset(); }

 private:
  framework::UniqueFileHandle file_;
};

}  // namespace updater
