#!/usr/bin/env bash
# Runs the open engine's benchmarks under Wine: starts the web and FTP servers in a scratch folder
# of the build tree, publishes a generated release there (signed with a key made for the run),
# measures downloads, the apply, the version check and the engine's whole update, and stops the
# servers by their pids.
#   bench/updater/run.sh [RUNS] [MEGABYTES] [FILES] [all|update]
#                                        (default 3 runs, 200 MB, 2000 files, all the benchmarks)
# LAUNCHER_BUILD names the Windows build tree (default build/win), LAUNCHER_HOST_BUILD the host
# tree with the publish tool (default build/host); DISPLAY and LAUNCHER_WINEPREFIX are used when
# set, otherwise an Xvfb and the tree's prefix are used. LAUNCHER_BASELINE_ENGINE names another
# build's Updexis.dll, which the whole update then runs in turn with this tree's engine;
# LAUNCHER_BENCH_COUNTS=0 leaves out the counted updates at the end.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
win="${LAUNCHER_BUILD:-$root/build/win}"
host="${LAUNCHER_HOST_BUILD:-$root/build/host}"
export LAUNCHER_BUILD="$win"
runs=${1:-3}
megabytes=${2:-200}
files=${3:-2000}
which=${4:-all}
baseline="${LAUNCHER_BASELINE_ENGINE:-}"
[ -z "$baseline" ] || [ -f "$baseline" ] || { echo "error: no engine at $baseline" >&2; exit 1; }
cmake --build "$win" --target bench_updater_apply bench_updater_fetch bench_updater_check bench_updater_update updater \
  >/dev/null ||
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
(cd "$servers/www" && find objects -type f -printf '%p %s\n' | sort) >"$work/objects.txt"

# An installation's settings: the web server and the run's key.
settings() {
  mkdir -p "$1"
  printf '[info]\r\ntitle=Bench Game\r\n[ftp]\r\nnum=1\r\nserver0=127.0.0.1\r\nport0=%s\r\ndowntype0=http\r\n[updater]\r\nProduct=Bench Game\r\nPublicKey=%s\r\nBasePath=/\r\n' \
    "$web" "$(sed -n 2p "$work/release.pub")" >"$1/Updexis.ini"
}

if [ "$which" = all ]; then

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
settings "$install"
wine "$bin/bench_updater_check.exe" "$(winepath -w "$win/updater/engine/Updexis.dll")" "$(winepath -w "$install")" \
  "http://127.0.0.1:$web/" "$(sed -n 2p "$work/release.pub")" "$((runs + 2))"
rm -rf "$work/install" "$work/apply" "$work/fetch"
fi

echo
echo "== the whole update through the engine's exports (check, fetch, stage, switch, prune) against the"
echo "   plain loop of the internet library and CopyFileA into place, a fresh installation and a patch"
update="$work/update"
mkdir -p "$update"
engine_dll="$(winepath -w "$win/updater/engine/Updexis.dll")"
# The installation the patch starts from: version 1.0, brought by this tree's engine.
settings "$update/from"
wine "$bin/bench_updater_update.exe" engine "$engine_dll" "$(winepath -w "$update/from")" >/dev/null
# Version 1.1: every tenth file changed, one in a hundred dropped, one in a hundred new in a new folder.
/usr/bin/python3 - "$work/build" "$update/fresh.txt" "$update/patch.txt" <<'PY'
import hashlib, os, random, sys
build, fresh, patch = sys.argv[1:4]
names = sorted(os.path.relpath(os.path.join(d, f), build) for d, _, fs in os.walk(build) for f in fs)
rng = random.Random(11)
mean = sum(os.path.getsize(os.path.join(build, name)) for name in names) // max(len(names), 1)
changes = []
for n, name in enumerate(names):
    path = os.path.join(build, name)
    if n % 100 == 5:
        os.remove(path)
        changes.append("- 0 " + name.replace("/", "\\"))
    elif n % 10 == 0:
        size = os.path.getsize(path)
        with open(path, "wb") as out:
            out.write(rng.randbytes(size))
        changes.append(name)
for n in range(len(names) // 100):
    name = "extra/new%d.dat" % n
    os.makedirs(os.path.join(build, "extra"), exist_ok=True)
    with open(os.path.join(build, name), "wb") as out:
        out.write(rng.randbytes(rng.randrange(1, 2 * mean + 2)))
    changes.append(name)
def line(name):
    with open(os.path.join(build, name), "rb") as f:
        data = f.read()
    return "%s %d %s" % (hashlib.sha256(data).hexdigest(), len(data), name.replace("/", "\\"))
names = sorted(os.path.relpath(os.path.join(d, f), build) for d, _, fs in os.walk(build) for f in fs)
with open(fresh, "w") as out:
    out.writelines(line(name) + "\n" for name in names)
with open(patch, "w") as out:
    out.writelines((c if c.startswith("- ") else line(c)) + "\n" for c in changes)
PY
"$publish" build --from "$work/build" --to "$servers/www" --product "Bench Game" --version main --number 1.1 \
  --current --key "$work/release.key" >/dev/null
rm -rf "$work/build"

sides="plain engine"
[ -z "$baseline" ] || sides="plain baseline engine"
results="$update/results.txt"
: >"$results"
# One update of a side into $update/run: "fresh" from an empty folder, "patch" from version 1.0.
one() {  # one CASE SIDE
  rm -rf "$update/run"
  if [ "$1" = patch ]; then cp -a "$update/from" "$update/run"; else settings "$update/run"; fi
  local dir out status=0
  dir="$(winepath -w "$update/run")"
  case "$2" in
    plain) out=$(wine "$bin/bench_updater_update.exe" plain "$(winepath -w "$update/$1.txt")" "http://127.0.0.1:$web/" "$dir") || status=$? ;;
    baseline) out=$(wine "$bin/bench_updater_update.exe" engine "$(winepath -w "$baseline")" "$dir") || status=$? ;;
    engine) out=$(wine "$bin/bench_updater_update.exe" engine "$engine_dll" "$dir") || status=$? ;;
  esac
  if [ "$status" != 0 ]; then
    # The scratch folder goes at the exit: what the web server was asked for is shown first.
    echo "$out"
    echo "error: the $1 update of $2 failed; the web server's answers other than 200, 206 and 304:" >&2
    awk '$9 !~ /^(200|206|304)$/' "$servers/nginx/access.log" | tail -n 40 >&2
    exit "$status"
  fi
  local seconds bytes
  seconds=$(sed -n 's/^seconds //p' <<<"$out")
  bytes=$(sed -n 's/^bytes //p' <<<"$out")
  echo "$1 $2 $seconds ${bytes:-0}" >>"$results"
  printf '  %s %-8s %s s\n' "$1" "$2" "$seconds"
}
for run in $(seq 1 "$runs"); do
  echo "run $run of $runs"
  # The sides take turns, each run starting with the next one.
  set -- $sides
  for _ in $(seq 1 $((run - 1))); do set -- "${@:2}" "$1"; done
  for kind in fresh patch; do
    for side in "$@"; do one "$kind" "$side"; done
  done
done
echo
wine "$bin/bench_updater_update.exe" report "$(winepath -w "$results")"
echo
# Where the time goes: one update of each case with the engine's imports counted. An address
# is put down to a function with i686-w64-mingw32-addr2line -f -e Updexis.dll (image base + it).
count() {  # count LABEL DLL
  for kind in fresh patch; do
    echo "$1, one $kind update with its imports counted:"
    rm -rf "$update/run"
    if [ "$kind" = patch ]; then cp -a "$update/from" "$update/run"; else settings "$update/run"; fi
    wine "$bin/bench_updater_update.exe" engine "$2" "$(winepath -w "$update/run")" count
  done
}
if [ "${LAUNCHER_BENCH_COUNTS:-1}" != 0 ]; then
  count "this tree's engine" "$engine_dll"
  [ -z "$baseline" ] || count "the baseline engine" "$(winepath -w "$baseline")"
fi
