#include "dialogs/EarlySkinUnpack.h"

#include "config/SkinArchive.h"

namespace {

bool FileThere(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// True when the folder is missing or holds no entry at all.
bool NothingIn(const std::string& folder) {
  const DWORD attributes = GetFileAttributesA(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND ||
                                                    GetLastError() == ERROR_PATH_NOT_FOUND;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool empty = true;
  do {
    const std::string name = entry.cFileName;
    if (name != "." && name != "..") empty = false;
  } while (empty && FindNextFileA(find, &entry));
  FindClose(find);
  return empty;
}

}  // namespace

bool EarlySkinUnpack::Stamp::operator==(const Stamp& other) const {
  return found == other.found && size == other.size && written.dwLowDateTime == other.written.dwLowDateTime &&
         written.dwHighDateTime == other.written.dwHighDateTime;
}

EarlySkinUnpack::Stamp EarlySkinUnpack::StampOf(const std::string& path) {
  Stamp stamp;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return stamp;
  stamp.found = true;
  stamp.size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  stamp.written = data.ftLastWriteTime;
  return stamp;
}

EarlySkinUnpack::~EarlySkinUnpack() { Wait(); }

bool EarlySkinUnpack::Start(const std::string& directory) {
  if (m_started) return false;
  m_started = true;
  if (!FileThere(directory + "\\Skin.ini") || !NothingIn(directory + "\\UpdatePatch")) return false;
  // Taken before the worker opens the archive: a change at any later moment shows at Take.
  m_archive = StampOf(directory + "\\Skin.dat");
  if (!m_archive.found) return false;
  m_directory = directory;
  m_thread = CreateThread(nullptr, 0, &EarlySkinUnpack::Work, this, 0, nullptr);
  if (!m_thread) m_directory.clear();
  return m_thread != nullptr;
}

DWORD WINAPI EarlySkinUnpack::Work(void* self) {
  auto* job = static_cast<EarlySkinUnpack*>(self);
  job->m_unpacked = launcher::UnpackSkinArchive((job->m_directory + "\\Skin.dat").c_str(),
                                                (job->m_directory + "\\Res").c_str());
  return 0;
}

void EarlySkinUnpack::Wait() {
  if (!m_thread) return;
  WaitForSingleObject(m_thread, INFINITE);
  CloseHandle(m_thread);
  m_thread = nullptr;
}

bool EarlySkinUnpack::Take(const std::string& directory, bool* unpacked) {
  Wait();
  const std::string ran = m_directory;
  m_directory.clear();
  if (ran.empty() || ran != directory || unpacked == nullptr) return false;
  if (!(StampOf(directory + "\\Skin.dat") == m_archive)) return false;
  *unpacked = m_unpacked;
  return true;
}
