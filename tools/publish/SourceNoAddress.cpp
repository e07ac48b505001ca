// The Windows build mirrors from folders only: an address needs the host build's client.
#include "tools/publish/Source.h"

namespace publish {

std::unique_ptr<Source> OpenAddressSource(const std::string& base, const TransferBounds&, std::string& error) {
  error = "this build mirrors from a folder only; fetch " + base +
          " with the Linux build of publish, or copy the tree to a folder first";
  return nullptr;
}

}  // namespace publish
