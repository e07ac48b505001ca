#include "updater/Runs.h"

#include <windows.h>

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "engine/EngineApi.h"
#include "updater/Apply.h"
#include "updater/EngineState.h"
#include "updater/FileRecord.h"
#include "updater/HaltPoint.h"
#include "updater/Index.h"
#include "updater/Installed.h"
#include "updater/LocalFiles.h"
#include "updater/Messages.h"
#include "updater/ObjectCache.h"
#include "updater/Ownership.h"
#include "updater/Sha256Hasher.h"

namespace updater {

namespace {

enum class RunOutcome { kDone, kNewLauncher, kCancelled, kFailed };

struct RunResult {
  RunOutcome outcome = RunOutcome::kFailed;
  std::string error;
};

// Brings the installation to version entry. full: every live file is checked by its hash.
// objectsOnly: fetch and verify the objects, change nothing else (the pre-download).
RunResult BringToVersion(const Settings& settings, const IndexVersion& entry, bool full, bool objectsOnly,
                         std::uint32_t rateLimit = 0) {
  RunResult run;
  Manifest manifest;
  bool cancelled = false;
  if (!FetchManifest(settings, entry, manifest, run.error, cancelled)) {
    run.outcome = cancelled ? RunOutcome::kCancelled : RunOutcome::kFailed;
    return run;
  }
  const std::string dir = LauncherDir();
  const std::string manifestHex = HexOf(entry.manifestHash);
  Manifest installed;
  const bool haveInstalled = InstalledManifest(installed);
  FileRecord record;
  record.Load(RecordFile());
  LiveStamps stamps(dir);
  bool learnt = false;  // the record took hashes read in this run

  // Which files need their object: changed in the manifest, missing, of another size, or (for
  // a full update) of another content.
  struct Need {
    const ManifestFile* file;
    bool selfFile;  // the launcher or the engine: handed over through UpdatePatch\ .
  };
  std::vector<Need> needs;
  std::uint64_t bytes = 0;
  ApplyPlan plan;
  plan.manifestHash = manifestHex;
  std::set<std::string> newPaths;
  for (const ManifestFile& f : manifest.files) {
    const std::string key = PathKey(f.path);
    newPaths.insert(key);
    const std::string live = dir + "\\" + f.path;
    const std::string hex = HexOf(f.hash);
    const bool selfFile = f.launcher || f.engine;
    const std::optional<launcher::FileStamp> stamp = stamps.Of(f.path);
    bool same = stamp && stamp->size == f.size;
    // A file the record knows at its stamp is not read again; any other (a first run on an
    // existing installation, a file changed since it was recorded) is read for its hash, so only
    // what differs is fetched. A full update reads every file. The launcher and the engine are
    // always read: the installed version is recorded before they are replaced (through
    // UpdatePatch\ and the launcher's restart), so the record does not say they were.
    if (same) {
      std::string known = full || selfFile ? std::string() : record.HashOf(f.path, *stamp);
      if (known.empty()) {
        known = HashFile(live);
        if (!selfFile && !known.empty()) {
          record.Set(f.path, *stamp, known);
          learnt = true;
        }
      }
      same = known == hex;
    }
    if (!same) {
      needs.push_back({&f, selfFile});
      bytes += f.size;
    }
    if (!selfFile) plan.files.push_back({f.path, f.size, hex, same ? std::string() : ObjectPath(hex)});
  }
  // A file of the installed version that the new one drops is usually also named by a delete
  // line: the plan names each path once (the stage refuses a path named twice).
  // Only files: a folder under a deleted file's name is one a later version made there.
  std::set<std::string> deleted;
  for (const std::string& d : manifest.deletes)
    if (newPaths.count(PathKey(d)) == 0 && IsFile(dir + "\\" + d) && deleted.insert(PathKey(d)).second)
      plan.deletes.push_back(d);
  if (haveInstalled)
    for (const ManifestFile& f : installed.files) {
      const std::string key = PathKey(f.path);
      if (newPaths.count(key) == 0 && IsFile(dir + "\\" + f.path) && deleted.insert(key).second)
        plan.deletes.push_back(f.path);
    }
  if (learnt && !record.Save(RecordFile())) Log("the record of the game files cannot be written");

  ProgressReport progress(bytes);
  // The launcher's progress line adds the download rate to a status that begins with its own
  // downloading text, which it reads from the same settings file.
  const std::string& downloading = settings.downloading;
  Halter halt("fetch");
  for (const Need& n : needs) {
    halt();
    SendText(downloading + " " + n.file->path);
    const Fetched f = EnsureObject(settings, n.file->hash, n.file->size, n.file->compressed, progress.ForFile(), rateLimit);
    if (!f.ok) {
      run.outcome = f.cancelled ? RunOutcome::kCancelled : RunOutcome::kFailed;
      run.error = f.error;
      return run;
    }
    progress.FileDone(n.file->size);
  }
  if (objectsOnly) {
    run.outcome = RunOutcome::kDone;
    return run;
  }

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
  if (!plan.files.empty() || !plan.deletes.empty()) {
    bool anyChange = !plan.deletes.empty();
    for (const ApplyFile& f : plan.files) anyChange = anyChange || !f.source.empty();
    if (anyChange) {
      SendText(settings.texts.applying);
      ApplyResult staged = StageVersion(dir, plan, options);
      if (staged.code == ApplyCode::kVerifyFailed) {
        // The cache trusts an object by its size; one damaged on the disk since its download is
        // fetched again, once.
        for (const ManifestFile& f : manifest.files) {
          if (PathKey(f.path) != PathKey(staged.path)) continue;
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
        run.error = staged.message.empty() ? "the new files cannot be put in place" : staged.message;
        return run;
      }
    }
  }
  if (!recorded) {  // nothing had to be switched
    LiveStamps live(dir);
    RecordIfLive(manifestHex, manifest, record, live, notLive);
  }
  if (!notLive.empty()) {
    // Changed by someone else meanwhile: the next check finds it, and the update repairs it.
    Log("not recorded as installed: " + notLive + " is not the version's");
    run.error = settings.texts.notLive + notLive;
    return run;
  }

  // A new launcher or engine waits in UpdatePatch\ for the launcher to replace itself. The
  // replacement always takes both, so when either differs both go there (an unchanged one
  // from its object, fetched now when the cache lacks it).
  bool selfChanged = false;
  for (const Need& n : needs) selfChanged = selfChanged || n.selfFile;
  bool newLauncher = false;
  if (selfChanged) {
    const std::string patch = dir + "\\UpdatePatch";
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
        placed = CopyFileA((dir + "\\" + name).c_str(), (patch + "\\" + name).c_str(), FALSE) != FALSE;
    if (!placed) {
      run.error = "the new launcher cannot be placed in UpdatePatch";
      return run;
    }
    newLauncher = true;
  }
  run.outcome = newLauncher ? RunOutcome::kNewLauncher : RunOutcome::kDone;
  PruneObjects(manifestHex);
  return run;
}

}  // namespace

void RunVersionCheck() {
  const std::shared_ptr<const Settings> settings = RefreshSettings();
  if (!OwnedForRun(*settings, kStageVersionCheck, kCheckUpToDate)) return;
  SendText(settings->texts.checking);
  std::string error;
  bool cancelled = false;
  if (!FetchIndex(*settings, error, cancelled)) {
    if (cancelled) return SendState(kStageUpdate, kUpdateStopped);
    ReportFailure(*settings, error);
    return SendState(kStageVersionCheck, kCheckUpToDate);
  }
  const std::optional<IndexVersion> target = TargetVersion();
  if (!target) {
    ReportFailure(*settings, "the release index names no version for this installation");
    return SendState(kStageVersionCheck, kCheckUpToDate);
  }
  Halter halt("check");
  halt();
  const std::string installed = StateValue("installed");
  if (installed == HexOf(target->manifestHash)) {
    // The state alone does not say the files are that version: their stamps are compared with
    // the record, one folder listing each, and a file changed since sends the player through
    // the update, which reads it and repairs what differs.
    const std::string changed = InstalledFilesChanged(installed);
    if (changed.empty()) {
      SendText(settings->texts.upToDate);
      SendFraction(1.0f);
      return SendState(kStageUpdate, kUpdateDone);
    }
    Log("check: " + changed + " is not as the installed version left it");
  }
  SendState(kStageVersionCheck, kCheckUpdateFound);
}

void RunUpdate(int stage, int doneOutcome, bool full) {
  const std::shared_ptr<const Settings> settings = RefreshSettings();
  if (!OwnedForRun(*settings, stage, 0)) return;
  if (!HaveIndex()) {
    std::string error;
    bool cancelled = false;
    if (!FetchIndex(*settings, error, cancelled) && !LoadKeptIndex(*settings)) {
      if (cancelled) return SendState(stage, 0);
      ReportFailure(*settings, error);
      return SendState(stage, 0);
    }
  }
  const std::optional<IndexVersion> target = TargetVersion();
  if (!target) {
    ReportFailure(*settings, "the release index names no version for this installation");
    return SendState(stage, 0);
  }
  if (full) SendState(kStageFullUpdate, kFullUpdateRunning);
  const IndexVersion& entry = *target;
  const bool verify = full || StateValue("verify") == "1";
  const RunResult run = BringToVersion(*settings, entry, verify, false);
  if (verify && (run.outcome == RunOutcome::kDone || run.outcome == RunOutcome::kNewLauncher)) SetStateValue("verify", "");
  switch (run.outcome) {
    case RunOutcome::kDone:
      SendText(settings->texts.done);
      SendFraction(1.0f);
      return SendState(stage, doneOutcome);
    case RunOutcome::kNewLauncher:
      return SendState(kStageVersionCheck, kCheckNewLauncher);
    case RunOutcome::kCancelled:
      SendText(settings->texts.cancelled);
      return SendState(stage, 0);
    case RunOutcome::kFailed:
      ReportFailure(*settings, run.error);
      return SendState(stage, 0);
  }
}

void RunPreDownload() {
  const std::shared_ptr<const Settings> settings = RefreshSettings();
  const std::optional<IndexVersion> next = NextVersion();
  // Nothing to fetch is a finished pre-download: the launcher waiting for it in the notification
  // area ends on that, instead of staying for a pre-download that never comes.
  if (!next) return SendState(kStagePreDownloadEnd, kPreDownloadFinished);
  if (!OwnedForRun(*settings, kStagePreDownloadEnd, 2)) return;
  const IndexVersion& entry = *next;
  SendState(kStagePreDownloadStart, 0);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
  const RunResult run = BringToVersion(*settings, entry, false, true, settings->rateLimit);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
  if (run.outcome == RunOutcome::kFailed) ReportFailure(*settings, run.error);
  SendState(kStagePreDownloadEnd, run.outcome == RunOutcome::kDone ? kPreDownloadFinished : 2);
}

void RunSwitch(const std::string& name) {
  const std::shared_ptr<const Settings> settings = RefreshSettings();
  if (!IsKnownVersion(name)) return SendState(kStageVersionSwitch, kSwitchStopped);
  if (!OwnedForRun(*settings, kStageVersionSwitch, kSwitchStopped)) return;
  SetStateValue("selected", name);
  WritePrivateProfileStringA("Version", "name", name.c_str(), (settings->launcherDir + "\\verconfig.ini").c_str());
  SendState(kStageVersionSwitch, kSwitchNeedsUpdate);
}

}  // namespace updater
