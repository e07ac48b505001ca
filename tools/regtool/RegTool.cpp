// Registers every in-process COM server in the working directory by calling its
// DllRegisterServer export. Prints nothing and always exits with code 0.
#include <windows.h>
#include <objbase.h>

#include <string>

#include "config/FileSystem.h"
#include "config/TextCut.h"

namespace {

typedef HRESULT(STDAPICALLTYPE* DllRegisterServerFn)(void);

// The name ends in ".dll", in any case. Matched on the whole name rather than by a "*.dll"
// search, which also matches through a file's short name ("a.dllx" is "A~1.DLL").
// The "." before it is below 0x40, never a second byte, so the four bytes are four characters.
bool HasDllExtension(const std::string& name) {
  if (name.size() <= 4) return false;
  static const char kExtension[] = ".dll";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = name[name.size() - 4 + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kExtension[i]) return false;
  }
  return true;
}

// Loads one file of the working directory by its full path (a bare name would let a system
// library of the same name win over the file that was found) and runs its self-registration.
void RegisterOne(const std::string& directory, const std::string& fileName) {
  const std::string path = directory + fileName;
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) return;
  FARPROC entry = GetProcAddress(module, "DllRegisterServer");
  if (entry) {
    // The registration result is not looked at: a failing server does not stop the others.
    reinterpret_cast<DllRegisterServerFn>(reinterpret_cast<void*>(entry))();
  }
  FreeLibrary(module);
}

}  // namespace

int main() {
  // No error boxes for a file that is not a loadable library.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  const HRESULT com = CoInitialize(nullptr);

  char directory[MAX_PATH];
  const DWORD length = GetCurrentDirectoryA(MAX_PATH, directory);
  if (length > 0 && length < MAX_PATH) {
    std::string folder(directory, length);
    // A drive root ends in "\\" already; a folder name may end in a character whose second byte is 0x5C.
    if (!launcher::EndsWithChar(folder, '\\')) folder += '\\';
    for (const launcher::fs::DirEntry& entry : launcher::fs::ListDir(folder)) {
      if (!entry.isDirectory && HasDllExtension(entry.name)) RegisterOne(folder, entry.name);
    }
  }

  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}
