// What the publish tool's tests share: scratch folders of the build tree, small files, key
// pairs made by the minisign command, and a release tree published from a build folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tools/publish/Publish.h"

namespace publish {

namespace fsys = std::filesystem;

inline const std::string kProduct = "Sample Game";

inline void Write(const fsys::path& path, const std::string& bytes) {
  fsys::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string Read(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string Noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// A folder of the build tree for one test, empty at the start.
inline fsys::path Scratch(const std::string& name) {
  const fsys::path dir = fsys::path(PUBLISH_SCRATCH) / name;
  fsys::remove_all(dir);
  fsys::create_directories(dir);
  return dir;
}

// An unencrypted minisign key pair: dir/name.pub and dir/name.key.
inline void MakeKey(const fsys::path& dir, const std::string& name) {
  const std::string command = "minisign -G -f -W -p '" + (dir / (name + ".pub")).string() + "' -s '" +
                              (dir / (name + ".key")).string() + "' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

struct Release {
  fsys::path dir, build, tree;
  std::int64_t now = 0;

  explicit Release(const std::string& name) : dir(Scratch(name)), build(dir / "build"), tree(dir / "tree") {
    now = static_cast<std::int64_t>(std::time(nullptr));
    MakeKey(dir, "release");
  }
  BuildOptions Options(const std::string& version, const std::string& number) const {
    BuildOptions options;
    options.from = build.string();
    options.to = tree.string();
    options.product = kProduct;
    options.version = version;
    options.number = number;
    options.key = (dir / "release.key").string();
    options.now = now;
    return options;
  }
  CheckReport Check(const fsys::path& at) const {
    return CheckTree({at.string(), {(dir / "release.pub").string()}, kProduct, now});
  }
};

}  // namespace publish
