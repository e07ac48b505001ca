// Fuzzes the release index and manifest readers: any bytes give a bounded result, and whatever
// is accepted keeps the readers' promises (names listed, paths safe and unique).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "config/SkinArchive.h"
#include "updater/Release.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The length comes from size, so NUL bytes stay inside the text, and both readers get the same
  // bytes.
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const updater::Parsed<updater::ReleaseIndex> index = updater::ParseReleaseIndex(text);
  // Success and error text must exclude each other: a refusal without text would leave the player
  // nothing to read.
  if (index.ok() != index.text.empty()) std::abort();
  if (index.ok()) {
    if (index.value.Find(index.value.current) == nullptr) std::abort();
    if (!index.value.next.empty() && index.value.Find(index.value.next) == nullptr) std::abort();
    for (const updater::IndexVersion& version : index.value.versions) {
      if (version.manifestSize == 0 || version.manifestSize > updater::kMaxManifestSize) std::abort();
    }
    // The verdict is dropped; the call only has to return for whatever index was accepted.
    updater::CheckReleaseIndex(index.value, {"Sample Game", 7, 1814313600});
  }

  const updater::Parsed<updater::Manifest> manifest = updater::ParseManifest(text);
  if (manifest.ok() != manifest.text.empty()) std::abort();
  if (manifest.ok()) {
    if (manifest.value.files.empty()) std::abort();
    // One set takes files and deletes, so a path in both lists aborts too. It compares bytes as
    // written, which is weaker than comparing folded names: "A.txt" and "a.txt" would both pass
    // here.
    std::set<std::string> paths;
    for (const updater::ManifestFile& file : manifest.value.files) {
      if (!launcher::IsSafeEntryName(file.path) || !paths.insert(file.path).second) std::abort();
    }
    for (const std::string& path : manifest.value.deletes) {
      if (!launcher::IsSafeEntryName(path) || !paths.insert(path).second) std::abort();
    }
  }
  return 0;
}
