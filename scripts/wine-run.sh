#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's prefix (CTest's cross-compiling emulator).
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export LAUNCHER_BUILD="${LAUNCHER_BUILD:-$here/../build/win}"
. "$here/wine-env.sh"
exec wine "$@"
