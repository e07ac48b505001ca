// The accepted release index and the versions' manifests: fetched, checked against the
// installation's keys and expectations, and kept in updater\ for the next start.
#pragma once

#include <optional>
#include <string>

#include "updater/Failure.h"
#include "updater/Release.h"
#include "updater/Settings.h"

namespace updater {

// The index kept in updater\ since the last one was accepted, checked again.
bool LoadKeptIndex(const Settings& settings);
// The index and its signature from the servers; on success it is the index in force.
bool FetchIndex(const Settings& settings, Failure& failure, bool& cancelled);
bool HaveIndex();

// Versions of the accepted index, copied under the lock: another thread (a named file's fetch on
// the launcher's thread, the worker's next index) may replace the index meanwhile.
// The version an ordinary update brings: the one the player switched to, else the index's
// current one (a trial start takes "trial" when the index has it).
std::optional<IndexVersion> TargetVersion();
// The index's next version, when it names one.
std::optional<IndexVersion> NextVersion();
// A name a version switch may take: "main" or a version of the index.
bool IsKnownVersion(const std::string& name);

// A version's manifest, fetched into updater\manifests\ unless it is kept there, and checked.
bool FetchManifest(const Settings& settings, const IndexVersion& entry, Manifest& manifest, Failure& failure,
                   bool& cancelled);
// A manifest kept in updater\manifests\ since its version was fetched.
bool KeptManifest(const std::string& hex, Manifest& manifest);
// The installed version's manifest, when it is known and kept.
bool InstalledManifest(Manifest& manifest);

}  // namespace updater
