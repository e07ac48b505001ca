#include "updater/Messages.h"

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "engine/EngineApi.h"
#include "framework/Handles.h"
#include "updater/EngineState.h"

namespace updater {

namespace {

void Send(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND window = State().window.load();
  if (window != nullptr) SendMessageA(window, message, wParam, lParam);
}

}  // namespace

// Kept open with full sharing, so it can be read while the engine runs, and opened again when
// the installation's folder changes.
void Log(const std::string& line) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02u:%02u:%02u.%03u ", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  const std::string text = stamp + line + "\r\n";
  const std::string dir = StateDir();
  const std::string path = dir + "\\engine.log";
  EngineState& state = State();
  framework::Locked hold(state.logLock);
  if (!state.log || state.logPath != path) {
    CreateDirectoryA(dir.c_str(), nullptr);
    state.log.Reset(CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, 0, nullptr));
    state.logPath = path;
    if (!state.log) return;
    // Named after the log's full path in one letter case, so every engine of the installation
    // meets the same mutex.
    char full[MAX_PATH * 2] = {};
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    std::string folded = length > 0 && length < sizeof full ? std::string(full) : path;
    for (char& c : folded) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const std::string name = "updexis-log-" + std::to_string(std::hash<std::string>{}(folded));
    state.logMutex.Reset(CreateMutexA(nullptr, FALSE, name.c_str()));
  }
  // Waited for within a bound: an engine stopped while it held the mutex leaves it abandoned,
  // which counts as taken.
  const DWORD waited = state.logMutex ? WaitForSingleObject(state.logMutex.Get(), 2000) : WAIT_FAILED;
  LARGE_INTEGER zero{};
  SetFilePointerEx(state.log.Get(), zero, nullptr, FILE_END);
  DWORD written = 0;
  WriteFile(state.log.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) ReleaseMutex(state.logMutex.Get());
}

void CloseLog() {
  EngineState& state = State();
  framework::Locked hold(state.logLock);
  state.log.Reset();
}

void SendState(int stage, int outcome) {
  Log("state " + std::to_string(stage) + " " + std::to_string(outcome));
  Send(WM_ENGINE_STATE, static_cast<WPARAM>(stage), outcome);
}
void SendText(const std::string& text) { Send(WM_ENGINE_STATUS_TEXT, reinterpret_cast<WPARAM>(text.c_str()), 0); }
void SendFraction(float fraction) { Send(WM_ENGINE_PROGRESS, reinterpret_cast<WPARAM>(&fraction), kEngineProgressFraction); }
void SendRate(std::uint64_t bytesPerSecond) {
  Send(WM_ENGINE_PROGRESS, static_cast<WPARAM>(bytesPerSecond > 0x7FFFFFFF ? 0x7FFFFFFF : bytesPerSecond),
       kEngineProgressInteger);
}

void ReportFailure(const Settings& settings, const Failure& failure) {
  Log(FailureLogLine(failure));
  const Texts& texts = settings.texts;
  const std::string line = PlayerFailureText(failure, [&texts](const char* key, const char* builtIn) {
    if (std::string(key) == "failed") return texts.failed;
    const auto it = texts.failures.find(key);
    return it != texts.failures.end() ? it->second : std::string(builtIn);
  });
  Log("status: " + line);
  SendText(line);
  SendFraction(0.0f);
}

ProgressReport::ProgressReport(std::uint64_t total, std::string fileText)
    : total_(total), fileText_(std::move(fileText)), started_(GetTickCount()) {}

FetchProgress ProgressReport::ForFile(const std::string& path) {
  framework::Locked hold(lock_);
  const DWORD now = GetTickCount();
  if (!sentText_ || now - lastText_ >= kFractionIntervalMs) {
    sentText_ = true;
    lastText_ = now;
    SendText(fileText_ + " " + path);
  }
  inFlight_[path] = 0;
  return [this, path](std::uint64_t fileDone, std::uint64_t) {
    framework::Locked hold(lock_);
    inFlight_[path] = fileDone;
    Report();
  };
}

void ProgressReport::FileDone(const std::string& path, std::uint64_t size) {
  framework::Locked hold(lock_);
  inFlight_.erase(path);
  done_ += size;
  Report();
}

void ProgressReport::Report() {
  std::uint64_t done = done_;
  for (const auto& file : inFlight_) done += file.second;
  const DWORD now = GetTickCount();
  if (!sentFraction_ || done >= total_ || now - lastFraction_ >= kFractionIntervalMs) {
    sentFraction_ = true;
    lastFraction_ = now;
    const float fraction = total_ == 0 ? 1.0f : static_cast<float>(static_cast<double>(done) / total_);
    SendFraction(fraction > 1.0f ? 1.0f : fraction);
  }
  if (now - lastRate_ >= kRateIntervalMs) {
    lastRate_ = now;
    const DWORD elapsed = now - started_;
    if (elapsed > 0) SendRate(done * 1000 / elapsed);
  }
}

}  // namespace updater
