#!/usr/bin/env bash
# Builds what a game operator runs and ships into dist/ (git-ignored), each part in a build tree of
# its own below build/dist, so the test trees build/win and build/host stay as they are:
#   dist/linux-x86_64/  publish, skinpack: native, Release, without the sanitizers and the fuzz
#                       coverage that build/host carries for the tests
#   dist/windows/       publish.exe, skinpack.exe, Launcher.exe and Updexis.dll (the open engine),
#                       built as build/win builds them (the build the tests run), stripped, each
#                       with its debug information in <file>.debug beside it
# The reference engine of refengine/ is a stand-in for tests and is not among them.
# Usage: scripts/dist.sh   (JOBS=N sets the parallel jobs, all processors by default)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${JOBS:-$(nproc)}
host=$root/build/dist/host
win=$root/build/dist/win
dist=$root/dist

"$root/scripts/setup.sh"

CC=clang CXX=clang++ cmake -S "$root" -B "$host" -DCMAKE_BUILD_TYPE=Release -DLAUNCHER_SANITIZERS=OFF >/dev/null
cmake --build "$host" --target publish skinpack -j"$jobs"
cmake -S "$root" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$win" --target publish skinpack launcher updater -j"$jobs"

rm -rf "$dist"
mkdir -p "$dist/linux-x86_64" "$dist/windows"
cp "$host/tools/publish/publish" "$host/tools/skinpack/skinpack" "$dist/linux-x86_64/"
for file in tools/publish/publish.exe tools/skinpack/skinpack.exe app/Launcher.exe updater/engine/Updexis.dll; do
  cp "$win/$file" "$win/$file.debug" "$dist/windows/"
done
echo "dist/linux-x86_64: $(cd "$dist/linux-x86_64" && echo *)"
echo "dist/windows: $(cd "$dist/windows" && echo *)"
