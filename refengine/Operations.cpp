// The exported operations of the reference engine. Each one logs its call, answers from the
// data file and the script, and hands the scripted actions to the worker thread.
#include <windows.h>

#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "config/EntryName.h"
#include "config/FileStamp.h"
#include "config/TextCut.h"
#include "engine/EngineApi.h"
#include "engine/ServerChoice.h"
#include "framework/Lock.h"
#include "refengine/CallLog.h"
#include "refengine/Engine.h"
#include "refengine/EngineFiles.h"
#include "refengine/Script.h"
#include "refengine/Worker.h"

namespace refengine {

namespace {

// Longest script the engine reads.
constexpr size_t kMaxScriptBytes = 1 << 20;
// How long ExitPatch waits for the worker.
constexpr unsigned long kStopTimeoutMs = 5000;

#define REFENGINE_NAME(op) #op,
// The operation names, turned into strings from the interface's own list; ParseScript receives
// them along with the script text.
const std::vector<std::string> kOperations = {UPDEXIS_OPERATIONS(REFENGINE_NAME)};
#undef REFENGINE_NAME

// Guarded by g_lock: calls come from the launcher's UI thread and from its resource-check
// thread, and the worker reads the window and paths.
framework::CriticalSection g_lock;
HWND g_window = nullptr;
std::string g_launcherDir;
std::string g_gameName;
std::string g_gameCoreExeName;
bool g_initialised = false;
bool g_parametersLoaded = false;
engine::ServerChoice g_parameters;
// The text g_script was parsed from, kept so that Lookup parses again only when the file has
// changed.
std::string g_scriptText;
Script g_script;
bool g_scriptLoaded = false;

engine::ServerChoice& Parameters() {
  if (!g_parametersLoaded) {
    g_parametersLoaded = true;
    g_parameters.needConfirm = ReadDataInt("engine", "NeedConfirm", 0);
    g_parameters.server = ReadData("engine", "Server");
    g_parameters.port = ReadDataInt("engine", "Port", 21);
    g_parameters.versionServer = ReadDataOr("engine", "VersionServer", g_parameters.server);
    g_parameters.versionPort = ReadDataInt("engine", "VersionPort", g_parameters.port);
    g_parameters.downType = ReadDataOr("engine", "DownType", "ftp");
  }
  return g_parameters;
}

std::string Num(long value) { return std::to_string(value); }

// Shows an output buffer by its size alone, such as buf[260], because its contents may not be set
// yet when the call arrives.
std::string Buffer(const void* pointer, int size) {
  if (!pointer) return "(null)";
  return "buf[" + Num(size) + "]";
}

std::string Pointer(const void* pointer) { return pointer ? "ptr" : "(null)"; }

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out;
}

// What the script says about one call.
struct Scripted {
  bool hasResult = false;
  int result = 0;
  std::vector<Action> actions;
};

// The script as it is now. Tests rewrite it while the engine runs, so it is read again unless its
// stamp is the one last read and had settled then (a rewrite within the file system's clock step
// could keep the stamp). Reading it for each of the thousands of calls a long server list makes
// was a large part of their time.
std::string CurrentScript() {
  static framework::CriticalSection cacheLock;
  static launcher::FileStamp cachedStamp;
  static bool cachedSettled = false;
  static std::string cachedText;
  const std::string path = DataPath("refengine.script");
  WIN32_FILE_ATTRIBUTE_DATA info;
  const bool found = GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &info) != FALSE;
  {
    framework::Locked lock(cacheLock);
    if (found && cachedSettled && launcher::FileStamp::Of(info) == cachedStamp) return cachedText;
  }
  // Read outside the lock: a slow read holds up no other caller's cache hit.
  const unsigned long long readAt = launcher::TicksNow();
  std::string text;
  ReadWholeFile(path, &text, kMaxScriptBytes);
  framework::Locked lock(cacheLock);
  cachedSettled = found && launcher::FileStamp::Of(info).SettledAt(readAt);
  cachedStamp = found ? launcher::FileStamp::Of(info) : launcher::FileStamp{};
  cachedText = text;
  return text;
}

Scripted Lookup(const char* operation, const std::vector<std::string>& arguments) {
  const std::string text = CurrentScript();
  framework::Locked lock(g_lock);
  if (!g_scriptLoaded || text != g_scriptText) {
    g_scriptLoaded = true;
    g_scriptText = text;
    g_script = ParseScript(text, kOperations);
    for (const std::string& error : g_script.errors) LogLine("script error: " + error + ", skipped");
  }
  Scripted scripted;
  if (const Block* block = FindBlock(g_script, operation, arguments)) {
    scripted.hasResult = block->hasResult;
    scripted.result = block->result;
    scripted.actions = block->actions;
  }
  return scripted;
}

// A scripted block of the call itself: a plain wait on the caller's thread. It handles no
// messages, so a window thread that calls it is stuck as with an engine that does not return,
// and it holds no lock, so the worker goes on meanwhile (up to its next SendMessage to that
// thread).
void BlockCaller(long ms) {
  LogLine("block " + Num(ms));
  Sleep(static_cast<DWORD>(ms));
  LogLine("block ended");
}

// Waits out the call's block lines, then queues its other actions on the worker.
void RunScripted(const char* operation, const Scripted& scripted) {
  // Blocks are waited out before anything is queued, so their place among the other actions does
  // not count: for action A, a block of 500 and action B, the caller waits 500 ms and then A and B
  // are queued together in that order.
  std::vector<Action> queued;
  for (const Action& action : scripted.actions) {
    if (action.kind == ActionKind::kBlock) {
      BlockCaller(action.a);
    } else {
      queued.push_back(action);
    }
  }
  QueueActions(queued, operation);
}

// Gives lines such as: call SetExp(2) = void
void LogCall(const char* operation, const std::string& arguments, const std::string& result) {
  LogLine(std::string("call ") + operation + "(" + arguments + ") = " + result);
}

// Logs the call with its result and runs the scripted actions after it, so the call line
// comes before the lines of the messages it causes.
void Finish(const char* operation, const std::string& arguments, const std::string& result,
            const Scripted& scripted) {
  LogCall(operation, arguments, result);
  RunScripted(operation, scripted);
}

// A null folder becomes an empty string, which InstallDir and StartGameEx read as "use the DLL's
// folder".
std::string WithoutTrailingSeparator(const char* dir) {
  std::string out = dir ? dir : "";
  if (launcher::EndsWithChar(out, '\\') || launcher::EndsWithChar(out, '/')) out.pop_back();
  return out;
}

// The unquoted form that script arguments are compared with; the log uses Quote instead.
std::string ArgumentText(const char* text) { return text ? text : "(null)"; }

}  // namespace

HWND CurrentWindow() {
  framework::Locked lock(g_lock);
  return g_window;
}

std::string InstallDir() {
  framework::Locked lock(g_lock);
  return g_launcherDir.empty() ? ModuleDir() : g_launcherDir;
}

bool MirrorPath(const std::string& remote, std::string* path, std::string* why) {
  if (!launcher::IsSafeEntryName(remote)) {
    *why = "remote name " + Quote(remote) + " leaves the mirror";
    return false;
  }
  std::string server;
  {
    framework::Locked lock(g_lock);
    server = Parameters().server;
  }
  bool mapped = false;
  std::string folder = ReadData("mirrors", server.c_str(), &mapped);
  if (!mapped) folder = server;
  if (!launcher::IsSafeEntryName(folder)) {
    *why = "no mirror folder for server " + Quote(server);
    return false;
  }
  std::string mirror = ReadDataOr("engine", "MirrorDir", "mirror");
  const bool absolute = mirror.find(':') != std::string::npos || (!mirror.empty() && (mirror[0] == '\\' || mirror[0] == '/'));
  if (!absolute) mirror = JoinPath(ModuleDir(), mirror);
  *path = JoinPath(JoinPath(mirror, folder), remote);
  return true;
}

}  // namespace refengine

using namespace refengine;

extern "C" {

unsigned char UPDEXIS_CALL InitPatch(char* gameName, const char* launcherDir, char* gameCoreExeName,
                                     char* caption, int hasUpdateCommand) {
  const Scripted scripted = Lookup("InitPatch", {ArgumentText(gameName), ArgumentText(launcherDir)});
  {
    framework::Locked lock(g_lock);
    g_initialised = true;
    g_launcherDir = WithoutTrailingSeparator(launcherDir);
    g_gameName = gameName ? gameName : "";
    g_gameCoreExeName = gameCoreExeName ? gameCoreExeName : "";
  }
  const int result = scripted.hasResult ? scripted.result : ReadDataInt("engine", "InitResult", 1);
  const std::string text = ReadDataOr("engine", "Caption", ReadDataOr("info", "title", "Updexis"));
  CopyToBuffer(text, caption, kEngineCaptionSize);
  LogCall("InitPatch",
          Join({Quote(gameName), Quote(launcherDir), Quote(gameCoreExeName), Buffer(caption, kEngineCaptionSize),
                Num(hasUpdateCommand)}),
          Num(result & 0xFF) + (caption ? " caption " + Quote(caption) : ""));
  LogLine("cmdline " + Quote(GetCommandLineA()));
  RunScripted("InitPatch", scripted);
  return static_cast<unsigned char>(result);
}

void UPDEXIS_CALL ExitPatch(void) {
  const Scripted scripted = Lookup("ExitPatch", {});
  LogLine("call ExitPatch()");
  // Only what the caller itself does: the worker is being stopped, nothing more is queued.
  for (const Action& action : scripted.actions) {
    if (action.kind == ActionKind::kBlock) {
      BlockCaller(action.a);
    } else if (action.kind == ActionKind::kNote) {
      LogLine("note " + Quote(action.text));
    }
  }
  const bool ended = ReadDataInt("engine", "PlainJoin", 0) != 0 ? JoinWorkerPlainly(kStopTimeoutMs)
                                                                 : StopWorker(kStopTimeoutMs);
  LogLine(ended ? "ExitPatch: worker joined" : "ExitPatch: worker still running");
}

void UPDEXIS_CALL SetExp(int mode) {
  const Scripted scripted = Lookup("SetExp", {Num(mode)});
  Finish("SetExp", Num(mode), "void", scripted);
}

// Copies one value of the data file, or the default, into the buffer. A scripted result replaces
// only the returned number; the buffer is filled all the same.
int UPDEXIS_CALL GetPatchIniData(const char* section, const char* key, int index, const char* defaultValue,
                                 char* buffer, int size) {
  const Scripted scripted = Lookup("GetPatchIniData", {ArgumentText(section), ArgumentText(key)});
  bool found = false;
  std::string value;
  if (section && key && index >= -1) {
    // Index -1 reads the key as it stands, while 0 and up are appended to it: "name" with index 3
    // reads "name3". A lower index reads nothing and gives the default.
    const std::string name = index == -1 ? std::string(key) : key + Num(index);
    value = ReadData(section, name.c_str(), &found);
  }
  if (!found) value = defaultValue ? defaultValue : "";
  const int copied = CopyToBuffer(value, buffer, size);
  const int result = scripted.hasResult ? scripted.result : copied;
  Finish("GetPatchIniData",
         Join({Quote(section), Quote(key), Num(index), Quote(defaultValue), Buffer(buffer, size), Num(size)}),
         Num(result) + (buffer && size > 0 ? " value " + Quote(buffer) : ""), scripted);
  return result;
}

char* UPDEXIS_CALL GetMsgText(const char* section, const char* key, const char* secondKey, char* buffer,
                              int size) {
  const Scripted scripted = Lookup("GetMsgText", {ArgumentText(section), ArgumentText(key)});
  bool found = false;
  std::string text = ReadData(section, key, &found);
  // The second text is added on a new line only when the first was found; a missing second key
  // leaves the first text as it is.
  if (found && secondKey && *secondKey) {
    bool secondFound = false;
    const std::string second = ReadData(section, secondKey, &secondFound);
    if (secondFound) text += "\r\n" + second;
  }
  char* result = nullptr;
  // A missing first key, a scripted result of 0 or an unusable buffer gives null and leaves the
  // buffer untouched. Other scripted results change nothing, since the return value is the buffer
  // itself.
  if (found && !(scripted.hasResult && scripted.result == 0) && buffer && size > 0) {
    CopyToBuffer(text, buffer, size);
    result = buffer;
  }
  Finish("GetMsgText", Join({Quote(section), Quote(key), Quote(secondKey), Buffer(buffer, size), Num(size)}),
         result ? Quote(result) : "(null)", scripted);
  return result;
}

int UPDEXIS_CALL SetPatchParameter(int needConfirm, const char* server, int port, const char* versionServer,
                                   int versionPort, const char* downType) {
  const Scripted scripted = Lookup("SetPatchParameter", {Num(needConfirm), ArgumentText(server)});
  {
    framework::Locked lock(g_lock);
    engine::ServerChoice& p = Parameters();
    p.needConfirm = needConfirm;
    p.server = server ? server : "";
    p.port = port;
    p.versionServer = versionServer ? versionServer : "";
    p.versionPort = versionPort;
    p.downType = downType ? downType : "";
  }
  const int result = scripted.hasResult ? scripted.result : 1;
  Finish("SetPatchParameter",
         Join({Num(needConfirm), Quote(server), Num(port), Quote(versionServer), Num(versionPort), Quote(downType)}),
         Num(result), scripted);
  return result;
}

int UPDEXIS_CALL GetPatchParameter(int* needConfirm, char* server, int serverSize, int* port, char* versionServer,
                                   int versionServerSize, int* versionPort, char* downType, int downTypeSize) {
  const Scripted scripted = Lookup("GetPatchParameter", {});
  engine::ServerChoice p;
  {
    framework::Locked lock(g_lock);
    p = Parameters();
  }
  if (needConfirm) *needConfirm = p.needConfirm;
  CopyToBuffer(p.server, server, serverSize);
  if (port) *port = p.port;
  CopyToBuffer(p.versionServer, versionServer, versionServerSize);
  if (versionPort) *versionPort = p.versionPort;
  CopyToBuffer(p.downType, downType, downTypeSize);
  const int result = scripted.hasResult ? scripted.result : 1;
  Finish("GetPatchParameter",
         Join({Pointer(needConfirm), Buffer(server, serverSize), Num(serverSize), Pointer(port),
               Buffer(versionServer, versionServerSize), Num(versionServerSize), Pointer(versionPort),
               Buffer(downType, downTypeSize), Num(downTypeSize)}),
         Num(result) + " values " +
             Join({Num(p.needConfirm), Quote(p.server), Num(p.port), Quote(p.versionServer), Num(p.versionPort),
                   Quote(p.downType)}),
         scripted);
  return result;
}

// Copies the file from the local mirror folder on the calling thread, so it is in place before the
// call returns. A scripted 0 skips the copy; any other scripted result is returned only if the
// copy succeeds, and a failure turns it into 0.
int UPDEXIS_CALL DownFileFromVersion(const char* remoteName, const char* localPath) {
  const Scripted scripted = Lookup("DownFileFromVersion", {ArgumentText(remoteName), ArgumentText(localPath)});
  int result = scripted.hasResult ? scripted.result : 1;
  std::string detail;
  if (result != 0) {
    std::string source;
    if (!remoteName || !localPath || !*localPath) {
      detail = " (no file named)";
      // Set to 0 although the script may have asked for success, because no file was delivered.
      result = 0;
    } else if (!MirrorPath(remoteName, &source, &detail)) {
      detail = " (" + detail + ")";
      result = 0;
    } else {
      // CopyFileA does not create folders, so those above the target are made first. A folder that
      // cannot be made shows up as a failed copy.
      MakeParentDirectories(localPath);
      // FALSE lets the copy replace an existing file.
      if (CopyFileA(source.c_str(), localPath, FALSE)) {
        detail = " from " + Quote(source);
      } else {
        detail = " (cannot copy " + Quote(source) + ", error " + Num(static_cast<long>(GetLastError())) + ")";
        result = 0;
      }
    }
  } else {
    detail = " (scripted failure)";
  }
  Finish("DownFileFromVersion", Join({Quote(remoteName), Quote(localPath)}), Num(result) + detail, scripted);
  return result;
}

// Transfers nothing itself: it logs the names, and whatever follows comes from the script's
// actions. The script is matched on the count as passed, while the log lists at most
// kEngineVersionFiles names.
int UPDEXIS_CALL StartUpdateVersion(int count, const char** remoteNames, const char** localNames) {
  const Scripted scripted = Lookup("StartUpdateVersion", {Num(count)});
  // Never read past the fixed arrays the launcher hands over.
  const int shown = count < 0 ? 0 : count > kEngineVersionFiles ? kEngineVersionFiles : count;
  std::vector<std::string> remote, local;
  for (int i = 0; i < shown; ++i) {
    remote.push_back(remoteNames ? Quote(remoteNames[i]) : "(null)");
    local.push_back(localNames ? Quote(localNames[i]) : "(null)");
  }
  const int result = scripted.hasResult ? scripted.result : 1;
  Finish("StartUpdateVersion",
         Num(count) + ", " + (remoteNames ? "[" + Join(remote) + "]" : "(null)") + ", " +
             (localNames ? "[" + Join(local) + "]" : "(null)"),
         Num(result), scripted);
  return result;
}

int UPDEXIS_CALL ExecuteUpdate(int command, const char* argument) {
  // Commands 3, 4 and 5 carry a text, the others a small integer in the pointer.
  const bool isText = command == 3 || command == 4 || command == 5;
  // For the number commands the pointer is only converted, never followed: command 1 with the
  // value 2 in the pointer is logged as 1, 2.
  const std::string shown = isText ? Quote(argument) : Num(static_cast<long>(reinterpret_cast<intptr_t>(argument)));
  // The script is matched against the bare text, without the quotes and escapes of the log.
  const std::string matched = isText ? ArgumentText(argument) : shown;
  const Scripted scripted = Lookup("ExecuteUpdate", {Num(command), matched});
  const int result = scripted.hasResult ? scripted.result : 1;
  Finish("ExecuteUpdate", Num(command) + ", " + shown, Num(result), scripted);
  return result;
}

int UPDEXIS_CALL StartGameEx(const char* arguments) {
  const Scripted scripted = Lookup("StartGameEx", {ArgumentText(arguments)});
  std::string launcherDir, gameName, coreExe;
  {
    framework::Locked lock(g_lock);
    launcherDir = g_launcherDir.empty() ? ModuleDir() : g_launcherDir;
    gameName = g_initialised ? g_gameName : ReadData("info", "GameName");
    coreExe = g_initialised ? g_gameCoreExeName : ReadData("info", "GameCoreExeName");
  }
  int result = scripted.hasResult ? scripted.result : 1;
  std::string detail;
  if (result == 0) {
    detail = " (scripted failure)";
  } else if (!launcher::IsSafeEntryName(gameName) || !launcher::IsSafeEntryName(coreExe)) {
    detail = " (game " + Quote(gameName) + " / " + Quote(coreExe) + " leaves the installation)";
    result = 0;
  } else {
    const std::string gameDir = JoinPath(launcherDir, gameName);
    const std::string exe = JoinPath(gameDir, coreExe);
    std::string gameArguments = arguments ? arguments : "";
    for (char& c : gameArguments) {
      if (c == ';') c = ' ';
    }
    std::string commandLine = "\"" + exe + "\"";
    if (!gameArguments.empty()) commandLine += " " + gameArguments;
    std::vector<char> writable(commandLine.begin(), commandLine.end());
    writable.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (CreateProcessA(exe.c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr, gameDir.c_str(),
                       &startup, &process)) {
      detail = " started " + Quote(exe) + " arguments " + Quote(gameArguments) + " dir " + Quote(gameDir) +
               " pid " + Num(static_cast<long>(process.dwProcessId));
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    } else {
      detail = " (cannot start " + Quote(exe) + ", error " + Num(static_cast<long>(GetLastError())) + ")";
      result = 0;
    }
  }
  Finish("StartGameEx", Quote(arguments), Num(result) + detail, scripted);
  return result;
}

// The four plain notifications: logged, scripted, default result 1.
#define REFENGINE_PLAIN(op)                       \
  int UPDEXIS_CALL op(void) {                     \
    const Scripted scripted = Lookup(#op, {});    \
    const int result = scripted.hasResult ? scripted.result : 1; \
    Finish(#op, "", Num(result), scripted);       \
    return result;                                \
  }
REFENGINE_PLAIN(SetNullPackage)
REFENGINE_PLAIN(UpdateVersionInfo)
REFENGINE_PLAIN(WriteRegInfo)
#undef REFENGINE_PLAIN

int UPDEXIS_CALL CancelPatch(void) {
  // Running work ends first, so the cancel's own scripted messages come after it.
  CancelWork();
  // Looked up only after the running work has been cancelled, so a script file changed in the
  // meantime is already taken into account.
  const Scripted scripted = Lookup("CancelPatch", {});
  const int result = scripted.hasResult ? scripted.result : 1;
  Finish("CancelPatch", "", Num(result), scripted);
  return result;
}

int UPDEXIS_CALL SetMainHwnd(HWND window) {
  char handle[24];
  std::snprintf(handle, sizeof handle, "0x%08lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window)));
  const Scripted scripted = Lookup("SetMainHwnd", {handle});
  {
    framework::Locked lock(g_lock);
    g_window = window;
  }
  const int result = scripted.hasResult ? scripted.result : 1;
  Finish("SetMainHwnd", handle, Num(result), scripted);
  return result;
}

}  // extern "C"

// Every export has exactly the interface's signature.
#define REFENGINE_CHECK(op) \
  static_assert(std::is_same<decltype(&::op), op##Fn>::value, #op " does not match EngineApi.h");
// A changed parameter or return type in any listed operation stops the build here, instead of
// leaving the launcher to call through a mismatched pointer.
UPDEXIS_OPERATIONS(REFENGINE_CHECK)
#undef REFENGINE_CHECK

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(module);
    WorkerAttach();
  } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    // Unloaded by FreeLibrary: the worker is gone (it holds the DLL while it runs).
    WorkerDetach();
    refengine::CloseLog();
  }
  return TRUE;
}
