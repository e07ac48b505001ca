// Several installations of the open engine updating at once in one process, for the load run
// (bench/load/run.sh starts a few of these so that all its installations update together).
//   bench_load READY_FILE GO_FILE INSTALL...
// Each installation holds its own copy of Updexis.dll: a library loaded by another full path is
// another module, with its own state, as the engine of another installation is. Every engine is
// loaded and given InitPatch first; then READY_FILE is written and the program waits for GO_FILE
// (at most 300 s), so the run script starts the checks of every process together. Each engine then
// gets the launcher's order, StartUpdateVersion until 1/1 (an update found) and ExecuteUpdate(2)
// until 2/1, from its own message-only window. One line per installation:
//   install <path> done <seconds from GO_FILE>
//   install <path> failed <stage>/<outcome> after <seconds>
// The exit status is 0 when every installation ended done.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/updater/BenchCommon.h"
#include "bench/updater/EngineDriver.h"
#include "engine/EngineApi.h"
#include "framework/Handles.h"

namespace {

constexpr DWORD kGoWaitMs = 300000;
constexpr DWORD kRunBoundMs = 900000;

struct Engine {
  std::string install;
  HMODULE module = nullptr;
  HWND window = nullptr;
  ExitPatchFn exitPatch = nullptr;
  StartUpdateVersionFn startUpdateVersion = nullptr;
  ExecuteUpdateFn executeUpdate = nullptr;
  int stage = -1, outcome = -1;
  bool updateAsked = false, ended = false, done = false;
  double seconds = 0;
};

// The engine's worker waits in SendMessage while this runs, so the next call comes from the loop.
LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ENGINE_STATE) {
    if (auto* engine = reinterpret_cast<Engine*>(GetWindowLongPtrA(window, GWLP_USERDATA))) {
      engine->stage = static_cast<int>(wParam);
      engine->outcome = static_cast<int>(lParam);
    }
    return 0;
  }
  if (message == WM_ENGINE_STATUS_TEXT || message == WM_ENGINE_PROGRESS) return 0;
  return DefWindowProcA(window, message, wParam, lParam);
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_load: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_load READY_FILE GO_FILE INSTALL...\n");
    return 2;
  }
  const std::string ready = argv[1], go = argv[2];
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "BenchLoadEngineWindow";
  RegisterClassA(&windowClass);

  std::vector<std::unique_ptr<Engine>> engines;
  for (int i = 3; i < argc; ++i) {
    auto engine = std::make_unique<Engine>();
    engine->install = bench::WithoutSlash(argv[i]);
    const std::string dll = engine->install + "\\" UPDEXIS_DLL_NAME;
    engine->module = LoadLibraryA(dll.c_str());
    if (engine->module == nullptr) Fail("cannot load " + dll + " (" + std::to_string(GetLastError()) + ")");
    for (const auto& other : engines)
      if (other->module == engine->module) Fail(dll + " is the module of " + other->install + ": no state of its own");
    auto initPatch = bench::Operation<InitPatchFn>(engine->module, "InitPatch");
    auto setMainHwnd = bench::Operation<SetMainHwndFn>(engine->module, "SetMainHwnd");
    engine->exitPatch = bench::Operation<ExitPatchFn>(engine->module, "ExitPatch");
    engine->startUpdateVersion = bench::Operation<StartUpdateVersionFn>(engine->module, "StartUpdateVersion");
    engine->executeUpdate = bench::Operation<ExecuteUpdateFn>(engine->module, "ExecuteUpdate");
    if (!initPatch || !setMainHwnd || !engine->exitPatch || !engine->startUpdateVersion || !engine->executeUpdate)
      Fail(dll + " lacks an operation");
    engine->window = CreateWindowA("BenchLoadEngineWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   windowClass.hInstance, nullptr);
    SetWindowLongPtrA(engine->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(engine.get()));
    char gameName[kEnginePathBufferSize] = "Game", core[kEnginePathBufferSize] = "GameCore.exe";
    char caption[kEngineCaptionSize] = {};
    if ((initPatch(gameName, engine->install.c_str(), core, caption, 0) & 0xFF) != 1)
      Fail("InitPatch failed for " + engine->install);
    setMainHwnd(engine->window);
    engines.push_back(std::move(engine));
  }

  {
    const framework::UniqueFileHandle file(
        CreateFileA(ready.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) Fail("cannot write " + ready);
  }
  for (const DWORD start = GetTickCount(); !Exists(go);) {
    if (GetTickCount() - start > kGoWaitMs) Fail("no " + go + " within 300 s");
    Sleep(5);
  }

  const double start = bench::Now();
  for (auto& engine : engines) engine->startUpdateVersion(0, nullptr, nullptr);
  std::size_t left = engines.size();
  const DWORD tickStart = GetTickCount();
  while (left > 0) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    for (auto& engine : engines) {
      if (engine->ended) continue;
      if (!engine->updateAsked && engine->stage == kStageVersionCheck && engine->outcome == kCheckUpdateFound) {
        engine->updateAsked = true;
        engine->stage = -1;
        engine->executeUpdate(kEngineUpdate, nullptr);
        continue;
      }
      const bool checkEnded = !engine->updateAsked && engine->stage == kStageVersionCheck;
      const bool updateEnded = engine->updateAsked && engine->stage == kStageUpdate;
      if (checkEnded || updateEnded) {
        engine->ended = true;
        engine->done = updateEnded && engine->outcome == kUpdateDone;
        engine->seconds = bench::Now() - start;
        --left;
      }
    }
    const DWORD spent = GetTickCount() - tickStart;
    if (spent >= kRunBoundMs) break;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }

  int failed = 0;
  for (auto& engine : engines) {
    if (engine->done) {
      std::printf("install %s done %.3f\n", engine->install.c_str(), engine->seconds);
    } else {
      ++failed;
      std::printf("install %s failed %d/%d after %.3f\n", engine->install.c_str(), engine->stage, engine->outcome,
                  engine->ended ? engine->seconds : bench::Now() - start);
    }
  }
  std::fflush(stdout);
  for (auto& engine : engines) engine->exitPatch();
  for (auto& engine : engines) DestroyWindow(engine->window);
  return failed == 0 ? 0 : 1;
}
