/*
 * Carries out the file and process calls through POSIX. The path tests use stat, so a symbolic
 * link counts as what it points to. Failures come back as false or -1 without a message, and it is
 * left to the caller to report them.
 */
#include "tools/publish/Platform.h"

#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace publish {

std::string JoinNative(const std::string& dir, const std::string& relative) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  for (char c : relative) path += c == '\\' ? '/' : c;
  return path;
}

bool ListDirectory(const std::string& dir, std::vector<TreeEntry>& entries) {
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) return false;
  while (dirent* entry = readdir(handle)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The empty second argument makes JoinNative add just the separator. The name itself is
    // appended raw, because a backslash is an ordinary character in a POSIX name and would be
    // turned into a slash.
    entries.push_back({name, IsDirectory(JoinNative(dir, "") + name)});
  }
  closedir(handle);
  return true;
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool FileSize(const std::string& path, std::uint64_t& size) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

bool MakeDirectories(const std::string& path) {
  if (IsDirectory(path)) return true;
  const std::size_t slash = path.find_last_of('/');
  // Parents come first, as mkdir creates one level only. For "/a/b" the recursion asks for "/a",
  // whose slash at position 0 ends it before the root.
  if (slash != std::string::npos && slash > 0 && !MakeDirectories(path.substr(0, slash))) return false;
  // EEXIST covers a directory that another process created since the test above; a plain file of
  // that name still fails.
  return mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && IsDirectory(path));
}

bool RenameOver(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool RemoveEmptyDir(const std::string& path) { return rmdir(path.c_str()) == 0; }

bool ProgramOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string dirs = path;
  std::size_t start = 0;
  // The bound includes the end of the string so that a trailing empty element is seen: "/bin:" has
  // size 5, and the second round starts at 5.
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty element of PATH means the current directory.
    const std::string dir = end == start ? "." : dirs.substr(start, end - start);
    const std::string candidate = dir + "/" + name;
    if (FileExists(candidate) && access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

int RunProgram(const std::vector<std::string>& args) {
  if (args.empty()) return -1;
  std::vector<char*> argv;
  // The pointers refer into args, which outlives the spawn call.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // A signal can interrupt the wait; without the retry the child would be left running and its
  // exit code lost.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace publish
