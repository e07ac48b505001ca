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
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  return kernel != nullptr && GetProcAddress(kernel, "SetDefaultDllDirectories") != nullptr;
}

template <typename Fn>
Fn Lookup(const char* name) {
  if (EngineModule == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(EngineModule, name)));
}

#define ENGINE_OP(name) Lookup<name##Fn>(#name)

}  // namespace

void RestrictDllSearchPath() {
  SetDllDirectoryA("");  // removes the current directory from the search order
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return;
  auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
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

  InitPatchFn initPatch = ENGINE_OP(InitPatch);
  if (initPatch == nullptr) {
    ReleaseEngine();
    return false;
  }
  char gameBuffer[kEnginePathBufferSize];
  char coreBuffer[kEnginePathBufferSize];
  launcher::CopyCut(gameBuffer, sizeof gameBuffer, gameName);
  launcher::CopyCut(coreBuffer, sizeof coreBuffer, gameCoreExeName);
  const unsigned char ready =
      initPatch(gameBuffer, launcherDir != nullptr ? launcherDir : "", coreBuffer, EngineCaption,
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
  engine::ExitPatch();
  FreeLibrary(EngineModule);
  EngineModule = nullptr;
}

namespace engine {

bool Provides(const char* operation) {
  return EngineModule != nullptr && GetProcAddress(EngineModule, operation) != nullptr;
}

void ExitPatch() {
  if (auto f = ENGINE_OP(ExitPatch)) f();
}

bool SetExp(int mode) {
  auto f = ENGINE_OP(SetExp);
  if (f == nullptr) return false;
  f(mode);
  return true;
}

int GetPatchIniData(const char* section, const char* key, int index, const char* defaultValue,
                    char* buffer, int size) {
  auto f = ENGINE_OP(GetPatchIniData);
  return f != nullptr ? f(section, key, index, defaultValue, buffer, size) : 0;
}

char* GetMsgText(const char* section, const char* key, const char* secondKey, char* buffer,
                 int size) {
  auto f = ENGINE_OP(GetMsgText);
  return f != nullptr ? f(section, key, secondKey, buffer, size) : nullptr;
}

int SetPatchParameter(int needConfirm, const char* server, int port, const char* versionServer,
                      int versionPort, const char* downType) {
  auto f = ENGINE_OP(SetPatchParameter);
  return f != nullptr ? f(needConfirm, server, port, versionServer, versionPort, downType) : 0;
}

int GetPatchParameter(int* needConfirm, char* server, int serverSize, int* port,
                      char* versionServer, int versionServerSize, int* versionPort,
                      char* downType, int downTypeSize) {
  auto f = ENGINE_OP(GetPatchParameter);
  return f != nullptr ? f(needConfirm, server, serverSize, port, versionServer, versionServerSize,
                          versionPort, downType, downTypeSize)
                      : 0;
}

int DownFileFromVersion(const char* remoteName, const char* localPath) {
  auto f = ENGINE_OP(DownFileFromVersion);
  return f != nullptr ? f(remoteName, localPath) : 0;
}

int StartUpdateVersion(int count, const char** remoteNames, const char** localNames) {
  auto f = ENGINE_OP(StartUpdateVersion);
  return f != nullptr ? f(count, remoteNames, localNames) : 0;
}

int ExecuteUpdate(int command, const char* argument) {
  auto f = ENGINE_OP(ExecuteUpdate);
  return f != nullptr ? f(command, argument) : 0;
}

int StartGameEx(const char* arguments) {
  auto f = ENGINE_OP(StartGameEx);
  return f != nullptr ? f(arguments) : 0;
}

int SetNullPackage() {
  auto f = ENGINE_OP(SetNullPackage);
  return f != nullptr ? f() : 0;
}

int CancelPatch() {
  auto f = ENGINE_OP(CancelPatch);
  return f != nullptr ? f() : 0;
}

int UpdateVersionInfo() {
  auto f = ENGINE_OP(UpdateVersionInfo);
  return f != nullptr ? f() : 0;
}

int WriteRegInfo() {
  auto f = ENGINE_OP(WriteRegInfo);
  return f != nullptr ? f() : 0;
}

int SetMainHwnd(HWND window) {
  auto f = ENGINE_OP(SetMainHwnd);
  return f != nullptr ? f(window) : 0;
}

}  // namespace engine
