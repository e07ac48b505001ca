// A stand-in DLL for the registration tool's tests. Every event (load, registration, unload)
// is appended as one line "event name" to marks.txt in the working directory. Built twice:
// with REGTOOL_TEST_SERVER it exports DllRegisterServer, without it it is an ordinary DLL.
#include <windows.h>

#include <cstring>

namespace {

HMODULE g_self;

void Mark(const char* event) {
  char path[MAX_PATH];
  const char* name = "?";
  if (GetModuleFileNameA(g_self, path, MAX_PATH)) {
    const char* slash = std::strrchr(path, '\\');
    name = slash ? slash + 1 : path;
  }
  char line[MAX_PATH + 32];
  const int length = wsprintfA(line, "%s %s\r\n", event, name);
  HANDLE file = CreateFileA("marks.txt", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_self = instance;
    Mark("load");
  } else if (reason == DLL_PROCESS_DETACH) {
    Mark("unload");
  }
  return TRUE;
}

#ifdef REGTOOL_TEST_SERVER
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer(void) {
  Mark("register");
  // An error result must not stop the tool from going on with the next file.
  return E_FAIL;
}
#endif
