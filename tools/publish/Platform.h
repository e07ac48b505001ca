// The file-system and process calls of the publish tool. Paths are native ones ("/" on the
// host, "\" on Windows, narrow ANSI text there); names inside a build folder are bytes as the
// platform returns them.
#pragma once

#include <cstdint>
#include <cstdio>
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

// A name of a build folder as the manifest holds it: in code page 936, the installation's.
// Windows: the ANSI name as the system gives it. POSIX: the name read as UTF-8, what file names
// on the host are whatever the locale of the shell says, and converted with iconv. False, and
// why in a few words, when the name is not UTF-8 or holds a character code page 936 lacks.
bool ManifestNameOf(const std::string& native, std::string& name, std::string& why);

// A native name (or relative path) for a message: as it is when it can be shown, with its bytes
// written as \xNN otherwise.
std::string ShownNative(const std::string& native);
// A manifest path for a message: POSIX converts it to UTF-8 for the terminal; bytes that are no
// code page 936 character are written as \xNN.
std::string ShownManifestPath(const std::string& path);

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

// Moves an open file's position to offset (64-bit on every platform).
bool SeekFile(std::FILE* file, std::uint64_t offset);

// True when a program of that name can be started through the search path.
bool ProgramOnPath(const std::string& name);
// Runs a program found through the search path with the given arguments (args[0] is the
// program), its standard streams those of this process. The exit code, or -1 when it could
// not be started or did not end normally.
int RunProgram(const std::vector<std::string>& args);

}  // namespace publish
