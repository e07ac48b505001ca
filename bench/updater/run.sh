#!/usr/bin/env bash
# Runs the open engine's benchmarks under Wine: starts the web and FTP servers in a scratch folder
# of the build tree, publishes a generated release there (signed with a key made for the run),
# measures downloads, the apply and the version check, and stops the servers by their pids.
#   bench/updater/run.sh [RUNS] [MEGABYTES] [FILES]     (default 3 runs, 200 MB, 2000 files)
# LAUNCHER_BUILD names the Windows build tree (default build/win), LAUNCHER_HOST_BUILD the host
# tree with the publish tool (default build/host); DISPLAY and LAUNCHER_WINEPREFIX are used when
# set, otherwise an Xvfb and the tree's prefix are used.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
win="${LAUNCHER_BUILD:-$root/build/win}"
host="${LAUNCHER_HOST_BUILD:-$root/build/host}"
export LAUNCHER_BUILD="$win"
runs=${1:-3}
megabytes=${2:-200}
files=${3:-2000}
cmake --build "$win" --target bench_updater_apply bench_updater_fetch bench_updater_check updater >/dev/null ||
  echo "warning: the build failed; measuring the programs already in $win" >&2
publish="$host/tools/publish/publish"
[ -x "$publish" ] || cmake --build "$host" --target publish >/dev/null
command -v minisign >/dev/null || { echo "error: minisign is missing (run scripts/setup.sh)" >&2; exit 1; }

work="$win/bench/updater/work"
bin="$win/bench/updater"
servers="$work/servers"
# Servers a run that was ended hard left behind go first, by the pids in their folder.
[ -d "$servers" ] && bash "$root/scripts/test-servers.sh" stop "$servers"
rm -rf "$work"
mkdir -p "$work"
. "$root/scripts/wine-env.sh"
# The servers are stopped by the pids in their folder, so the scratch folder goes only after them.
stop_all() {
  bash "$root/scripts/test-servers.sh" stop "$servers"
  wine_session_stop
  rm -rf "$work"
}
trap stop_all EXIT
xvfb_ensure
wine_prefix_ensure
wineserver_start
bash "$root/scripts/test-servers.sh" start "$servers" >/dev/null
web=$(cat "$servers/web.port")
ftp=$(cat "$servers/ftp.port")

# The release: generated files, published and signed into the web and FTP servers' folder.
echo "publishing a release of $files files, $megabytes MB"
wine "$bin/bench_updater_apply.exe" generate "$(winepath -w "$work/build")" "$megabytes" "$files"
minisign -G -W -p "$work/release.pub" -s "$work/release.key" >/dev/null
"$publish" build --from "$work/build" --to "$servers/www" --product "Bench Game" --version main --number 1.0 \
  --current --key "$work/release.key" >/dev/null
rm -rf "$work/build"
(cd "$servers/www" && find objects -type f -printf '%p %s\n' | sort) >"$work/objects.txt"

echo
echo "== downloads: FetchFile against InternetOpenUrl + InternetReadFile + WriteFile"
wine "$bin/bench_updater_fetch.exe" "$(winepath -w "$work/objects.txt")" "http://127.0.0.1:$web/" \
  "ftp://127.0.0.1:$ftp/" "$(winepath -w "$work/fetch")" "$runs"

echo
echo "== apply: StageVersion + SwitchVersion against CopyFileA into a fresh folder"
wine "$bin/bench_updater_apply.exe" "$runs" "$megabytes" "$files" "$(winepath -w "$work/apply")"

echo
echo "== version check with nothing to update against fetching and verifying the index"
install="$work/install"
mkdir -p "$install"
printf '[info]\r\ntitle=Bench Game\r\n[ftp]\r\nnum=1\r\nserver0=127.0.0.1\r\nport0=%s\r\ndowntype0=http\r\n[updater]\r\nProduct=Bench Game\r\nPublicKey=%s\r\nBasePath=/\r\n' \
  "$web" "$(sed -n 2p "$work/release.pub")" >"$install/Updexis.ini"
wine "$bin/bench_updater_check.exe" "$(winepath -w "$win/updater/engine/Updexis.dll")" "$(winepath -w "$install")" \
  "http://127.0.0.1:$web/" "$(sed -n 2p "$work/release.pub")" "$((runs + 2))"
