#!/usr/bin/env bash
# Runs the publish command end to end: two versions, the check, a refused tree, a refused name,
# signing without the minisign command, an expired release, and a large file published in chunks.
# Usage: cli_test.sh PUBLISH SCRATCH_FOLDER
set -euo pipefail
publish=$1
work=$2
rm -rf "$work"
mkdir -p "$work/build/Game"
fail() { echo "FAIL: $*" >&2; exit 1; }

minisign -G -f -W -p "$work/release.pub" -s "$work/release.key" >/dev/null
printf 'MZ launcher' >"$work/build/Launcher.exe"
head -c 30000 /dev/urandom >"$work/build/Game/GameCore.exe"
common=(--from "$work/build" --to "$work/tree" --product "Sample Game" --key "$work/release.key")

"$publish" build "${common[@]}" --version main --number 1.1 --current --launcher Launcher.exe >"$work/out1.txt" ||
  fail "first publish: $(cat "$work/out1.txt")"
printf 'MZ launcher 2' >"$work/build/Launcher.exe"
"$publish" build "${common[@]}" --version main --number 1.2 --current --launcher Launcher.exe --compress \
  >"$work/out2.txt" || fail "second publish"
grep -q '1 new objects' "$work/out2.txt" || fail "second publish wrote more than the changed file: $(cat "$work/out2.txt")"

"$publish" check --tree "$work/tree" --pubkey "$work/release.pub" --product "Sample Game" >"$work/check.txt" ||
  fail "check of a good tree: $(cat "$work/check.txt")"
grep -q '^the tree is good$' "$work/check.txt" || fail "no verdict"
grep -q '^  main 1.2 from a new installation: 2 files' "$work/check.txt" || fail "no download figures: $(cat "$work/check.txt")"
# 1.1 published as "main" too: its line is gone from the index, its manifest is not.
grep -q '^  main 1.2 from main 1.1 (manifest [0-9a-f]\{12\}, no longer in the index): 1 files' "$work/check.txt" ||
  fail "the replaced version is not listed: $(cat "$work/check.txt")"

# A damaged object: exit 1, the problem named.
hash=$(sha256sum "$work/build/Game/GameCore.exe" | cut -d' ' -f1)
object="$work/tree/objects/${hash:0:2}/$hash"
printf 'x' >>"$object"
if "$publish" check --tree "$work/tree" --pubkey "$work/release.pub" --product "Sample Game" >"$work/bad.txt"; then
  fail "damaged tree passed"
fi
grep -q "^problem: object objects/.*$(basename "$object")" "$work/bad.txt" || fail "problem not named: $(cat "$work/bad.txt")"

# A name the engine refuses stops the publish and is named.
touch "$work/build/Game/AUX.dll"
if "$publish" build "${common[@]}" --version main --number 1.3 2>"$work/err.txt"; then fail "refused name published"; fi
grep -q 'Game\\AUX.dll' "$work/err.txt" || fail "message does not name the file: $(cat "$work/err.txt")"
rm "$work/build/Game/AUX.dll"

# Without the minisign command: one line, nothing published.
before=$(cat "$work/tree/index.txt")
if PATH=/nonexistent "$publish" build "${common[@]}" --version main --number 1.3 2>"$work/err.txt"; then
  fail "published without a signer"
fi
[ "$(wc -l <"$work/err.txt")" -eq 1 ] || fail "not one line: $(cat "$work/err.txt")"
grep -q 'minisign' "$work/err.txt" || fail "message does not name minisign"
[ "$(cat "$work/tree/index.txt")" = "$before" ] || fail "index changed"

# An expired release for a test tree: only with --allow-expired, and check then refuses the tree.
expired=(build --from "$work/build" --to "$work/expired" --product "Sample Game" --version main --number 1.0
  --expires-at 2020-01-01T00:00:00Z)
if "$publish" "${expired[@]}" 2>"$work/err.txt"; then fail "an expiry in the past accepted"; fi
grep -q 'has passed' "$work/err.txt" || fail "no reason: $(cat "$work/err.txt")"
[ ! -e "$work/expired/index.txt" ] || fail "an index written"
"$publish" "${expired[@]}" --allow-expired --key "$work/release.key" >"$work/out3.txt" || fail "expired publish: $(cat "$work/out3.txt")"
grep -q 'expires 2020-01-01T00:00:00Z' "$work/out3.txt" || fail "expiry not shown: $(cat "$work/out3.txt")"
grep -q 'has expired' "$work/out3.txt" || fail "no warning: $(cat "$work/out3.txt")"
if "$publish" check --tree "$work/expired" --pubkey "$work/release.pub" --product "Sample Game" >"$work/bad.txt"; then
  fail "expired tree passed"
fi
grep -q '^problem: index.txt is refused: the release index has expired' "$work/bad.txt" || fail "not named: $(cat "$work/bad.txt")"
for bad in "--expires-at 2020-01-01" "--expires-at 2030-01-01T00:00:00Z --expires-days 3"; do
  # shellcheck disable=SC2086
  if "$publish" build --from "$work/build" --to "$work/expired" --product "Sample Game" --version main --number 1.0 \
    $bad 2>/dev/null; then fail "accepted: $bad"; fi
done

# A large file in chunks: the second version writes only the chunks around its edit, and the
# check counts them beside the whole object.
chunked=(--from "$work/chunked" --to "$work/chunks" --product "Sample Game" --key "$work/release.key" --current
  --chunk-above 10000 --chunk-sizes 256/1024/4096)
mkdir -p "$work/chunked"
head -c 200000 /dev/urandom >"$work/chunked/big.pak"
"$publish" build "${chunked[@]}" --version main --number 1.0 >"$work/out4.txt" || fail "chunked publish: $(cat "$work/out4.txt")"
grep -q '^chunked 1 files: 200000 bytes in new chunks' "$work/out4.txt" || fail "not chunked: $(cat "$work/out4.txt")"
printf 'an edit' | dd of="$work/chunked/big.pak" bs=1 seek=100000 conv=notrunc status=none
"$publish" build "${chunked[@]}" --version main --number 1.1 >"$work/out5.txt" || fail "second chunked publish"
new=$(sed -n 's/^chunked 1 files: \([0-9]*\) bytes in new chunks.*/\1/p' "$work/out5.txt")
[ -n "$new" ] && [ "$new" -lt 20000 ] || fail "the edit renewed too much: $(cat "$work/out5.txt")"
"$publish" check --tree "$work/chunks" --pubkey "$work/release.pub" --product "Sample Game" >"$work/check2.txt" ||
  fail "check of a chunked tree: $(cat "$work/check2.txt")"
grep -q '^chunk lists: 1 of 1 good$' "$work/check2.txt" || fail "lists not checked: $(cat "$work/check2.txt")"
grep -q '^  main 1.1 from main 1.0 .*: 1 files, 200000 bytes; 1 chunked: [0-9]* bytes in 3 requests instead of 200000$' \
  "$work/check2.txt" || fail "no chunk figures: $(cat "$work/check2.txt")"
for bad in "--chunk-sizes 256/1000/4096" "--chunk-sizes 256/1024" "--chunk-above x"; do
  # shellcheck disable=SC2086
  if "$publish" build "${chunked[@]}" --version main --number 1.2 $bad 2>/dev/null; then fail "accepted: $bad"; fi
done

if "$publish" 2>/dev/null; then fail "no arguments accepted"; fi
if "$publish" build --from "$work/build" 2>/dev/null; then fail "missing options accepted"; fi
echo "publish command: all checks passed"
