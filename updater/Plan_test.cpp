#include "updater/Plan.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace updater {
namespace {

// A manifest file whose content is named by one letter: its hash is that letter's digest.
struct FileSpec {
  std::string path;
  char content;
  std::uint64_t size;
  char flag;  // '-', 'L' the launcher, 'E' the engine
};

Sha256Digest DigestOf(char content) {
  Sha256Digest d{};
  d.fill(static_cast<std::uint8_t>(content));
  return d;
}

Manifest MakeManifest(const std::vector<FileSpec>& files, const std::vector<std::string>& deletes = {}) {
  Manifest m;
  for (const FileSpec& f : files) {
    ManifestFile file;
    file.path = f.path;
    file.hash = DigestOf(f.content);
    file.size = f.size;
    file.launcher = f.flag == 'L';
    file.engine = f.flag == 'E';
    m.files.push_back(file);
  }
  m.deletes = deletes;
  return m;
}

// A live file: its size and content letter; content ' ' cannot be read.
struct LiveSpec {
  std::uint64_t size;
  char content;
};

struct Case {
  const char* name;
  std::vector<FileSpec> manifest;
  std::vector<std::string> deletes;
  bool haveInstalled;
  std::vector<FileSpec> installed;
  std::map<std::string, LiveSpec> live;  // by the path as the disk spells it
  bool full;
  // What the plan must say, paths as the manifests spell them.
  std::vector<std::string> fetch, reuse, place, remove;
  bool selfChanged;
  std::set<std::string> read;  // live files the probe was told to read, not to take from the record
};

// The table's folded names: the disk answers for a path in any letter case.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

TEST(PlanVersion, DecidesWhatToFetchReusePlaceAndDelete) {
  const std::vector<Case> cases = {
      {"no installed version: what differs or is missing is fetched, a matching live file stays",
       {{"Game\\a.pak", 'a', 10, '-'}, {"Game\\b.pak", 'b', 20, '-'}, {"Game\\c.pak", 'c', 30, '-'}},
       {"Game\\gone.dat"},
       false,
       {},
       {{"Game\\a.pak", {10, 'a'}}, {"Game\\b.pak", {20, 'x'}}, {"Game\\gone.dat", {5, 'g'}}},
       false,
       {"Game\\b.pak", "Game\\c.pak"},
       {"Game\\a.pak"},
       {"Game\\b.pak", "Game\\c.pak"},
       {"Game\\gone.dat"},
       false,
       {}},
      {"the launcher and the engine are read, fetched when they differ, and never placed",
       {{"Launcher.exe", 'l', 100, 'L'}, {"Updexis.dll", 'e', 50, 'E'}, {"Game\\a.pak", 'a', 10, '-'}},
       {},
       true,
       {{"Launcher.exe", 'k', 90, 'L'}, {"Updexis.dll", 'e', 50, 'E'}, {"Game\\a.pak", 'a', 10, '-'}},
       {{"Launcher.exe", {100, 'k'}}, {"Updexis.dll", {50, 'e'}}, {"Game\\a.pak", {10, 'a'}}},
       false,
       {"Launcher.exe"},
       {"Game\\a.pak"},
       {},
       {},
       true,
       {"Launcher.exe", "Updexis.dll"}},
      {"an unchanged launcher and engine change nothing",
       {{"Launcher.exe", 'l', 100, 'L'}, {"Updexis.dll", 'e', 50, 'E'}},
       {},
       false,
       {},
       {{"Launcher.exe", {100, 'l'}}, {"Updexis.dll", {50, 'e'}}},
       false,
       {},
       {},
       {},
       {},
       false,
       {"Launcher.exe", "Updexis.dll"}},
      {"a deleted file that the manifest also lists stays; the installed version's leftovers go once",
       {{"Game\\keep.dat", 'k', 10, '-'}},
       {"Game\\keep.dat", "Game\\old.dat", "Game\\dir"},
       true,
       {{"Game\\keep.dat", 'j', 10, '-'}, {"Game\\old.dat", 'o', 10, '-'}, {"Game\\left.dat", 'q', 10, '-'},
        {"Game\\never.dat", 'n', 10, '-'}},
       {{"Game\\keep.dat", {10, 'k'}}, {"Game\\old.dat", {10, 'o'}}, {"Game\\left.dat", {10, 'q'}}},
       false,
       {},
       {"Game\\keep.dat"},
       {},
       {"Game\\old.dat", "Game\\left.dat"},
       false,
       {}},
      {"paths that differ only in letter case are one path",
       {{"game\\DATA\\map.pak", 'm', 10, '-'}},
       {"GAME\\Old.DAT"},
       true,
       {{"Game\\Data\\Map.pak", 'n', 10, '-'}, {"Game\\old.dat", 'o', 10, '-'}},
       {{"Game\\Data\\Map.pak", {10, 'n'}}, {"Game\\old.dat", {10, 'o'}}},
       false,
       {"game\\DATA\\map.pak"},
       {},
       {"game\\DATA\\map.pak"},
       {"GAME\\Old.DAT"},
       false,
       {}},
      {"the full update reads every live file, and one that already matches stays",
       {{"Game\\a.pak", 'a', 10, '-'}, {"Game\\b.pak", 'b', 20, '-'}},
       {},
       true,
       {{"Game\\a.pak", 'a', 10, '-'}, {"Game\\b.pak", 'b', 20, '-'}},
       {{"Game\\a.pak", {10, 'a'}}, {"Game\\b.pak", {20, ' '}}},
       true,
       {"Game\\b.pak"},
       {"Game\\a.pak"},
       {"Game\\b.pak"},
       {},
       false,
       {"Game\\a.pak", "Game\\b.pak"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, LiveSpec> live;
    for (const auto& [path, file] : c.live) live[Lower(path)] = file;
    std::set<std::string> read;
    LiveProbe probe;
    probe.size = [&](const std::string& path) -> std::optional<std::uint64_t> {
      const auto found = live.find(Lower(path));
      if (found == live.end()) return std::nullopt;
      return found->second.size;
    };
    probe.hash = [&](const ManifestFile& file, bool mayUseRecord) -> std::string {
      const auto found = live.find(Lower(file.path));
      EXPECT_NE(found, live.end()) << "a hash is asked only of a live file: " << file.path;
      EXPECT_EQ(found != live.end() ? found->second.size : 0, file.size) << "only of the manifest's size";
      if (!mayUseRecord) read.insert(file.path);
      if (found == live.end() || found->second.content == ' ') return "";
      return HexOf(DigestOf(found->second.content));
    };
    const Manifest manifest = MakeManifest(c.manifest, c.deletes);
    const Manifest installed = MakeManifest(c.installed);
    const VersionPlan plan = PlanVersion(manifest, c.haveInstalled ? &installed : nullptr, c.full, probe);

    std::vector<std::string> fetch, reuse, place;
    std::uint64_t bytes = 0;
    for (const ManifestFile& f : plan.fetch) {
      fetch.push_back(f.path);
      bytes += f.size;
    }
    for (const PlannedFile& f : plan.files) (f.reuse ? reuse : place).push_back(f.path);
    EXPECT_EQ(fetch, c.fetch);
    EXPECT_EQ(plan.fetchBytes, bytes);
    EXPECT_EQ(reuse, c.reuse);
    EXPECT_EQ(place, c.place);
    EXPECT_EQ(plan.deletes, c.remove);
    EXPECT_EQ(plan.selfChanged, c.selfChanged);
    EXPECT_EQ(plan.ChangesFiles(), !c.place.empty() || !c.remove.empty());
    EXPECT_EQ(read, c.read);
  }
}

}  // namespace
}  // namespace updater
