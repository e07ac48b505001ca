// What the engine tells: the launcher's window by message (engine/EngineApi.h), from the
// worker's thread, and the operator through updater\engine.log.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>

#include "framework/Lock.h"
#include "updater/Failure.h"
#include "updater/Settings.h"
#include "updater/Transfer.h"

namespace updater {

// updater\engine.log: one line per fetch, check, apply and state sent, for the operator (and the
// tests), with the time.
void Log(const std::string& line);
// Closes the log at ExitPatch; a later line opens it again.
void CloseLog();

void SendState(int stage, int outcome);  // logged too
void SendText(const std::string& text);
void SendFraction(float fraction);
void SendRate(std::uint64_t bytesPerSecond);

// A failure's log line, with its detail, and the player's text for its kind (updater/Failure.h),
// logged too. The bar is emptied: a failed run leaves nothing of the new version in place, and
// what it downloaded counts again from the next run's first progress on.
void ReportFailure(const Settings& settings, const Failure& failure);

// Progress over a run's bytes, at a bounded rate: every message is a SendMessage to the
// launcher's window, which cost more than the transfer of a small file when one went after
// every block and every file (8,311 of them, 1.9 s of an 18 s update of 2,000 files). The
// fraction goes at most every kFractionIntervalMs and once the last byte is in, the rate twice
// a second, and the status line names the file in progress at most every kFractionIntervalMs
// (always the first). Files may be fetched side by side: the progress is the files done plus
// what has come of those in flight, each named by its path.
class ProgressReport {
 public:
  static constexpr DWORD kFractionIntervalMs = 50;
  static constexpr DWORD kRateIntervalMs = 500;

  ProgressReport(std::uint64_t total, std::string fileText);
  // The status line for the next file, and the progress of its transfer.
  FetchProgress ForFile(const std::string& path);
  void FileDone(const std::string& path, std::uint64_t size);

 private:
  void Report();  // under lock_

  framework::CriticalSection lock_;  // guards everything below: the files' threads report here
  std::uint64_t total_;
  std::string fileText_;
  std::uint64_t done_ = 0;
  std::map<std::string, std::uint64_t> inFlight_;  // bytes come of each file in flight
  DWORD started_;
  bool sentText_ = false, sentFraction_ = false;
  DWORD lastText_ = 0, lastFraction_ = 0, lastRate_ = 0;
};

}  // namespace updater
