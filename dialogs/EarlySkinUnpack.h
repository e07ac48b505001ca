// The unpack of the skin archive that PrepareSkin makes at every start, begun on a worker thread
// before the main window builds itself, so the two run side by side. PrepareSkin takes its result
// only when the archive is still the file the worker unpacked; otherwise it unpacks as usual.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "config/FileStamp.h"
#include "config/SkinArchive.h"
#include "config/SkinBitmap.h"
#include "framework/Thread.h"

class EarlySkinUnpack {
 public:
  // How long a caller waits for the worker. Unpacking a skin takes well under a second; a worker
  // still busy after this is stuck in the file system.
  static constexpr DWORD kWorkerBoundMs = 30000;
  // How the worker unpacks (archive, target folder; true on success). Tests put in their own.
  using UnpackFunction = bool (*)(const char* archivePath, const char* targetDir);

  explicit EarlySkinUnpack(DWORD workerBoundMs = kWorkerBoundMs, UnpackFunction unpack = launcher::UnpackSkinArchive)
      : m_workerBoundMs(workerBoundMs), m_unpack(unpack) {}
  // Waits (bounded) for the worker: it writes into the installation and should not outlive the
  // caller.
  ~EarlySkinUnpack() { Wait(); }
  EarlySkinUnpack(const EarlySkinUnpack&) = delete;
  EarlySkinUnpack& operator=(const EarlySkinUnpack&) = delete;

  // Starts unpacking directory\Skin.dat into directory\Res\ when Skin.ini and Skin.dat are there,
  // Skin.dat was written and created at least two seconds ago (so that any rewrite gets another
  // time stamp, whatever the file system's clock resolution) and directory\UpdatePatch\ holds
  // nothing (its files are applied before the skin is unpacked and may replace it). False when no
  // worker started; once per object. images: skin file names (as Skin.ini gives them, below
  // directory) the worker loads once the unpack has succeeded.
  bool Start(const std::string& directory, std::vector<std::string> images = {});

  // Waits for the unpack. True, with *unpacked set to the unpack's result, when it ran for
  // directory and Skin.dat has not changed since it started (the worker may go on loading
  // images); false, once the worker has ended, when there is nothing to take and the caller must
  // unpack itself. The result is handed out once. An unpack that has not ended within the bound
  // is not taken either: the caller unpacks the same archive itself (see Wait).
  bool Take(const std::string& directory, bool* unpacked);

  // After a Take that returned true, waits for the worker: the images loaded for names, in their order, when names are
  // the ones Start was given (an empty place where one did not load); otherwise none, and the
  // caller loads them itself. Handed out once.
  std::vector<launcher::SkinBitmap> TakeImages(const std::vector<std::string>& names);

  // Waits for the worker to end: before anything else writes into Res\, or the process ends.
  // True when it has ended. Past the bound the worker is told to load no images and left
  // behind: it is inside one file of the same archive that the next writer unpacks, so the two
  // write the same bytes, and it holds nothing of this object. Later waits do not wait again.
  bool Wait();

 private:
  // What the worker touches: shared with it, so a worker left behind writes into its own.
  struct Job {
    std::string directory;
    std::vector<std::string> imageNames;
    std::vector<launcher::SkinBitmap> images;  // written by the worker, read after it has ended
    bool unpacked = false;                       // written before unpackedEvent is set
    framework::UniqueKernelHandle unpackedEvent;  // set by the worker once the unpack has ended
  };

  DWORD m_workerBoundMs;
  UnpackFunction m_unpack;
  std::shared_ptr<Job> m_job;  // while a worker ran for a folder
  bool m_handedOut = false;    // Take was answered for the worker's folder
  bool m_taken = false;        // and found the unpack valid
  bool m_gaveUp = false;       // a bound passed: the worker is not waited for again
  launcher::FileStamp m_archive;
  bool m_started = false;
  framework::Thread m_thread;
};
