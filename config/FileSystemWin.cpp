// Win32 side of the file-system seam.
#include "config/FileSystem.h"
#include "config/TextCut.h"

#include <windows.h>

namespace launcher {
namespace fs {

bool IsAnsiLeadByte(unsigned char c) { return IsDBCSLeadByte(c) != FALSE; }

bool MakeDir(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr) != FALSE; }

bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so a missing path would
  // pass the second test alone.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool RemoveFileAt(const std::string& path) { return DeleteFileA(path.c_str()) != FALSE; }

bool CopyFileOver(const std::string& source, const std::string& target) {
  return CopyFileA(source.c_str(), target.c_str(), FALSE) != FALSE;
}

std::string CurrentDir() {
  char buffer[kMaxPath] = {};
  const DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
  // A directory that does not fit reports the size it needs and leaves the buffer alone.
  if (length == 0 || length >= sizeof buffer) return std::string();
  std::string dir(buffer, length);
  if (EndsWithChar(dir, '\\')) dir.pop_back();  // a drive root such as "C:\"
  return dir;
}

std::vector<DirEntry> ListDir(const std::string& directory) {
  std::vector<DirEntry> entries;
  WIN32_FIND_DATAA data;
  const std::string pattern = directory + "*.*";
  HANDLE find = FindFirstFileA(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return entries;
  do {
    DirEntry entry;
    entry.name = data.cFileName;
    entry.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entry.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    entry.written = (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                    data.ftLastWriteTime.dwLowDateTime;
    entry.created = (static_cast<std::uint64_t>(data.ftCreationTime.dwHighDateTime) << 32) |
                    data.ftCreationTime.dwLowDateTime;
    entries.push_back(entry);
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return entries;
}

OutputFile::~OutputFile() { Close(); }

bool OutputFile::Create(const std::string& path) {
  // An object can be used again: the file it held is closed first, and the result of that close is
  // dropped.
  Close();
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // A failed CreateFileA returns INVALID_HANDLE_VALUE, which is not null; stored, it would make
  // IsOpen report an open file.
  if (file == INVALID_HANDLE_VALUE) return false;
  handle_ = file;
  return true;
}

bool OutputFile::Write(const void* data, std::size_t size) {
  if (handle_ == nullptr) return false;
  DWORD written = 0;
  // Success needs the full count, so a short write is reported as a failure.
  return WriteFile(static_cast<HANDLE>(handle_), data, static_cast<DWORD>(size), &written, nullptr) &&
         written == size;
}

bool OutputFile::Close() {
  if (handle_ == nullptr) return true;
  const bool ok = CloseHandle(static_cast<HANDLE>(handle_)) != FALSE;
  handle_ = nullptr;
  return ok;
}

}  // namespace fs
}  // namespace launcher
