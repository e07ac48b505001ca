// The registration record shared by every process started from the same launcher file.
#pragma once

#include <windows.h>

#pragma pack(push, 1)
struct InstanceBlockData {
  volatile LONG OwnerProcessId;  // registered launcher process; 0 = none
  volatile BYTE MainWindowReady;  // 1 once the registered launcher's main window is up
};
#pragma pack(pop)
static_assert(sizeof(InstanceBlockData) == 5, "the shared block is five bytes");

extern InstanceBlockData InstanceBlock;

// Registers the calling process when no launcher is registered yet; one compare-and-exchange, so
// of two launchers racing for it exactly one wins. True when this process is now the owner.
bool RegisterInstance(DWORD processId);
