#!/usr/bin/env bash
# Fails when a file includes a header of a folder above its own. The product's folders are
# layered, top first: app, mainwnd, dialogs, controls, launch, engine, config, framework, res.
# Nothing outside app/ includes an app/ header; tools, engines, tests and benchmarks stand beside
# the product and may use any folder but app/, and the resource scripts of res/ (which gather the
# launcher's templates and its version) may include any folder but app/ too.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
declare -A rank=([app]=8 [mainwnd]=7 [dialogs]=6 [controls]=5 [launch]=4 [engine]=3 [config]=2 [framework]=1 [res]=0)
# The list of sources is gathered first: a listing that fails or names nothing is an error, not
# a tree without faults.
listing=$(mktemp)
trap 'rm -f "$listing"' EXIT
git ls-files -z --cached --others --exclude-standard -- '*.h' '*.hpp' '*.c' '*.cpp' '*.rc' >"$listing" ||
  { echo "error: git could not list the sources of $root" >&2; exit 1; }
files=()
mapfile -d '' files <"$listing"
if [ "${#files[@]}" -eq 0 ]; then echo "error: git lists no sources in $root" >&2; exit 1; fi
failed=0
for file in "${files[@]}"; do
  folder=${file%%/*}
  while IFS= read -r included; do
    target=${included%%/*}
    [ -n "${rank[$target]+x}" ] || continue
    if [ "$target" = app ] && [ "$folder" != app ]; then
      echo "layering: $file includes $included (only app/ may include app/)"; failed=1
    elif [ "$folder" != res ] && [ -n "${rank[$folder]+x}" ] && [ "${rank[$target]}" -gt "${rank[$folder]}" ]; then
      echo "layering: $file includes $included ($target/ lies above $folder/)"; failed=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done
if [ "$failed" -ne 0 ]; then exit 1; fi
echo "layering: every include of ${#files[@]} sources points downward"
