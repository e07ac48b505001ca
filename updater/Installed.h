// The installed version: what the engine records of it (updater\state.ini, Version.dat, the
// record of the live files, updater/FileRecord.h) and when it may record it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "updater/FileRecord.h"
#include "updater/Release.h"

namespace updater {

std::string RecordFile();  // updater\files.txt

// The manifest's hash of each of its game files (not the launcher nor the engine, which go
// through UpdatePatch\), by folded path.
std::map<std::string, std::string> GameFileHashes(const Manifest& manifest);

// Records a version as installed only when its game files are live as the record knows them:
// every file but the launcher and the engine on the disk with a stamp the record holds for the
// manifest's hash (the caller has recorded the files a switch placed). The record is saved
// either way, for what it knows; notLive names the first file not known to be of the version.
bool RecordIfLive(const std::string& manifestHex, const Manifest& manifest, FileRecord& record, LiveStamps& live,
                  std::string& notLive);

// The same for a switch a recovery completed, with the kept manifest. What the ended engine
// placed is read for its hash: nothing of that engine's checks is left to vouch for it.
void RecordRecoveredInstall(const std::string& manifestHex, const std::vector<std::string>& placed);

// Empty when the game files are as the record of the installed version has them; else the
// first one that is not (or the record itself, when it is not one of that version).
std::string InstalledFilesChanged(const std::string& installedHex);

}  // namespace updater
