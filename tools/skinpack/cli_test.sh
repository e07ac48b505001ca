#!/usr/bin/env bash
# Runs the skinpack command end to end: pack, list and unpack a folder, and the refusals.
# Usage: cli_test.sh SKINPACK
set -euo pipefail
skinpack=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/skin/a/b" "$work/skin/empty"
printf 'BM top' >"$work/skin/top.bmp"
head -c 20000 /dev/urandom >"$work/skin/a/b/deep.bmp"
: >"$work/skin/a/zero.bmp"

"$skinpack" pack "$work/skin" "$work/Skin.dat" || fail "pack"
"$skinpack" list "$work/Skin.dat" >"$work/list.txt" || fail "list"
printf '%10s  %s\n' dir 'a' dir 'a\b' dir empty 20000 'a\b\deep.bmp' 0 'a\zero.bmp' 6 top.bmp >"$work/expected.txt"
diff "$work/expected.txt" "$work/list.txt" || fail "listing"
"$skinpack" unpack "$work/Skin.dat" "$work/out" || fail "unpack"
diff -r "$work/skin" "$work/out" || fail "unpacked tree differs"

# A truncated archive is reported, not passed off as complete.
head -c 200 "$work/Skin.dat" >"$work/cut.dat"
if "$skinpack" unpack "$work/cut.dat" "$work/cut" 2>/dev/null; then fail "truncated archive unpacked"; fi
if "$skinpack" list "$work/cut.dat" >/dev/null 2>&1; then fail "truncated archive listed"; fi
[ ! -e "$work/cut/a/b/deep.bmp" ] || fail "partial file left"

# A name the launcher would refuse stops the packing, with a message, and leaves no archive.
touch "$work/skin/a/COM1.bmp"
if "$skinpack" pack "$work/skin" "$work/Refused.dat" 2>"$work/err.txt"; then fail "refused name packed"; fi
grep -q 'COM1.bmp' "$work/err.txt" || fail "message does not name the file: $(cat "$work/err.txt")"
[ ! -e "$work/Refused.dat" ] || fail "archive left behind"

if "$skinpack" 2>/dev/null; then fail "no arguments accepted"; fi
if "$skinpack" pack "$work/missing" "$work/x.dat" 2>/dev/null; then fail "missing folder packed"; fi
echo "skinpack command: all checks passed"
