// The runs the launcher asks for, each on the worker's thread, each reading the settings once at
// its start and ending in the state its window reacts to (updater/README.md, the contract).
#pragma once

#include <string>

namespace updater {

void RunVersionCheck();
// stage with doneOutcome ends a finished run, with stoppedOutcome a failed or cancelled one.
// full: every live file is checked by its hash.
void RunUpdate(int stage, int doneOutcome, int stoppedOutcome, bool full);
void RunPreDownload();
void RunSwitch(const std::string& name);

}  // namespace updater
