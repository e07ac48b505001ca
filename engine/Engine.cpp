#include "engine/Engine.h"

#include <string>

#include "config/TextCut.h"

HMODULE EngineModule = nullptr;
char EngineCaption[kEngineCaptionSize] = {};

namespace {

#ifndef LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#endif
#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

typedef BOOL(WINAPI* SetDefaultDllDirectoriesFn)(DWORD flags);

// Windows 7 without its loader update lacks the LOAD_LIBRARY_SEARCH_* flags; they exist exactly
// when SetDefaultDllDirectories does.
bool HasSearchFlags() {
  // GetModuleHandleA adds no reference, so the handle needs no FreeLibrary.
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  return kernel != nullptr && GetProcAddress(kernel, "SetDefaultDllDirectories") != nullptr;
}

}  // namespace

void RestrictDllSearchPath() {
  SetDllDirectoryA("");  // removes the current directory from the search order
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return;
  auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  // This default holds for the whole process. LoadEngine adds the engine's own folder back for its
  // single load with LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR.
  if (setDefault != nullptr) setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

bool LoadEngine(const char* gameName, const char* launcherDir, const char* gameCoreExeName,
                int hasUpdateCommand) {
  std::string path = launcherDir != nullptr ? launcherDir : "";
  // A folder name may end in a double-byte character whose second byte is 0x5C.
  if (launcher::EndsWithChar(path, '\\') || launcher::EndsWithChar(path, '/')) path.pop_back();
  path += "\\" UPDEXIS_DLL_NAME;

  ReleaseEngine();
  // The engine's own dependencies come from its folder or the system directory only.
  EngineModule = HasSearchFlags()
                     ? LoadLibraryExA(path.c_str(), nullptr,
                                      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32)
                     : LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (EngineModule == nullptr) return false;

  char gameBuffer[kEnginePathBufferSize];
  char coreBuffer[kEnginePathBufferSize];
  launcher::CopyCut(gameBuffer, sizeof gameBuffer, gameName);
  launcher::CopyCut(coreBuffer, sizeof coreBuffer, gameCoreExeName);
  // Without InitPatch this gives 0 as well: an engine that cannot start is no engine.
  const unsigned char ready =
      engine::InitPatch(gameBuffer, launcherDir != nullptr ? launcherDir : "", coreBuffer, EngineCaption,
                        hasUpdateCommand);
  launcher::TerminateAtCharBoundary(EngineCaption, sizeof EngineCaption);
  if (ready != 1) {
    ReleaseEngine();
    return false;
  }
  return true;
}

void ReleaseEngine() {
  if (EngineModule == nullptr) return;
  // ExitPatch is looked up through EngineModule, so it has to run while the handle is set and the
  // library is still mapped. The null afterwards makes a second release return at once.
  engine::ExitPatch();
  FreeLibrary(EngineModule);
  EngineModule = nullptr;
}

namespace engine {

bool Provides(const char* operation) { return detail::Find(operation) != nullptr; }

namespace detail {

void* Find(const char* operation) {
  if (EngineModule == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(EngineModule, operation));
}

}  // namespace detail
}  // namespace engine
