#!/usr/bin/env bash
# The test command: installs what is missing, builds both trees, runs every test (the Windows
# tests under Wine in an Xvfb display, the host tests with sanitizers, the fuzz targets for a
# bounded time) and prints how long each stage took.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

t0=$(date +%s.%N)
"$root/scripts/setup.sh" || exit 1
t1=$(date +%s.%N)
"$root/scripts/build.sh" all || { echo "error: build failed" >&2; exit 1; }
t2=$(date +%s.%N)

export LAUNCHER_BUILD="$root/build/win"
. "$root/scripts/wine-env.sh"
wine_session_start || exit 1

jobs=$(nproc)
status=0
ctest --test-dir "$root/build/win" --output-on-failure -j"$jobs" </dev/null 2>&1 | tee "$root/build/win/ctest.log" || status=1
t3=$(date +%s.%N)
ctest --test-dir "$root/build/host" --output-on-failure -j"$jobs" </dev/null 2>&1 | tee "$root/build/host/ctest.log" || status=1
t4=$(date +%s.%N)

count() { grep -Eo "[0-9]+ tests failed out of [0-9]+" "$1" | tail -n1; }
read -r wf _ _ _ _ wt <<<"$(count build/win/ctest.log)"
read -r hf _ _ _ _ ht <<<"$(count build/host/ctest.log)"
wf=${wf:-0} wt=${wt:-0} hf=${hf:-0} ht=${ht:-0}
[ "$wt" -gt 0 ] && [ "$ht" -gt 0 ] || status=1

awk -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" -v e="$t4" 'BEGIN {
  printf "\ntimes: setup %.1f s, build %.1f s, Windows tests %.1f s, host tests %.1f s\n", b - a, c - b, d - c, e - d }'
printf 'Windows tests (Wine): %d of %d passed; host tests: %d of %d passed\n' \
  $((wt - wf)) "$wt" $((ht - hf)) "$ht"
echo "$((wt - wf + ht - hf)) passed, $((wf + hf)) failed"
exit $status
