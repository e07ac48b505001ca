// Removing a directory tree with everything in it.
#pragma once

#include <string>

namespace launcher {

// Deletes everything below directory (which ends with a backslash) and the directory itself.
// True on success and when the directory does not exist; false when a file cannot be deleted
// (entries not visited yet stay). A directory link is removed itself, never what it points to.
bool RemoveTree(const std::string& directory);

}  // namespace launcher
