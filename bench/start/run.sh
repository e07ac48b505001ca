#!/usr/bin/env bash
# Lays out the sample installation (as the demo does, but with an engine script that answers the
# start-up calls at once) and runs the start-up benchmark on it under Wine.
#   bench/start/run.sh [RUNS] [main|compact|both]
# LAUNCHER_BUILD names the Windows build tree (default build/win); DISPLAY and
# LAUNCHER_WINEPREFIX are used when set, otherwise an Xvfb and the tree's prefix are used.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
win="${LAUNCHER_BUILD:-$root/build/win}"
export LAUNCHER_BUILD="$win"
cmake --build "$win" --target launcher refengine bench_start >/dev/null ||
  echo "warning: the build failed; measuring the programs already in $win" >&2

work="$win/bench/start/work"
inst="$work/install"
rm -rf "$work"
mkdir -p "$inst/Game"
cp -r "$root/sample/Game/." "$inst/Game/"
# Files keep the time stamps of their sources, as in an installation that has been there a while.
for f in Updexis.ini refengine.ini; do
  iconv -f UTF-8 -t GBK "$root/sample/$f" >"$inst/$f"
  touch -r "$root/sample/$f" "$inst/$f"
done
# The engine does nothing at the start-up calls, so it adds no delay of its own.
printf 'on StartUpdateVersion\r\n  return 1\r\non ExecuteUpdate\r\n  return 1\r\n' >"$inst/refengine.script"
cp -p "$root/sample/Version.dat" "$root/sample/Skin.ini" "$inst/"
cp -p "$win/sample/Skin.dat" "$win/app/Launcher.exe" "$win/refengine/Updexis.dll" "$inst/"
cp "$win/refengine/standin_game.exe" "$inst/Game/GameCore.exe"

. "$root/scripts/wine-env.sh"
wine_session_start
wine "$win/bench/start/bench_start.exe" "$(winepath -w "$inst")" "${1:-9}" "${2:-both}"
