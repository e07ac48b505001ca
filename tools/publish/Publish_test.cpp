#include "tools/publish/Publish.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "tools/publish/Names.h"
#include "tools/publish/Platform.h"
#include "tools/publish/TestRelease.h"
#include "updater/Crypto.h"
#include "updater/Release.h"

namespace publish {
namespace {

// A file of the build folder named in UTF-8, as on the host, and its path in the manifest.
const std::string kChineseHost = "中文.txt";
// These bytes are not valid UTF-8, so the tests also show that a name goes from folder to manifest
// byte for byte, without conversion.
const std::string kChinese = "\xD6\xD0\xCE\xC4.txt";  // "中文.txt" in code page 936

updater::ReleaseIndex IndexOf(const fsys::path& tree) {
  const updater::Parsed<updater::ReleaseIndex> parsed = updater::ParseReleaseIndex(Read(tree / "index.txt"));
  EXPECT_TRUE(parsed.ok()) << parsed.text;
  return parsed.value;
}

// Checks the stored text against hash and size in the index line before parsing it, so each use
// also proves that index and manifest belong together.
updater::Manifest ManifestOf(const fsys::path& tree, const updater::IndexVersion& entry) {
  const std::string text = Read(tree / "manifests" / (updater::HexOf(entry.manifestHash) + ".txt"));
  EXPECT_EQ(updater::Sha256(text), std::optional<updater::Sha256Digest>(entry.manifestHash));
  EXPECT_EQ(text.size(), entry.manifestSize);
  const updater::Parsed<updater::Manifest> parsed = updater::ParseManifest(text);
  EXPECT_TRUE(parsed.ok()) << parsed.text;
  return parsed.value;
}

// The pointer leads into the given manifest and is valid only as long as that lives. Paths are
// compared exactly, with "\" as separator.
const updater::ManifestFile* FileOf(const updater::Manifest& manifest, const std::string& path) {
  for (const updater::ManifestFile& file : manifest.files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

// Three versions of one build: 1.1, then 1.2 with a file changed, one added and one deleted,
// then 1.3 compressed, offered as the next version.
void PublishThree(Release& r, std::vector<BuildResult>& results) {
  Write(r.build / "Launcher.exe", "MZ launcher 1");
  Write(r.build / "Updexis.dll", "MZ engine 1");
  Write(r.build / "data" / "a.txt", "first a");
  Write(r.build / "data" / "sub" / "b.bin", Noise(50000, 1));
  Write(r.build / kChineseHost, "chinese name");
  Write(r.build / "empty.dat", "");
  Write(r.build / "gone.txt", "removed in 1.2");
  BuildOptions first = r.Options("main", "1.1");
  first.current = true;
  first.title = "Sample Game";
  first.launcher = "Launcher.exe";
  first.engine = "Updexis.dll";
  results.push_back(PublishBuild(first));

  Write(r.build / "data" / "a.txt", "second a");
  Write(r.build / "data" / "new.txt", "added in 1.2");
  fsys::remove(r.build / "gone.txt");
  BuildOptions second = r.Options("main-1.2", "1.2");
  second.current = true;
  second.launcher = "Launcher.exe";
  second.engine = "Updexis.dll";
  results.push_back(PublishBuild(second));

  Write(r.build / "data" / "sub" / "b.bin", std::string(200000, 'x'));
  BuildOptions third = r.Options("main-1.3", "1.3");
  third.next = true;
  third.open = false;
  third.title = "Sample Game 1.3";
  third.compress = true;
  third.expiresDays = 10;
  results.push_back(PublishBuild(third));
}

TEST(ManifestNames, HostNamesBecomeCodePage936OrAreRefused) {
  const struct {
    std::string native;
    const char* expected;  // the manifest's bytes, or null when refused
    const char* why;       // a part of the reason when refused
  } cases[] = {
      {"Launcher.exe", "Launcher.exe", nullptr},
      {"技能1.dat", "\xBC\xBC\xC4\xDC" "1.dat", nullptr},
      {"地图", "\xB5\xD8\xCD\xBC", nullptr},
      {"淺.txt", "\x9C\x5C.txt", nullptr},  // its second byte is a backslash
      {"é€.txt", "\xA8\xA6\x80.txt", nullptr},  // 0x80 is the euro sign, as on Windows
      {"Ё", "\xA7\xA7", nullptr},
      {"\xD6\xD0\xCE\xC4.txt", nullptr, "not UTF-8"},  // already code page 936: not a host name
      {"\xC0\xAF.txt", nullptr, "not UTF-8"},          // an overlong "/"
      {"a\xE6\x8A", nullptr, "not UTF-8"},             // cut inside a character
      {"한국.txt", nullptr, "does not have"},
      {"😀.png", nullptr, "does not have"},
      {"ß", nullptr, "does not have"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(EscapedBytes(c.native));
    std::string name = "unchanged", why;
    const bool converted = ManifestNameOf(c.native, name, why);
    ASSERT_EQ(converted, c.expected != nullptr) << why;
    if (converted) {
      EXPECT_EQ(name, c.expected);
      EXPECT_TRUE(IsCodePage936Text(name));
    } else {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
}

TEST(ManifestNames, CodePage936TextAndSeparators) {
  const struct {
    std::string text;
    bool codePage936;
    bool separator;
  } cases[] = {
      {"", true, false},
      {"a.txt", true, false},
      {"\x80", true, false},                  // the euro sign, a byte of its own
      {"\x81\x40\xFE\xFE", true, false},     // the lowest and the highest pair
      {"\x9C\x5C", true, false},              // 淺: its backslash is the second byte
      {"\x9C\x5C\\", true, true},            // and then a real one
      {"a/b", true, true},
      {"a\\b", true, true},
      {"\x81\x7F", false, false},             // 0x7F follows no lead byte
      {"\x81\x3F", false, false},             // "?" neither
      {"a\x81", false, false},                 // a lead byte at the end
      {"\xFF", false, false},
      {"\x81\xFF", false, false},
      // UTF-8 written as it is: "技能1" breaks apart ("1" cannot be a second byte) ...
      {"\xE6\x8A\x80\xE8\x83\xBD" "1", false, false},
      // ... while "地图" happens to read as three characters of code page 936.
      {"\xE5\x9C\xB0\xE5\x9B\xBE", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(EscapedBytes(c.text));
    EXPECT_EQ(IsCodePage936Text(c.text), c.codePage936);
    EXPECT_EQ(HoldsSeparator(c.text), c.separator);
  }
}

TEST(Publish, ThreeVersionsMakeATreeTheEngineTakes) {
  Release r("three");
  std::vector<BuildResult> results;
  PublishThree(r, results);
  ASSERT_EQ(results.size(), 3u);
  for (const BuildResult& result : results) ASSERT_TRUE(result.ok) << result.error;
  // Only new content is written: 1.2 adds two objects, 1.3 one.
  EXPECT_EQ(results[0].objectsWritten, 7u);
  EXPECT_EQ(results[1].objectsWritten, 2u);
  EXPECT_EQ(results[2].objectsWritten, 1u);
  EXPECT_EQ(results[2].compressed, 1u);

  const updater::ReleaseIndex index = IndexOf(r.tree);
  EXPECT_EQ(index.product, kProduct);
  EXPECT_EQ(index.serial, 3u);
  EXPECT_EQ(index.expires, r.now + 10 * 86400);
  EXPECT_EQ(index.current, "main-1.2");
  EXPECT_EQ(index.next, "main-1.3");
  ASSERT_EQ(index.versions.size(), 3u);
  const struct {
    const char* name;
    std::uint16_t minor;
    bool open;
    const char* title;
  } expected[] = {{"main", 1, true, "Sample Game"}, {"main-1.2", 2, true, ""}, {"main-1.3", 3, false, "Sample Game 1.3"}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].name);
    const updater::IndexVersion& v = index.versions[i];
    EXPECT_EQ(v.name, expected[i].name);
    EXPECT_EQ(v.number.major, 1);
    EXPECT_EQ(v.number.minor, expected[i].minor);
    EXPECT_EQ(v.open, expected[i].open);
    EXPECT_EQ(v.title, expected[i].title);
    EXPECT_EQ(updater::HexOf(v.manifestHash), results[i].manifestHash);
  }

  const updater::Manifest second = ManifestOf(r.tree, index.versions[1]);
  EXPECT_EQ(second.version, "main-1.2");
  ASSERT_EQ(second.files.size(), 7u);
  const updater::ManifestFile* launcher = FileOf(second, "Launcher.exe");
  const updater::ManifestFile* engine = FileOf(second, "Updexis.dll");
  ASSERT_TRUE(launcher && engine);
  EXPECT_TRUE(launcher->launcher && !launcher->engine);
  EXPECT_TRUE(engine->engine && !engine->launcher);
  const updater::ManifestFile* chinese = FileOf(second, kChinese);
  ASSERT_NE(chinese, nullptr);
  EXPECT_EQ(chinese->hash, *updater::Sha256("chinese name"));
  const updater::ManifestFile* empty = FileOf(second, "empty.dat");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->size, 0u);
  EXPECT_NE(FileOf(second, "data\\sub\\b.bin"), nullptr);
  const updater::ManifestFile* a = FileOf(second, "data\\a.txt");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Read(r.tree / "objects" / updater::HexOf(a->hash).substr(0, 2) / updater::HexOf(a->hash)), "second a");
  EXPECT_EQ(second.deletes, std::vector<std::string>{"gone.txt"});

  // 1.3 is not current: its deletions come from 1.2, which still carries the one of 1.1.
  const updater::Manifest third = ManifestOf(r.tree, index.versions[2]);
  EXPECT_EQ(third.deletes, std::vector<std::string>{"gone.txt"});
  const updater::ManifestFile* packed = FileOf(third, "data\\sub\\b.bin");
  ASSERT_NE(packed, nullptr);
  EXPECT_TRUE(packed->compressed);
  const std::string hex = updater::HexOf(packed->hash);
  EXPECT_LT(fsys::file_size(r.tree / "objects" / hex.substr(0, 2) / (hex + ".z")), 200000u);
  EXPECT_FALSE(FileOf(third, "data\\new.txt")->compressed);  // deflate saves nothing on 12 bytes

  // minisign itself accepts the signature.
  const std::string verify = "minisign -V -q -p '" + (r.dir / "release.pub").string() + "' -m '" +
                             (r.tree / "index.txt").string() + "'";
  EXPECT_EQ(std::system(verify.c_str()), 0);

  const CheckReport report = r.Check(r.tree);
  EXPECT_TRUE(report.ok()) << report.problems.front();
  // A client at 1.1 fetches the changed and the added file of 1.2; at 1.2 only b.bin for 1.3.
  const std::uint64_t packedSize = fsys::file_size(r.tree / "objects" / hex.substr(0, 2) / (hex + ".z"));
  const std::vector<std::tuple<std::string, std::string, std::size_t, std::uint64_t>> downloads = {
      {"main", "", 7, 13 + 11 + 7 + 50000 + 12 + 0 + 14},
      {"main-1.2", "", 7, 13 + 11 + 8 + 50000 + 12 + 0 + 12},
      {"main-1.2", "main", 2, 8 + 12},
      {"main-1.3", "", 7, 13 + 11 + 8 + packedSize + 12 + 0 + 12},
      {"main-1.3", "main", 3, 8 + 12 + packedSize},
      {"main-1.3", "main-1.2", 1, packedSize}};
  std::vector<std::tuple<std::string, std::string, std::size_t, std::uint64_t>> got;
  for (const Download& d : report.downloads) got.emplace_back(d.to.name, d.from ? d.from->name : "", d.files, d.bytes);
  EXPECT_EQ(got, downloads);

  // Publishing a listed version again replaces its line and keeps the others.
  Write(r.build / "data" / "a.txt", "third a");
  BuildOptions again = r.Options("main-1.3", "1.3");
  const BuildResult replaced = PublishBuild(again);
  ASSERT_TRUE(replaced.ok) << replaced.error;
  const updater::ReleaseIndex after = IndexOf(r.tree);
  EXPECT_EQ(after.serial, 4u);
  ASSERT_EQ(after.versions.size(), 3u);
  EXPECT_EQ(updater::HexOf(after.versions[2].manifestHash), replaced.manifestHash);
  EXPECT_EQ(after.versions[2].title, "Sample Game 1.3");  // kept from the line it replaces
  EXPECT_FALSE(after.versions[2].open);
  EXPECT_EQ(after.versions[0].manifestHash, index.versions[0].manifestHash);
  EXPECT_EQ(after.current, "main-1.2");
  EXPECT_EQ(after.next, "main-1.3");
  EXPECT_TRUE(r.Check(r.tree).ok());
}

// The host's UTF-8 names arrive in the manifest in code page 936, and the check takes them.
TEST(Publish, HostNamesArePublishedInCodePage936) {
  Release r("names");
  Write(r.build / "Game" / "Data" / "地图" / "技能1.dat", "skill map");
  Write(r.build / "Game" / "淺.txt", "light blue");
  Write(r.build / "Launcher.exe", "MZ");
  BuildOptions options = r.Options("main", "1.0");
  options.launcher = "launcher.exe";
  const BuildResult result = PublishBuild(options);
  ASSERT_TRUE(result.ok) << result.error;
  const updater::Manifest manifest = ManifestOf(r.tree, IndexOf(r.tree).versions[0]);
  std::vector<std::string> paths;
  for (const updater::ManifestFile& file : manifest.files) paths.push_back(file.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"Game\\Data\\\xB5\xD8\xCD\xBC\\\xBC\xBC\xC4\xDC" "1.dat",
                                              "Game\\\x9C\x5C.txt", "Launcher.exe"}));
  const updater::ManifestFile* skill = FileOf(manifest, paths[0]);
  ASSERT_NE(skill, nullptr);
  EXPECT_EQ(skill->hash, *updater::Sha256("skill map"));
  EXPECT_TRUE(FileOf(manifest, "Launcher.exe")->launcher);
  const CheckReport report = r.Check(r.tree);
  EXPECT_TRUE(report.ok()) << report.problems.front();
}

// An exact expiry; one that has passed only when asked for, for a tree to try an expired release.
TEST(Publish, ExpiresAtTheTimeGiven) {
  Release r("expiry");
  Write(r.build / "Launcher.exe", "MZ");
  const struct {
    const char* name;
    std::int64_t at;  // from now
    bool allowExpired;
    bool clientTakesIt;
  } cases[] = {
      {"ahead", 5 * 86400 + 7, false, true},
      {"ahead, allowed to have passed", 60, true, true},
      {"passed", -86400, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BuildOptions options = r.Options("main", "1.0");
    options.expiresAt = r.now + c.at;
    options.allowExpired = c.allowExpired;
    const BuildResult result = PublishBuild(options);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.expires, r.now + c.at);
    EXPECT_EQ(IndexOf(r.tree).expires, r.now + c.at);
    const CheckReport report = r.Check(r.tree);
    EXPECT_EQ(report.ok(), c.clientTakesIt);
    if (!c.clientTakesIt) {
      ASSERT_EQ(report.problems.size(), 1u);
      EXPECT_NE(report.problems[0].find("expired"), std::string::npos) << report.problems[0];
    }
  }
}

// Every release published as "main" takes over the index line of the one before; check still
// lists what a client at each of them downloads, from the manifests the tree keeps.
TEST(Check, ListsTheEarlierManifestsOfAReplacedVersion) {
  Release r("replaced");
  Write(r.build / "a.dat", "a of 1.0");
  Write(r.build / "b.dat", "b of 1.0");
  for (const char* number : {"1.0", "1.1", "1.2"}) {
    if (std::string(number) == "1.1") Write(r.build / "a.dat", "a of 1.1 and 1.2");
    if (std::string(number) == "1.2") {
      Write(r.build / "b.dat", "b of 1.2");
      Write(r.build / "c.dat", "c, new in 1.2");
    }
    BuildOptions options = r.Options("main", number);
    options.current = true;
    const BuildResult result = PublishBuild(options);
    ASSERT_TRUE(result.ok) << result.error;
  }
  ASSERT_EQ(IndexOf(r.tree).versions.size(), 1u);
  // A stray file of the manifests' folder that is no manifest is no version anyone holds.
  Write(r.tree / "manifests" / (std::string(64, 'a') + ".txt"), "format=1\nversion=main\nnumber=0.9\n");

  const CheckReport report = r.Check(r.tree);
  EXPECT_TRUE(report.ok()) << report.problems.front();
  std::vector<std::tuple<std::string, std::string, bool, std::size_t, std::uint64_t>> got;
  for (const Download& d : report.downloads) {
    got.emplace_back(d.to.name + " " + d.to.number, d.from ? d.from->name + " " + d.from->number : "",
                     d.from && d.from->listed, d.files, d.bytes);
  }
  const std::vector<std::tuple<std::string, std::string, bool, std::size_t, std::uint64_t>> expected = {
      {"main 1.2", "", false, 3, 16 + 8 + 13},
      {"main 1.2", "main 1.0", false, 3, 16 + 8 + 13},
      {"main 1.2", "main 1.1", false, 2, 8 + 13},
  };
  EXPECT_EQ(got, expected);
  bool counted = false;
  for (const std::string& line : report.summary) {
    counted = counted || line == "earlier manifests no longer in the index: 2 (and 1 damaged, left out)";
  }
  EXPECT_TRUE(counted);
}

// Flips one byte of a file.
void Tamper(const fsys::path& path, std::size_t at = 0) {
  // The length stays the same and the byte is certain to differ, so a check of size alone would
  // not notice the change.
  std::string bytes = Read(path);
  ASSERT_LT(at, bytes.size()) << path;
  bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
  Write(path, bytes);
}

// Repeats the layout StoreObject uses, with ".z" added for the packed form.
fsys::path ObjectOf(const fsys::path& tree, const updater::ManifestFile& file) {
  const std::string hex = updater::HexOf(file.hash);
  return tree / "objects" / hex.substr(0, 2) / (hex + (file.compressed ? ".z" : ""));
}

TEST(Check, RefusesDamagedTrees) {
  Release r("damaged");
  std::vector<BuildResult> results;
  PublishThree(r, results);
  for (const BuildResult& result : results) ASSERT_TRUE(result.ok) << result.error;
  MakeKey(r.dir, "other");
  const updater::ReleaseIndex index = IndexOf(r.tree);
  const updater::Manifest second = ManifestOf(r.tree, index.versions[1]);
  const updater::Manifest third = ManifestOf(r.tree, index.versions[2]);
  const fsys::path secondManifest = fsys::path("manifests") / (updater::HexOf(index.versions[1].manifestHash) + ".txt");

  const struct {
    const char* name;
    std::function<void(const fsys::path&)> damage;
    const char* problem;  // a part of one reported problem
  } cases[] = {
      {"tampered object", [&](const fsys::path& t) { Tamper(ObjectOf(t, *FileOf(second, "data\\a.txt"))); },
       "does not have the hash"},
      {"tampered compressed object",
       [&](const fsys::path& t) { Tamper(ObjectOf(t, *FileOf(third, "data\\sub\\b.bin")), 40); }, "cannot be read or inflated"},
      {"truncated object",
       [&](const fsys::path& t) { fsys::resize_file(ObjectOf(t, *FileOf(second, "data\\sub\\b.bin")), 100); },
       "holds 100 bytes"},
      {"tampered manifest", [&](const fsys::path& t) { Tamper(t / secondManifest, 20); }, "manifest"},
      {"missing object", [&](const fsys::path& t) { fsys::remove(ObjectOf(t, *FileOf(second, kChinese))); },
       "missing object"},
      {"missing manifest", [&](const fsys::path& t) { fsys::remove(t / secondManifest); }, "missing manifest"},
      {"index changed after signing", [&](const fsys::path& t) { Tamper(t / "index.txt", 30); }, "signature"},
      {"signed with another key",
       [&](const fsys::path& t) {
         const std::string sign = "minisign -S -s '" + (r.dir / "other.key").string() + "' -m '" +
                                  (t / "index.txt").string() + "' >/dev/null";
         ASSERT_EQ(std::system(sign.c_str()), 0);
       },
       "signature"},
      {"missing signature", [&](const fsys::path& t) { fsys::remove(t / "index.txt.minisig"); }, "index.txt.minisig"},
      // What a publish that wrote the host's UTF-8 names as they are leaves: a manifest the
      // engine parses, with a name the installation cannot create.
      {"path in UTF-8",
       [&](const fsys::path& t) {
         std::string text = Read(t / secondManifest);
         text.replace(text.find(kChinese), kChinese.size(), "技能1.txt");
         const std::string hex = updater::HexOf(*updater::Sha256(text));
         Write(t / "manifests" / (hex + ".txt"), text);
         std::string indexText = Read(t / "index.txt");
         const std::string line = updater::HexOf(index.versions[1].manifestHash) + " " +
                                  std::to_string(index.versions[1].manifestSize) + " ";
         indexText.replace(indexText.find(line), line.size(), hex + " " + std::to_string(text.size()) + " ");
         Write(t / "index.txt", indexText);
         const std::string sign = "minisign -S -s '" + (r.dir / "release.key").string() + "' -m '" +
                                  (t / "index.txt").string() + "' >/dev/null";
         ASSERT_EQ(std::system(sign.c_str()), 0);
       },
       "the path \"\\xE6\\x8A\\x80\\xE8\\x83\\xBD1.txt\" is not code page 936 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fsys::path copy = r.dir / "case";
    fsys::remove_all(copy);
    fsys::copy(r.tree, copy, fsys::copy_options::recursive);
    ASSERT_TRUE(r.Check(copy).ok());
    c.damage(copy);
    const CheckReport report = r.Check(copy);
    ASSERT_FALSE(report.ok());
    bool named = false;
    for (const std::string& problem : report.problems) named = named || problem.find(c.problem) != std::string::npos;
    EXPECT_TRUE(named) << "first problem: " << report.problems.front();
  }
  // Another product's engine refuses the index even though the tree is whole.
  const CheckReport other = CheckTree({r.tree.string(), {(r.dir / "release.pub").string()}, "Other Game", r.now});
  EXPECT_FALSE(other.ok());
}

// A path that is a file in one version and a folder in the next is the engine's to switch, and
// the check passes it; one where the launcher or the engine is concerned is refused, by its path.
TEST(Check, FileAndFolderChangesBetweenVersions) {
  const std::string shuoming = "说明";  // a UTF-8 name of the build folder, as on any Linux host
  const struct Case {
    const char* name;
    std::function<void(Release&)> first, second;  // the build of 1.0, then its change for 1.1
    std::string launcher1, launcher2, engine1;    // flags of each publish ("" for none)
    std::string problem;                          // "" for a good tree
  } cases[] = {
      {"a file becomes a folder and a folder a file",
       [&](Release& r) {
         Write(r.build / "data" / "old.pak", "old pack");
         Write(r.build / "data" / shuoming / "a.txt", "a");
         Write(r.build / "data" / shuoming / "sub" / "b.txt", "b");
       },
       [&](Release& r) {
         fsys::remove(r.build / "data" / "old.pak");
         Write(r.build / "data" / "old.pak" / "inner.dat", "inner");
         fsys::remove_all(r.build / "data" / shuoming);
         Write(r.build / "data" / shuoming, "now a file");
       },
       "", "", "", ""},
      {"the launcher's name becomes a folder",
       [](Release& r) { Write(r.build / "Launcher.exe", "MZ launcher"); },
       [](Release& r) {
         fsys::remove(r.build / "Launcher.exe");
         Write(r.build / "Launcher.exe" / "x.dat", "x");
         Write(r.build / "Start.exe", "MZ launcher 2");
       },
       "Launcher.exe", "Start.exe", "", "\"Launcher.exe\" is a file in version main-1.0 and a folder"},
      {"the engine's folder becomes a file",
       [](Release& r) { Write(r.build / "bin" / "Updexis.dll", "MZ engine"); },
       [](Release& r) {
         fsys::remove_all(r.build / "bin");
         Write(r.build / "bin", "a file now");
       },
       "", "", "bin\\Updexis.dll", "\"bin\" is a file in version main-1.1 and a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Release r("kinds");
    Write(r.build / "data" / "kept.txt", "kept");
    c.first(r);
    BuildOptions first = r.Options("main-1.0", "1.0");
    first.current = true;
    first.launcher = c.launcher1;
    first.engine = c.engine1;
    ASSERT_TRUE(PublishBuild(first).ok);
    c.second(r);
    BuildOptions second = r.Options("main-1.1", "1.1");
    second.current = true;
    second.launcher = c.launcher2;
    const BuildResult published = PublishBuild(second);
    ASSERT_TRUE(published.ok) << published.error;
    const CheckReport report = r.Check(r.tree);
    if (c.problem.empty()) {
      EXPECT_TRUE(report.ok()) << (report.problems.empty() ? "" : report.problems.front());
      continue;
    }
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_NE(report.problems.front().find(c.problem), std::string::npos) << report.problems.front();
  }
}

TEST(Publish, RefusesBeforeWritingAnything) {
  Release r("refused");
  Write(r.build / "Launcher.exe", "MZ");
  Write(r.build / "地图" / "a.dat", "map");
  BuildOptions base = r.Options("main", "1.1");
  ASSERT_TRUE(PublishBuild(base).ok);
  const std::string index = Read(r.tree / "index.txt");
  const std::string signature = Read(r.tree / "index.txt.minisig");
  const auto objectCount = [&] {
    std::size_t count = 0;
    for (const auto& entry : fsys::recursive_directory_iterator(r.tree)) count += entry.is_regular_file() ? 1 : 0;
    return count;
  };
  const std::size_t before = objectCount();

  const struct {
    const char* name;
    const char* file;  // a file added to the build folder for this case, or null
    std::function<void(BuildOptions&)> change;
    const char* error;  // a part of the message
  } cases[] = {
      {"device name", "data/CON", nullptr, "data\\CON"},
      {"device name with extension", "nul.txt", nullptr, "nul.txt"},
      {"trailing dot", "sub/dot.", nullptr, "sub\\dot."},
      {"backslash inside a name", "back\\slash.txt", nullptr, "back\\slash.txt"},
      {"drive or stream name", "x:y", nullptr, "x:y"},
      {"names one file on Windows", "launcher.EXE", nullptr, "\"Launcher.exe\" and \"launcher.EXE\""},
      {"names one file once converted", "地图/A.dat", nullptr, "\"地图\\A.dat\" and \"地图\\a.dat\""},
      {"not UTF-8", "\xB5\xD8\xCD\xBC.dat", nullptr, "\"\\xB5\\xD8\\xCD\\xBC.dat\" cannot be written in code page 936"},
      {"no code page 936 form", "地图/한.dat", nullptr, "\"地图\\한.dat\" cannot be written in code page 936"},
      {"another product", nullptr, [](BuildOptions& o) { o.product = "Other Game"; }, "product"},
      {"serial going back", nullptr, [](BuildOptions& o) { o.serial = 0; }, "serial 0"},
      {"bad version name", nullptr, [](BuildOptions& o) { o.version = "main 2"; }, "version name"},
      {"bad number", nullptr, [](BuildOptions& o) { o.number = "1.01"; }, "number"},
      {"launcher not in the build", nullptr, [](BuildOptions& o) { o.launcher = "Missing.exe"; }, "Missing.exe"},
      {"signing command missing", nullptr, [](BuildOptions& o) { o.signer = "no-such-signer"; }, "no-such-signer command is missing"},
      {"signing fails", nullptr, [&](BuildOptions& o) { o.key = (r.dir / "release.pub").string(); }, "signing"},
      {"expiry passed", nullptr, [&](BuildOptions& o) { o.expiresAt = r.now - 1; }, "has passed"},
      {"expiry now", nullptr, [&](BuildOptions& o) { o.expiresAt = r.now; }, "has passed"},
      {"expiry too far", nullptr, [&](BuildOptions& o) { o.expiresAt = r.now + 3651 * 86400; }, "3650 days"},
      {"chunk average not a power of two", nullptr, [](BuildOptions& o) { o.chunkParams = {256, 1000, 4096}; },
       "chunk sizes"},
      {"chunks below the least size", nullptr, [](BuildOptions& o) { o.chunkParams = {32, 64, 4096}; }, "chunk sizes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BuildOptions options = r.Options("main-2", "1.2");
    if (c.file) Write(r.build / c.file, "x");
    if (c.change) c.change(options);
    const BuildResult result = PublishBuild(options);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
    EXPECT_EQ(result.error.find('\n'), std::string::npos);
    if (c.file) {
      fsys::remove(r.build / c.file);
      EXPECT_EQ(objectCount(), before);
    }
    EXPECT_EQ(Read(r.tree / "index.txt"), index);
    EXPECT_EQ(Read(r.tree / "index.txt.minisig"), signature);
  }
}

}  // namespace
}  // namespace publish
