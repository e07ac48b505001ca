#!/usr/bin/env bash
# Configures and builds both trees: build/win (Windows, cross) and build/host (native, sanitizers).
# Usage: build.sh [win|host|all]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
which=${1:-all}
jobs=$(nproc)
if [ "$which" = all ] || [ "$which" = win ]; then
  cmake -S "$root" -B "$root/build/win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$root/build/win" -j"$jobs"
fi
if [ "$which" = all ] || [ "$which" = host ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/host" -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build "$root/build/host" -j"$jobs"
fi
