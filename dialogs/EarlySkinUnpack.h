// The unpack of the skin archive that PrepareSkin makes at every start, begun on a worker thread
// before the main window builds itself, so the two run side by side. PrepareSkin takes its result
// only when the archive is still the file the worker unpacked; otherwise it unpacks as usual.
#pragma once

#include <windows.h>

#include <string>

class EarlySkinUnpack {
 public:
  EarlySkinUnpack() = default;
  // Waits for the worker: it writes into the installation and must not outlive the caller.
  ~EarlySkinUnpack();
  EarlySkinUnpack(const EarlySkinUnpack&) = delete;
  EarlySkinUnpack& operator=(const EarlySkinUnpack&) = delete;

  // Starts unpacking directory\Skin.dat into directory\Res\ when Skin.ini and Skin.dat are there
  // and directory\UpdatePatch\ holds nothing (its files are applied before the skin is unpacked
  // and may replace it). False when no worker started; once per object.
  bool Start(const std::string& directory);

  // Waits for the worker. True, with *unpacked set to the unpack's result, when it ran for
  // directory and Skin.dat has not changed since it started; false when there is nothing to take
  // and the caller must unpack itself. The result is handed out once.
  bool Take(const std::string& directory, bool* unpacked);

 private:
  struct Stamp {
    bool found = false;
    ULONGLONG size = 0;
    FILETIME written{};
    bool operator==(const Stamp& other) const;
  };
  static Stamp StampOf(const std::string& path);
  static DWORD WINAPI Work(void* self);
  void Wait();

  std::string m_directory;
  Stamp m_archive;
  HANDLE m_thread = nullptr;
  bool m_started = false;
  bool m_unpacked = false;  // written by the worker, read after it has ended
};
