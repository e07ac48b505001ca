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

free_port() {
  "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

wait_port() {  # wait_port PORT: until something listens there (5 s at most)
  local i
  for i in $(seq 1 50); do
    "$python" -c "import socket,sys; s=socket.socket(); s.settimeout(0.2); sys.exit(s.connect_ex(('127.0.0.1', $1)))" && return 0
    sleep 0.1
  done
  return 1
}

stop_pid() {  # stop_pid FILE: ends the process whose id the file holds, and waits for it
  [ -f "$1" ] || return 0
  local pid
  pid=$(cat "$1")
  rm -f "$1"
  [ -n "$pid" ] || return 0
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
    "$0" stop "$dir"
    mkdir -p "$dir/www" "$dir/nginx"
    web=$(free_port)
    # /norange/ serves the same files but answers every range request with the whole file.
    cat >"$dir/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
user root;
pid $dir/nginx/nginx.pid;
error_log $dir/nginx/error.log;
events { worker_connections 64; }
http {
  access_log $dir/nginx/access.log;
  client_body_temp_path $dir/nginx/body;
  proxy_temp_path $dir/nginx/proxy;
  fastcgi_temp_path $dir/nginx/fastcgi;
  uwsgi_temp_path $dir/nginx/uwsgi;
  scgi_temp_path $dir/nginx/scgi;
  types { }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$web;
    root $dir/www;
    location /norange/ { alias $dir/www/; max_ranges 0; }
    location /slow/ { alias $dir/www/; limit_rate 200k; }
  }
}
CONF
    /usr/sbin/nginx -c "$dir/nginx/nginx.conf" </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/web.pid"
    wait_port "$web" || { echo "error: nginx did not start (see $dir/nginx/error.log)" >&2; "$0" stop "$dir"; exit 1; }
    echo "$web" >"$dir/web.port"

    ftp=$(free_port)
    "$python" -m pyftpdlib -i 127.0.0.1 -p "$ftp" -d "$dir/www" </dev/null >"$dir/ftp.log" 2>&1 &
    echo $! >"$dir/ftp.pid"
    wait_port "$ftp" || { echo "error: the FTP server did not start (see $dir/ftp.log)" >&2; "$0" stop "$dir"; exit 1; }
    echo "$ftp" >"$dir/ftp.port"
    echo "servers: http://127.0.0.1:$web/ ftp://127.0.0.1:$ftp/ serving $dir/www"
    ;;
  stop)
    stop_pid "$dir/web.pid"
    stop_pid "$dir/ftp.pid"
    rm -f "$dir/web.port" "$dir/ftp.port"
    ;;
  *)
    echo "usage: test-servers.sh start|stop DIR" >&2
    exit 2
    ;;
esac
