// A minimal engine library for the binding's tests: InitPatch answers by the game name it is
// given and fills the caption buffer to its last byte, GetMsgText answers every key, ExitPatch
// leaves a mark in the launcher directory, and nothing else is exported. Built once more without InitPatch. It imports one function from a
// companion library so that the tests can see where its dependencies are looked for.
#include <cstdio>
#include <cstring>

#include "engine/EngineApi.h"

extern "C" __declspec(dllimport) int ProbeDependency(void);

namespace {
char g_launcherDir[MAX_PATH];
}

extern "C" {

#ifndef ENGINE_PROBE_NO_INIT
__declspec(dllexport) unsigned char UPDEXIS_CALL InitPatch(char* gameName, const char* launcherDir,
                                                          char* gameCoreExeName, char* caption,
                                                          int hasUpdateCommand) {
  std::snprintf(g_launcherDir, sizeof g_launcherDir, "%s", launcherDir);
  // The buffers are writable and 260 bytes long.
  gameName[kEnginePathBufferSize - 1] = '\0';
  gameCoreExeName[kEnginePathBufferSize - 1] = '\0';
  // An unterminated caption: the launcher has to terminate it itself. For "wide" it is all
  // double-byte characters ("错"), so that the last one ends on the buffer's last byte.
  std::memset(caption, 'C', kEngineCaptionSize);
  (void)hasUpdateCommand;
  if (std::strcmp(gameName, "wide") == 0) {
    for (int i = 0; i + 1 < kEngineCaptionSize; i += 2) std::memcpy(caption + i, "\xB4\xED", 2);
    return 1;
  }
  if (std::strcmp(gameName, "ready") == 0) return 1;
  if (std::strcmp(gameName, "two") == 0) return 2;
  return 0;
}
#endif

__declspec(dllexport) void UPDEXIS_CALL ExitPatch(void) {
  char path[MAX_PATH + 16];
  std::snprintf(path, sizeof path, "%s\\exitpatch.txt", g_launcherDir);
  if (FILE* f = std::fopen(path, "w")) std::fclose(f);
}

__declspec(dllexport) char* UPDEXIS_CALL GetMsgText(const char* section, const char* key,
                                                   const char* secondKey, char* buffer, int size) {
  std::snprintf(buffer, size, "%s/%s/%s/%d", section, key, secondKey ? secondKey : "-",
                ProbeDependency());
  return buffer;
}

}  // extern "C"
