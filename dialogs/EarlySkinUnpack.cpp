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

bool EarlySkinUnpack::Start(const std::string& directory, std::vector<std::string> images) {
  if (m_started) return false;
  m_started = true;
  if (!launcher::FileExists((directory + "\\Skin.ini").c_str()) || !NothingIn(directory + "\\UpdatePatch")) return false;
  // Taken before the worker opens the archive: a change at any later moment shows at Take.
  // Only a settled archive: a rewrite from now on has another stamp, however coarse the clock.
  const std::optional<launcher::FileStamp> archive = ArchiveStamp(directory + "\\Skin.dat");
  if (!archive || !archive->SettledAt(launcher::TicksNow())) return false;
  auto job = std::make_shared<Job>();
  job->directory = directory;
  job->imageNames = std::move(images);
  job->unpackedEvent.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!job->unpackedEvent) return false;
  const bool started = m_thread.Start([job, unpack = m_unpack](const framework::Thread::StopToken& stop) {
    job->unpacked = unpack((job->directory + "\\Skin.dat").c_str(), (job->directory + "\\Res").c_str());
    SetEvent(job->unpackedEvent.Get());
    if (!job->unpacked || stop.Requested()) return;
    // Loaded as the window would load them from the installation folder, its current directory.
    job->images = launcher::SkinBitmap::FromSkinFiles(job->imageNames, job->directory);
  }, 0, 0);  // the owner's own Wait has given the worker its bound by then
  if (!started) return false;
  m_archive = *archive;
  m_job = std::move(job);
  return true;
}

bool EarlySkinUnpack::Wait() {
  if (m_thread.Join(m_gaveUp ? 0 : m_workerBoundMs) != framework::Thread::Joined::kTimedOut) return true;
  m_thread.Signal();
  m_gaveUp = true;
  return false;
}

bool EarlySkinUnpack::Take(const std::string& directory, bool* unpacked) {
  // The unpack's end is enough; the worker's too, should it end without setting the event.
  bool finished = true;
  if (m_job && m_thread.Started() && !m_gaveUp) {
    HANDLE either[2] = {m_job->unpackedEvent.Get(), m_thread.Handle()};
    finished = WaitForMultipleObjects(2, either, FALSE, m_workerBoundMs) != WAIT_TIMEOUT;
    if (!finished) {
      m_thread.Signal();
      m_gaveUp = true;
    }
  }
  // The worker still reads its job: Take only marks the unpack as handed out. Whatever is not
  // taken, the caller unpacks again into the same folder: the worker must be gone first, or
  // given up on (see Wait).
  const bool valid = finished && !m_gaveUp && !m_handedOut && m_job && m_job->directory == directory &&
                     unpacked != nullptr && ArchiveStamp(directory + "\\Skin.dat") == m_archive;
  m_handedOut = true;
  if (!valid || !m_job->unpacked) Wait();
  if (!valid) return false;
  *unpacked = m_job->unpacked;
  m_taken = true;
  return true;
}

std::vector<launcher::SkinBitmap> EarlySkinUnpack::TakeImages(const std::vector<std::string>& names) {
  std::vector<launcher::SkinBitmap> images;
  // A worker left behind may still be loading them: none are taken from it.
  if (Wait() && m_taken && m_job && names == m_job->imageNames && m_job->images.size() == names.size())
    images.swap(m_job->images);
  if (!m_gaveUp && m_job) m_job->images.clear();
  m_taken = false;
  return images;
}
