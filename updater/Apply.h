// Putting a new version of the game's files in place: built beside the game in a staging
// folder, then switched in with renames under a journal, so that a process ended at any moment
// leaves a state the next start finishes or undoes. The game folder never holds a mix of two
// versions once RecoverInterruptedSwitch has run.
//
// Everything lives below the installation (the launcher directory), on the game's own volume:
//   updater\stage\files\<path>  the new and changed files, under their final relative paths
//   updater\stage\ready.txt     the ready mark: the manifest hash and the list to switch
//   updater\backup\<path>       the replaced and deleted files of the previous version
//   updater\journal.txt         the steps of a switch in progress
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace updater {

// One file of the new version.
struct ApplyFile {
  std::string path;    // relative to the installation, "\" separators
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hex, checked through ApplyOptions::hash when that is set
  // The verified content (full path), normally an object of updater\objects\. It is copied,
  // never moved: one object can serve several paths, and the cache outlives a failed apply.
  // Empty when the engine knows the installed file is already this content.
  std::string source;
  // The source is the engine's copy of this content that nothing needs once this stage is
  // switched in (a file built from chunks, an object no later version names): moved into the
  // stage instead of copied, so that a large file is not on the disk twice and the cache has
  // nothing to delete afterwards, and moved back to source when the stage does not come about
  // (ReturnMovedSources). No other file of the plan may name it.
  bool move = false;
  // With move: its hash was taken as it was written and it is flushed; otherwise the stage
  // reads it again for its hash and flushes it, as it does a copy.
  bool verified = false;
  // The caller knows the live copy is not this content (its record says so): the stage does
  // not read the live file to find out. Unset, a live file of the plan's size is hashed.
  bool liveDiffers = false;
};

struct ApplyPlan {
  std::string manifestHash;          // the new version's manifest, lower-case hex
  std::vector<ApplyFile> files;      // every file of the new version
  std::vector<std::string> deletes;  // files of earlier versions to remove
};

enum class ApplyCode {
  kOk,
  kBadPlan,          // an unsafe, empty or repeated path, a path both placed and deleted, or
                     // a path the plan has both as a file and as a folder
  kNoSpace,          // less free space on the game's volume than the files need
  kReadOnly,         // a file to replace or delete is read-only, or access was refused
  kSourceMissing,    // a new or changed file without readable content
  kVerifyFailed,     // a staged file's size or hash differs from the manifest
  kWriteFailed,      // a staging folder, staged file, journal or rename could not be written
  kNotStaged,        // no ready stage for this manifest
  kLocked,           // a game file stays in use (the game runs): nothing was switched
  kRecoveryPending,  // a journal of an earlier switch is there: recover first
  kRollbackFailed,   // an interrupted switch could not be undone yet: the journal stays
  kJournalDamaged,   // neither the journal nor the ready mark can be read: set aside
  kPathInTheWay,     // a folder that becomes a file holds a file the plan does not delete, or
                     // a file the plan does not delete stands where a new folder goes
};

struct ApplyResult {
  ApplyCode code = ApplyCode::kOk;
  unsigned long systemError = 0;  // GetLastError of the failing call, 0 when none
  std::string path;               // the file concerned, relative to the installation
  std::string message;            // a text for the player, in the ANSI code page
  std::uint64_t neededBytes = 0;  // kNoSpace: bytes beyond the free space, when known
  bool ok() const { return code == ApplyCode::kOk; }
};

// The content hash of ApplyOptions::hash taken over bytes given in order, piece by piece.
class ContentHasher {
 public:
  virtual ~ContentHasher() = default;
  virtual void Add(const void* data, std::size_t size) = 0;
  virtual std::string Hex() = 0;  // the hash of everything added, as hash would give it
};

struct ApplyOptions {
  // Content hash of a file (lower-case hex), "" when it cannot be read. Without it files are
  // checked by size, and a live file counts as unchanged when it equals its source byte for byte.
  std::function<std::string(const std::string& path)> hash;
  // The same hash taken over a staged file's bytes as they are copied, so the copy is checked
  // without being read again. Called on the stage's copy threads, one hasher per file. Unset:
  // each staged file is read again through hash.
  std::function<std::unique_ptr<ContentHasher>()> hasher;
  // Free bytes for the caller on the volume of directory; false when unknown (the apply stops).
  // Unset: GetDiskFreeSpaceExA.
  std::function<bool(const std::string& directory, std::uint64_t& freeBytes)> freeSpace;
  // Told the manifest hash and the files the switch placed (the staged ones, relative paths)
  // once the new version is completely live, before the backups go: the engine records the
  // installed version here. Called again by a recovery that completes.
  std::function<void(const std::string& manifestHash, const std::vector<std::string>& placed)> switched;
  // Tries, 100 ms apart, of each step of the switch while a file is in use, before the switch
  // gives up and rolls back: the wait until a live file is free and its rename share them.
  int lockAttempts = 20;
  // Staged files copied before the stage flushes them, each held open until its flush (0 counts
  // as 1); the copies wait while a batch is flushed. Flushes of many files at once share the
  // disk's work. The default stays well below the open-file limits of the hosts Wine runs on.
  std::size_t flushBatch = 2048;
  // The longest the stage waits while none of its copies and flushes gets on (a disk that stopped
  // answering); then it fails with kWriteFailed and ERROR_TIMEOUT, and no stage is left.
  unsigned long stallMs = 120000;
};

// Bytes that must be free on the volume to stage bytesToPlace: the files plus a margin for
// cluster rounding, the journal and the directories (16 MiB and one sixteenth).
std::uint64_t RequiredFreeBytes(std::uint64_t bytesToPlace);

// Builds updater\stage\ for plan: checks the plan's paths and read-only targets, then the free
// space, then copies each new or changed file into the stage (hashing it as it goes when a
// hasher is given) and verifies it, and writes the ready mark last. A file whose live copy already has the plan's size and hash (or bytes) is
// reused where it is. The game's files are not touched; on failure no stage is left.
// installDir is the installation folder, without a trailing backslash.
ApplyResult StageVersion(const std::string& installDir, const ApplyPlan& plan, const ApplyOptions& options = {});

// Moves the files of plan marked move that an earlier stage took back to their sources, when
// the source is missing and no switch is journaled: a stage that was not switched in (ended,
// failed, or left ready when the switch could not be made) gives the cache its objects back.
// Cheap when there is no stage. hash: given when the stage may have been built for another plan
// (another version, by an earlier run): then any staged file of plan whose source is missing goes
// back when it has the plan's size and hash, and no other. Unset, plan is the stage's own.
void ReturnMovedSources(const std::string& installDir, const ApplyPlan& plan,
                        const std::function<std::string(const std::string& path)>& hash = {});

// True when updater\stage\ holds a complete stage of manifestHash (its ready mark and files).
bool IsStageReady(const std::string& installDir, const std::string& manifestHash);

// Switches the ready stage of manifestHash in: every step journaled and flushed before the first
// is taken, each live file moved to updater\backup\ before its new copy is renamed into place, a
// folder the game does not have yet renamed into place whole, deleted files moved to backup too.
// A path that changes between a file and a folder is cleared first: the old file (a delete of
// the plan) goes to the backup before the new folder comes, the old folder goes there whole
// (when it holds only deletes of the plan) before the new file comes. A file that stays in use,
// or any other failure, rolls back what was switched: the game folder is as before and the
// stage stays ready for a new attempt. On success the backups, the stage and the journal are
// removed.
ApplyResult SwitchVersion(const std::string& installDir, const std::string& manifestHash,
                          const ApplyOptions& options = {});

enum class Recovery {
  kNothing,     // no journal: no switch was interrupted
  kCompleted,   // the switch had passed its point of no return and is finished now
  kRolledBack,  // the previous version is back in place; the stage is ready again
  kFailed,      // see error: kRollbackFailed (retried at the next start) or kJournalDamaged
};

struct RecoveryResult {
  Recovery outcome = Recovery::kNothing;
  std::string manifestHash;  // the version the interrupted switch brought
  ApplyResult error;
};

// Called at the engine's start, before anything else touches the installation: finishes or
// undoes a switch a killed process left behind (the rule is in updater/ApplyRecovery.cpp and updater/README.md).
// Running it again, or after it was itself interrupted, is harmless.
RecoveryResult RecoverInterruptedSwitch(const std::string& installDir, const ApplyOptions& options = {});

}  // namespace updater
