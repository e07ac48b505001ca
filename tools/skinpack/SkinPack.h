// Building and listing skin archives, for the skinpack command.
#pragma once

#include <cstdio>
#include <string>

namespace launcher {

// Writes every directory and file below folder into a new archive at archivePath: all
// directory entries first, then the files, names relative to folder with "\" separators, gzip
// level 9. Refuses (false, with a message in error) a folder holding a name the unpacker would
// reject or that cannot be stored, and writes no archive then.
bool PackFolder(const std::string& folder, const std::string& archivePath, std::string& error);

// Prints one line per entry ("dir" or the data size, then the name) to out. False when the
// archive cannot be opened or ends before its last entry.
bool ListArchive(const std::string& archivePath, std::FILE* out, std::string& error);

}  // namespace launcher
