// The one rule for a name that outside input places below a folder: an entry of a skin archive,
// a file of a release, a relative path inside an installation. Pure logic, shared by the
// Windows build and the host build.
#pragma once

#include <string>

namespace launcher {

// True when name can be written below a target directory without leaving it: no ".." part
// between "\" or "/", no drive, stream or device name, no leading separator, no part ending in
// a dot or blank, no NUL, control or wildcard character. The name is read as characters of the
// system's ANSI code page (fs::IsAnsiLeadByte): the second byte of a double-byte character is no
// separator, so "淺con.txt" (0x9C 0x5C ...) is one part under code page 936.
bool IsSafeEntryName(const std::string& name);

}  // namespace launcher
