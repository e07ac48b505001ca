#include "updater/HaltPoint.h"

#include <windows.h>

#include "framework/Handles.h"

namespace updater {

void Halter::operator()() {
  ++count_;
  const std::string here = phase_ + " " + std::to_string(count_);
  char wanted[128] = {};
  const DWORD length = GetEnvironmentVariableA("UPDATER_TEST_HALT", wanted, sizeof wanted);
  if (length > 0 && length < sizeof wanted && here == wanted) TerminateProcess(GetCurrentProcess(), 3);
  char pause[128] = {};
  const DWORD pauseLength = GetEnvironmentVariableA("UPDATER_TEST_PAUSE", pause, sizeof pause);
  if (pauseLength == 0 || pauseLength >= sizeof pause) return;
  const std::string text = pause;
  if (text.compare(0, here.size() + 1, here + " ") != 0) return;
  const std::string name = text.substr(here.size() + 1);
  const framework::UniqueKernelHandle paused(OpenEventA(EVENT_MODIFY_STATE, FALSE, (name + "-paused").c_str()));
  const framework::UniqueKernelHandle resume(OpenEventA(SYNCHRONIZE, FALSE, (name + "-resume").c_str()));
  if (paused && resume) {
    SetEvent(paused.Get());
    WaitForSingleObject(resume.Get(), kPauseBoundMs);
  }
}

}  // namespace updater
