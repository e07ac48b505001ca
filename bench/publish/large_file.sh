#!/usr/bin/env bash
# Publishes one large file into a fresh release tree and, alternating with it, hashes the same file
# once with sha256sum, the least any publisher must do; then publishes it again into that tree,
# where its object is present. Prints each run and the medians.
#   large_file.sh PUBLISH FILE [RUNS] [WORK_FOLDER]
# FILE is read from the file cache in both (a first hash warms it); the tree goes to WORK_FOLDER
# (a folder of its own beside FILE by default, on the same disk) and is removed after each run,
# outside the time taken. Make a file with: head -c 1073741824 /dev/urandom >big.pak
set -euo pipefail
publish=${1:?publish binary}
file=${2:?the file to publish}
runs=${3:-5}
work=${4:-$(dirname "$file")/publish-bench}
[ -x "$publish" ] || { echo "error: $publish is not an executable" >&2; exit 1; }
[ -f "$file" ] || { echo "error: no file $file" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/build"
ln "$file" "$work/build/" 2>/dev/null || cp "$file" "$work/build/"
sha256sum "$file" >/dev/null

seconds() {  # seconds COMMAND...: the wall time of the command, its output dropped
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

hash_times=() publish_times=() again_times=()
publish_it() { "$publish" build --from "$work/build" --to "$work/tree" --product Bench --version main --number 1.0; }
for run in $(seq 1 "$runs"); do
  hash_times+=("$(seconds sha256sum "$file")")
  rm -rf "$work/tree"
  sync
  publish_times+=("$(seconds publish_it)")
  again_times+=("$(seconds publish_it)")
  printf 'run %d: sha256sum %.2f s, publish %.2f s, publish again %.2f s\n' "$run" "${hash_times[-1]}" \
    "${publish_times[-1]}" "${again_times[-1]}"
done
hash=$(printf '%s\n' "${hash_times[@]}" | median)
pub=$(printf '%s\n' "${publish_times[@]}" | median)
again=$(printf '%s\n' "${again_times[@]}" | median)
bytes=$(stat -c %s "$file")
printf 'median of %d runs, %d bytes:\n' "$runs" "$bytes"
awk -v h="$hash" -v p="$pub" -v a="$again" -v n="$bytes" 'BEGIN {
  printf "  sha256sum                   %6.2f s  %6.0f MB/s\n", h, n / 1e6 / h
  printf "  publish into a fresh tree   %6.2f s  %6.0f MB/s  ratio %.2f\n", p, n / 1e6 / p, p / h
  printf "  publish again (no change)   %6.2f s  %6.0f MB/s  ratio %.2f\n", a, n / 1e6 / a, a / h
}'
rm -rf "$work"
