#!/usr/bin/env bash
# Checks the binaries a player or an operator receives:
#   - none carries debug information (it stays in the .debug file beside each);
#   - each imports only functions of the list of what Windows 7 SP1 has
#     (scripts/win7-imports.txt); a function looked up at run time is no import and not checked;
#   - with --exports, an engine library exports exactly the engine's operations.
# usage: check-binaries.sh OBJDUMP IMPORT_LIST [--exports "Op1;Op2;..."] FILE...
#   --exports applies to the files that follow it, until the next --exports ("" ends it).
set -uo pipefail

objdump=${1:?usage: check-binaries.sh OBJDUMP IMPORT_LIST [--exports LIST] FILE...}
allowed=${2:?usage: check-binaries.sh OBJDUMP IMPORT_LIST [--exports LIST] FILE...}
shift 2
[ -x "$(command -v "$objdump")" ] || { echo "error: $objdump not found (binutils-mingw-w64-i686)" >&2; exit 2; }
[ -r "$allowed" ] || { echo "error: cannot read $allowed" >&2; exit 2; }

# The list: "DLL function" per line, DLL names in lower case; "#" starts a comment.
allowed_set=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$allowed" | awk '{ print tolower($1) " " $2 }' | sort -u)

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# "dll function" per import of a PE file, from the import tables objdump prints; an import by
# ordinal only is given as "dll #ordinal".
imports_of() {
  "$objdump" -p "$1" | awk '
    /^\tDLL Name: / { dll = tolower($3); next }
    /^\tvma:/ { next }
    dll != "" && /^\t[0-9a-f]+\t/ {
      if (NF >= 3) print dll " " $3; else print dll " #" $2
      next
    }
    /^ [0-9a-f]+\t/ { dll = "" }
  '
}

exports_of() {
  "$objdump" -p "$1" | awk '
    /^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
    on && /^\t\[ *[0-9]+\] / { print $NF; next }
    on && /^$/ { on = 0 }
  ' | sort -u
}

expected_exports=
checked=0
while [ $# -gt 0 ]; do
  if [ "$1" = "--exports" ]; then
    expected_exports=$(tr ';' '\n' <<<"${2-}" | sed '/^$/d' | sort -u)
    shift 2
    continue
  fi
  file=$1
  shift
  name=$(basename "$file")
  if [ ! -f "$file" ]; then
    fail "$name: not built ($file)"
    continue
  fi
  checked=$((checked + 1))

  debug=$("$objdump" -h "$file" | awk '$2 ~ /^\.(z)?debug/ { print $2 }' | tr '\n' ' ')
  [ -z "$debug" ] || fail "$name: debug sections $debug"

  imports=$(imports_of "$file" | sort -u)
  if [ -z "$imports" ]; then
    fail "$name: no import table read"
  else
    while read -r dll function; do
      fail "$name imports $function from $dll, which is not in $(basename "$allowed")"
    done < <(comm -23 <(echo "$imports") <(echo "$allowed_set"))
  fi

  if [ -n "$expected_exports" ]; then
    exports=$(exports_of "$file")
    while read -r e; do [ -n "$e" ] && fail "$name does not export $e"; done < <(comm -13 <(echo "$exports") <(echo "$expected_exports"))
    while read -r e; do [ -n "$e" ] && fail "$name also exports $e"; done < <(comm -23 <(echo "$exports") <(echo "$expected_exports"))
  fi
done

echo "$checked binaries checked, $failures problems"
[ "$checked" -gt 0 ] && [ "$failures" -eq 0 ]
