// Owning the installation: only the engine that holds its lock (updater/InstallLock.h) recovers,
// stages, switches, prunes or fetches into it.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "updater/Failure.h"
#include "updater/InstallLock.h"
#include "updater/Settings.h"

namespace updater {

// The installation's lock (updater/InstallLock.h), held from the first time this engine takes it
// until ExitPatch. InitPatch takes it when it is free, without waiting: a launcher started while
// another one updates then touches nothing and gives way to it at once. An engine that did not
// get it there (a restarted launcher whose predecessor is still ending) takes it with its first
// run, waiting a while.
constexpr DWORD kOwnWaitMs = 15000;

// Makes this engine the owner of the installation (waiting up to waitMs while another process
// holds it) and recovers the first time. Anything but kTaken comes with a text for the player.
LockOutcome OwnInstallation(const Settings& settings, DWORD waitMs, const std::atomic<bool>* cancel,
                            Failure& failure);
void ReleaseInstallation();

// A run's start: false, after the failure's text and state, when the installation is another
// engine's (or the wait for it was cancelled).
bool OwnedForRun(const Settings& settings, int stage, int failure);

}  // namespace updater
