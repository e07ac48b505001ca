// Named points of the engine's work where a test ends or holds the process, as a crash, a power
// cut or a slow disk would there. Each run of a phase counts its points from 1:
//   UPDATER_TEST_HALT="<phase> <n>"          ends the process (exit code 3) at the n-th point;
//   UPDATER_TEST_PAUSE="<phase> <n> <name>"  sets the event "<name>-paused" there and waits for
//                                            the event "<name>-resume" (at most kPauseBoundMs).
// Phases: stage, switch (updater/Apply.cpp), recover (updater/ApplyRecovery.cpp), check, fetch, prune (the engine's runs).
#pragma once

#include <string>

namespace updater {

constexpr unsigned long kPauseBoundMs = 120000;

class Halter {
 public:
  explicit Halter(const char* phase) : phase_(phase) {}
  void operator()();

 private:
  std::string phase_;
  int count_ = 0;
};

}  // namespace updater
