// The engine's worker thread: runs the actions of scripted calls one after another and sends
// their messages to the SetMainHwnd window with SendMessage, as the engine's own thread.
#pragma once

#include <string>
#include <vector>

#include "refengine/Script.h"

namespace refengine {

// Set up and torn down by DllMain; neither starts nor joins a thread.
void WorkerAttach();
void WorkerDetach();

// Queues actions behind the work already queued; the thread starts on first use.
void QueueActions(const std::vector<Action>& actions, const std::string& origin);
// Drops queued work and ends the running actions at their next step.
void CancelWork();
// Ends the thread and waits for it at most timeoutMs, meanwhile handling messages sent to the
// calling thread (the worker may be inside SendMessage to it). True when it ended.
bool StopWorker(unsigned long timeoutMs);
// The same as an engine that only joins its thread would do it: no message to the calling thread
// is answered or handled meanwhile, so a worker inside SendMessage to it holds the join up.
bool JoinWorkerPlainly(unsigned long timeoutMs);

}  // namespace refengine
