// skinpack: builds, lists and unpacks skin archives.
//   skinpack pack FOLDER Skin.dat     pack a folder
//   skinpack list Skin.dat            print the entries with their sizes
//   skinpack unpack Skin.dat FOLDER   unpack exactly as the launcher does
#include <cstdio>
#include <cstring>
#include <string>

#include "config/SkinArchive.h"
#include "tools/skinpack/SkinPack.h"

namespace {

int Usage() {
  std::fputs("usage: skinpack pack FOLDER ARCHIVE\n"
             "       skinpack list ARCHIVE\n"
             "       skinpack unpack ARCHIVE FOLDER\n",
             stderr);
  return 2;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "skinpack: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  std::string error;
  if (command == "pack" && argc == 4) {
    return launcher::PackFolder(argv[2], argv[3], error) ? 0 : Fail(error);
  }
  if (command == "list" && argc == 3) {
    return launcher::ListArchive(argv[2], stdout, error) ? 0 : Fail(error);
  }
  if (command == "unpack" && argc == 4) {
    if (!launcher::UnpackSkinArchive(argv[2], argv[3])) {
      return Fail(std::string("cannot unpack ") + argv[2] + " (missing, unreadable or truncated)");
    }
    return 0;
  }
  return Usage();
}
