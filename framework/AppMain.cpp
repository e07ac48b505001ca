// The program entry of an application built on the framework.
#include <windows.h>

#include "framework/WinApp.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR cmdLine, int cmdShow) {
  return framework::RunApplication(instance, cmdLine, cmdShow);
}
