#!/usr/bin/env bash
# Makes the signature fixtures of updater_core_test with the minisign command: two release keys
# (the second one for a key rotation) and a third that signs nothing, a release index, and its
# signatures in both of minisign's algorithms. The secret keys are thrown away afterwards.
# Usage: make-fixtures.sh   (writes into the folder of this script)
set -euo pipefail
command -v minisign >/dev/null || { echo "make-fixtures.sh: install minisign (scripts/setup.sh)" >&2; exit 1; }
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
secret=$(mktemp -d)
trap 'rm -rf "$secret"' EXIT

for key in key1 key2 key3; do
  minisign -G -f -W -p "$here/$key.pub" -s "$secret/$key.key" >/dev/null
done

printf '%s\n' \
  '# Sample release index' \
  'format=1' \
  'product=Sample Game' \
  'serial=7' \
  'expires=2027-06-30T00:00:00Z' \
  'current=main' \
  'next=main-1.2' \
  'version=main 1.1 3f0c6b1f22c1e0b3d9b5b0e8a6c1f4e2d7a9b8c7d6e5f4a3b2c1d0e9f8a7b6e9 1530 1 Sample Game' \
  'version=main-1.2 1.2 a81b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f3a2b1c0d9e8f7a07 1611 0 Sample Game 1.2' \
  >"$here/index.txt"

# Prehashed ("ED"), minisign's default, with the first key and with the second.
minisign -S -s "$secret/key1.key" -m "$here/index.txt" -x "$here/index.txt.minisig" \
  -c "signature from the first release key" -t "serial 7, first key" >/dev/null
minisign -S -s "$secret/key2.key" -m "$here/index.txt" -x "$here/index.txt.key2.minisig" \
  -c "signature from the second release key" -t "serial 7, second key" >/dev/null
# Legacy ("Ed"): the signature covers the file itself.
minisign -S -l -s "$secret/key1.key" -m "$here/index.txt" -x "$here/index.txt.legacy.minisig" \
  -c "legacy signature from the first release key" -t "serial 7, legacy" >/dev/null

# minisign's own check of what it made.
for sig in index.txt.minisig index.txt.legacy.minisig; do
  minisign -V -q -p "$here/key1.pub" -m "$here/index.txt" -x "$here/$sig"
done
minisign -V -q -p "$here/key2.pub" -m "$here/index.txt" -x "$here/index.txt.key2.minisig"
