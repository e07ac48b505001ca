#!/usr/bin/env bash
# Starts and stops the real servers the open engine's tests and the demo fetch releases from: a
# web server (nginx) and an FTP server (pyftpdlib), each on a free port of 127.0.0.1, serving
# DIR/www. Writes DIR/web.port and DIR/ftp.port; stops the servers by the process ids it
# recorded in DIR/*.pid, never by name.
#   test-servers.sh start DIR
#   test-servers.sh stop DIR
set -uo pipefail
action=${1:?start or stop}
dir=${2:?folder of the servers}
python=/usr/bin/python3
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

free_port() {
  "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

wait_listen() {  # wait_listen PID PORT: until the process PID itself listens on the port (5 s at most)
  # Something else on the port (another program that took the free port first) does not count:
  # the listening socket must be one of PID's own. Exits 2 when PID has ended.
  "$python" - "$1" "$2" <<'PY'
import os, sys, time
pid, port = int(sys.argv[1]), int(sys.argv[2])
local = "0100007F:%04X" % port
deadline = time.monotonic() + 5
while time.monotonic() < deadline:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        sys.exit(2)
    inodes = set()
    with open("/proc/net/tcp") as table:
        for line in list(table)[1:]:
            fields = line.split()
            if fields[1] == local and fields[3] == "0A":
                inodes.add("socket:[%s]" % fields[9])
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                if os.readlink("/proc/%d/fd/%s" % (pid, fd)) in inodes:
                    sys.exit(0)
            except OSError:
                pass
    except OSError:
        pass
    time.sleep(0.1)
sys.exit(1)
PY
}

started() {  # started NAME PID PORT LOG: fails clearly unless the server just started (PID) is alive
  # and listens on PORT itself
  local name=$1 pid=$2 port=$3 log=$4 result=0
  wait_listen "$pid" "$port" || result=$?
  case $result in
    0) kill -0 "$pid" 2>/dev/null && return 0
       echo "error: $name (pid $pid) ended after it began to listen on port $port (see $log)" >&2 ;;
    2) echo "error: $name (pid $pid) ended before it listened on port $port (see $log)" >&2 ;;
    *) echo "error: $name (pid $pid) did not listen on port $port within 5 s (see $log)" >&2 ;;
  esac
  return 1
}

ours() {  # ours PID KIND: whether PID is the server of KIND (web or ftp) started for this folder
  local cmdline
  [ -r "/proc/$1/cmdline" ] || return 1
  # The arguments joined by spaces; nginx rewrites its title to "nginx: master process ARGS".
  cmdline=$(tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null) || return 1
  cmdline=${cmdline% }
  case $2 in
    web) [[ "$cmdline" == *"nginx -c $dir/nginx/nginx.conf" ]] ;;
    ftp) [[ "$cmdline" == *" -m pyftpdlib "*" -d $dir/www" ]] ;;
    *) return 1 ;;
  esac
}

stop_pid() {  # stop_pid FILE KIND: ends the server whose id the file holds, and waits for it
  [ -f "$1" ] || return 0
  local pid
  pid=$(cat "$1")
  rm -f "$1"
  [[ "$pid" =~ ^[0-9]+$ ]] || return 0
  # A pid file left behind by a run that ended uncleanly may hold an id that now belongs to an
  # unrelated process: that one is left alone, only the pid file goes.
  ours "$pid" "$2" || return 0
  kill "$pid" 2>/dev/null || return 0
  local i
  for i in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null
  return 0
}

case "$action" in
  start)
    command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || { echo "error: nginx is missing (run scripts/setup.sh)" >&2; exit 1; }
    "$python" -c 'import pyftpdlib' 2>/dev/null || { echo "error: pyftpdlib is missing (run scripts/setup.sh)" >&2; exit 1; }
    mkdir -p "$dir/www" "$dir/nginx"
    # The folder by its full path, as the servers' command lines name it and stop looks for it.
    dir=$(cd "$dir" && pwd -P)
    "$0" stop "$dir"
    web=$(free_port)
    # The cache headers operators are given (docs/nginx-release-tree.conf), so every test runs
    # against them. /norange/ serves the same files but answers every range request with the
    # whole file. /busy/ serves them too, but answers 503 to any request that comes within 200 ms
    # of the one before (a server that takes 5 requests a second). The access log is nginx's
    # combined format: each line holds the request, its status and the body bytes sent.
    # bytes.log has the same requests as 'STATUS BODY_BYTES "REQUEST" "RANGE"', for counting.
    cat >"$dir/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
user root;
pid $dir/nginx/nginx.pid;
error_log $dir/nginx/error.log;
events { worker_connections 64; }
http {
  log_format bytes '\$status \$body_bytes_sent "\$request" "\$http_range"';
  access_log $dir/nginx/access.log;
  access_log $dir/nginx/bytes.log bytes;
  client_body_temp_path $dir/nginx/body;
  proxy_temp_path $dir/nginx/proxy;
  fastcgi_temp_path $dir/nginx/fastcgi;
  uwsgi_temp_path $dir/nginx/uwsgi;
  scgi_temp_path $dir/nginx/scgi;
  types { }
  default_type application/octet-stream;
  limit_req_zone \$binary_remote_addr zone=busy:1m rate=5r/s;
  include $root/docs/nginx-release-tree.conf;
  server {
    listen 127.0.0.1:$web;
    root $dir/www;
    location /norange/ { alias $dir/www/; max_ranges 0; }
    location /slow/ { alias $dir/www/; limit_rate 200k; }
    location /busy/ { alias $dir/www/; limit_req zone=busy; limit_req_status 503; }
  }
}
CONF
    /usr/sbin/nginx -c "$dir/nginx/nginx.conf" </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/web.pid"
    started nginx "$(cat "$dir/web.pid")" "$web" "$dir/nginx/error.log" || { "$0" stop "$dir"; exit 1; }
    echo "$web" >"$dir/web.port"

    ftp=$(free_port)
    "$python" -m pyftpdlib -i 127.0.0.1 -p "$ftp" -d "$dir/www" </dev/null >"$dir/ftp.log" 2>&1 &
    echo $! >"$dir/ftp.pid"
    started "the FTP server" "$(cat "$dir/ftp.pid")" "$ftp" "$dir/ftp.log" || { "$0" stop "$dir"; exit 1; }
    echo "$ftp" >"$dir/ftp.port"
    echo "servers: http://127.0.0.1:$web/ ftp://127.0.0.1:$ftp/ serving $dir/www"
    ;;
  stop)
    [ -d "$dir" ] || exit 0
    dir=$(cd "$dir" && pwd -P)
    stop_pid "$dir/web.pid" web
    stop_pid "$dir/ftp.pid" ftp
    rm -f "$dir/web.port" "$dir/ftp.port"
    ;;
  *)
    echo "usage: test-servers.sh start|stop DIR" >&2
    exit 2
    ;;
esac
