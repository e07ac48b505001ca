// The engine's one state in this process: the installation it serves, the settings of the run,
// the server in force, the accepted release index, the flags and the worker, with the rule of
// what each of its locks guards beside the fields.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ServerChoice.h"
#include "framework/Handles.h"
#include "framework/Lock.h"
#include "framework/Thread.h"
#include "updater/InstallLock.h"
#include "updater/Release.h"
#include "updater/Settings.h"

namespace updater {

// The launcher calls from its window thread and its resource-check thread, and the worker runs
// beside them.
struct EngineState {
  // Guards every field up to the next rule. Held only to read or replace them, never across a
  // call that waits, sends a message or touches a file.
  framework::CriticalSection lock;
  std::string launcherDir, gameName, gameCoreExeName;  // InitPatch's
  std::shared_ptr<const Settings> settings;            // read again at the start of each run
  int trialMode = -1;                                  // SetExp: 0 "$5", 1 "$6"; -1 not set
  std::optional<engine::ServerChoice> server;          // the server in force, once known
  bool serverChosen = false;  // server is the player's own choice, not the list's first
  // The server that answered the last fetch (index 1: of the version files), as "type
  // host:port": later fetches try it first, so a server that is down costs its attempts once.
  std::string answered[2];
  std::optional<ReleaseIndex> index;        // the accepted release index
  // Servers behind the index in force ("host:port" of the version server or the file server): their
  // index was older, or they lacked a manifest or object it names. Every fetch asks them after
  // the others until the index is fetched again (updater/Servers.h, MarkBehind).
  std::vector<std::string> behind;
  bool gameStarted = false;                 // StartGameEx ran: an update is the pre-download
  std::deque<std::function<void()>> queue;  // the worker's runs, in order
  bool workerRunning = false;               // the queue takes runs

  // Atomics, read and written without a lock.
  std::atomic<HWND> window{nullptr};
  std::atomic<bool> stop{false};    // ExitPatch: the worker and every wait of a run end
  std::atomic<bool> cancel{false};  // CancelPatch: the running work ends

  // Started and joined only by InitPatch and ExitPatch (the launcher's window thread); started
  // under lock, so the worker reads its stop event once it has taken lock. queued is set with
  // every run put in the queue.
  framework::Thread worker;
  framework::UniqueKernelHandle queued;

  // Held while a named file is fetched and copied out of the cache on the launcher's thread, and
  // while the worker prunes the cache, so that no object goes between its fetch and its copy.
  framework::CriticalSection objects;

  // Held while the installation's lock is taken or given back and while the first recovery
  // runs, so that the worker and the launcher's resource-check thread never take it, and
  // recover, at the same time. installLock is touched only under it.
  framework::CriticalSection owning;
  InstallationLock installLock;

  // The engine's log (updater\engine.log of the installation), kept open from its first line to
  // ExitPatch: opened for every line, it cost an open, a close and a folder made per line, two
  // lines a fetched file. Touched only under logLock, which is taken for nothing else.
  framework::CriticalSection logLock;
  std::string logPath;
  framework::UniqueFileHandle log;
  // Held by every engine while it appends a line, whatever process it runs in: two launchers of
  // one installation write one log, and Wine's appends of two processes at one moment can land
  // on the same place.
  framework::UniqueKernelHandle logMutex;
};

EngineState& State();

// Reads Updexis.ini for a run that starts now; the run uses what this returns throughout.
std::shared_ptr<const Settings> RefreshSettings();

std::string LauncherDir();
std::string StateDir();      // updater\ of the installation
std::string SettingsFile();  // Updexis.ini

// updater\state.ini: the engine's own values.
std::string StateValue(const char* key, const char* defaultValue = "");
void SetStateValue(const char* key, const std::string& value);

}  // namespace updater
