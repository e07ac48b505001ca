// The object cache, updater\objects\: verified file contents under their SHA-256, fetched (and
// inflated) when missing, and pruned once a version is in place. State().objects is its lock.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "updater/Crypto.h"
#include "updater/Servers.h"
#include "updater/Settings.h"
#include "updater/Transfer.h"

namespace updater {

std::string ObjectPath(const std::string& hex);

// Makes the cache's folders of the objects named (by hex), once for a run that fetches many of
// them: three folders made for every object cost more than the lookup of the object itself.
void MakeObjectFolders(const std::vector<std::string>& hexes);

// A verified object in the cache, fetched (and inflated) when missing. A damaged download is
// fetched once more; a second damaged one is a failure and nothing of it is kept. foldersMade:
// MakeObjectFolders made its folder in this run.
Fetched EnsureObject(const Settings& settings, const Sha256Digest& hash, std::uint64_t size, bool compressed,
                     const FetchProgress& progress, std::uint32_t rateLimit = 0, bool foldersMade = false);

// After a version is in place, the cache keeps only the objects of the index's next version, when
// its manifest is kept (a pre-download fetches the manifest before any object, so without it
// no object of that version is there): the installed version's files are live in the game's
// folder, and a repair or a switch fetches what it needs again. Leftovers of unfinished
// downloads of other objects (their part, tag and inflating files, named after the object) go
// too, and so do objects of the flat layout of earlier engines.
void PruneObjects(const std::string& installedHex);

// The objects (hex) PruneObjects(installedHex) keeps: the next version's files and the chunk
// lists and packs of the next and the installed version. The stage moves any other object it
// places instead of copying it (updater/Apply.h ApplyFile::move).
std::set<std::string> KeptObjects(const std::string& installedHex);

}  // namespace updater
