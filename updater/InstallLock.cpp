#include "updater/InstallLock.h"

namespace updater {

LockOutcome InstallationLock::Take(const std::string& installDir, DWORD waitMs, const std::atomic<bool>* cancel,
                                   DWORD* systemError) {
  if (Held()) return LockOutcome::kTaken;
  const std::string folder = installDir + "\\updater";
  const std::string path = folder + "\\engine.lock";
  const DWORD start = GetTickCount();
  for (;;) {
    CreateDirectoryA(folder.c_str(), nullptr);
    // No sharing at all: a second open fails with a sharing violation in any process, also
    // under Wine, whose server keeps the share modes of every process's handles.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      file_.Reset(file);
      return LockOutcome::kTaken;
    }
    const DWORD error = GetLastError();
    if (systemError != nullptr) *systemError = error;
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) return LockOutcome::kFailed;
    if (GetTickCount() - start >= waitMs) return LockOutcome::kHeldElsewhere;
    for (int slice = 0; slice < 2; ++slice) {
      if (cancel != nullptr && cancel->load()) return LockOutcome::kCancelled;
      Sleep(50);
    }
  }
}

}  // namespace updater
