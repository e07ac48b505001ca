// Which entry of the engine's server table the resource check hands to the engine.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace skin_server {

// haveConfigure: configure.ini exists; address: its "VersionAddress"; count: entries of the
// table (negative counts as 0); versionServerOf(i): "versionserver" of entry i read with an
// empty default; milliseconds: a timer value that changes from start to start.
int ChooseServerIndex(bool haveConfigure, const std::string& address, int count,
                      const std::function<std::string(int)>& versionServerOf,
                      std::uint32_t milliseconds);

// Letter case of ASCII letters ignored, other bytes compared as they are.
bool EqualsIgnoringCase(const std::string& a, const std::string& b);

}  // namespace skin_server
