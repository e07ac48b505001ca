// Temporary installation folders in the build tree.
#include "tests/harness/Harness.h"

#include <gtest/gtest.h>

#include "config/EntryName.h"

#include <algorithm>
#include <cstdlib>

namespace harness {
namespace {

// Accepts what launcher::IsSafeEntryName accepts ("a", "a\\b", "a/b"), with "\\" for "/".
bool SafeRelative(const std::string& relative, std::string* normal) {
  if (!launcher::IsSafeEntryName(relative)) return false;
  // A "/" is below 0x40, never the second byte of a double-byte character.
  std::string out = relative;
  std::replace(out.begin(), out.end(), '/', '\\');
  *normal = out;
  return true;
}

// Creates missing ancestors first, by recursion. An existing folder is success, an existing file
// in its place is failure.
bool MakeDirs(const std::string& path) {
  if (path.empty()) return false;
  const DWORD attr = GetFileAttributesA(path.c_str());
  if (attr != INVALID_FILE_ATTRIBUTES) return (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const size_t slash = LastSeparator(path);
  // A separator at index 2 or less belongs to a root: "C:\\tmp" has it at 2, so no attempt is made
  // to create "C:".
  if (slash != std::string::npos && slash > 2 && !MakeDirs(path.substr(0, slash))) return false;
  // Another process may create the same folder after the attribute check above, which is as good
  // as creating it here.
  return CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool MakeParentDirs(const std::string& file) {
  const size_t slash = LastSeparator(file);
  return slash == std::string::npos || MakeDirs(file.substr(0, slash));
}

std::string DefaultName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Outside a running test there is no test info, and the fixed name is used.
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "harness";
  // Parameterised tests carry '/' in their names.
  for (char& c : name) {
    if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '<' || c == '>' || c == '|' ||
        c == '"')
      c = '_';
  }
  return name;
}

bool KeepTemp() {
  const char* keep = std::getenv("HARNESS_KEEP_TEMP");
  // Unset, empty and "0" all mean that the folder is removed.
  return keep && *keep && std::string(keep) != "0";
}

}  // namespace

// Deletes a file, or a folder with its contents. A path that is not there counts as removed, so
// repeating the call does no harm.
bool RemoveTree(const std::string& path) {
  const DWORD attr = GetFileAttributesA(path.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) return true;
  if (!(attr & FILE_ATTRIBUTE_DIRECTORY)) {
    // DeleteFile refuses read-only files, so the attribute is cleared first.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    // A file can stay in use for a moment after its program ends, hence the repeated attempts.
    return WaitUntil([&] { return DeleteFileA(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND; },
                     2000, 50);
  }
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(JoinPath(path, "*").c_str(), &data);
  bool ok = true;
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = data.cFileName;
      if (name == "." || name == "..") continue;
      // The recursive call stands before "&& ok", so one entry that cannot be deleted does not
      // keep the others from being tried.
      ok = RemoveTree(JoinPath(path, name)) && ok;
    } while (FindNextFileA(find, &data));
    // The search holds the folder open; it must be closed before the folder itself can go.
    FindClose(find);
  }
  return WaitUntil([&] { return RemoveDirectoryA(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND; },
                   2000, 50) &&
         ok;
}

TempInstall::TempInstall(const std::string& name, const std::string& subfolder, const std::string& base) {
  const std::string folder = base.empty() ? JoinPath(BuildDir(), "tmp") : base;
  if (!MakeDirs(folder)) return;
  const std::string stem = JoinPath(folder, name.empty() ? DefaultName() : name);
  // The first free number wins; CreateDirectory is the claim, so parallel tests never share.
  for (int n = 1; n < 10000; ++n) {
    const std::string candidate = stem + "-" + std::to_string(n);
    if (CreateDirectoryA(candidate.c_str(), nullptr)) {
      m_root = candidate;
      std::string inner;
      if (subfolder.empty()) {
        m_path = candidate;
      } else if (SafeRelative(subfolder, &inner) && MakeDirs(JoinPath(candidate, inner))) {
        m_path = JoinPath(candidate, inner);
      }
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return;
  }
}

TempInstall::~TempInstall() {
  if (m_root.empty()) return;
  // A program left running would hold its files and, under Wine, the test's output pipe, so
  // that the test never ends.
  KillProcessesUnder(m_root, 5000);
  if (!KeepTemp()) RemoveTree(m_root);
}

std::string TempInstall::PathOf(const std::string& relative) const {
  std::string normal;
  // An empty result means refused; the methods below test for it before they touch the disk.
  if (!Valid() || !SafeRelative(relative, &normal)) return {};
  return JoinPath(m_path, normal);
}

bool TempInstall::CopyIn(const std::string& source, const std::string& relative) {
  std::string name = relative;
  if (name.empty()) {
    const size_t slash = LastSeparator(source);
    // Without a target name the file keeps its own: "C:\\x\\log.txt" becomes "log.txt" at the top
    // of the folder.
    name = slash == std::string::npos ? source : source.substr(slash + 1);
  }
  const std::string target = PathOf(name);
  if (target.empty() || !MakeParentDirs(target)) return false;
  return CopyFileA(source.c_str(), target.c_str(), FALSE) != 0;
}

bool TempInstall::Write(const std::string& relative, const std::string& bytes) {
  const std::string target = PathOf(relative);
  if (target.empty() || !MakeParentDirs(target)) return false;
  // An existing file is cut to nothing first, so shorter content leaves no old tail, and empty
  // content gives an empty file.
  HANDLE file = CreateFileA(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    DWORD written = 0;
    // WriteFile takes a 32-bit count. Pieces of at most 1 MiB keep the cast exact: 2.5 MiB go out
    // as 1, 1 and 0.5.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
    ok = WriteFile(file, bytes.data() + done, chunk, &written, nullptr) && written == chunk;
    done += written;
  }
  CloseHandle(file);
  return ok;
}

std::optional<std::string> TempInstall::Read(const std::string& relative) const {
  const std::string target = PathOf(relative);
  if (target.empty()) return std::nullopt;
  return ReadShared(target);
}

bool TempInstall::Exists(const std::string& relative) const {
  const std::string target = PathOf(relative);
  return !target.empty() && GetFileAttributesA(target.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool TempInstall::Remove(const std::string& relative) {
  const std::string target = PathOf(relative);
  return !target.empty() && RemoveTree(target);
}

std::vector<std::string> TempInstall::List(const std::string& relative) const {
  std::vector<std::string> names;
  // Here an empty name means the installation folder itself, which PathOf would refuse.
  const std::string folder = relative.empty() ? m_path : PathOf(relative);
  if (!Valid() || folder.empty()) return names;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(JoinPath(folder, "*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    // The backslash tells folders from files in the result, and is added before sorting, so it
    // takes part in the order.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) name += '\\';
    names.push_back(name);
  } while (FindNextFileA(find, &data));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace harness
