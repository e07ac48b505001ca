#include "updater/Runs.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <set>
#include <vector>

#include "engine/EngineApi.h"
#include "framework/Lock.h"
#include "framework/Thread.h"
#include "updater/Apply.h"
#include "updater/ChunkedObject.h"
#include "updater/EngineState.h"
#include "updater/Failure.h"
#include "updater/FileRecord.h"
#include "updater/HaltPoint.h"
#include "updater/Index.h"
#include "updater/Installed.h"
#include "updater/LocalFiles.h"
#include "updater/Messages.h"
#include "updater/ObjectCache.h"
#include "updater/Ownership.h"
#include "updater/Plan.h"
#include "updater/RunSteps.h"

namespace updater {

namespace {

// engine/EngineApi.h names only the finished pre-download, and the launcher reacts to the start
// whatever its outcome: the two codes this engine sends besides.
constexpr int kPreDownloadStarting = 0;  // kStagePreDownloadStart
constexpr int kPreDownloadStopped = 2;   // kStagePreDownloadEnd: stopped or failed

const Failure kNoVersion{FailureKind::kSetup, "the release index names no version for this installation"};

// Bytes beyond the free space of the game's disk that `wanted` more bytes there would take.
std::uint64_t BeyondFreeSpace(const std::string& dir, std::uint64_t wanted) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExA((dir + "\\").c_str(), &available, nullptr, nullptr)) return wanted;
  return wanted > available.QuadPart ? wanted - available.QuadPart : 0;
}

// The plan of a run (updater/Plan.h), its probe answered from the live folder: the stamps of one
// listing per folder, and the record of the live files, which learns every hash read here.
// installed: the installed version's manifest, when it is known.
VersionPlan PlanRun(const std::string& dir, const Manifest& manifest, const Manifest* installed, bool full,
                    FileRecord& record) {
  LiveStamps stamps(dir);
  bool learnt = false;  // the record took hashes read in this run
  LiveProbe probe;
  probe.size = [&](const std::string& path) -> std::optional<std::uint64_t> {
    const std::optional<launcher::FileStamp> stamp = stamps.Of(path);
    if (!stamp) return std::nullopt;
    return stamp->size;
  };
  probe.hash = [&](const ManifestFile& f, bool mayUseRecord) {
    const std::optional<launcher::FileStamp> stamp = stamps.Of(f.path);
    if (!stamp) return std::string();
    std::string known = mayUseRecord ? record.HashOf(f.path, *stamp) : std::string();
    if (known.empty()) {
      known = HashFile(dir + "\\" + f.path);
      // The launcher and the engine are not recorded: they are replaced after the version is.
      if (!f.launcher && !f.engine && !known.empty()) {
        record.Set(f.path, *stamp, known);
        learnt = true;
      }
    }
    return known;
  };
  VersionPlan plan = PlanVersion(manifest, installed, full, probe);
  if (learnt && !record.Save(RecordFile())) Log("the record of the game files cannot be written");
  return plan;
}

// The object of file in the cache: built from its chunks when the manifest has them and a live
// copy is there to take chunks from (the launcher and the engine always come whole), else
// fetched whole: a first installation gets the file in one request, at the speed of any
// download. A chunked file whose chunks cannot be had from any server (one that serves no
// ranges, damaged packs) is fetched whole too: the tree keeps every whole object for engines
// that know no chunks. written: the contents whose object this call wrote and checked. record and
// installed (none when not known): what the run knows of the live files, loaded once.
Fetched EnsureFileObject(const Settings& settings, const Manifest& manifest, const ManifestFile& file,
                         const FileRecord& record, const Manifest* installed, const FetchProgress& progress,
                         std::uint32_t rateLimit, std::set<std::string>& written, const std::function<void()>& halt) {
  const std::string hex = HexOf(file.hash);
  const ManifestChunks* chunks = file.launcher || file.engine ? nullptr : manifest.ChunksOf(file.hash);
  LiveStamps stamps(settings.launcherDir);
  const std::optional<launcher::FileStamp> stamp = chunks != nullptr ? stamps.Of(file.path) : std::nullopt;
  if (chunks != nullptr && stamp) {
    // The live copy's content as the record knows it at its stamp, and the installed version's
    // chunk lists: its chunks without a read of the file.
    LiveCopy live;
    if (installed != nullptr) {
      live.recorded = ParseSha256Hex(record.HashOf(file.path, *stamp));
      live.installed = installed;
    }
    const ChunkedBuild build = EnsureChunkedObject(settings, file, *chunks, live, progress, rateLimit, halt);
    if (build.built) written.insert(hex);
    const FailureKind kind = build.fetched.failure.kind;
    // A range that breaks off where the pack ends looks like a network that failed (over FTP the
    // server just ends the transfer): only the disk and the player's cancel end the run here.
    if (build.fetched.ok || build.fetched.cancelled || kind == FailureKind::kDiskFull || kind == FailureKind::kNoWrite)
      return build.fetched;
    Log("the chunks of " + file.path + " cannot be used (" + build.fetched.failure.detail + "): the whole file is fetched");
  }
  const bool had = SizeOf(ObjectPath(hex)) == file.size;
  const Fetched f = EnsureObject(settings, file.hash, file.size, file.compressed, progress, rateLimit);
  if (f.ok && !had && chunks != nullptr) {
    written.insert(hex);
    // Its list and segments (a few KiB a MiB) too, which the cache keeps for the installed
    // version: the first patch then finds the copy's chunks without reading the file.
    if (!stamp) EnsureChunkList(settings, file, *chunks, rateLimit);
  }
  return f;
}

// Objects fetched side by side. Each file costs the worker bookkeeping of its own besides the
// transfer (its part file and renames, the cache's folders, the log, the hand-over to a transfer
// thread): a few files in flight at once keep the link busy meanwhile. A paced run (the
// pre-download) keeps to one, so its pauses hold it to its rate.
constexpr std::size_t kFetchLanes = 4;
// The longest the run waits for a lane once it has stopped taking files: every fetch a lane makes
// is bounded by its stall bound, its attempts and the run's request bound, so only a lane held
// far beyond those reaches this.
constexpr DWORD kLaneEndBoundMs = 10 * 60 * 1000;

// Every object the plan needs, in the cache; the status line names the files as they come. The
// files published in chunks come first, one after the other on this thread (each is a run of
// range requests of its own, and they share the cache's segments; built: the chunked contents
// whose object this run wrote and checked). The first other object is fetched alone, so
// that a server that is down costs its attempts once before the lanes share the one that
// answered; then up to kFetchLanes fetch the rest, and the first failure stops them all from
// taking another file.
RunResult FetchObjects(const Settings& settings, const Manifest& manifest, const FileRecord& record,
                       const Manifest* installed, const VersionPlan& plan, std::uint32_t rateLimit,
                       std::set<std::string>& built) {
  // What the lanes share lives as long as the last of them: one that outlives its bound finds
  // it still there.
  struct Shared {
    Shared(const Settings& s, std::uint64_t total) : settings(s), progress(total, s.downloading) {}
    const Settings settings;
    ProgressReport progress;
    framework::CriticalSection lock;  // guards the fields below, and the halt point's count
    std::vector<const ManifestFile*> objects;  // each object once, though several files may share it
    std::size_t next = 0;
    std::uint64_t fetched = 0;
    bool stopped = false;
    RunResult run;
    Halter halt{"fetch"};
  };
  std::set<std::string> seen;
  std::vector<const ManifestFile*> objects;
  std::vector<std::string> hexes;
  std::uint64_t total = 0;
  for (const ManifestFile& file : plan.fetch)
    if (seen.insert(HexOf(file.hash)).second) {
      objects.push_back(&file);
      hexes.push_back(HexOf(file.hash));
      total += file.size;
    }
  const auto isChunked = [&manifest](const ManifestFile* file) {
    return !file->launcher && !file->engine && manifest.ChunksOf(file->hash) != nullptr;
  };
  const std::size_t chunkedCount = static_cast<std::size_t>(
      std::stable_partition(objects.begin(), objects.end(), isChunked) - objects.begin());
  MakeObjectFolders(hexes);
  // The launcher's progress line adds the download rate to a status that begins with its own
  // downloading text, which it reads from the same settings file.
  const auto shared = std::make_shared<Shared>(settings, total);
  shared->objects = std::move(objects);
  shared->run.outcome = RunOutcome::kDone;
  settings.requests->AllowFiles(plan.fetch.size());
  // Takes the next object (false when there is none, or the run stopped), and settles a fetch:
  // false when it failed, which stops the run.
  const auto take = [shared](ManifestFile& file) {
    framework::Locked hold(shared->lock);
    if (shared->stopped || shared->next >= shared->objects.size()) return false;
    file = *shared->objects[shared->next++];
    shared->halt();
    return true;
  };
  const auto settle = [shared](const ManifestFile& file, const Fetched& f) {
    framework::Locked hold(shared->lock);
    if (!f.ok) {
      if (!shared->stopped) {
        shared->stopped = true;
        shared->run.outcome = f.cancelled ? RunOutcome::kCancelled : RunOutcome::kFailed;
        shared->run.failure = f.failure;
        if (f.failure.kind == FailureKind::kDiskFull) shared->run.failure.neededBytes = file.size;
      }
      return false;
    }
    shared->fetched += file.size;
    shared->progress.FileDone(file.path, file.size);
    return true;
  };
  const std::function<void()> rangeHalt = [shared] {
    framework::Locked hold(shared->lock);
    shared->halt();
  };
  for (std::size_t k = 0; k < chunkedCount; ++k) {
    ManifestFile file;
    if (!take(file)) break;
    const Fetched f =
        EnsureFileObject(shared->settings, manifest, file, record, installed, shared->progress.ForFile(file.path), rateLimit,
                         built, rangeHalt);
    if (!settle(file, f)) break;
  }
  // The plan's files stay the caller's: a lane copies what it needs under the lock.
  const auto lane = [shared, take, settle, rateLimit](std::size_t most) {
    for (std::size_t taken = 0; taken < most; ++taken) {
      ManifestFile file;
      if (!take(file)) return;
      const Fetched f = EnsureObject(shared->settings, file.hash, file.size, file.compressed,
                                     shared->progress.ForFile(file.path), rateLimit, true);
      if (!settle(file, f)) return;
    }
  };
  lane(1);
  std::vector<std::unique_ptr<framework::Thread>> lanes;
  const std::size_t count = rateLimit != 0 ? 1 : kFetchLanes;
  const int priority = GetThreadPriority(GetCurrentThread());  // the pre-download's is lowered
  for (std::size_t i = 1; i < count; ++i) {
    auto thread = std::make_unique<framework::Thread>();
    const auto body = [lane, priority] {
      if (priority != THREAD_PRIORITY_ERROR_RETURN) SetThreadPriority(GetCurrentThread(), priority);
      lane(SIZE_MAX);
    };
    if (thread->Start(body, 64 * 1024, kLaneEndBoundMs, framework::Thread::Module::kHeld))
      lanes.push_back(std::move(thread));
  }
  lane(SIZE_MAX);
  bool ended = true;
  for (const auto& thread : lanes) ended = thread->Join(kLaneEndBoundMs) == framework::Thread::Joined::kEnded && ended;
  framework::Locked hold(shared->lock);
  RunResult run = shared->run;
  if (!ended && run.outcome == RunOutcome::kDone) {
    shared->stopped = true;
    run.outcome = RunOutcome::kFailed;
    run.failure = {FailureKind::kNetwork, "a download did not end within its bound"};
  }
  if (run.failure.kind == FailureKind::kDiskFull) {
    // What the rest of the run needs: the downloads still to come and the staged copy of every
    // file placed.
    std::uint64_t wanted = total - std::min(total, shared->fetched);
    for (const PlannedFile& placed : plan.files)
      if (!placed.reuse) wanted += placed.size;
    run.failure.neededBytes = std::max<std::uint64_t>(BeyondFreeSpace(settings.launcherDir, wanted),
                                                      run.failure.neededBytes);
  }
  return run;
}

// Brings the installation to version entry. full: every live file is checked by its hash.
// objectsOnly: fetch and verify the objects, change nothing else (the pre-download).
RunResult BringToVersion(const Settings& settings, const IndexVersion& entry, bool full, bool objectsOnly,
                         std::uint32_t rateLimit = 0) {
  RunResult run;
  Manifest manifest;
  bool cancelled = false;
  if (!FetchManifest(settings, entry, manifest, run.failure, cancelled)) {
    run.outcome = cancelled ? RunOutcome::kCancelled : RunOutcome::kFailed;
    return run;
  }
  const std::string manifestHex = HexOf(entry.manifestHash);
  FileRecord record;
  record.Load(RecordFile());
  Manifest installedManifest;
  const Manifest* installed = InstalledManifest(installedManifest) ? &installedManifest : nullptr;
  const VersionPlan plan = PlanRun(settings.launcherDir, manifest, installed, full, record);

  // Objects a stage that was not switched in took from the cache go back before the cache is
  // looked at: found there, they are not fetched again. That stage may be another version's.
  const ApplyPlan stage = PlanStage(manifest, manifestHex, plan);
  ReturnMovedSources(settings.launcherDir, stage, HashFile);
  std::set<std::string> built;
  run = FetchObjects(settings, manifest, record, installed, plan, rateLimit, built);
  if (run.outcome != RunOutcome::kDone || objectsOnly) return run;

  run = StageAndSwitch(settings, manifest, stage, plan, record, rateLimit, built);
  if (run.outcome != RunOutcome::kDone) return run;

  if (plan.selfChanged) {
    if (!HandOverSelf(settings, manifest)) {
      run.outcome = RunOutcome::kFailed;
      run.failure = {FailureKind::kNoWrite, "the new launcher cannot be placed in UpdatePatch", "UpdatePatch"};
      return run;
    }
    run.outcome = RunOutcome::kNewLauncher;
  }
  // What to keep is read again, not taken from the stage's plan: the chunk lists and segments
  // this run fetched are among it.
  PruneObjects(manifestHex);
  return run;
}

}  // namespace

void RunVersionCheck() {
  const std::shared_ptr<const Settings> settings = RefreshSettings();
  if (!OwnedForRun(*settings, kStageVersionCheck, kCheckUpToDate)) return;
  SendText(settings->texts.checking);
  Failure failure;
  bool cancelled = false;
  if (!FetchIndex(*settings, failure, cancelled)) {
    if (cancelled) return SendState(kStageUpdate, kUpdateStopped);
    ReportFailure(*settings, failure);
    return SendState(kStageVersionCheck, kCheckUpToDate);
  }
  const std::optional<IndexVersion> target = TargetVersion();
  if (!target) {
    ReportFailure(*settings, kNoVersion);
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

void RunUpdate(int stage, int doneOutcome, int stoppedOutcome, bool full) {
  const std::shared_ptr<const Settings> settings = RefreshSettings();
  if (!OwnedForRun(*settings, stage, stoppedOutcome)) return;
  if (!HaveIndex()) {
    Failure failure;
    bool cancelled = false;
    if (!FetchIndex(*settings, failure, cancelled) && !LoadKeptIndex(*settings)) {
      if (cancelled) return SendState(stage, stoppedOutcome);
      ReportFailure(*settings, failure);
      return SendState(stage, stoppedOutcome);
    }
  }
  const std::optional<IndexVersion> target = TargetVersion();
  if (!target) {
    ReportFailure(*settings, kNoVersion);
    return SendState(stage, stoppedOutcome);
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
      return SendState(stage, stoppedOutcome);
    case RunOutcome::kFailed:
      ReportFailure(*settings, run.failure);
      return SendState(stage, stoppedOutcome);
  }
}

void RunPreDownload() {
  const std::shared_ptr<const Settings> settings = RefreshSettings();
  const std::optional<IndexVersion> next = NextVersion();
  // Nothing to fetch is a finished pre-download: the launcher waiting for it in the notification
  // area ends on that, instead of staying for a pre-download that never comes.
  if (!next) return SendState(kStagePreDownloadEnd, kPreDownloadFinished);
  if (!OwnedForRun(*settings, kStagePreDownloadEnd, kPreDownloadStopped)) return;
  const IndexVersion& entry = *next;
  SendState(kStagePreDownloadStart, kPreDownloadStarting);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
  const RunResult run = BringToVersion(*settings, entry, false, true, settings->rateLimit);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
  if (run.outcome == RunOutcome::kFailed) ReportFailure(*settings, run.failure);
  SendState(kStagePreDownloadEnd, run.outcome == RunOutcome::kDone ? kPreDownloadFinished : kPreDownloadStopped);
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
