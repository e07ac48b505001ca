#include "updater/Installed.h"

#include <windows.h>

#include <cstring>
#include <optional>
#include <set>

#include "framework/Handles.h"
#include "updater/EngineState.h"
#include "updater/Index.h"
#include "updater/LocalFiles.h"
#include "updater/Messages.h"

namespace updater {

namespace {

void WriteVersionDat(const VersionNumber& number) {
  const std::string path = LauncherDir() + "\\Version.dat";
  unsigned char bytes[8] = {};
  std::string old;
  if (ReadWhole(path, old, 4096) && old.size() >= 4) std::memcpy(bytes, old.data(), 4);
  const std::uint32_t packed = number.Packed();
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<unsigned char>(packed >> (8 * i));
  const std::string temp = path + ".tmp~";
  {
    const framework::UniqueFileHandle file(CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file) return;
    DWORD written = 0;
    WriteFile(file.Get(), bytes, sizeof bytes, &written, nullptr);
    FlushFileBuffers(file.Get());
  }
  MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

// The installed version: a prune of the cache due first (so that an engine ended from here on
// leaves one for the next start), then its manifest in the state, its number in Version.dat.
void RecordInstalled(const std::string& manifestHex, const VersionNumber& number) {
  SetStateValue("prune", "1");
  SetStateValue("installed", manifestHex);
  WriteVersionDat(number);
}

}  // namespace

std::string RecordFile() { return StateDir() + "\\files.txt"; }

std::map<std::string, std::string> GameFileHashes(const Manifest& manifest) {
  std::map<std::string, std::string> hashes;
  for (const ManifestFile& f : manifest.files)
    if (!f.launcher && !f.engine) hashes[FoldedPath(f.path)] = HexOf(f.hash);
  return hashes;
}

bool RecordIfLive(const std::string& manifestHex, const Manifest& manifest, FileRecord& record, LiveStamps& live,
                  std::string& notLive) {
  std::set<std::string> paths;
  for (const auto& [path, hash] : GameFileHashes(manifest)) paths.insert(path);
  notLive.clear();
  for (const ManifestFile& f : manifest.files) {
    if (f.launcher || f.engine) continue;
    const std::optional<launcher::FileStamp> stamp = live.Of(f.path);
    if (!stamp || stamp->size != f.size || record.HashOf(f.path, *stamp) != HexOf(f.hash)) {
      notLive = f.path;
      break;
    }
  }
  record.KeepOnly(paths);
  record.SetComplete(notLive.empty() ? manifestHex : std::string());
  if (!record.Save(RecordFile())) Log("the record of the game files cannot be written");
  if (notLive.empty()) RecordInstalled(manifestHex, manifest.number);
  return notLive.empty();
}

void RecordRecoveredInstall(const std::string& manifestHex, const std::vector<std::string>& placed) {
  Manifest manifest;
  if (!KeptManifest(manifestHex, manifest)) {
    Log("the completed switch's manifest is not kept: the installed version is not recorded");
    return;
  }
  FileRecord record;
  record.Load(RecordFile());
  LiveStamps live(LauncherDir());
  for (const std::string& path : placed) {
    const std::optional<launcher::FileStamp> stamp = live.Of(path);
    const std::string hash = stamp ? HashFile(LauncherDir() + "\\" + path) : std::string();
    if (!hash.empty()) record.Set(path, *stamp, hash);
  }
  std::string notLive;
  if (!RecordIfLive(manifestHex, manifest, record, live, notLive))
    Log("the completed switch left " + notLive + " unknown: the installed version is not recorded");
}

std::string InstalledFilesChanged(const std::string& installedHex) {
  FileRecord record;
  if (!record.Load(RecordFile()) || record.complete() != installedHex) return "updater\\files.txt";
  LiveStamps live(LauncherDir());
  return FirstChangedFile(record, live);
}

}  // namespace updater
