// The exported operations of the open engine, each returning at once: work that takes time is
// queued on the engine's own thread, which reports to the launcher's window by message.
#include <windows.h>

#include <string>
#include <type_traits>

#include "config/TextCut.h"
#include "engine/EngineApi.h"
#include "updater/Engine.h"

namespace {

// Copies text into a buffer of size bytes, cut where a character ends and terminated; a null
// buffer or a size below 1 is left alone.
void PutText(char* buffer, int size, const std::string& text) {
  if (size > 0) launcher::CopyCut(buffer, static_cast<std::size_t>(size), text);
}

// Building a std::string from a null pointer is undefined, so null becomes empty here. The result
// no longer tells null from "", which is why ExecuteUpdate passes that difference separately.
std::string TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

extern "C" {

unsigned char UPDEXIS_CALL InitPatch(char* gameName, const char* launcherDir, char* gameCoreExeName, char* caption,
                                     int /*hasUpdateCommand*/) {
  // Checked before the call because StartEngine takes std::string references, and the implicit
  // conversion must not see a null pointer.
  if (gameName == nullptr || launcherDir == nullptr || gameCoreExeName == nullptr) return 0;
  // The caller gives no caption length; the engine is told kEngineCaptionSize, so the launcher's
  // buffer has to be at least that large.
  return updater::StartEngine(gameName, launcherDir, gameCoreExeName, caption, kEngineCaptionSize) ? 1 : 0;
}

void UPDEXIS_CALL ExitPatch(void) { updater::StopEngine(); }

void UPDEXIS_CALL SetExp(int mode) { updater::SetTrialMode(mode); }

int UPDEXIS_CALL GetPatchIniData(const char* section, const char* key, int index, const char* defaultValue,
                                 char* buffer, int size) {
  return updater::IniData(section, key, index, defaultValue, buffer, size);
}

char* UPDEXIS_CALL GetMsgText(const char* section, const char* key, const char* secondKey, char* buffer, int size) {
  return updater::MessageText(section, key, secondKey, buffer, size);
}

int UPDEXIS_CALL SetPatchParameter(int needConfirm, const char* server, int port, const char* versionServer,
                                   int versionPort, const char* downType) {
  engine::ServerChoice choice;
  choice.needConfirm = needConfirm;
  choice.server = TextOrEmpty(server);
  choice.port = port;
  choice.versionServer = TextOrEmpty(versionServer);
  choice.versionPort = versionPort;
  choice.downType = TextOrEmpty(downType);
  updater::ChooseServer(choice);
  return 1;
}

int UPDEXIS_CALL GetPatchParameter(int* needConfirm, char* server, int serverSize, int* port, char* versionServer,
                                   int versionServerSize, int* versionPort, char* downType, int downTypeSize) {
  const engine::ServerChoice choice = updater::CurrentServer();
  if (needConfirm != nullptr) *needConfirm = choice.needConfirm;
  PutText(server, serverSize, choice.server);
  if (port != nullptr) *port = choice.port;
  PutText(versionServer, versionServerSize, choice.versionServer);
  if (versionPort != nullptr) *versionPort = choice.versionPort;
  PutText(downType, downTypeSize, choice.downType);
  return 1;
}

int UPDEXIS_CALL DownFileFromVersion(const char* remoteName, const char* localPath) {
  if (remoteName == nullptr || localPath == nullptr) return 0;
  // Not queued: the fetch runs on the calling thread, and its outcome is the return value instead
  // of a message.
  return updater::FetchNamedFile(remoteName, localPath) ? 1 : 0;
}

int UPDEXIS_CALL StartUpdateVersion(int /*count*/, const char** /*remoteNames*/, const char** /*localNames*/) {
  // The lists passed in are ignored. The 1 returned means only that the check was queued; its
  // outcome comes by message.
  updater::QueueVersionCheck();
  return 1;
}

int UPDEXIS_CALL ExecuteUpdate(int command, const char* argument) {
  // Commands 3, 4 and 5 carry a text; the others a small number in the pointer.
  const bool isText = command == kEngineFullUpdate || command == kEngineUpdateCommand || command == kEngineSwitchVersion;
  // For the other commands the pointer is not an address, so it must not be read as text. Command
  // 3 with null queues an empty text and false; with "" it queues an empty text and true.
  updater::QueueCommand(command, isText ? TextOrEmpty(argument) : std::string(), isText && argument != nullptr);
  return 1;
}

int UPDEXIS_CALL StartGameEx(const char* arguments) { return updater::StartGame(arguments) ? 1 : 0; }

// Does no work and changes no state; the caller simply gets the success value.
int UPDEXIS_CALL SetNullPackage(void) { return 1; }

int UPDEXIS_CALL CancelPatch(void) {
  updater::CancelWork();
  return 1;
}

int UPDEXIS_CALL UpdateVersionInfo(void) { return 1; }

int UPDEXIS_CALL WriteRegInfo(void) { return 1; }

int UPDEXIS_CALL SetMainHwnd(HWND window) {
  updater::SetWindow(window);
  return 1;
}

}  // extern "C"

// Each export has the signature the launcher calls it with.
#define UPDATER_CHECK_SIGNATURE(op) \
  static_assert(std::is_same<decltype(&op), op##Fn>::value, #op " has the interface's signature");
// Names exported as extern "C" carry no parameter types, so a differing signature would link
// unnoticed and fail only when called. Comparing each function's pointer type with its Fn type
// stops the build instead.
UPDEXIS_OPERATIONS(UPDATER_CHECK_SIGNATURE)
#undef UPDATER_CHECK_SIGNATURE
