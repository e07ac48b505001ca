#!/usr/bin/env bash
# Starts and stops what the transfer fault tests need beside the real servers of
# scripts/test-servers.sh (started first, in the same folder DIR):
#   DIR/proxy/  the fault proxy (fault-proxy.py) in front of the web server: one port per fault
#               in DIR/proxy/<fault>.port, its log DIR/proxy/proxy.log
#   DIR/volumes/<name>/  small volumes (tmpfs) where a download can fill the disk: "transfer"
#               (8 MiB) for the transfer test, "install" (48 MiB) for an installation of the
#               engine's tests; made only when this user may mount them: DIR/volumes/<name>.mounted
#               says so, else those tests skip
# It stops the proxy by the process id it recorded, never by name.
#   fault-servers.sh start DIR
#   fault-servers.sh stop DIR
set -uo pipefail
action=${1:?start or stop}
dir=${2:?folder of the servers}
python=/usr/bin/python3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
declare -A volumes=([transfer]=8m [install]=48m)

ours() {  # ours PID: whether PID is the fault proxy started for this folder
  local cmdline
  [ -r "/proc/$1/cmdline" ] || return 1
  cmdline=$(tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null) || return 1
  [[ "${cmdline% }" == *"fault-proxy.py "*" $dir/proxy" ]]
}

stop() {
  if [ -f "$dir/proxy.pid" ]; then
    local pid i
    pid=$(cat "$dir/proxy.pid")
    rm -f "$dir/proxy.pid"
    if [[ "$pid" =~ ^[0-9]+$ ]] && ours "$pid"; then
      kill "$pid" 2>/dev/null
      for i in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      kill -0 "$pid" 2>/dev/null && kill -9 "$pid" 2>/dev/null
    fi
  fi
  local volume
  for volume in "${!volumes[@]}"; do
    rm -f "$dir/volumes/$volume.mounted"
    if [ -d "$dir/volumes/$volume" ] && mountpoint -q "$dir/volumes/$volume"; then
      umount "$dir/volumes/$volume" 2>/dev/null || umount -l "$dir/volumes/$volume" 2>/dev/null
    fi
  done
  return 0
}

case "$action" in
  start)
    [ -f "$dir/web.port" ] || { echo "error: the web server is not running in $dir (scripts/test-servers.sh start)" >&2; exit 1; }
    dir=$(cd "$dir" && pwd -P)
    stop
    rm -rf "$dir/proxy"
    mkdir -p "$dir/proxy"
    "$python" "$here/fault-proxy.py" "$(cat "$dir/web.port")" "$dir/proxy" </dev/null >"$dir/proxy.out" 2>&1 &
    echo $! >"$dir/proxy.pid"
    for i in $(seq 1 50); do
      [ -f "$dir/proxy/ready" ] && break
      kill -0 "$(cat "$dir/proxy.pid")" 2>/dev/null || break
      sleep 0.1
    done
    if [ ! -f "$dir/proxy/ready" ]; then
      echo "error: the fault proxy did not start (see $dir/proxy.out)" >&2
      stop
      exit 1
    fi
    for volume in "${!volumes[@]}"; do
      mkdir -p "$dir/volumes/$volume"
      if mount -t tmpfs -o "size=${volumes[$volume]},mode=0777" tmpfs "$dir/volumes/$volume" 2>"$dir/volumes/$volume.out"; then
        echo "tmpfs ${volumes[$volume]}" >"$dir/volumes/$volume.mounted"
      else
        echo "note: no small volume $volume for the full-disk tests ($(cat "$dir/volumes/$volume.out")); they are skipped"
      fi
    done
    echo "fault proxy: ports in $dir/proxy; small volumes: $(ls "$dir/volumes" | sed -n 's/\.mounted$//p' | tr '\n' ' ')"
    ;;
  stop)
    [ -d "$dir" ] || exit 0
    dir=$(cd "$dir" && pwd -P)
    stop
    ;;
  *)
    echo "usage: fault-servers.sh start|stop DIR" >&2
    exit 2
    ;;
esac
