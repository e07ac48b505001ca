#!/usr/bin/env bash
# An installation whose engine knows no chunks, updating from a tree published in chunks: it must
# fetch the whole objects, end byte for byte at the new version, and receive the new engine in
# that update (in UpdatePatch\, where the launcher takes it from at its restart).
#   bench/chunked/compat.sh OLD_ENGINE_DLL        # an Updexis.dll built from an earlier revision
# Build one with: git worktree add ../old <revision> && cmake -S ../old -B ../old/build \
#   -DCMAKE_TOOLCHAIN_FILE=$PWD/../old/cmake/mingw-i686.cmake && cmake --build ../old/build --target updater
# The releases: a 4 MiB pack and two small files, version 2 with an edit and an insertion in the
# pack and this tree's engine as its engine; published in chunks of 1/4/16 KiB above 1,000 bytes,
# served by nginx on a free port of 127.0.0.1 (stopped by its pid). Prints what was served.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
old=${1:?usage: bench/chunked/compat.sh OLD_ENGINE_DLL}
[ -f "$old" ] || { echo "error: no engine at $old" >&2; exit 1; }
win="${LAUNCHER_BUILD:-$root/build/win}"
host="${LAUNCHER_HOST_BUILD:-$root/build/host}"
export LAUNCHER_BUILD="$win"
publish="$host/tools/publish/publish"
new_engine="$win/updater/engine/Updexis.dll"
cmake --build "$win" --target bench_updater_update updater >/dev/null
cmake --build "$host" --target publish >/dev/null
work="$win/bench/chunked/compat"
rm -rf "$work"
mkdir -p "$work/v1/Game/Data" "$work/keys"
servers="$work/servers"
. "$root/scripts/wine-env.sh"
wine_session_start || exit 1
trap '"$root/scripts/test-servers.sh" stop "$servers" >/dev/null 2>&1; wine_session_stop' EXIT
"$root/scripts/test-servers.sh" start "$servers" >/dev/null
web=$(cat "$servers/web.port")

python3 - "$work" <<'PY'
import os, random, sys
work = sys.argv[1]
r = random.Random('compat')
pack = bytearray(r.randbytes(4 << 20))
open(os.path.join(work, 'v1/Game/Data/world.pak'), 'wb').write(pack)
open(os.path.join(work, 'v1/Game/Data/config.ini'), 'wb').write(b'version=1\r\n')
open(os.path.join(work, 'v1/Game/Data/map.dat'), 'wb').write(r.randbytes(5000))
os.makedirs(os.path.join(work, 'v2/Game/Data'))
pack[3000000:3030000] = r.randbytes(30000)
pack[1000000:1000000] = r.randbytes(70000)
open(os.path.join(work, 'v2/Game/Data/world.pak'), 'wb').write(pack)
open(os.path.join(work, 'v2/Game/Data/config.ini'), 'wb').write(b'version=2\r\n')
open(os.path.join(work, 'v2/Game/Data/map.dat'), 'wb').write(open(os.path.join(work, 'v1/Game/Data/map.dat'), 'rb').read())
PY
cp "$new_engine" "$work/v2/Updexis.dll"
minisign -G -W -p "$work/keys/release.pub" -s "$work/keys/release.key" >/dev/null 2>&1
tree="$servers/www/release"
for v in 1 2; do
  extra=()
  [ "$v" = 2 ] && extra=(--engine Updexis.dll)
  "$publish" build --from "$work/v$v" --to "$tree" --product "Compat Game" --version main --number "$v.0" --current \
    --key "$work/keys/release.key" --chunk-above 1000 --chunk-sizes 1024/4096/16384 "${extra[@]}" >/dev/null
done
grep -q '^chunks=' "$tree"/manifests/*.txt || { echo "error: the tree has no chunks" >&2; exit 1; }

install="$work/install"
mkdir -p "$install"
cp -r "$work/v1/." "$install/"
printf '[ftp]\r\nnum=1\r\nserver0=127.0.0.1\r\nport0=%s\r\ndowntype0=http\r\n[updater]\r\nProduct=Compat Game\r\nPublicKey=%s\r\nBasePath=/release\r\n' \
  "$web" "$(sed -n 2p "$work/keys/release.pub")" >"$install/Updexis.ini"
cp "$old" "$install/Updexis.dll"
cp "$win/app/Launcher.exe" "$install/Launcher.exe"  # the hand-over takes the launcher along
: >"$servers/nginx/access.log"
wine "$win/bench/updater/bench_updater_update.exe" engine "$(winepath -w "$install/Updexis.dll")" "$(winepath -w "$install")" \
  >"$work/engine.out" 2>&1 || { cat "$work/engine.out" >&2; echo "error: the old engine's update failed" >&2; exit 1; }

status=0
for f in Game/Data/world.pak Game/Data/config.ini Game/Data/map.dat; do
  cmp -s "$work/v2/$f" "$install/$f" || { echo "error: $f is not version 2's" >&2; status=1; }
done
cmp -s "$new_engine" "$install/UpdatePatch/Updexis.dll" ||
  { echo "error: the new engine is not in UpdatePatch\\" >&2; status=1; }
echo "served to the engine that knows no chunks (nginx access log):"
awk '{print "  " $7 " " $9 " " $10}' "$servers/nginx/access.log" | sed 's/[0-9a-f]\{64\}/<sha256>/g'
awk '$9 == 206 { ranges++ } $9 == 200 { bytes += $10 } END { printf "  %d range answers; %d bytes in whole answers\n", ranges, bytes }' \
  "$servers/nginx/access.log"
[ "$status" = 0 ] && echo "the old engine updated from the chunked tree byte for byte and received the new engine"
exit $status
