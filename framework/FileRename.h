// Renaming a file through a handle the caller holds open (opened with DELETE access): the one
// call the rename needs, where MoveFileExA opens the file again by its name first. Under Wine each
// open by name costs a request to the server and a look-up of every folder on the path.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace framework {

// Renames the file open in file to target (a full path in the ANSI code page). False when the
// system refused (the caller falls back to MoveFileExA by name): a target that exists and
// replace is false, another volume, a system without this call for the path given.
// A target longer than the ANSI calls take is refused: under Wine the rename would go through,
// and the file would then be out of reach of every call by name (GetFileAttributesA, MoveFileExA
// fail with ERROR_FILENAME_EXCED_RANGE), a backup that no rollback finds again.
inline bool RenameOpenFile(HANDLE file, const std::string& target, bool replace) {
  const int chars = MultiByteToWideChar(CP_ACP, 0, target.c_str(), -1, nullptr, 0);
  if (chars <= 0 || chars > MAX_PATH) return false;
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + static_cast<std::size_t>(chars) * sizeof(WCHAR));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = nullptr;
  if (MultiByteToWideChar(CP_ACP, 0, target.c_str(), -1, info->FileName, chars) != chars) return false;
  info->FileNameLength = static_cast<DWORD>(chars - 1) * sizeof(WCHAR);
  return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != FALSE;
}

}  // namespace framework
