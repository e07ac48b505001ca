// The launcher's version: the one place the numbers are kept (the version resource reads them).
#pragma once

#ifndef LAUNCHER_VERSION_MAJOR
#define LAUNCHER_VERSION_MAJOR 1
#endif
#ifndef LAUNCHER_VERSION_MINOR
#define LAUNCHER_VERSION_MINOR 0
#endif
#ifndef LAUNCHER_VERSION_PATCH
#define LAUNCHER_VERSION_PATCH 0
#endif
#ifndef LAUNCHER_VERSION_BUILD
#define LAUNCHER_VERSION_BUILD 1
#endif

#define LAUNCHER_VERSION_STR2_(x) #x
#define LAUNCHER_VERSION_STR_(x) LAUNCHER_VERSION_STR2_(x)
#define LAUNCHER_VERSION_TEXT                                                              \
  LAUNCHER_VERSION_STR_(LAUNCHER_VERSION_MAJOR) "." LAUNCHER_VERSION_STR_(LAUNCHER_VERSION_MINOR) "." \
  LAUNCHER_VERSION_STR_(LAUNCHER_VERSION_PATCH) "." LAUNCHER_VERSION_STR_(LAUNCHER_VERSION_BUILD)
