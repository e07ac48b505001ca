// The unpack of the skin archive that PrepareSkin makes at every start, begun on a worker thread
// before the main window builds itself, so the two run side by side. PrepareSkin takes its result
// only when the archive is still the file the worker unpacked; otherwise it unpacks as usual.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "config/FileStamp.h"
#include "config/SkinBitmap.h"

class EarlySkinUnpack {
 public:
  EarlySkinUnpack() = default;
  // Waits for the worker: it writes into the installation and must not outlive the caller.
  ~EarlySkinUnpack();
  EarlySkinUnpack(const EarlySkinUnpack&) = delete;
  EarlySkinUnpack& operator=(const EarlySkinUnpack&) = delete;

  // Starts unpacking directory\Skin.dat into directory\Res\ when Skin.ini and Skin.dat are there,
  // Skin.dat was written and created at least two seconds ago (so that any rewrite gets another
  // time stamp, whatever the file system's clock resolution) and directory\UpdatePatch\ holds
  // nothing (its files are applied before the skin is unpacked and may replace it). False when no worker started; once per object. images: skin file names
  // (as Skin.ini gives them, below directory) the worker loads once the unpack has succeeded.
  bool Start(const std::string& directory, std::vector<std::string> images = {});

  // Waits for the unpack. True, with *unpacked set to the unpack's result, when it ran for
  // directory and Skin.dat has not changed since it started (the worker may go on loading
  // images); false, once the worker has ended, when there is nothing to take and the caller must
  // unpack itself. The result is handed out once.
  bool Take(const std::string& directory, bool* unpacked);

  // After a Take that returned true, waits for the worker: the images loaded for names, in their order, when names are
  // the ones Start was given (an empty place where one did not load); otherwise none, and the
  // caller loads them itself. Handed out once.
  std::vector<launcher::SkinBitmap> TakeImages(const std::vector<std::string>& names);

  // Waits for the worker to end: before anything else writes into Res\, or the process ends.
  void Wait();

 private:
  static DWORD WINAPI Work(void* self);

  std::string m_directory;
  std::vector<std::string> m_imageNames;
  std::vector<launcher::SkinBitmap> m_images;  // written by the worker, read after it has ended
  bool m_handedOut = false;                     // Take was answered for the worker's folder
  bool m_taken = false;                         // and found the unpack valid
  launcher::FileStamp m_archive;
  HANDLE m_thread = nullptr;
  HANDLE m_unpackedEvent = nullptr;  // set by the worker once the unpack has ended
  bool m_started = false;
  bool m_unpacked = false;  // written by the worker before it sets m_unpackedEvent
};
