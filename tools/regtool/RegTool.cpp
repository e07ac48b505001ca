// Registers every in-process COM server in the working directory by calling its
// DllRegisterServer export. Prints nothing and always exits with code 0.
#include <windows.h>
#include <objbase.h>

#include <string>

namespace {

typedef HRESULT(STDAPICALLTYPE* DllRegisterServerFn)(void);

// Loads one file of the working directory by its full path (a bare name would let a system
// library of the same name win over the file that was found) and runs its self-registration.
void RegisterOne(const std::string& directory, const char* fileName) {
  std::string path = directory;
  if (!path.empty() && path.back() != '\\') path += '\\';
  path += fileName;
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
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("*.dll", &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) RegisterOne(directory, found.cFileName);
      } while (FindNextFileA(search, &found));
      FindClose(search);
    }
  }

  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}
