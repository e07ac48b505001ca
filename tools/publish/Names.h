// The rules publishing and checking apply to names: the path key under which Windows opens a
// file, and the shapes of product, version and title texts in the index.
#pragma once

#include <string>
#include <string_view>

namespace publish {

// The name Windows opens for path: separators as "\", runs of them as one, ASCII letters in one
// case; a byte after a lead byte of code page 936 belongs to its character and is kept.
std::string PathKey(std::string_view path);

// Printable ASCII (a blank included), as index values must be.
bool IsIndexText(std::string_view text);
// Letters, digits, ".", "_" and "-", 1 to 64 of them.
bool IsVersionName(std::string_view name);
// "<major>.<minor>", each decimal without leading zeros and at most 65535.
bool IsVersionNumber(std::string_view number);

}  // namespace publish
