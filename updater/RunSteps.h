// The steps of the engine's runs that updater/Runs.cpp puts together: the outcome of a run, and
// the stage, switch and hand-over of a version whose objects are in the cache (updater/RunStage.cpp).
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "updater/Apply.h"
#include "updater/Failure.h"
#include "updater/FileRecord.h"
#include "updater/Plan.h"
#include "updater/Release.h"
#include "updater/Settings.h"

namespace updater {

enum class RunOutcome { kDone, kNewLauncher, kCancelled, kFailed };

struct RunResult {
  RunOutcome outcome = RunOutcome::kFailed;
  Failure failure;
};

// What the stage does with each file of the version plan: its object copied, or moved when the
// cache lets go of it once the version is in place, and the live copies the plan knows to differ.
ApplyPlan PlanStage(const Manifest& manifest, const std::string& manifestHex, const VersionPlan& versionPlan);

// Stages plan and switches it in, then records the version as installed when its files are live
// as the record knows them. kDone, or kFailed with the text. built: the chunked contents whose
// object the fetch wrote, checked and flushed (updater/ChunkedObject.h).
RunResult StageAndSwitch(const Settings& settings, const Manifest& manifest, ApplyPlan plan,
                         const VersionPlan& versionPlan, FileRecord& record, std::uint32_t rateLimit,
                         const std::set<std::string>& built);

// Places a new launcher and engine in UpdatePatch\ for the launcher's own replacement.
bool HandOverSelf(const Settings& settings, const Manifest& manifest);

}  // namespace updater
