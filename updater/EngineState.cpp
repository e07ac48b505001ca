#include "updater/EngineState.h"

namespace updater {

// Made at the first call and never destroyed: a worker that outlived ExitPatch's bound still
// reads it, and the library's unload must not wait for that thread under the loader's lock.
EngineState& State() {
  static EngineState* const state = new EngineState;
  return *state;
}

std::shared_ptr<const Settings> RefreshSettings() {
  EngineState& s = State();
  std::string dir;
  {
    framework::Locked hold(s.lock);
    dir = s.launcherDir;
  }
  auto settings = std::make_shared<const Settings>(ReadSettings(dir));
  framework::Locked hold(s.lock);
  s.settings = settings;
  return settings;
}

std::string LauncherDir() {
  EngineState& s = State();
  framework::Locked hold(s.lock);
  return s.launcherDir;
}
std::string StateDir() { return LauncherDir() + "\\updater"; }
std::string SettingsFile() { return LauncherDir() + "\\Updexis.ini"; }

namespace {

std::string StateFile() { return StateDir() + "\\state.ini"; }

}  // namespace

std::string StateValue(const char* key, const char* defaultValue) {
  return ReadSetting("state", key, defaultValue, StateFile());
}

void SetStateValue(const char* key, const std::string& value) {
  CreateDirectoryA(StateDir().c_str(), nullptr);
  WritePrivateProfileStringA("state", key, value.c_str(), StateFile().c_str());
}

}  // namespace updater
