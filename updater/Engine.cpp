// The operations behind the exports (updater/Exports.cpp): the installation's start and end, the
// settings and texts the launcher reads, the named files and the game start. The rooms they use:
// updater/EngineState.h (the one state), Settings.h, Servers.h, ObjectCache.h, Index.h,
// Installed.h, Ownership.h, Runs.h, Worker.h, Messages.h.
#include "updater/Engine.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "config/TextCut.h"
#include "framework/Handles.h"
#include "updater/Crypto.h"
#include "updater/EngineState.h"
#include "updater/Index.h"
#include "updater/Messages.h"
#include "updater/ObjectCache.h"
#include "updater/Ownership.h"
#include "updater/Runs.h"
#include "updater/Servers.h"
#include "updater/Worker.h"

namespace updater {

namespace {

// Copies text into a buffer of size bytes (size > 0), cut where a character of code page 936
// ends, and terminated; gives the length copied.
std::size_t PutText(char* buffer, int size, const std::string& text) {
  return launcher::CopyCut(buffer, static_cast<std::size_t>(size), text);
}

}  // namespace

bool StartEngine(const std::string& gameName, const std::string& launcherDir, const std::string& gameCoreExeName,
                 char* caption, int captionSize) {
  EngineState& state = State();
  std::string dir = launcherDir;
  // Read as characters: a folder ending in "淺" (0x9C 0x5C) does not end with a backslash.
  while (launcher::EndsWithChar(dir, '\\') || launcher::EndsWithChar(dir, '/')) dir.pop_back();
  {
    framework::Locked hold(state.lock);
    state.launcherDir = dir;
    state.gameName = gameName;
    state.gameCoreExeName = gameCoreExeName;
  }
  const std::shared_ptr<const Settings> settings = RefreshSettings();
  if (caption != nullptr && captionSize > 0) PutText(caption, captionSize, ReadSetting("info", "title", "Updexis", settings->file));
  if (!CryptoReady()) return false;
  // First: a prune the recovery makes keeps the objects of the next version the index names.
  LoadKeptIndex(*settings);
  // A switch a killed process left behind is finished or undone before anything else changes
  // the installation, by the engine that owns it. One that another engine holds is left alone:
  // the launcher is ready all the same, and gives way to the launcher of that engine.
  Failure failure;
  const LockOutcome owned = OwnInstallation(*settings, 0, nullptr, failure);
  if (owned == LockOutcome::kHeldElsewhere) Log("the installation is another engine's: nothing recovered");
  if (IsWholeAddress(settings->basePath)) {
    Log("refused: " + WholeAddressError(settings->basePath) + "; nothing will be fetched");
  }
  if (owned == LockOutcome::kFailed) Log("nothing recovered: " + failure.detail);
  StartWorker();
  return true;
}

void StopEngine() {
  // A worker that outlives the bound may still be changing the installation: the lock stays
  // with this process until it ends.
  if (StopWorker()) ReleaseInstallation();
  CloseLog();
}

void SetWindow(HWND window) { State().window = window; }

void SetTrialMode(int mode) {
  EngineState& state = State();
  framework::Locked hold(state.lock);
  state.trialMode = mode;
}

int IniData(const char* section, const char* key, int index, const char* defaultValue, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  const char* fallback = defaultValue != nullptr ? defaultValue : "";
  std::string value = fallback;
  if (section != nullptr && key != nullptr && (index >= -1)) {
    if (_stricmp(section, "version") == 0) {
      EngineState& state = State();
      framework::Locked hold(state.lock);
      // The switchable versions of the accepted index: every one but the current version.
      std::vector<const IndexVersion*> listed;
      if (state.index)
        for (const IndexVersion& v : state.index->versions)
          if (v.name != state.index->current) listed.push_back(&v);
      if (index == -1 && _stricmp(key, "num") == 0) {
        value = std::to_string(listed.size());
      } else if (index >= 0 && static_cast<std::size_t>(index) < listed.size()) {
        const IndexVersion& v = *listed[static_cast<std::size_t>(index)];
        if (_stricmp(key, "name") == 0) value = v.name;
        else if (_stricmp(key, "title") == 0) value = v.title;
        else if (_stricmp(key, "isopen") == 0) value = v.open ? "1" : "0";
      }
    } else {
      const std::string name = index == -1 ? std::string(key) : std::string(key) + std::to_string(index);
      value = ReadSetting(section, name.c_str(), fallback, SettingsFile());
    }
  }
  return static_cast<int>(PutText(buffer, size, value));
}

char* MessageText(const char* section, const char* key, const char* secondKey, char* buffer, int size) {
  if (section == nullptr || key == nullptr || buffer == nullptr || size <= 0) return nullptr;
  const char* marker = "\x01missing\x01";
  const std::string file = SettingsFile();
  std::string text = ReadSetting(section, key, marker, file);
  if (text == marker) return nullptr;
  if (secondKey != nullptr && secondKey[0] != '\0') {
    const std::string second = ReadSetting(section, secondKey, marker, file);
    if (second != marker) text += "\r\n" + second;
  }
  PutText(buffer, size, text);
  return buffer;
}

bool FetchNamedFile(const std::string& remoteName, const std::string& localPath) {
  EngineState& state = State();
  // This call is a run of its own, on the launcher's resource-check thread.
  const std::shared_ptr<const Settings> settings = RefreshSettings();
  // The index and the object cache are the installation's: only its owner fetches into them.
  Failure notOwned;
  if (OwnInstallation(*settings, kOwnWaitMs, &state.stop, notOwned) != LockOutcome::kTaken) {
    Log("named file " + remoteName + " not fetched: " + notOwned.detail);
    return false;
  }
  // The skin files and the other named files travel as files of the current version.
  if (!HaveIndex()) {
    Failure failure;
    bool cancelled = false;
    if (!FetchIndex(*settings, failure, cancelled) && !LoadKeptIndex(*settings)) return false;
  }
  const std::optional<IndexVersion> target = TargetVersion();
  if (!target) return false;
  Manifest manifest;
  Failure failure;
  bool cancelled = false;
  if (!FetchManifest(*settings, *target, manifest, failure, cancelled)) return false;
  for (const ManifestFile& f : manifest.files) {
    if (_stricmp(f.path.c_str(), remoteName.c_str()) != 0) continue;
    framework::Locked objects(state.objects);
    if (!EnsureObject(*settings, f.hash, f.size, f.compressed, nullptr).ok) return false;
    return CopyFileA(ObjectPath(HexOf(f.hash)).c_str(), localPath.c_str(), FALSE) != FALSE;
  }
  return false;
}

bool StartGame(const char* arguments) {
  EngineState& state = State();
  std::string dir, gameName, core;
  {
    framework::Locked hold(state.lock);
    dir = state.launcherDir;
    gameName = state.gameName;
    core = state.gameCoreExeName;
  }
  if (gameName.empty() || core.empty() || gameName.find("..") != std::string::npos ||
      core.find_first_of("\\/:") != std::string::npos)
    return false;
  const std::string gameDir = dir + "\\" + gameName;
  const std::string exe = gameDir + "\\" + core;
  std::string args = arguments != nullptr ? arguments : "";
  for (char& c : args)
    if (c == ';') c = ' ';
  std::string commandLine = "\"" + exe + "\"" + (args.empty() ? "" : " " + args);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, gameDir.c_str(), &si, &pi))
    return false;
  // The game runs on its own: the engine keeps neither handle.
  const framework::UniqueKernelHandle thread(pi.hThread), process(pi.hProcess);
  {
    framework::Locked hold(state.lock);
    state.gameStarted = true;
  }
  Queue(&RunPreDownload);
  return true;
}

}  // namespace updater

