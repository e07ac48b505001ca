// The plan of bringing the installation to a version: which files need their object, which live
// files stay as they are, which are placed from the cache and which are deleted. A pure function
// of the manifest, the installed version's manifest and what a probe says of the live files, so
// it builds and is tested in the host build as well.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "updater/Release.h"

namespace updater {

// What the plan asks of the live files: the engine answers from the disk and the record of the
// live files (updater/FileRecord.h), a test from a table.
struct LiveProbe {
  // The size of the file live at path (relative, as a manifest writes it); none when no file is
  // there, a folder included.
  std::function<std::optional<std::uint64_t>(const std::string& path)> size;
  // The SHA-256 (lower-case hex) of the live copy of file, asked only when its size is the
  // manifest's; "" when it cannot be read. mayUseRecord: a hash the record holds for the file's
  // stamp will do; false: the file is read.
  std::function<std::string(const ManifestFile& file, bool mayUseRecord)> hash;
};

struct PlannedFile {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hex
  bool reuse = false;  // the live copy is this content and stays where it is
};

struct VersionPlan {
  std::vector<ManifestFile> fetch;   // files whose object the run needs, launcher and engine included
  std::uint64_t fetchBytes = 0;      // their sizes
  std::vector<PlannedFile> files;    // every game file of the version, placed or reused
  std::vector<std::string> deletes;  // live files of earlier versions to remove, each once
  bool selfChanged = false;          // the launcher or the engine differs from its live copy

  // A file to place or delete: without one the game folder is already the version.
  bool ChangesFiles() const;
};

// full: every live file is read for its hash (the full update). The launcher and the engine are
// always read, and never placed: they go through UpdatePatch\ and the launcher's restart, so
// the record does not say they were replaced. Paths compare as Windows opens them (FoldedPath).
VersionPlan PlanVersion(const Manifest& manifest, const Manifest* installed, bool full, const LiveProbe& probe);

}  // namespace updater
