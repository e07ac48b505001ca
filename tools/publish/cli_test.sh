#!/usr/bin/env bash
# Runs the publish command end to end: two versions, the check, a refused tree, a refused name,
# and signing without the minisign command.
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
grep -q 'main from a new installation: 2 files' "$work/check.txt" || fail "no download figures: $(cat "$work/check.txt")"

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

if "$publish" 2>/dev/null; then fail "no arguments accepted"; fi
if "$publish" build --from "$work/build" 2>/dev/null; then fail "missing options accepted"; fi
echo "publish command: all checks passed"
