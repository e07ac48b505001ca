// The open engine's settings: Updexis.ini beside it, as one run uses it, with the status lines of
// its [updater-texts] section.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/ServerChoice.h"
#include "updater/Minisign.h"
#include "updater/Pacing.h"

namespace updater {

// A value of an INI file, at most 2047 bytes.
std::string ReadSetting(const char* section, const char* key, const char* defaultValue, const std::string& file);
int ReadSettingInt(const char* section, const char* key, int defaultValue, const std::string& file);

// The status lines of [updater-texts], each with its built-in text (docs/operators.md).
struct Texts {
  std::string checking, upToDate, applying, done, cancelled, failed;
  std::map<std::string, std::string> failures;  // by FailureTextKey, each kind's text (updater/Failure.h)
};

// Updexis.ini as a run uses it: read once at the start of each run (a run reads nothing of it
// again), so an operator's change takes effect from the next run on.
struct Settings {
  std::string launcherDir;  // the installation, without a trailing separator
  std::string file;         // Updexis.ini
  std::string product;
  std::vector<MinisignPublicKey> keys;
  std::string basePath;
  int retries = 3;        // attempts per server, 1 to 10
  int stallSeconds = 30;  // seconds without data that end an attempt, 1 to 600
  std::uint32_t rateLimit = 0;
  int needConfirm = 0;
  std::vector<engine::ServerChoice> servers;  // [ftp] in its order
  // weight<n> of [ftp], one per server (updater/ServerOrder.h). weighted: the list gives at least
  // one; else the servers are tried in the list's order, as before weights were known.
  std::vector<int> weights;
  bool weighted = false;
  std::uint64_t drawSeed = 0;  // this run's draw of the weighted order
  // The requests this run may still make, shared by its fetches (updater/Pacing.h).
  std::shared_ptr<RequestBudget> requests = std::make_shared<RequestBudget>();
  std::string launcherExeName;                // [info] GameExeName
  std::string downloading;                    // the launcher's own downloading text, [LANGUAGE]
  Texts texts;

  std::string StateDir() const { return launcherDir + "\\updater"; }
};

Settings ReadSettings(const std::string& launcherDir);

}  // namespace updater
