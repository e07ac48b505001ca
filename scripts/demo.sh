#!/usr/bin/env bash
# The demo: a player's whole journey on the sample installation with the open update engine and
# a real web server. It builds the launcher, the engine and the release tool, publishes three
# versions of the sample game (1.0, which the installation has, 1.1 as the current release and
# 1.2 for the pre-download) signed with a fresh key, serves them from nginx on a free port of
# 127.0.0.1, and starts the launcher the ordinary way.
# With a display of your own (DISPLAY set) you are the player; without one the demo plays in an
# Xvfb display, presses the start button itself and saves a picture of each step in build/demo/.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

"$root/scripts/setup.sh" || exit 1
"$root/scripts/build.sh" win >/dev/null || { echo "error: build failed (run scripts/build.sh win to see why)" >&2; exit 1; }
if [ ! -x "$root/build/host/tools/publish/publish" ]; then
  "$root/scripts/build.sh" host >/dev/null || { echo "error: the host build failed (run scripts/build.sh host)" >&2; exit 1; }
fi
publish="$root/build/host/tools/publish/publish"

win="$root/build/win"
demo="$root/build/demo"
inst="$demo/install"
servers="$demo/servers"
rm -rf "$demo"
mkdir -p "$inst/Game" "$demo/keys" "$demo/builds"

# ---- The operator's side: three builds of the sample game, published and signed -------------
make_build() {  # make_build DIR VERSION: the game's data files of one version
  local dir=$1 version=$2
  mkdir -p "$dir/Game/Data" "$dir/Game/Resource"
  printf 'sample textures %s\r\n' "$version" >"$dir/Game/Resource/Textures.pcg"
  head -c 2000000 /dev/urandom >"$dir/Game/Data/map01.pak"
}
make_build "$demo/builds/1.0" 1.0
head -c 1500000 /dev/urandom >"$demo/builds/1.0/Game/Data/map02.pak"
head -c 300000 /dev/urandom >"$demo/builds/1.0/Game/Data/old.pak"
make_build "$demo/builds/1.1" 1.1
# map01 of 1.1 is 1.0's with 100,000 bytes rewritten and 50,000 inserted before them, which
# shifts every byte after it: published in chunks, the patch fetches the chunks around the two
# edits, not the 2 MB file.
python3 - "$demo/builds/1.0/Game/Data/map01.pak" "$demo/builds/1.1/Game/Data/map01.pak" <<'PY'
import os, sys
data = bytearray(open(sys.argv[1], 'rb').read())
data[1200000:1300000] = os.urandom(100000)
data[600000:600000] = os.urandom(50000)
open(sys.argv[2], 'wb').write(data)
PY
map01_changed=150000
cp "$demo/builds/1.0/Game/Data/map02.pak" "$demo/builds/1.1/Game/Data/"   # map02 unchanged
head -c 800000 /dev/urandom >"$demo/builds/1.1/Game/Data/map03.pak"       # added; old.pak goes
cp -r "$demo/builds/1.1" "$demo/builds/1.2"
printf 'sample textures 1.2\r\n' >"$demo/builds/1.2/Game/Resource/Textures.pcg"
head -c 1200000 /dev/urandom >"$demo/builds/1.2/Game/Data/map04.pak"

minisign -G -W -p "$demo/keys/release.pub" -s "$demo/keys/release.key" >/dev/null 2>&1 ||
  { echo "error: minisign could not make a key pair" >&2; exit 1; }
tree="$servers/www/release"
mkdir -p "$tree"
# Files of 1 MB and more in chunks, at the default sizes (2 to 32 KiB, 8 KiB on average), beside their whole objects.
chunks=(--chunk-above 1000000)
for v in 1.0 1.1; do
  "$publish" build --from "$demo/builds/$v" --to "$tree" --product "Sample Game" --version main --number "$v" \
    --title "Sample Game" --current --key "$demo/keys/release.key" "${chunks[@]}" >/dev/null ||
    { echo "error: publishing version $v failed" >&2; exit 1; }
done
"$publish" build --from "$demo/builds/1.2" --to "$tree" --product "Sample Game" --version main-1.2 --number 1.2 \
  --title "Sample Game 1.2" --open 0 --next --key "$demo/keys/release.key" "${chunks[@]}" >/dev/null ||
  { echo "error: publishing version 1.2 failed" >&2; exit 1; }
"$publish" check --tree "$tree" --pubkey "$demo/keys/release.pub" --product "Sample Game" >"$demo/check.txt" ||
  { cat "$demo/check.txt" >&2; echo "error: the published tree does not check" >&2; exit 1; }
echo "published: versions 1.0, 1.1 (current) and 1.2 (pre-download), signed; build/demo/check.txt"

export LAUNCHER_BUILD="$win"
. "$root/scripts/wine-env.sh"
interactive=0
[ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1 && interactive=1
# The Wine session first: starting it sets an exit trap of its own, which would drop the
# servers' one. From here on the trap stops both, on every exit and on Ctrl-C.
wine_session_start || exit 1
stop_servers() { "$root/scripts/test-servers.sh" stop "$servers"; }
# Set before the servers start: a start cut short leaves pid files, and stop ends what they name.
trap 'stop_servers; wine_session_stop' EXIT
"$root/scripts/test-servers.sh" start "$servers" >/dev/null || exit 1
web=$(cat "$servers/web.port")
echo "serving: http://127.0.0.1:$web/release/ (nginx)"

# ---- The player's side: the installation at version 1.0 -------------------------------------
cp -r "$root/sample/Game/." "$inst/Game/"
cp -r "$demo/builds/1.0/." "$inst/"
# The sample's Updexis.ini (code page 936) with the demo's one server in place of its [ftp]
# list, the demo's release key (the second line of the .pub file) in place of its own, and the
# base path of the demo's server that sends at 200 KB/s, so the update can be watched.
key=$(sed -n 2p "$demo/keys/release.pub")
LC_ALL=C awk -v web="$web" -v key="$key" -v name="$(printf '本地更新服务器' | iconv -f UTF-8 -t GBK)" '
  /^\[/ { skip = /^\[ftp\]/ }
  /^\[ftp\]/ {
    printf "[ftp]\r\nnum=1\r\nname0=%s\r\nserver0=127.0.0.1\r\nport0=%s\r\n", name, web
    printf "versionserver0=127.0.0.1\r\nversionport0=%s\r\ndowntype0=http\r\n\r\n", web
  }
  skip { next }
  /^PublicKey=/ { print "PublicKey=" key "\r"; next }
  /^BasePath=/ { print "BasePath=/slow/release\r"; next }
  { print }' "$root/sample/Updexis.ini" >"$inst/Updexis.ini.tmp" && mv "$inst/Updexis.ini.tmp" "$inst/Updexis.ini" || exit 1
printf '\0\0\0\0\0\0\1\0' >"$inst/Version.dat"   # 1.0
cp "$root/sample/Skin.ini" "$inst/Skin.ini"
cp "$win/sample/Skin.dat" "$inst/Skin.dat"
cp "$win/app/Launcher.exe" "$inst/Launcher.exe"
cp "$win/updater/engine/Updexis.dll" "$inst/Updexis.dll"
cp "$win/refengine/standin_game.exe" "$inst/Game/GameCore.exe"

log="$inst/updater/engine.log"
wait_log() {  # wait_log PATTERN SECONDS
  local i
  for i in $(seq 1 $(($2 * 10))); do
    LC_ALL=C grep -aq -- "$1" "$log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
wait_download() {  # wait_download BYTES SECONDS: until a file being fetched into the cache has BYTES
  local i
  for i in $(seq 1 $(($2 * 10))); do
    [ -n "$(find "$inst/updater/objects" -name '*.part' -size +$(($1 - 1))c -print -quit 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  return 1
}
wait_file() {  # wait_file FILE SECONDS: until the file exists and is not empty
  local i
  for i in $(seq 1 $(($2 * 10))); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
wait_for() {  # wait_for SECONDS COMMAND...: until the command succeeds, trying it every half second
  local i
  for i in $(seq 1 $(($1 * 2))); do
    "${@:2}" && return 0
    sleep 0.5
  done
  return 1
}
light() {  # light GEOMETRY: that part of the screen is mostly light (the rest of it is black)
  [ "$(import -display "$DISPLAY" -window root -crop "$1" +repage -colorspace Gray -format '%[fx:mean>0.5]' info: 2>/dev/null)" = 1 ]
}
tray_shown() { light 150x40+2+2; }
tray_menu_opened() {  # a right click on the icon, then: is the screen below it light?
  xdotool mousemove 12 32 click 3
  sleep 0.3
  light 90x60+10+50 || { xdotool key Escape; return 1; }
}
picture() {  # picture NAME WHAT [GEOMETRY]: the screen's part where the launcher's window is
  sleep 0.7
  import -display "$DISPLAY" -window root -crop "${3:-760x520+0+0}" +repage "$demo/$1.png" &&
    echo "picture: build/demo/$1.png ($2)"
}

echo "sample installation: build/demo/install (version 1.0)"
(cd "$inst" && wine Launcher.exe >/dev/null 2>&1) &
launcher=$!

if [ "$interactive" = 1 ]; then
  echo "the launcher runs on display $DISPLAY; the demo ends when you close it"
  wait "$launcher"
  exit 0
fi

status=0
step() {  # step PATTERN SECONDS PICTURE WHAT
  if wait_log "$1" "$2"; then picture "$3" "$4"; else echo "error: no '$1' in the engine's log" >&2; status=1; fi
}
step "index accepted" 30 demo-1-checking "the version check found 1.1 on the server, and the update began"
# The update's picture once 400 KB of the new map03.pak (800 KB) are in, about 2 s at the
# server's 200 KB/s after map01's chunks: the bar shows a real part of the update, and the line
# the file and the rate.
if wait_log "state 1 1" 30 && wait_download 400000 60; then
  picture demo-2-updating "the update: file, progress and rate"
else
  echo "error: the update did not begin fetching files" >&2
  status=1
fi
step "state 2 1" 60 demo-3-updated "version 1.1, the start button enabled"
# What the chunked patch of map01.pak cost: the engine's line, and nginx's bytes for its ranges.
served=$(awk '$9 == 206 { sum += $10 } END { print sum + 0 }' "$servers/nginx/access.log")
LC_ALL=C grep -a 'built from chunks' "$log" | grep -a 'map01' | iconv -f GBK -t UTF-8 -c | sed 's/^[0-9:.]* /chunked patch: /'
echo "chunked patch: map01.pak changed $map01_changed bytes of 2 MB; nginx served $served bytes in range answers (chunks and their lists)"

# The player presses the start button (its place in the sample skin: 510,288 184x72).
xdotool mousemove 600 324 click 1
if wait_log "state 8 0" 30; then
  # The player opens the launcher's menu on its icon in the notification area (Wine's tray
  # window at the screen's top left shows the icon at 12,32): once that window is there, a right
  # click on the icon until the light menu covers the part of the screen below it.
  if wait_for 30 tray_shown && wait_for 10 tray_menu_opened; then
    picture demo-4-tray "the game runs; the launcher's icon in the notification area, its menu open, while it pre-downloads" 260x160+0+0
  else
    echo "error: the launcher's menu did not open on its tray icon" >&2
    status=1
  fi
  xdotool key Escape
else
  echo "error: the pre-download did not start" >&2
  status=1
fi
# The game writes its log itself once it runs, which may come after the engine's state 8 0.
if wait_file "$inst/Game/standin_game.log" 30; then
  echo "the stand-in game started (build/demo/install/Game/standin_game.log)"
else
  echo "error: the game was not started" >&2
  status=1
fi
if wait_log "state 7 1" 60; then
  echo "the pre-download of 1.2 is fetched and verified; the hidden launcher ends"
else
  echo "error: the pre-download did not finish" >&2
  status=1
fi
for i in $(seq 1 100); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.1; done

echo "engine log: build/demo/install/updater/engine.log"
LC_ALL=C grep -aE 'index accepted|apply|state|failed' "$log" | iconv -f GBK -t UTF-8 -c | sed 's/^/  /'
echo "served (nginx access log):"
awk '{print "  " $7 " " $9 " " $10}' "$servers/nginx/access.log" | sed 's/[0-9a-f]\{64\}/<sha256>/g' | sort | uniq -c | sort -rn | head -12
kill "$launcher" 2>/dev/null
exit $status
