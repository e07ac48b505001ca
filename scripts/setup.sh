#!/usr/bin/env bash
# Installs what the build, the tests and the demo need on Debian 12 (idempotent).
set -euo pipefail

packages=(
  cmake make g++ clang libclang-rt-14-dev googletest
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686 libz-mingw-w64-dev zlib1g-dev
  wine wine32:i386 fonts-wine fonts-wqy-microhei xvfb x11-utils imagemagick
  # The open update engine: its crypto library for both builds, the signing tool, and the web
  # and FTP servers its tests and the demo serve releases from.
  libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev libgcrypt20-dev minisign nginx python3-pyftpdlib
  # publish mirror fetches release trees over http, https and ftp (host build).
  libcurl4-openssl-dev
  # The demo plays the player: clicks in the launcher's window.
  xdotool
  # sample/skin/make_skin.py draws the sample skin's pictures.
  python3-pil
  # localedef and the zh_CN source for the Wine locale (below).
  locales
)

# Wine runs with LC_ALL=zh_CN.UTF-8 (scripts/wine-env.sh): code page 936 inside, UTF-8 file names
# outside. Without the generated locale Wine cannot create a file whose name is not ASCII.
ensure_locale() {
  if locale -a 2>/dev/null | grep -qix 'zh_CN\.utf-\?8'; then return 0; fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "error: the locale zh_CN.UTF-8 is missing; run scripts/setup.sh as root to generate it" >&2
    exit 1
  fi
  localedef -i zh_CN -f UTF-8 zh_CN.UTF-8 >/dev/null 2>&1 ||
    { echo "error: could not generate the locale zh_CN.UTF-8 (localedef -i zh_CN -f UTF-8 zh_CN.UTF-8)" >&2; exit 1; }
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then ensure_locale; exit 0; fi

if [ "$(id -u)" -ne 0 ]; then
  echo "error: missing packages (${missing[*]}); run scripts/setup.sh as root to install them" >&2
  exit 1
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq || { echo "error: apt-get update failed (is the package registry reachable?)" >&2; exit 1; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! apt-get install -y -qq --no-install-recommends "${missing[@]}" >"$log" 2>&1; then
  tail -n 20 "$log" >&2
  echo "error: could not install: ${missing[*]} (see the lines above)" >&2
  exit 1
fi
ensure_locale
