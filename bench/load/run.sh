#!/usr/bin/env bash
# The load run of the open engine: many installations under Wine update at once from one nginx
# with a low connection limit, which refuses what is beyond it with 503 and Retry-After. Every
# installation must end byte for byte at the new version, and nginx's access log must show each
# installation's files served once (the bytes and requests are checked against the release).
#   bench/load/run.sh [INSTALLATIONS] [PROCESSES] [CONNECTIONS] [RATE] [FILES] [MEGABYTES]
#     (default 64 installations in 8 Wine processes, 8 connections, 4m: 4 MB/s per connection,
#     200 files, 20 MB)
# LAUNCHER_BUILD names the Windows build tree (default build/win), LAUNCHER_HOST_BUILD the host
# tree with the publish tool (default build/host); DISPLAY and LAUNCHER_WINEPREFIX are used when
# set, otherwise an Xvfb and the tree's prefix are used. Loopback only: nginx listens on a free
# port of 127.0.0.1 and is stopped by its pid.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
win="${LAUNCHER_BUILD:-$root/build/win}"
host="${LAUNCHER_HOST_BUILD:-$root/build/host}"
export LAUNCHER_BUILD="$win"
installs=${1:-64}
processes=${2:-8}
limit=${3:-8}
rate=${4:-4m}
files=${5:-200}
megabytes=${6:-20}
python=/usr/bin/python3
[ "$installs" -ge 1 ] && [ "$processes" -ge 1 ] && [ "$processes" -le "$installs" ] ||
  { echo "error: give at least one installation and no more processes than installations" >&2; exit 2; }
cmake --build "$win" --target bench_load updater >/dev/null ||
  echo "warning: the build failed; running the programs already in $win" >&2
publish="$host/tools/publish/publish"
[ -x "$publish" ] || cmake --build "$host" --target publish >/dev/null
command -v minisign >/dev/null || { echo "error: minisign is missing (run scripts/setup.sh)" >&2; exit 1; }
[ -x /usr/sbin/nginx ] || { echo "error: nginx is missing (run scripts/setup.sh)" >&2; exit 1; }

bin="$win/bench/load"
work="$bin/work"
nginx_pid=
stop_nginx() {
  local pid=${nginx_pid:-}
  [ -n "$pid" ] || { [ -f "$work/nginx/nginx.pid" ] && pid=$(cat "$work/nginx/nginx.pid"); } || true
  nginx_pid=
  [[ "${pid:-}" =~ ^[0-9]+$ ]] || return 0
  # Only the nginx of this folder: a pid left by a run ended hard may be another process's now.
  tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q "nginx -c $work/nginx/nginx.conf" || return 0
  kill "$pid" 2>/dev/null || return 0
  local i
  for i in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}
stop_nginx
rm -rf "$work"
mkdir -p "$work/www" "$work/nginx" "$work/inst"
. "$root/scripts/wine-env.sh"
# The work folder stays after a failed run, for its engines' logs (inst/iNN/updater/engine.log).
result=1
stop_all() {
  stop_nginx
  wine_session_stop
  if [ "$result" = 0 ]; then rm -rf "$work"; else echo "the run's folder is kept: $work" >&2; fi
}
trap stop_all EXIT
xvfb_ensure
wine_prefix_ensure
wineserver_start

# The release: version 1.0 of seeded random files in 10 folders (generate 1); 1.1 rewrites every
# eighth file, drops one in a hundred and adds three in a new folder (generate 2).
generate() {
  "$python" - "$work/build" "$files" "$megabytes" "$1" <<'PY'
import os, random, sys
build, count, megabytes, step = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(step)
mean = megabytes * 1000000 // count
def write(name, size):
    path = os.path.join(build, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(rng.randbytes(size))
if step == 1:
    for n in range(count):
        write("Game/data%d/file%d.dat" % (n % 10, n), rng.randrange(1, 2 * mean))
else:
    for n in range(count):
        path = os.path.join(build, "Game/data%d/file%d.dat" % (n % 10, n))
        if n % 100 == 7:
            os.remove(path)
        elif n % 8 == 0:
            write("Game/data%d/file%d.dat" % (n % 10, n), os.path.getsize(path))
    for n in range(3):
        write("Game/extra/new%d.dat" % n, rng.randrange(1, 2 * mean))
PY
}
generate 1
minisign -G -W -p "$work/release.pub" -s "$work/release.key" >/dev/null
tree="$work/www/tree"
"$publish" build --from "$work/build" --to "$tree" --product "Load Game" --version main --number 1.0 --current \
  --key "$work/release.key" >/dev/null
cp "$tree/index.txt" "$work/index10.txt"

# nginx with a connection limit for everyone (the installations all come from 127.0.0.1): a request
# beyond it gets 503 and "Retry-After: 1". Each answer is sent at RATE per connection, as from a
# server whose bandwidth is shared: over the loopback at full speed a request ends before the
# next one comes and the limit is never reached. Each installation has its own address of the same tree
# (/iNN/, a link to it), so the log tells the installations apart.
port=$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 2;
user root;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  log_format load '\$msec \$status \$body_bytes_sent \$connections_active \$connection "\$request"';
  access_log $work/nginx/access.log load;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { }
  default_type application/octet-stream;
  limit_conn_zone \$binary_remote_addr zone=load:1m;
  map \$status \$load_retry_after { 503 1; default ""; }
  include $root/docs/nginx-release-tree.conf;
  add_header Retry-After \$load_retry_after always;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    limit_conn load $limit;
    limit_rate $rate;
    limit_conn_status 503;
  }
}
CONF
/usr/sbin/nginx -c "$work/nginx/nginx.conf" </dev/null >/dev/null 2>&1 &
nginx_pid=$!
for _ in $(seq 1 50); do
  "$python" -c 'import socket,sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$port" 2>/dev/null && break
  kill -0 "$nginx_pid" 2>/dev/null || { echo "error: nginx ended (see $work/nginx/error.log)" >&2; exit 1; }
  sleep 0.1
done

settings() {  # settings FOLDER BASEPATH
  mkdir -p "$1"
  printf '[info]\r\ntitle=Load Game\r\n[ftp]\r\nnum=1\r\nserver0=127.0.0.1\r\nport0=%s\r\ndowntype0=http\r\n[updater]\r\nProduct=Load Game\r\nPublicKey=%s\r\nBasePath=%s\r\n' \
    "$port" "$(sed -n 2p "$work/release.pub")" "$2" >"$1/Updexis.ini"
  cp "$win/updater/engine/Updexis.dll" "$1/"
}
# Version 1.0, brought by the engine once: the installation every copy starts from.
ln -s tree "$work/www/base"
settings "$work/from" /base/
touch "$work/go0"
wine "$bin/bench_load.exe" "$(winepath -w "$work/ready0")" "$(winepath -w "$work/go0")" "$(winepath -w "$work/from")" \
  >"$work/from.txt" || { cat "$work/from.txt"; echo "error: the installation of 1.0 failed" >&2; exit 1; }

# Version 1.1, the patch.
generate 2
"$publish" build --from "$work/build" --to "$tree" --product "Load Game" --version main --number 1.1 --current \
  --key "$work/release.key" >/dev/null

names=()
for i in $(seq 0 $((installs - 1))); do
  name=$(printf 'i%02d' "$i")
  names+=("$name")
  ln -s tree "$work/www/$name"
  cp -a "$work/from" "$work/inst/$name"
  sed -i "s|^BasePath=.*|BasePath=/$name/\r|" "$work/inst/$name/Updexis.ini"
done

echo "load run: $installs installations of $files files ($megabytes MB) in $processes Wine processes, one nginx"
echo "  limited to $limit connections at once (503 with Retry-After: 1 beyond) and $rate/s each, on 127.0.0.1:$port"
log="$work/nginx/access.log"
mark=$(stat -c %s "$log")
inst_w=$(winepath -w "$work/inst")
go_w=$(winepath -w "$work/go")
pids=()
for p in $(seq 0 $((processes - 1))); do
  args=()
  for i in $(seq "$p" "$processes" $((installs - 1))); do args+=("$inst_w\\${names[$i]}"); done
  wine "$bin/bench_load.exe" "${go_w%go}ready$((p + 1))" "$go_w" "${args[@]}" \
    >"$work/out$p.txt" 2>&1 &
  pids+=($!)
done
# Every engine loaded and initialised before any starts: then they all begin together.
for _ in $(seq 1 1200); do
  n=0
  for p in $(seq 1 "$processes"); do [ -f "$work/ready$p" ] && n=$((n + 1)); done
  [ "$n" -eq "$processes" ] && break
  sleep 0.1
done
[ "$n" -eq "$processes" ] || { echo "error: only $n of $processes processes got ready within 120 s" >&2; exit 1; }
touch "$work/go"
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
cat "$work"/out*.txt | grep -v ' done ' || true
tail -c +"$((mark + 1))" "$log" >"$work/run.log"
cp "$tree/index.txt" "$work/index11.txt"

# The checks and figures: each installation against the 1.1 build, the log against the release.
"$python" - "$work" "$installs" "$status" <<'PY'
import hashlib, os, re, sys
work, installs, status = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
tree = os.path.join(work, "www", "tree")
failures = []

def manifest(index_file):
    text = open(index_file).read()
    sha = re.search(r"^version=main \S+ ([0-9a-f]{64}) ", text, re.M).group(1)
    files = {}
    for line in open(os.path.join(tree, "manifests", sha + ".txt"), encoding="latin-1"):
        if line.startswith("file="):
            h, size, flags, path = line[5:].rstrip("\r\n").split(" ", 3)
            files[path] = (h, int(size), flags)
    return sha, files

old_sha, old = manifest(os.path.join(work, "index10.txt"))
new_sha, new = manifest(os.path.join(work, "index11.txt"))
old_hashes = {h for h, _, _ in old.values()}
objects = set()
for h, _, flags in new.values():
    if h not in old_hashes:
        objects.add("objects/%s/%s%s" % (h[:2], h, ".z" if "z" in flags else ""))
expected = {"index.txt", "index.txt.minisig", "manifests/%s.txt" % new_sha} | objects
size = {name: os.path.getsize(os.path.join(tree, name)) for name in expected}
patch_bytes = sum(size.values())
files_per_install = len(expected)

# Every installation byte for byte at 1.1: the build's files, nothing of 1.0 left beside them.
build = os.path.join(work, "build")
want = {}
for d, _, fs in os.walk(build):
    for f in fs:
        p = os.path.join(d, f)
        want[os.path.relpath(p, build)] = hashlib.sha256(open(p, "rb").read()).hexdigest()
engine_files = {"Updexis.ini", "Updexis.dll", "Version.dat"}
for n in range(installs):
    inst = os.path.join(work, "inst", "i%02d" % n)
    have = {}
    for d, ds, fs in os.walk(inst):
        if os.path.relpath(d, inst) == ".":
            ds[:] = [x for x in ds if x != "updater"]
        for f in fs:
            rel = os.path.relpath(os.path.join(d, f), inst)
            if rel in engine_files:
                continue
            have[rel] = hashlib.sha256(open(os.path.join(d, f), "rb").read()).hexdigest()
    if have != want:
        extra = sorted(set(have) - set(want))[:3]
        missing = sorted(set(want) - set(have))[:3]
        differ = sorted(k for k in set(have) & set(want) if have[k] != want[k])[:3]
        failures.append("i%02d is not 1.1: extra %s, missing %s, different %s" % (n, extra, missing, differ))

# The log: one line per request.
line_re = re.compile(r'^(\S+) (\d+) (\d+) (\d+) (\d+) "(\S+) (\S+) [^"]*"$')
answers = []
for line in open(os.path.join(work, "run.log")):
    m = line_re.match(line.strip())
    if not m:
        failures.append("a log line not understood: " + line.strip())
        continue
    t, st, sent, active, conn, method, uri = m.groups()
    answers.append((float(t), int(st), int(sent), int(active), int(conn), uri))
served = {}  # (installation, file) -> times served with 200
other_status = {}
refused = refused_bytes = ok_bytes = 0
for _, st, sent, _, _, uri in answers:
    m = re.match(r"^/(i\d\d)/(.*)$", uri)
    if st == 503:
        refused += 1
        refused_bytes += sent
        continue
    if st != 200 or not m:
        other_status[st] = other_status.get(st, 0) + 1
        continue
    key = (m.group(1), m.group(2))
    served[key] = served.get(key, 0) + 1
    ok_bytes += sent
    if m.group(2) not in expected:
        failures.append("%s asked for %s, which its patch does not need" % key)
    elif sent != size[m.group(2)]:
        failures.append("%s/%s served %d bytes of %d" % (key[0], key[1], sent, size[m.group(2)]))
twice = [k for k, v in served.items() if v > 1]
if twice:
    failures.append("%d files served twice, e.g. %s" % (len(twice), twice[:3]))
for n in range(installs):
    got = {f for (i, f) in served if i == "i%02d" % n}
    if got != expected:
        failures.append("i%02d was served %d of its %d files" % (n, len(got & expected), len(expected)))
if other_status:
    failures.append("answers other than 200 and 503: %s" % other_status)
total_bytes = ok_bytes + refused_bytes
if ok_bytes != installs * patch_bytes:
    failures.append("bytes served with 200: %d, not %d x %d" % (ok_bytes, installs, patch_bytes))
requests = len(answers)
# Each installation asks for each of its files once, and again only after a refusal; the engine's
# own bound is 12 requests plus 2 for each file it downloads.
least = installs * files_per_install
bound = installs * (12 + 2 * len(objects))
if requests != least + refused:
    failures.append("%d requests, not %d files + %d refused" % (requests, least, refused))
if requests > bound:
    failures.append("%d requests, above the engine's bound of %d" % (requests, bound))

times = []
for name in sorted(os.listdir(work)):
    if name.startswith("out") and name.endswith(".txt"):
        for line in open(os.path.join(work, name)):
            f = line.split()
            if len(f) == 4 and f[0] == "install" and f[2] == "done":
                times.append(float(f[3]))
if len(times) != installs:
    failures.append("%d of %d installations reported done" % (len(times), installs))
first = min(t for t, *_ in answers) if answers else 0
peak = max((a for _, _, _, a, _, _ in answers), default=0)
# Requests in progress at once, from each answer's end time and nginx's count of connections.
conns = len({c for *_, c, _ in answers})
times.sort()
print("  per installation: %d files to fetch (index, signature, manifest, %d objects), %d bytes"
      % (files_per_install, len(objects), patch_bytes))
print("  time to the last installation done: %.2f s (first %.2f s, median %.2f s)"
      % (times[-1] if times else 0, times[0] if times else 0, times[len(times) // 2] if times else 0))
print("  requests: %d (%d answered 200, %d refused 503); the least %d, the bound %d"
      % (requests, requests - refused, refused, least, bound))
print("  bytes served: %d = %d x %d patch bytes + %d bytes of %d refusals"
      % (total_bytes, installs, patch_bytes, refused_bytes, refused))
print("  connections: peak %d active at once (nginx $connections_active), %d used in all" % (peak, conns))
if status != 0:
    failures.append("a bench_load process failed")
for f in failures[:20]:
    print("FAIL: " + f)
print("load run: " + ("every installation at 1.1, every check passed" if not failures else "%d checks failed" % len(failures)))
sys.exit(1 if failures else 0)
PY
result=0
