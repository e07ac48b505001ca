// The process Apply's tests end at a halt point (UPDATER_TEST_HALT): it runs one switch or one
// recovery of an installation and exits 0 when that succeeded, 1 when it failed, 3 when halted.
#include <cstring>

#include "updater/Apply.h"

int main(int argc, char** argv) {
  updater::ApplyOptions options;
  options.lockAttempts = 1;
  if (argc == 4 && std::strcmp(argv[1], "switch") == 0) {
    return updater::SwitchVersion(argv[2], argv[3], options).ok() ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "recover") == 0) {
    return updater::RecoverInterruptedSwitch(argv[2], options).outcome == updater::Recovery::kFailed ? 1 : 0;
  }
  return 2;
}
