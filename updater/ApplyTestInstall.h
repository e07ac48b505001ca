// The fixture of the stage, switch and recovery tests: an installation of two versions with
// its objects, the test hashes, snapshots of a tree, and a child process ended at a halt point.
#pragma once

#include <windows.h>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "config/RemoveTree.h"
#include "config/TestFiles.h"
#include "framework/Handles.h"
#include "tests/harness/Harness.h"
#include "updater/TestFolders.h"

#include <gtest/gtest.h>

#include "updater/Apply.h"

using updater::ApplyCode;
using updater::ApplyOptions;
using updater::ApplyPlan;
using updater::Recovery;

namespace apply_test {


inline const std::string kHash(64, 'a');
inline const std::string kOtherHash(64, 'b');

inline bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

inline void WriteText(const std::string& path, const std::string& content) {
  ASSERT_TRUE(updater_test::WriteTestFile(path, content)) << path;
}

inline bool ReadAll(const std::string& path, std::string& content) {
  const framework::UniqueFileHandle f(
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!f) return false;
  content.resize(GetFileSize(f.Get(), nullptr));
  DWORD read = 0;
  const bool ok = content.empty() || ReadFile(f.Get(), &content[0], static_cast<DWORD>(content.size()), &read, nullptr);
  return ok && read == content.size();
}

// Stands in for SHA-256 through the hashing seams: any content hash shows the same behaviour.
class TestHasher final : public updater::ContentHasher {
 public:
  void Add(const void* data, std::size_t size) override {
    for (std::size_t i = 0; i < size; ++i) h_ = (h_ ^ static_cast<const unsigned char*>(data)[i]) * 1099511628211ull;
  }
  std::string Hex() override {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", h_);
    return text;
  }

 private:
  unsigned long long h_ = 1469598103934665603ull;
};

inline std::string TestHash(const std::string& path) {
  std::string content;
  if (!ReadAll(path, content)) return "";
  TestHasher hasher;
  hasher.Add(content.data(), content.size());
  return hasher.Hex();
}

// Every file (with its bytes) and directory below root; the engine's updater\ folder is left out.
using Tree = std::map<std::string, std::string>;

inline void Walk(const std::string& root, const std::string& relative, Tree& tree) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((root + relative + "*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = data.cFileName;
    if (name == "." || name == ".." || (relative.empty() && name == "updater")) continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      tree[relative + name + "\\"] = "<dir>";
      Walk(root, relative + name + "\\", tree);
    } else {
      std::string content;
      tree[relative + name] = ReadAll(root + relative + name, content) ? content : "<unreadable>";
    }
  } while (FindNextFileA(find, &data));
  FindClose(find);
}

inline Tree Snapshot(const std::string& dir) {
  Tree tree;
  Walk(dir + "\\", "", tree);
  return tree;
}

// Names of the files below dir (full listing, updater\ included).
inline std::set<std::string> FileNamesBelow(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& file : harness::FilesBelow(dir)) names.insert(file.first);
  return names;
}

inline void CopyDir(const std::string& from, const std::string& to) {
  CreateDirectoryA(to.c_str(), nullptr);
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((from + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      CopyDir(from + "\\" + name, to + "\\" + name);
    } else {
      CopyFileA((from + "\\" + name).c_str(), (to + "\\" + name).c_str(), FALSE);
    }
  } while (FindNextFileA(find, &data));
  FindClose(find);
}

// Runs the child program on an installation, ended at the halt point halt ("" for none);
// returns its exit code (3: ended at the halt point), -1 when it did not end within 60 s.
inline int RunChild(const std::string& arguments, const std::string& halt) {
  const std::string exe = harness::ExeDir() + "\\updater_apply_child.exe";
  std::string command = "\"" + exe + "\" " + arguments;
  SetEnvironmentVariableA("UPDATER_TEST_HALT", halt.empty() ? nullptr : halt.c_str());
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  const BOOL started = CreateProcessA(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableA("UPDATER_TEST_HALT", nullptr);
  if (!started) return -2;
  const framework::UniqueKernelHandle process(pi.hProcess), thread(pi.hThread);
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process.Get(), 60000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.Get(), &code);
  } else {
    TerminateProcess(process.Get(), 9);
    WaitForSingleObject(process.Get(), 5000);
  }
  return static_cast<int>(code);
}

// An installation of the old version, with the new version's plan: a changed program, a file
// changed at the same size, two unchanged files (one with its object, one without), two added
// files in new directories, an added file at the top, a deleted file, a deletion of a file that
// is not there, and a file of the player's that no version lists. Names in code page 936 whose
// characters end in a backslash byte ("淺" is 0x9C 0x5C) take the same ways: a changed and a
// deleted file in a folder the game has, an added file in new folders, an added file at the top.
// Two paths change their kind: the file Data\old.pak becomes a folder with a file in it, and the
// folder "说明 淺" (two files, one in a folder of its own) becomes a file.
struct Install {
  const launcher::testing::ScratchDir scratch;
  std::string base, dir, objects;
  ApplyPlan plan;
  Tree oldTree, newTree;

  explicit Install(const std::string& name) : scratch("apply_" + name), base(scratch.str()) { Reset(); }

  void Reset() {
    launcher::RemoveTree(base + "\\");
    CreateDirectoryA(base.c_str(), nullptr);
    dir = base + "\\game";
    objects = dir + "\\updater\\objects";
    const std::map<std::string, std::string> old = {
        {"Game.exe", "old program"},       {"Data\\common.pak", "common data"}, {"Data\\map.dat", "map"},
        {"Data\\old.dat", "retired data"}, {"Data\\Sub\\level.dat", "level1"},  {"player.cfg", "mine"},
        {"舊 淺\\地圖 淺.dat", "old map"},   {"舊 淺\\淺.dat", "retired"},
        {"Data\\old.pak", "old pack"},     {"说明 淺\\a.txt", "a"},        {"说明 淺\\sub\\b.txt", "b"},
    };
    for (const auto& [path, content] : old) WriteText(dir + "\\" + path, content);
    plan = ApplyPlan{};
    plan.manifestHash = kHash;
    AddFile("Game.exe", "new program, longer");
    AddFile("Data\\common.pak", "common data");
    AddFile("Data\\map.dat", "map", false);
    AddFile("Data\\Sub\\level.dat", "level2");
    AddFile("Added\\Deep\\new.dat", "brand new");
    AddFile("Added\\top.dat", "top");  // a new folder with a file and a new folder in it
    AddFile("readme.txt", "read me");
    AddFile("舊 淺\\地圖 淺.dat", "new map");
    AddFile("新 淺\\資料 淺\\新 淺.dat", "new in new");
    AddFile("淺.txt", "shallow");
    AddFile("Data\\old.pak\\inner.dat", "inner");
    AddFile("说明 淺", "now a file");
    plan.deletes = {"Data\\old.dat", "Data\\gone.dat", "舊 淺\\淺.dat",
                    "Data\\old.pak",  "说明 淺\\a.txt", "说明 淺\\sub\\b.txt"};
    oldTree = Snapshot(dir);
    newTree = oldTree;
    for (const auto& file : plan.files) {
      std::string content;
      ReadAll(file.source.empty() ? dir + "\\" + file.path : file.source, content);
      newTree[file.path] = content;
    }
    for (const char* gone : {"Data\\old.dat", "舊 淺\\淺.dat", "Data\\old.pak", "说明 淺\\", "说明 淺\\a.txt",
                             "说明 淺\\sub\\", "说明 淺\\sub\\b.txt"}) {
      newTree.erase(gone);
    }
    newTree["Added\\"] = newTree["Added\\Deep\\"] = "<dir>";
    newTree["新 淺\\"] = newTree["新 淺\\資料 淺\\"] = "<dir>";
    newTree["Data\\old.pak\\"] = "<dir>";
  }

  void AddFile(const std::string& path, const std::string& content, bool withObject = true) {
    updater::ApplyFile file;
    file.path = path;
    file.size = content.size();
    const std::string object = objects + "\\" + std::to_string(plan.files.size());
    WriteText(object, content);
    file.sha256 = TestHash(object);
    if (withObject) {
      file.source = object;
    } else {
      DeleteFileA(object.c_str());
    }
    plan.files.push_back(file);
  }

  updater::ApplyFile& File(const std::string& path) {
    for (auto& file : plan.files) {
      if (file.path == path) return file;
    }
    throw std::out_of_range(path);
  }

  std::string Journal() const { return dir + "\\updater\\journal.txt"; }
  bool EngineFolderClean() const {
    return !Exists(dir + "\\updater\\stage") && !Exists(dir + "\\updater\\backup") && !Exists(Journal());
  }
  std::string SwitchArguments() const { return "switch \"" + dir + "\" " + kHash; }
};

inline ApplyOptions Hashed() {
  ApplyOptions options;
  options.hash = TestHash;
  return options;
}

inline ApplyOptions HashedWhileCopied() {
  ApplyOptions options = Hashed();
  options.hasher = [] { return std::make_unique<TestHasher>(); };
  return options;
}

}  // namespace apply_test
