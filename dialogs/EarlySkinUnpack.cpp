#include "dialogs/EarlySkinUnpack.h"

#include <optional>
#include <utility>

#include "config/FileSystem.h"
#include "config/SkinArchive.h"
#include "config/SkinSettings.h"

namespace {

// True when the folder is missing or holds no entry at all.
bool NothingIn(const std::string& folder) {
  const DWORD attributes = GetFileAttributesA(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND ||
                                                    GetLastError() == ERROR_PATH_NOT_FOUND;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  // A folder that can be listed holds "." and ".." at least.
  const std::vector<launcher::fs::DirEntry> entries = launcher::fs::ListDir(folder + "\\");
  if (entries.empty()) return false;
  for (const launcher::fs::DirEntry& entry : entries) {
    if (entry.name != "." && entry.name != "..") return false;
  }
  return true;
}

// The archive's stamp; none for a missing file or a folder.
std::optional<launcher::FileStamp> ArchiveStamp(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::nullopt;
  return launcher::FileStamp::Of(data);
}

}  // namespace

EarlySkinUnpack::~EarlySkinUnpack() { Wait(); }

bool EarlySkinUnpack::Start(const std::string& directory, std::vector<std::string> images) {
  if (m_started) return false;
  m_started = true;
  if (!launcher::FileExists((directory + "\\Skin.ini").c_str()) || !NothingIn(directory + "\\UpdatePatch")) return false;
  // Taken before the worker opens the archive: a change at any later moment shows at Take.
  // Only a settled archive: a rewrite from now on has another stamp, however coarse the clock.
  const std::optional<launcher::FileStamp> archive = ArchiveStamp(directory + "\\Skin.dat");
  if (!archive || !archive->SettledAt(launcher::TicksNow())) return false;
  m_archive = *archive;
  m_directory = directory;
  m_imageNames = std::move(images);
  m_unpackedEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  m_thread = CreateThread(nullptr, 0, &EarlySkinUnpack::Work, this, 0, nullptr);
  if (!m_thread) m_directory.clear();
  return m_thread != nullptr;
}

DWORD WINAPI EarlySkinUnpack::Work(void* self) {
  auto* job = static_cast<EarlySkinUnpack*>(self);
  job->m_unpacked = launcher::UnpackSkinArchive((job->m_directory + "\\Skin.dat").c_str(),
                                                (job->m_directory + "\\Res").c_str());
  if (job->m_unpackedEvent) SetEvent(job->m_unpackedEvent);
  if (!job->m_unpacked) return 0;
  // Loaded as the window would load them from the installation folder, its current directory.
  job->m_images = launcher::SkinBitmap::FromSkinFiles(job->m_imageNames, job->m_directory);
  return 0;
}

void EarlySkinUnpack::Wait() {
  if (m_thread) {
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
  }
  if (m_unpackedEvent) {
    CloseHandle(m_unpackedEvent);
    m_unpackedEvent = nullptr;
  }
}

bool EarlySkinUnpack::Take(const std::string& directory, bool* unpacked) {
  // The unpack's end is enough; without the event, the worker's.
  if (m_thread && m_unpackedEvent) {
    HANDLE either[2] = {m_unpackedEvent, m_thread};
    WaitForMultipleObjects(2, either, FALSE, INFINITE);
  } else {
    Wait();
  }
  // The worker still reads m_directory: Take only marks the unpack as handed out. Whatever is not
  // taken, the caller unpacks again into the same folder: the worker must be gone first.
  const bool valid = !m_handedOut && !m_directory.empty() && m_directory == directory && unpacked != nullptr &&
                     ArchiveStamp(directory + "\\Skin.dat") == m_archive;
  m_handedOut = true;
  if (!valid || !m_unpacked) Wait();
  if (!valid) return false;
  *unpacked = m_unpacked;
  m_taken = true;
  return true;
}

std::vector<launcher::SkinBitmap> EarlySkinUnpack::TakeImages(const std::vector<std::string>& names) {
  Wait();
  std::vector<launcher::SkinBitmap> images;
  if (m_taken && names == m_imageNames && m_images.size() == names.size()) images.swap(m_images);
  m_images.clear();
  m_taken = false;
  return images;
}
