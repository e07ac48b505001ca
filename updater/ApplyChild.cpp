// The process Apply's tests end at a halt point (UPDATER_TEST_HALT): it runs one switch or one
// recovery of an installation and exits 0 when that succeeded, 1 when it failed, 3 when halted.
// The lock's test has it hold an installation's lock until it is killed.
#include <windows.h>

#include <cstring>

#include "framework/Handles.h"
#include "updater/Apply.h"
#include "updater/InstallLock.h"

int main(int argc, char** argv) {
  updater::ApplyOptions options;
  options.lockAttempts = 1;
  if (argc == 4 && std::strcmp(argv[1], "switch") == 0) {
    return updater::SwitchVersion(argv[2], argv[3], options).ok() ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "recover") == 0) {
    return updater::RecoverInterruptedSwitch(argv[2], options).outcome == updater::Recovery::kFailed ? 1 : 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "lock") == 0) {
    // argv[3] names the event set once the lock is held.
    updater::InstallationLock lock;
    if (lock.Take(argv[2], 0) != updater::LockOutcome::kTaken) return 1;
    const framework::UniqueKernelHandle held(OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[3]));
    if (!held) return 1;
    SetEvent(held.Get());
    Sleep(60000);  // the test kills it long before
    return 0;
  }
  return 2;
}
