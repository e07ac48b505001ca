#!/usr/bin/env bash
# The demo: builds the launcher, lays out the sample installation (sample/) with its skin, the
# reference engine and the stand-in game in build/demo/install, and starts the launcher the
# ordinary way: the main window checks the version, finds 1.1 on the sample server and updates.
# With a display of your own (DISPLAY set) the launcher is yours to use; without one it runs in
# an Xvfb display and the demo saves pictures of the main window in build/demo/.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

"$root/scripts/setup.sh" || exit 1
"$root/scripts/build.sh" win >/dev/null || { echo "error: build failed (run scripts/build.sh win to see why)" >&2; exit 1; }

win="$root/build/win"
demo="$root/build/demo"
inst="$demo/install"
rm -rf "$demo"
mkdir -p "$inst/Game" "$inst/mirror/main/Resource" "$inst/mirror/main/Data"

# Texts of the installation are stored in the system's code page 936.
cp -r "$root/sample/Game/." "$inst/Game/"
for f in Updexis.ini refengine.ini refengine.script; do
  iconv -f UTF-8 -t GBK "$root/sample/$f" >"$inst/$f" || { echo "error: cannot convert sample/$f to GBK" >&2; exit 1; }
done
cp "$root/sample/Version.dat" "$inst/Version.dat"
cp "$root/sample/Skin.ini" "$inst/Skin.ini"
cp "$win/sample/Skin.dat" "$inst/Skin.dat"
cp "$win/app/Launcher.exe" "$inst/Launcher.exe"
cp "$win/refengine/Updexis.dll" "$inst/Updexis.dll"
cp "$win/refengine/standin_game.exe" "$inst/Game/GameCore.exe"
# What the sample update server offers: a newer texture file and two data packs.
printf 'sample textures 1.0.2\r\n' >"$inst/mirror/main/Resource/Textures.pcg"
head -c 3000000 /dev/urandom >"$inst/mirror/main/Data/map01.pak"
head -c 2000000 /dev/urandom >"$inst/mirror/main/Data/map02.pak"
printf '\0\0\0\0\1\0\1\0' >"$inst/mirror/main/Version.dat"  # version 1.1

export LAUNCHER_BUILD="$win"
. "$root/scripts/wine-env.sh"
interactive=0
[ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1 && interactive=1
wine_session_start || exit 1

log="$inst/refengine.log"
wait_log() {  # wait_log PATTERN SECONDS
  local i
  for i in $(seq 1 $(($2 * 10))); do
    # The log is GBK and the Wine locale UTF-8: match bytes, or grep calls it binary.
    LC_ALL=C grep -aq -- "$1" "$log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

echo "sample installation: build/demo/install"
(cd "$inst" && wine Launcher.exe >/dev/null 2>&1) &
launcher=$!

if [ "$interactive" = 1 ]; then
  touch "$inst/demo-release.flag"  # nothing holds the sample update back
  echo "the launcher runs on display $DISPLAY; the demo ends when you close it"
  wait "$launcher"
  exit 0
fi

status=0
if wait_log 'map01.pak.*done' 30; then
  sleep 0.5
  import -display "$DISPLAY" -window root -trim +repage "$demo/main-updating.png" && echo "picture: build/demo/main-updating.png (mid-update)"
else
  echo "error: the update did not start (see build/demo/install/refengine.log)" >&2
  status=1
fi
touch "$inst/demo-release.flag"
if wait_log 'state 2 1' 30; then
  sleep 0.5
  import -display "$DISPLAY" -window root -trim +repage "$demo/main-ready.png" && echo "picture: build/demo/main-ready.png (version 1.1, start enabled)"
else
  status=1
fi
echo "engine call log: build/demo/install/refengine.log"
# The log is in the system's code page; shown here in the terminal's.
LC_ALL=C grep -aE 'call (InitPatch|SetMainHwnd|StartUpdateVersion|ExecuteUpdate)|send 0x403|copy ' "$log" | iconv -f GBK -t UTF-8 -c | sed 's/^/  /'
kill "$launcher" 2>/dev/null
exit $status
