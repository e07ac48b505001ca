// The rules publishing applies to names and texts of its own: the product and title texts of the
// index, and the code page of manifest paths. (The path key under which Windows opens a file and
// the shapes of version names and numbers are the engine's own, in updater/Release.h.)
#pragma once

#include <string>
#include <string_view>

namespace publish {

// Printable ASCII (a blank included), as index values must be.
bool IsIndexText(std::string_view text);

// Text in code page 936, the installation's: every lead byte has a trail byte after it and no
// byte is 0xFF. Anything else is not a name there: the installation's file functions turn the
// broken character into "?" and cannot create the file.
bool IsCodePage936Text(std::string_view text);

// One name of a folder as a manifest path part (code page 936) holding a "\" or "/" character
// of its own, which would split it into two parts. The second byte of a double-byte character
// ("淺" is 0x9C 0x5C) is no separator.
bool HoldsSeparator(std::string_view name);

// The text with every byte that is not printable ASCII written as \xNN, for messages about
// names that cannot be shown as they are.
std::string EscapedBytes(std::string_view text);

}  // namespace publish
