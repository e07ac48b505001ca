// The file-system and process calls of the publish tool. Paths are native ones ("/" on the
// host, "\" on Windows, narrow ANSI text there); names inside a build folder are bytes as the
// platform returns them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace publish {

// The separator of native paths.
#ifdef _WIN32
constexpr char kNativeSeparator = '\\';
#else
constexpr char kNativeSeparator = '/';
#endif

// dir + separator + relative, with every "\" of relative turned into the native separator.
std::string JoinNative(const std::string& dir, const std::string& relative);

struct TreeEntry {
  std::string name;  // one name, no separator
  bool isDirectory = false;
};

// The entries of one directory, "." and ".." left out. False when it cannot be read.
bool ListDirectory(const std::string& dir, std::vector<TreeEntry>& entries);

bool IsDirectory(const std::string& path);
bool FileExists(const std::string& path);
// The size of a regular file; false when there is none.
bool FileSize(const std::string& path, std::uint64_t& size);

// Creates path and every missing parent; true when it is a directory afterwards.
bool MakeDirectories(const std::string& path);

// Renames from onto to, replacing an existing file.
bool RenameOver(const std::string& from, const std::string& to);
bool RemoveFile(const std::string& path);
// Removes an empty directory.
bool RemoveEmptyDir(const std::string& path);

// True when a program of that name can be started through the search path.
bool ProgramOnPath(const std::string& name);
// Runs a program found through the search path with the given arguments (args[0] is the
// program), its standard streams those of this process. The exit code, or -1 when it could
// not be started or did not end normally.
int RunProgram(const std::vector<std::string>& args);

}  // namespace publish
