// Runs a task for each index 0..count-1 on up to four threads (the caller's among them), for
// work that mostly waits on system calls, such as loading the dozens of images of a skinned window.
#pragma once

#include <cstddef>
#include <functional>

namespace launcher {

// Returns when every task has run. Fewer than minPerThread tasks per thread are not worth a
// thread; a thread that cannot start leaves its share to the others.
void ForEachSideBySide(std::size_t count, const std::function<void(std::size_t)>& task,
                       std::size_t minPerThread = 4);

}  // namespace launcher
