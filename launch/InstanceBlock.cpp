#include "launch/InstanceBlock.h"

// The section is readable, writable and shared between processes of the same executable file.
#if defined(_MSC_VER)
#pragma section("pelnosec", read, write, shared)
__declspec(allocate("pelnosec")) InstanceBlockData InstanceBlock = {0, 0};
#else
__attribute__((section("pelnosec"), shared)) InstanceBlockData InstanceBlock = {0, 0};
#endif

bool RegisterInstance(DWORD processId) {
  return InterlockedCompareExchange(&InstanceBlock.OwnerProcessId, static_cast<LONG>(processId), 0) == 0;
}
