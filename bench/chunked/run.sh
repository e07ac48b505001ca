#!/usr/bin/env bash
# The patch of a large pack, end to end: publishes a release of a pack and 300 small files
# (bench/chunked/release.cpp) and its second version (50 runs of 400 KiB rewritten, 1 MiB
# inserted in the pack, 3 small files changed) into the test web server (nginx on a free port of
# 127.0.0.1, stopped by its pid), then measures, side by side:
#   patch bytes   what nginx served for the engine's update from version 1 to 2, every request
#                 counted, against the changed bytes and the goal;
#   tools         the same change with rsync (its daemon on loopback), zsync and casync (from the
#                 same nginx), the pack and the small files only;
#   patch time    the engine's update against cp of the version 1 pack + curl of the changed bytes;
#   fresh         the engine's installation of version 2 against the plain download loop;
#   publish       publish of the version 1 release against sha256sum of its pack;
#   memory, disk  the engine process's peak working set, and the installation's growth during the
#                 patch (its updater\ folder and the whole folder, polled).
#   bench/chunked/run.sh [MEBIBYTES] [RUNS]        # default: 1024 MiB pack, 3 runs
# LAUNCHER_BUILD and LAUNCHER_HOST_BUILD name the build trees (build/win, build/host);
# LAUNCHER_PUBLISH the publish program (dist/linux-x86_64/publish when built, else the host
# tree's); LAUNCHER_PUBLISH_ARGS more arguments for each publish build; LAUNCHER_CHUNK_KIB the
# average chunk of the goal (8, publish's default); LAUNCHER_BENCH_WORK the work folder (a folder of the Windows
# tree), removed at the end. Use taskset to keep it to some cores.
set -euo pipefail
shopt -s inherit_errexit
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
win="${LAUNCHER_BUILD:-$root/build/win}"
host="${LAUNCHER_HOST_BUILD:-$root/build/host}"
export LAUNCHER_BUILD="$win"
mebibytes=${1:-1024}
runs=${2:-3}
chunk_kib=${LAUNCHER_CHUNK_KIB:-8}
read -r -a publish_args <<<"${LAUNCHER_PUBLISH_ARGS:-}"
[[ "$mebibytes" =~ ^[0-9]+$ ]] && [ "$mebibytes" -ge 64 ] && [ "$mebibytes" -le 16384 ] ||
  { echo "usage: bench/chunked/run.sh [MEBIBYTES (64-16384)] [RUNS (1-20)]" >&2; exit 2; }
[[ "$runs" =~ ^[0-9]+$ ]] && [ "$runs" -ge 1 ] && [ "$runs" -le 20 ] ||
  { echo "usage: bench/chunked/run.sh [MEBIBYTES (64-16384)] [RUNS (1-20)]" >&2; exit 2; }

cmake --build "$win" --target bench_updater_update updater >/dev/null ||
  echo "warning: the Windows build failed; measuring the programs already in $win" >&2
cmake --build "$host" --target bench_chunked_release publish >/dev/null ||
  echo "warning: the host build failed; using the programs already in $host" >&2
publish="${LAUNCHER_PUBLISH:-}"
if [ -z "$publish" ]; then
  publish="$host/tools/publish/publish"
  [ -x "$root/dist/linux-x86_64/publish" ] && publish="$root/dist/linux-x86_64/publish"
fi
[ -x "$publish" ] || { echo "error: no publish program at $publish" >&2; exit 1; }
command -v minisign >/dev/null || { echo "error: minisign is missing (run scripts/setup.sh)" >&2; exit 1; }
command -v curl >/dev/null || { echo "error: curl is missing (apt-get install curl)" >&2; exit 1; }
# The tools to compare with are optional: a missing one is named and its line left out.
tools=()
for tool in rsync zsync casync; do
  if command -v "$tool" >/dev/null; then tools+=("$tool"); else
    echo "note: $tool is missing (apt-get install $tool); its figures are left out" >&2
  fi
done
has() { [[ " ${tools[*]} " == *" $1 "* ]]; }

work="${LAUNCHER_BENCH_WORK:-$win/bench/chunked/work}"
bin="$win/bench/updater"
servers="$work/servers"
www="$servers/www"
# The most the run holds at once: both builds, both published versions, the installation the
# patch starts from, the one being patched with its download and staged copy, a tool's store.
mkdir -p "$work"
need=$(( (mebibytes * 10 + 1024) * 1024 ))  # KiB
free=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
[ "$free" -ge "$need" ] ||
  { echo "error: $work has $((free / 1024)) MiB free; the run needs about $((need / 1024)) MiB" >&2; exit 1; }

[ -d "$servers" ] && bash "$root/scripts/test-servers.sh" stop "$servers"
# An rsync daemon a run that was ended hard left behind, by its pid and only if it is that one.
if [ -f "$work/rsyncd.pid" ]; then
  old=$(cat "$work/rsyncd.pid")
  [[ "$old" =~ ^[0-9]+$ ]] && tr '\0' ' ' <"/proc/$old/cmdline" 2>/dev/null | grep -qF -- "--config=$work/rsyncd.conf" &&
    kill "$old" 2>/dev/null || true
fi
rm -rf "$work"
mkdir -p "$work"
. "$root/scripts/wine-env.sh"
rsyncd=""
stop_all() {
  [ -z "$rsyncd" ] || kill "$rsyncd" 2>/dev/null || true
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
base="http://127.0.0.1:$web"
log="$servers/nginx/bytes.log"

seconds() {  # seconds COMMAND...: the wall time of the command, its output dropped
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null || return 1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mib() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1048576 }'; }
log_at() { stat -c %s "$log"; }
# served FROM: "BYTES REQUESTS" of the log from byte offset FROM on
served() { tail -c +"$(($1 + 1))" "$log" | awk '{ b += $2; n++ } END { printf "%d %d\n", b, n }'; }

# ---- The release ----------------------------------------------------------------------------
echo "writing the release: a pack of $mebibytes MiB and 300 small files, and its second version"
builds="$www/builds"
"$host/bench/chunked/bench_chunked_release" "$builds/v1" "$builds/v2" "$mebibytes" >"$work/release.txt"
value() { awk -v k="$1" '$1 == k { print $2 }' "$work/release.txt"; }
changed=$(value changed)
edits=$(value pack_edits)
goal=$(awk -v c="$changed" -v e="$edits" -v k="$chunk_kib" 'BEGIN { printf "%d", 1.10 * c + e * k * 1024 }')
printf '  changed: %s MiB (pack %s MiB in %s edits, %s small files %s KiB); goal: %s MiB\n' "$(mib "$changed")" \
  "$(mib "$(value pack_changed)")" "$edits" "$(value small_changed_files)" "$(($(value small_changed) / 1024))" \
  "$(mib "$goal")"
pack1="$builds/v1/Game/Data/data.pak"
pack2="$builds/v2/Game/Data/data.pak"
minisign -G -W -p "$work/release.pub" -s "$work/release.key" >/dev/null
publish_version() {  # publish_version BUILD TREE NUMBER
  "$publish" build --from "$1" --to "$2" --product "Bench Game" --version main --number "$3" --current \
    --key "$work/release.key" "${publish_args[@]}"
}

# ---- Publish against sha256sum ----------------------------------------------------------------
echo
echo "== publish of version 1 into an empty tree against sha256sum of its pack, $runs runs"
sha256sum "$pack1" >/dev/null
hash_times="" publish_times=""
for run in $(seq 1 "$runs"); do
  rm -rf "$work/scratch"
  sync
  publish_times+=" $(seconds publish_version "$builds/v1" "$work/scratch" 1.0)"
  hash_times+=" $(seconds sha256sum "$pack1")"
done
rm -rf "$work/scratch"
publish_median=$(median <<<"$publish_times")
hash_median=$(median <<<"$hash_times")
printf '  publish %s s (runs:%s), sha256sum %s s (runs:%s)\n' "$publish_median" "$publish_times" "$hash_median" \
  "$hash_times"
publish1=$(seconds publish_version "$builds/v1" "$www" 1.0)

# An installation's settings: the web server and the run's key.
settings() {
  mkdir -p "$1"
  printf '[info]\r\ntitle=Bench Game\r\n[ftp]\r\nnum=1\r\nserver0=127.0.0.1\r\nport0=%s\r\ndowntype0=http\r\n[updater]\r\nProduct=Bench Game\r\nPublicKey=%s\r\nBasePath=/\r\n' \
    "$web" "$(sed -n 2p "$work/release.pub")" >"$1/Updexis.ini"
}
engine_dll="$(winepath -w "$win/updater/engine/Updexis.dll")"
from="$work/from"
settings "$from"
wine "$bin/bench_updater_update.exe" engine "$engine_dll" "$(winepath -w "$from")" >/dev/null
publish2=$(seconds publish_version "$builds/v2" "$www" 1.1)
printf '  into the served tree: version 1 %s s, version 2 (beside version 1) %s s\n' "$publish1" "$publish2"

# ---- The engine's updates ----------------------------------------------------------------------
run="$work/run"
peaks="$work/peaks.txt"
: >"$peaks"
# engine_update KIND: one update of $run (made before) by the engine, with the folders polled.
# Writes "SECONDS BYTES REQUESTS WORKING_SET UPDATER_PEAK INSTALL_PEAK START_SIZE HOST_HWM" to
# $update_line: the working set as the driver reads it, and the VmHWM of the process wine runs it
# in, as last polled (a cross-check; 0 when the program ran in another process).
update_line="$work/update.txt"
engine_update() {
  local at start_size out pid polls=0 updater_peak=0 install_peak=0 size hwm=0 kib
  at=$(log_at)
  start_size=$(du -sb "$run" | cut -f1)
  wine "$bin/bench_updater_update.exe" engine "$engine_dll" "$(winepath -w "$run")" >"$work/engine.out" &
  pid=$!
  # Every 0.2 s while the engine runs, an hour at most.
  while kill -0 "$pid" 2>/dev/null && [ "$polls" -lt 18000 ]; do
    # Files come and go under du: a poll that misses one counts what it saw.
    size=$(du -sb "$run/updater" 2>/dev/null | cut -f1 || true)
    [ "${size:-0}" -le "$updater_peak" ] || updater_peak=$size
    size=$(du -sb "$run" 2>/dev/null | cut -f1 || true)
    [ "${size:-0}" -le "$install_peak" ] || install_peak=$size
    kib=$(awk '$1 == "VmHWM:" { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    [ "${kib:-0}" -le "$hwm" ] || hwm=$kib
    polls=$((polls + 1))
    sleep 0.2
  done
  wait "$pid" || { cat "$work/engine.out" >&2; echo "error: the engine's $1 update failed" >&2; exit 1; }
  # LAUNCHER_BENCH_PHASES=1: where the update's time went, from the engine's log.
  if [ -n "${LAUNCHER_BENCH_PHASES:-}" ]; then
    LC_ALL=C grep -aE 'index accepted|manifest|built from chunks|apply |state 2|cache:' "$run/updater/engine.log" |
      sed 's/[0-9a-f]\{64\}/<sha256>/g; s/^/    /'
  fi
  out=$(cat "$work/engine.out")
  echo "$(sed -n 's/^seconds //p' <<<"$out") $(served "$at") $(sed -n 's/^peak_working_set //p' <<<"$out")" \
    "$updater_peak $install_peak $start_size $((hwm * 1024))" >"$update_line"
}
prepare() {  # prepare KIND: $run as the update starts, outside the time taken
  rm -rf "$run"
  if [ "$1" = patch ]; then cp -a "$from" "$run"; else settings "$run"; fi
  sync
}

# The patch's baseline: a copy of the pack the installation has, and the changed bytes fetched.
head -c "$changed" "$pack2" >"$www/changed.bin"
plain_patch() {
  cp "$run/Game/Data/data.pak" "$work/copy.pak"
  curl -s --fail --max-time 600 -o "$work/changed.bin" "$base/changed.bin"
}
# The same with the copy on the disk before it counts, as the engine's new file is before its
# switch (it flushes every file it places).
plain_patch_synced() {
  plain_patch
  sync "$work/copy.pak"
}
# The fresh installation's baseline: the plain loop of the internet library (bench/updater) over
# the version's files, each fetched from a folder of hard links named as the objects of a tree.
(cd "$builds/v2" && find . -type f | sort | while read -r file; do
  hash=$(sha256sum "$file" | cut -c1-64)
  mkdir -p "$www/plain/objects/${hash:0:2}"
  ln -f "$file" "$www/plain/objects/${hash:0:2}/$hash"
  printf '%s %s %s\n' "$hash" "$(stat -c %s "$file")" "$(sed 's|^\./||; s|/|\\|g' <<<"$file")"
done) >"$work/fresh.txt"
plain_fresh() {
  wine "$bin/bench_updater_update.exe" plain "$(winepath -w "$work/fresh.txt")" "$base/plain/" "$(winepath -w "$run")"
}

# The engine's side of one run of KIND: its update, its figures kept for the peaks, its line; the
# seconds in s.
engine_side() {  # engine_side KIND
  local bytes requests ws upeak ipeak start hwm
  engine_update "$1"
  read -r s bytes requests ws upeak ipeak start hwm <"$update_line"
  echo "$1 $bytes $requests $ws $upeak $ipeak $start $hwm" >>"$peaks"
  printf '  run %d: engine %s %s s, %s MiB in %s requests, peak working set %s MiB (VmHWM %s MiB)\n' "$r" "$1" \
    "$s" "$(mib "$bytes")" "$requests" "$(mib "$ws")" "$(mib "$hwm")"
}
echo
echo "== the engine's patch and fresh installation, $runs runs, the sides taking turns"
patch_times="" plain_patch_times="" synced_patch_times="" fresh_times="" plain_fresh_times=""
for r in $(seq 1 "$runs"); do
  for side in $([ $((r % 2)) = 1 ] && echo "engine plain" || echo "plain engine"); do
    prepare patch
    if [ "$side" = engine ]; then
      engine_side patch
      patch_times+=" $s"
    else
      s=$(seconds plain_patch)
      plain_patch_times+=" $s"
      rm -f "$work/copy.pak" "$work/changed.bin"
      sync
      d=$(seconds plain_patch_synced)
      synced_patch_times+=" $d"
      printf '  run %d: cp of the pack + curl of the changed bytes %s s (with the copy synced %s s)\n' "$r" "$s" "$d"
    fi
    rm -f "$work/copy.pak" "$work/changed.bin"
    prepare fresh
    if [ "$side" = engine ]; then
      engine_side fresh
      fresh_times+=" $s"
    else
      s=$(plain_fresh | sed -n 's/^seconds //p')
      plain_fresh_times+=" $s"
      printf '  run %d: plain download loop of version 2 %s s\n' "$r" "$s"
    fi
  done
done
rm -rf "$run"

# ---- The tools: the pack and the small files only --------------------------------------------
tool_lines=()
if has rsync; then
  echo
  echo "== rsync: its daemon on 127.0.0.1 serving version 2, pulled into a copy of version 1"
  rport=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
  printf 'use chroot = no\nuid = 0\ngid = 0\npid file = %s\n[v2]\npath = %s\nread only = yes\n' \
    "$work/rsyncd.pid" "$builds/v2" >"$work/rsyncd.conf"
  rsync --daemon --no-detach --address=127.0.0.1 --port="$rport" --config="$work/rsyncd.conf" \
    --log-file="$work/rsyncd.log" </dev/null >/dev/null 2>&1 &
  rsyncd=$!
  listening=""
  for _ in $(seq 1 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$rport") 2>/dev/null && { listening=1; break; }
    kill -0 "$rsyncd" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$listening" ] || { echo "error: the rsync daemon did not listen on port $rport (see $work/rsyncd.log)" >&2; exit 1; }
  cp -a "$builds/v1" "$work/rsync"
  out=$(timeout 3600 rsync -r --no-whole-file --ignore-times --stats "rsync://127.0.0.1:$rport/v2/" "$work/rsync/")
  number() { sed -n "s/^$1: \([0-9,]*\).*/\1/p" <<<"$out" | tr -d ,; }
  received=$(number "Total bytes received")
  printf '  received %s MiB (literal data %s MiB, sent %s KiB of block checksums)\n' "$(mib "$received")" \
    "$(mib "$(number "Literal data")")" "$(($(number "Total bytes sent") / 1024))"
  cmp -s "$work/rsync/Game/Data/data.pak" "$pack2" || { echo "error: rsync's copy differs" >&2; exit 1; }
  tool_lines+=("rsync $received -")
  kill "$rsyncd" 2>/dev/null || true
  wait "$rsyncd" 2>/dev/null || true
  rsyncd=""
  rm -rf "$work/rsync"
fi
if has zsync; then
  echo
  echo "== zsync: zsyncmake of each version 2 file, served by nginx; zsync -i of the version 1 file"
  (cd "$builds/v2" && find . -type f | sort) >"$work/files.txt"
  while read -r file; do
    mkdir -p "$www/zsync/$(dirname "$file")"
    zsyncmake -u "$base/builds/v2/${file#./}" -o "$www/zsync/$file.zsync" "$builds/v2/$file" >/dev/null
  done <"$work/files.txt"
  at=$(log_at)
  mkdir -p "$work/zsync"
  while read -r file; do
    rm -f "$work/zsync/out"*
    (cd "$work/zsync" && timeout 600 zsync -q -i "$builds/v1/$file" -o "$work/zsync/out" "$base/zsync/${file#./}.zsync" \
      >/dev/null 2>&1) || { echo "error: zsync of $file failed" >&2; exit 1; }
    cmp -s "$work/zsync/out" "$builds/v2/$file" || { echo "error: zsync's $file differs" >&2; exit 1; }
  done <"$work/files.txt"
  read -r bytes requests <<<"$(served "$at")"
  printf '  served %s MiB in %s requests (with the control files)\n' "$(mib "$bytes")" "$requests"
  tool_lines+=("zsync $bytes $requests")
  rm -rf "$work/zsync" "$www/zsync"
fi
if has casync; then
  echo
  echo "== casync: make of version 2 into a chunk store served by nginx; extract seeded with version 1"
  casync make --store="$www/castore" "$www/v2.caidx" "$builds/v2" >/dev/null
  at=$(log_at)
  timeout 3600 casync extract --store="$base/castore/" --seed="$builds/v1" "$base/v2.caidx" "$work/casync" >/dev/null 2>&1 ||
    { echo "error: casync extract failed" >&2; exit 1; }
  cmp -s "$work/casync/Game/Data/data.pak" "$pack2" || { echo "error: casync's copy differs" >&2; exit 1; }
  read -r bytes requests <<<"$(served "$at")"
  printf '  served %s MiB in %s requests (with the index)\n' "$(mib "$bytes")" "$requests"
  tool_lines+=("casync $bytes $requests")
  rm -rf "$work/casync" "$www/castore" "$www/v2.caidx"
fi

# ---- Side by side ----------------------------------------------------------------------------
echo
echo "== figures, a pack of $mebibytes MiB, $runs runs (medians)"
read -r _ pbytes preq pws pupeak pipeak pstart <<<"$(grep '^patch ' "$peaks" | sort -k2n | tail -n1)"
read -r _ fbytes freq fws _ _ _ <<<"$(grep '^fresh ' "$peaks" | sort -k2n | tail -n1)"
pws=$(grep '^patch ' "$peaks" | awk '$4 > m { m = $4 } END { print m + 0 }')
fws=$(grep '^fresh ' "$peaks" | awk '$4 > m { m = $4 } END { print m + 0 }')
phwm=$(grep '^patch ' "$peaks" | awk '$8 > m { m = $8 } END { print m + 0 }')
fhwm=$(grep '^fresh ' "$peaks" | awk '$8 > m { m = $8 } END { print m + 0 }')
pupeak=$(grep '^patch ' "$peaks" | awk '$5 > m { m = $5 } END { print m + 0 }')
pipeak=$(grep '^patch ' "$peaks" | awk '$6 - $7 > m { m = $6 - $7 } END { print m + 0 }')
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", (b > 0 ? a / b : 0) }'; }
printf '  changed bytes %s MiB; goal 1.10 x changed + one %s KiB chunk per edit (%s): %s MiB\n' \
  "$(mib "$changed")" "$chunk_kib" "$edits" "$(mib "$goal")"
printf '  %-34s %12s %9s %11s %5s\n' "patch bytes" "MiB" "requests" "x changed" "goal"
printf '  %-34s %12s %9s %11s %5s\n' "the engine (all requests)" "$(mib "$pbytes")" "$preq" \
  "$(ratio "$pbytes" "$changed")" "$([ "$pbytes" -le "$goal" ] && echo yes || echo no)"
for line in "${tool_lines[@]}"; do
  read -r name bytes requests <<<"$line"
  printf '  %-34s %12s %9s %11s %5s\n' "$name (pack and small files)" "$(mib "$bytes")" "$requests" \
    "$(ratio "$bytes" "$changed")" "$([ "$bytes" -le "$goal" ] && echo yes || echo no)"
done
pm=$(median <<<"$patch_times") ppm=$(median <<<"$plain_patch_times")
fm=$(median <<<"$fresh_times") pfm=$(median <<<"$plain_fresh_times")
spm=$(median <<<"$synced_patch_times")
printf '  %-34s %10s s against %8s s (cp of the pack + curl of the changed bytes): %s of its speed\n' \
  "patch time, engine" "$pm" "$ppm" "$(ratio "$ppm" "$pm")"
printf '  %-34s %10s s against %8s s (the same, the copy synced to the disk): %s of its speed\n' \
  "" "$pm" "$spm" "$(ratio "$spm" "$pm")"
printf '  %-34s %10s s against %8s s (plain download loop, %s MiB): %s of its speed; served %s MiB in %s requests\n' \
  "fresh installation, engine" "$fm" "$pfm" "$(mib "$(($(value pack_v2) + $(value small_bytes)))")" "$(ratio "$pfm" "$fm")" "$(mib "$fbytes")" "$freq"
printf '  %-34s %10s s against %8s s (sha256sum of the pack): %s of its speed\n' "publish of version 1" \
  "$publish_median" "$hash_median" "$(ratio "$hash_median" "$publish_median")"
printf '  %-34s %10s MiB (patch), %s MiB (fresh); the host process'"'"'s VmHWM %s and %s MiB\n' \
  "peak working set" "$(mib "$pws")" "$(mib "$fws")" "$(mib "$phwm")" "$(mib "$fhwm")"
printf '  %-34s %10s MiB beyond the installation of %s MiB (updater\\ peak %s MiB)\n' "extra disk during the patch" \
  "$(mib "$pipeak")" "$(mib "$pstart")" "$(mib "$pupeak")"
