// The main window's start-up check for the XML parser component the game needs.
#pragma once

#include <windows.h>

#include <memory>

#include "framework/Thread.h"

// Highest creatable version of the parser's DOM document, or -1.0 when none can be created.
float GetMsxmlVersion();

// GetMsxmlVersion on a worker thread begun before the main window, so that loading the parser's
// libraries runs beside the window's creation; the window's check takes the result.
class EarlyMsxmlProbe {
 public:
  // How long the window's check waits for the probe. Loading the parser takes well under a
  // second; a probe still running after this is stuck in a component that does not answer.
  static constexpr DWORD kTakeBoundMs = 15000;

  // probe: what the worker runs (tests put in their own).
  explicit EarlyMsxmlProbe(DWORD takeBoundMs = kTakeBoundMs, float (*probe)() = GetMsxmlVersion)
      : m_takeBoundMs(takeBoundMs), m_probe(probe) {}
  EarlyMsxmlProbe(const EarlyMsxmlProbe&) = delete;
  EarlyMsxmlProbe& operator=(const EarlyMsxmlProbe&) = delete;

  // False when no worker started (or one already did).
  bool Start();

  enum class Taken {
    kNothing,   // no worker, or its answer was handed out before: the caller probes itself
    kVersion,   // *version holds the worker's result
    kNoAnswer,  // the worker did not answer within the bound; probing again would hang as well
  };
  // Waits (bounded) for the worker and hands its result out once.
  Taken Take(float* version);

 private:
  struct Answer {
    float version = -1.0f;
  };
  DWORD m_takeBoundMs;
  float (*m_probe)();
  bool m_started = false;
  std::shared_ptr<Answer> m_answer;  // written by the worker, read after it has ended
  // Last: it goes first, so the worker is signalled and given its bound before the rest goes. A
  // worker stuck in the parser's libraries is not waited for long: it writes only into m_answer,
  // which it shares.
  framework::Thread m_thread;
};

// Warns the player (one OK message box) when GetMsxmlVersion() is below 3.0. With early, its
// result stands for the probe when it has one; an early probe that did not answer in time gives
// no warning, as the check is advice and must not hold the window.
void CheckMsxmlVersion(EarlyMsxmlProbe* early = nullptr);

// The warning for a version found: a box only below 3.0 (and for -1.0, none found).
void WarnIfMsxmlTooOld(float version);
