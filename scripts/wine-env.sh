# Sourced by the other scripts: the Wine environment of one build tree.
# Expects LAUNCHER_BUILD (the build tree of the Windows build).
: "${LAUNCHER_BUILD:?LAUNCHER_BUILD must name the Windows build tree}"
export WINEARCH=win32
# LAUNCHER_WINEPREFIX gives a parallel run a prefix (and so a wineserver) of its own.
export WINEPREFIX="${LAUNCHER_WINEPREFIX:-$LAUNCHER_BUILD/wineprefix}"
export WINEDEBUG=-all
# ANSI code page 936 inside Wine and UTF-8 file names on the host, so a GBK file name inside Wine
# is a real host file name (scripts/setup.sh generates the locale).
export LC_ALL=zh_CN.UTF-8
# No prompt for the .NET and HTML add-ons, which cannot be downloaded here.
export WINEDLLOVERRIDES="mscoree="

# Creates the prefix once per build tree.
wine_prefix_ensure() {
  if [ -f "$WINEPREFIX/.launcher-ready" ]; then return 0; fi
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1 || true
  # Without a window manager, destroying a captioned window waits ~2 s for X to withdraw it.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  # Never offer to download the HTML engine.
  wine reg add 'HKCU\Software\Wine\MSHTML' /v GeckoUrl /d '' /f >/dev/null 2>&1
  # Crash reports as text on the console, no dialog that waits for a click.
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.launcher-ready"
}

# Starts an Xvfb on a free display unless one is given; sets LAUNCHER_XVFB_PID when it started one.
xvfb_ensure() {
  LAUNCHER_XVFB_PID=
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then return 0; fi
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    LAUNCHER_XVFB_PID=$!
    export DISPLAY=":$n"
    local i
    for i in $(seq 1 50); do
      if xdpyinfo >/dev/null 2>&1; then return 0; fi
      if ! kill -0 "$LAUNCHER_XVFB_PID" 2>/dev/null; then break; fi
      sleep 0.1
    done
    kill "$LAUNCHER_XVFB_PID" 2>/dev/null || true
    LAUNCHER_XVFB_PID=
  done
  echo "error: could not start Xvfb (install the xvfb package: scripts/setup.sh)" >&2
  return 1
}

# One persistent wineserver for the whole run; wineserver_stop ends it and its processes.
wineserver_start() {
  wineserver -p </dev/null >/dev/null 2>&1
  # The first program starts Wine's background services, which keep the descriptors they
  # inherit: started from a test, they would hold CTest's output pipe open until its timeout.
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}
wineserver_stop() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}

# A run's whole Wine environment: a display, the prefix and one wineserver, ended at exit.
wine_session_start() {
  trap wine_session_stop EXIT
  xvfb_ensure || return 1
  wine_prefix_ensure
  wineserver_start
}
wine_session_stop() {
  wineserver_stop
  [ -n "${LAUNCHER_XVFB_PID:-}" ] && kill "$LAUNCHER_XVFB_PID" 2>/dev/null
  true
}
