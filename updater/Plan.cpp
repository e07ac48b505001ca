#include "updater/Plan.h"

#include <set>

namespace updater {

bool VersionPlan::ChangesFiles() const {
  if (!deletes.empty()) return true;
  for (const PlannedFile& f : files)
    if (!f.reuse) return true;
  return false;
}

VersionPlan PlanVersion(const Manifest& manifest, const Manifest* installed, bool full, const LiveProbe& probe) {
  VersionPlan plan;
  std::set<std::string> newPaths;
  for (const ManifestFile& f : manifest.files) {
    newPaths.insert(FoldedPath(f.path));
    const bool selfFile = f.launcher || f.engine;
    const std::string hex = HexOf(f.hash);
    // A file of another size (or none) differs without being read. One the record knows at its
    // stamp is not read again; any other (a first run on an existing installation, a file
    // changed since it was recorded) is read, so only what differs is fetched.
    const std::optional<std::uint64_t> size = probe.size(f.path);
    const bool same = size && *size == f.size && probe.hash(f, !full && !selfFile) == hex;
    if (!same) {
      plan.fetch.push_back(f);
      plan.fetchBytes += f.size;
      plan.selfChanged = plan.selfChanged || selfFile;
    }
    if (!selfFile) plan.files.push_back({f.path, f.size, hex, same});
  }
  // A file of the installed version that the new one drops is usually also named by a delete
  // line: the plan names each path once (the stage refuses a path named twice). Only live files:
  // a folder under a deleted file's name is one a later version made there.
  std::set<std::string> deleted;
  const auto drop = [&](const std::string& path) {
    const std::string key = FoldedPath(path);
    if (newPaths.count(key) == 0 && probe.size(path) && deleted.insert(key).second) plan.deletes.push_back(path);
  };
  for (const std::string& d : manifest.deletes) drop(d);
  if (installed != nullptr)
    for (const ManifestFile& f : installed->files) drop(f.path);
  return plan;
}

}  // namespace updater
