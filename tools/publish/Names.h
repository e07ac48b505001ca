// The rule publishing applies to the product and title texts of the index (the path key under
// which Windows opens a file and the shapes of version names and numbers are the engine's own,
// in updater/Release.h).
#pragma once

#include <string_view>

namespace publish {

// Printable ASCII (a blank included), as index values must be.
bool IsIndexText(std::string_view text);

}  // namespace publish
