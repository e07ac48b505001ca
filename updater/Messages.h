// What the engine tells: the launcher's window by message (engine/EngineApi.h), from the
// worker's thread, and the operator through updater\engine.log.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "updater/Settings.h"
#include "updater/Transfer.h"

namespace updater {

// updater\engine.log: one line per fetch, check, apply and state sent, for the operator (and the
// tests), with the time.
void Log(const std::string& line);

void SendState(int stage, int outcome);  // logged too
void SendText(const std::string& text);
void SendFraction(float fraction);
void SendRate(std::uint64_t bytesPerSecond);

// A failure's log line and its text for the player.
void ReportFailure(const Settings& settings, const std::string& error);

// Progress over a run's bytes: the fraction on every block, the rate twice a second.
class ProgressReport {
 public:
  explicit ProgressReport(std::uint64_t total);
  // The progress of the next file's transfer.
  FetchProgress ForFile();
  void FileDone(std::uint64_t size);

 private:
  void Report(std::uint64_t done);

  std::uint64_t total_;
  std::uint64_t done_ = 0;
  DWORD started_;
  DWORD lastRate_ = 0;
};

}  // namespace updater
