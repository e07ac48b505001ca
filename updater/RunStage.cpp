#include "updater/RunSteps.h"

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "engine/EngineApi.h"
#include "updater/Installed.h"
#include "updater/LocalFiles.h"
#include "updater/Messages.h"
#include "updater/ObjectCache.h"
#include "updater/Sha256Hasher.h"

namespace updater {
namespace {

// The kind of a stage or switch that stopped (updater/Apply.h), for the player's text. The kinds
// that have no text of their own keep the stage's own words.
Failure FailureOf(const ApplyResult& result) {
  Failure failure{FailureKind::kOther, result.message.empty() ? "the new files cannot be put in place" : result.message,
                  result.path};
  if (result.systemError != 0) failure.detail += " (error " + std::to_string(result.systemError) + ")";
  switch (result.code) {
    case ApplyCode::kNoSpace:
      failure.kind = FailureKind::kDiskFull;
      failure.neededBytes = result.neededBytes;
      break;
    case ApplyCode::kLocked:
      failure.kind = FailureKind::kInUse;
      break;
    case ApplyCode::kReadOnly:
    case ApplyCode::kWriteFailed:
      failure.kind = result.systemError == ERROR_DISK_FULL || result.systemError == ERROR_HANDLE_DISK_FULL
                         ? FailureKind::kDiskFull
                         : FailureKind::kNoWrite;
      break;
    case ApplyCode::kBadPlan:
      failure.kind = FailureKind::kUntrusted;
      break;
    case ApplyCode::kVerifyFailed:
      failure.kind = FailureKind::kServer;
      break;
    default:
      failure.playerText = result.message;
      break;
  }
  return failure;
}

}  // namespace

// What the stage does with each file of the version plan. An object the cache lets go of once
// the version is in place (updater/ObjectCache.h KeptObjects) is moved into the stage rather than
// copied, when no other path of the plan takes it from the cache and the launcher's hand-over
// does not need it afterwards.
ApplyPlan PlanStage(const Manifest& manifest, const std::string& manifestHex, const VersionPlan& versionPlan) {
  ApplyPlan plan;
  plan.manifestHash = manifestHex;
  std::map<std::string, int> sources;
  for (const PlannedFile& f : versionPlan.files)
    if (!f.reuse) ++sources[f.sha256];
  std::set<std::string> kept = KeptObjects(manifestHex);
  for (const ManifestFile& f : manifest.files)
    if (f.launcher || f.engine) kept.insert(HexOf(f.hash));
  for (const PlannedFile& f : versionPlan.files) {
    ApplyFile file{f.path, f.size, f.sha256, f.reuse ? std::string() : ObjectPath(f.sha256)};
    file.move = !f.reuse && sources[f.sha256] == 1 && kept.count(f.sha256) == 0;
    file.liveDiffers = !f.reuse;  // the plan found the live copy missing or another content
    plan.files.push_back(file);
  }
  plan.deletes = versionPlan.deletes;
  return plan;
}

// Stages the plan's files and switches them in (updater/Apply.h), then records the version as
// installed when its files are live as the record knows them. kDone, or kFailed with the text.
// built: the chunked contents whose object FetchObjects wrote, checked and flushed
// (updater/ChunkedObject.h).
RunResult StageAndSwitch(const Settings& settings, const Manifest& manifest, ApplyPlan plan,
                         const VersionPlan& versionPlan, FileRecord& record, std::uint32_t rateLimit,
                         const std::set<std::string>& built) {
  RunResult run;
  const std::string& dir = settings.launcherDir;
  const std::string manifestHex = plan.manifestHash;
  for (ApplyFile& file : plan.files) file.verified = file.move && built.count(file.sha256) != 0;

  ApplyOptions options;
  options.hash = HashFile;
  options.hasher = MakeSha256Hasher;
  bool recorded = false;
  std::string notLive;
  // A placed file is taken for its staged copy, checked by the stage, when it carries the stamp
  // that copy had (a rename keeps it): its name was not taken by anything else meanwhile.
  LiveStamps stagedStamps(dir + "\\updater\\stage\\files");
  options.switched = [&](const std::string& hash, const std::vector<std::string>& placed) {
    const std::map<std::string, std::string> hashes = GameFileHashes(manifest);
    LiveStamps live(dir);
    for (const std::string& path : placed) {
      const auto expected = hashes.find(FoldedPath(path));
      const std::optional<launcher::FileStamp> now = live.Of(path), before = stagedStamps.Of(path);
      if (expected != hashes.end() && now && before && *now == *before) record.Set(path, *now, expected->second);
    }
    RecordIfLive(hash, manifest, record, live, notLive);
    recorded = true;
  };
  if (versionPlan.ChangesFiles()) {
    SendText(settings.texts.applying);
    ApplyResult staged = StageVersion(dir, plan, options);
    if (staged.code == ApplyCode::kVerifyFailed) {
      // The cache trusts an object by its size; one damaged on the disk since its download is
      // fetched again, once.
      for (const ManifestFile& f : manifest.files) {
        if (FoldedPath(f.path) != FoldedPath(staged.path)) continue;
        Log("object " + HexOf(f.hash) + " damaged in the cache, fetched again");
        DeleteFileA(ObjectPath(HexOf(f.hash)).c_str());
        const Fetched again = EnsureObject(settings, f.hash, f.size, f.compressed, nullptr, rateLimit);
        if (again.ok) staged = StageVersion(dir, plan, options);
        break;
      }
    }
    if (staged.ok()) {
      for (const ApplyFile& f : plan.files)
        if (!f.source.empty()) stagedStamps.Of(f.path);  // listed before the renames empty the stage
      staged = SwitchVersion(dir, manifestHex, options);
    }
    Log("apply " + manifestHex + (staged.ok() ? " switched" : " stopped: " + staged.message));
    if (!staged.ok()) {
      ReturnMovedSources(dir, plan);  // a stage left ready is built afresh by the next attempt
      run.failure = FailureOf(staged);
      return run;
    }
  }
  if (!recorded) {  // nothing had to be switched
    LiveStamps live(dir);
    RecordIfLive(manifestHex, manifest, record, live, notLive);
  }
  if (!notLive.empty()) {
    // Changed by someone else meanwhile: the next check finds it, and the update repairs it.
    Log("not recorded as installed: " + notLive + " is not the version's");
    run.failure = {FailureKind::kChanged, notLive + " changed while the update read it", notLive};
    return run;
  }
  run.outcome = RunOutcome::kDone;
  return run;
}

// A new launcher or engine waits in UpdatePatch\ for the launcher to replace itself. The
// replacement always takes both, so both go there (an unchanged one from its object, fetched
// now when the cache lacks it).
bool HandOverSelf(const Settings& settings, const Manifest& manifest) {
  const std::string patch = settings.launcherDir + "\\UpdatePatch";
  CreateDirectoryA(patch.c_str(), nullptr);
  bool placed = true;
  for (const ManifestFile& f : manifest.files) {
    if (!f.launcher && !f.engine) continue;
    const Fetched object = EnsureObject(settings, f.hash, f.size, f.compressed, nullptr);
    const std::string name = f.launcher ? settings.launcherExeName : std::string(UPDEXIS_DLL_NAME);
    placed = placed && object.ok &&
             CopyFileA(ObjectPath(HexOf(f.hash)).c_str(), (patch + "\\" + name).c_str(), FALSE) != FALSE;
  }
  // A release that carries only one of the two: the other stays as it is live.
  for (const std::string& name : {settings.launcherExeName, std::string(UPDEXIS_DLL_NAME)})
    if (placed && !Exists(patch + "\\" + name))
      placed = CopyFileA((settings.launcherDir + "\\" + name).c_str(), (patch + "\\" + name).c_str(), FALSE) != FALSE;
  return placed;
}

}  // namespace updater
