// The engine's own thread and its queue of runs: every operation that takes time returns at once
// and its run follows here, in order.
#pragma once

#include <functional>
#include <string>

namespace updater {

// Starts the worker unless it runs.
void StartWorker();
// Drops the queue, stops the running run and waits a bounded time for the worker to end,
// answering the messages it sends meanwhile; false when it did not end within the bound.
bool StopWorker();

void Queue(std::function<void()> run);

}  // namespace updater
