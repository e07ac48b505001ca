#!/usr/bin/env python3
"""A proxy in front of the test web server (nginx) that answers some requests the way a broken or
hostile server would, for the transfer tests of the open engine.

    fault-proxy.py UPSTREAM_PORT DIR

Listens on one port of 127.0.0.1 per fault and writes DIR/<fault>.port for each, then DIR/ready.
A request names its file as it would on the web server; the proxy forwards it (one request per
connection, "Connection: close") unless the fault of its port applies to that file:

    stall     any file but index.txt, index.txt.minisig and manifests: the head and the first
              50,000 bytes of the body, then the connection is held open
    mute      the same files: the head, then the connection is held open
    endless   the same files: 200 without a length, 64 MiB of bytes, then the end
    huge      the same files: 200 with a length of 8 GiB, 64 MiB of it, then the end
    index     index.txt: 200 without a length, 64 MiB of bytes
    zlong     files ending in .z: 200 without a length, 64 MiB of bytes
    ztrail    files ending in .z: the real answer with 4,096 bytes more after it (its length
              says so)
    drip      any file but index.txt, index.txt.minisig and manifests: the real answer, its body
              1,000 bytes every 200 ms (slow, but never stalled for long)
    busy      the first request of each file: 503 with "Retry-After: 2"; later ones forwarded
    refuse    every request: 503 without Retry-After (refuse2 and refuse3 the same on ports of
              their own, for a list of servers that all refuse)
    stale     index.txt and index.txt.minisig of any tree: those of /r10 (an older index, signed)
    flip1     the first answer of 206 (a range) for each path and range: one byte of its body
              changed; later ones forwarded
    flip      every answer of 206: one byte of its body changed
    behind    every file of any tree: the same file of /r10, a mirror that holds only the older
              release (its index, and 404 for a file only a newer version has)
    nosig     index.txt.minisig: 404 (a publish or a sync caught between the index and its
              signature); everything else forwarded
    pass      nothing: every answer as the web server gives it

Every answer ends after at most 64 MiB; a held connection is closed after 60 s. The proxy ends
by itself after three hours. DIR/proxy.log gets one line per request when it comes and when it ends, one when a connection
is held, and one when the client stops reading (for a second) while it is sent to:

    <fault> <path> asked
    <fault> <path> status=<code> sent=<body bytes sent> end=<done|client-gone|held>
    <fault> <path> hold sent=<body bytes sent>
    <fault> <path> stuck sent=<body bytes sent>

"sent" counts the body bytes the kernel took for this connection, so it is what the client read
plus what the two sockets' buffers held; the proxy keeps its send buffer small for that.
"""
import os
import socket
import sys
import threading
import time

CAP = 64 << 20          # the most any made-up or lengthened answer sends
HOLD_SECONDS = 60       # how long a held connection stays open at most
LIFETIME_SECONDS = 3 * 3600
STALL_AFTER = 50000
TRAILING = 4096
SEND_BUFFER = 32 * 1024
CHUNK = 16 * 1024
DRIP_BYTES = 1000
DRIP_SECONDS = 0.2
BUSY_RETRY_AFTER = 2
STALE_TREE = "/r10"
FAULTS = ("stall", "mute", "endless", "huge", "index", "zlong", "ztrail", "drip", "busy", "refuse", "refuse2",
          "refuse3", "stale", "flip1", "flip", "behind", "nosig", "pass")
busy_seen = set()
busy_lock = threading.Lock()

upstream_port = int(sys.argv[1])
folder = sys.argv[2]
log_lock = threading.Lock()


def log(line):
    with log_lock:
        with open(os.path.join(folder, "proxy.log"), "a") as out:
            out.write(line + "\n")


def version_file(path):
    name = path.split("?", 1)[0]
    return name.endswith("/index.txt") or name.endswith("/index.txt.minisig") or "/manifests/" in name


def applies(fault, path):
    name = path.split("?", 1)[0]
    if fault in ("stall", "mute", "endless", "huge", "drip"):
        return not version_file(path)
    if fault == "index":
        return name.endswith("/index.txt")
    if fault in ("zlong", "ztrail"):
        return name.endswith(".z")
    if fault == "busy":
        with busy_lock:
            first = name not in busy_seen
            busy_seen.add(name)
        return first
    if fault.startswith("refuse"):
        return True
    if fault == "stale":
        return name.endswith("/index.txt") or name.endswith("/index.txt.minisig")
    if fault in ("flip1", "flip"):
        return True  # decided by the answer's status and range (flipped)
    if fault == "behind":
        return True
    if fault == "nosig":
        return name.endswith("/index.txt.minisig")
    return False


flip_seen = set()


def flipped(fault, path, head, answer):
    """Whether the body of this answer gets a changed byte: a 206, once per path and range for flip1."""
    if b" 206 " not in answer.split(b"\r\n", 1)[0]:
        return False
    if fault == "flip":
        return True
    ranges = [line for line in head.split(b"\r\n") if line.lower().startswith(b"range:")]
    key = (path, ranges[0] if ranges else b"")
    with busy_lock:
        first = key not in flip_seen
        flip_seen.add(key)
    return first


def refused(fault, sender):
    """503, with the pause to wait when the fault names one."""
    body = b"busy\n"
    wait = "Retry-After: %d\r\n" % BUSY_RETRY_AFTER if fault == "busy" else ""
    head = "HTTP/1.1 503 Service Unavailable\r\n%sContent-Length: %d\r\nConnection: close\r\n\r\n" % (wait, len(body))
    sender.send(head.encode("latin-1"), body=False)
    sender.send(body)
    return 503, "done"


def stale_path(path):
    """The same file of the older tree: /<tree>/.../index.txt becomes /r10/index.txt."""
    name = path.split("?", 1)[0]
    return STALE_TREE + name[name.rindex("/"):]


def behind_path(path):
    """The same file of the older tree: /<tree>/objects/ab/<hash> becomes /r10/objects/ab/<hash>."""
    name = path.split("?", 1)[0]
    rest = name.find("/", 1)
    return STALE_TREE + (name[rest:] if rest > 0 else "/")


def not_found(sender):
    body = b"not here\n"
    head = "HTTP/1.1 404 Not Found\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body)
    sender.send(head.encode("latin-1"), body=False)
    sender.send(body)
    return 404, "done"


def read_head(sock):
    """The bytes up to and with the blank line after the head, and what came after them."""
    data = b""
    while b"\r\n\r\n" not in data:
        if len(data) > 65536:
            return None, b""
        piece = sock.recv(4096)
        if not piece:
            return None, b""
        data += piece
    end = data.index(b"\r\n\r\n") + 4
    return data[:end], data[end:]


class Sender:
    """Sends to the client and counts the body bytes the kernel took. A client that reads no more
    (its buffers full) gets one "stuck" line in the log and is given up after HOLD_SECONDS."""

    def __init__(self, sock, fault, path):
        self.sock = sock
        self.fault = fault
        self.path = path
        self.sent = 0

    def send(self, data, body=True):
        view = memoryview(data)
        self.sock.settimeout(1.0)
        stuck = None
        while len(view) > 0:
            try:
                n = self.sock.send(view)
            except socket.timeout:
                if stuck is None:
                    stuck = time.monotonic()
                    log("%s %s stuck sent=%d" % (self.fault, self.path, self.sent))
                elif time.monotonic() - stuck > HOLD_SECONDS:
                    raise
                continue
            stuck = None
            if body:
                self.sent += n
            view = view[n:]


def hold(client, fault, path, sender):
    log("%s %s hold sent=%d" % (fault, path, sender.sent))
    client.settimeout(1.0)
    deadline = time.monotonic() + HOLD_SECONDS
    while time.monotonic() < deadline:
        try:
            if not client.recv(4096):
                return "client-gone"
        except socket.timeout:
            continue
        except OSError:
            return "client-gone"
    return "held"


def made_up(client, fault, path, sender):
    """An answer of CAP bytes that the web server never gave."""
    if fault == "huge":
        head = b"HTTP/1.1 200 OK\r\nContent-Length: 8589934592\r\nConnection: close\r\n\r\n"
    else:
        head = b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"
    sender.send(head, body=False)
    block = bytes(range(256)) * (CHUNK // 256)
    while sender.sent < CAP:
        sender.send(block)
    return 200, "done"


def forwarded(client, fault, path, head, rest, sender):
    lines = head.decode("latin-1").split("\r\n")
    kept = [line for line in lines[1:] if line and not line.lower().startswith(("connection:", "keep-alive:"))]
    request = "\r\n".join([lines[0]] + kept + ["Connection: close", "", ""]).encode("latin-1")
    upstream = socket.create_connection(("127.0.0.1", upstream_port), timeout=30)
    try:
        upstream.sendall(request + rest)
        answer, body = read_head(upstream)
        if answer is None:
            return 502, "done"
        status = int(answer.split(b" ", 2)[1])
        fault_here = applies(fault, path)
        if fault == "ztrail" and fault_here and status == 200:
            text = answer.decode("latin-1").split("\r\n")
            out = []
            for line in text:
                if line.lower().startswith("content-length:"):
                    line = "Content-Length: %d" % (int(line.split(":", 1)[1]) + TRAILING)
                out.append(line)
            answer = "\r\n".join(out).encode("latin-1")
        sender.send(answer, body=False)
        flip = fault in ("flip1", "flip") and flipped(fault, path, head, answer)
        limit = STALL_AFTER if fault == "stall" and fault_here else 0 if fault == "mute" and fault_here else None
        drip = fault == "drip" and fault_here
        while True:
            if limit is not None and sender.sent + len(body) >= limit:
                sender.send(body[: limit - sender.sent])
                return status, hold(client, fault, path, sender)
            while drip and body:
                sender.send(body[:DRIP_BYTES])
                body = body[DRIP_BYTES:]
                time.sleep(DRIP_SECONDS)
            if body and flip:
                body = bytes([body[0] ^ 0xFF]) + body[1:]
                flip = False
            if body:
                sender.send(body)
            body = upstream.recv(CHUNK)
            if not body:
                break
        if fault == "ztrail" and fault_here and status == 200:
            sender.send(b"\x00" * TRAILING)
        return status, "done"
    finally:
        upstream.close()


def serve(client, fault):
    client.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, SEND_BUFFER)
    client.settimeout(120)
    sender = Sender(client, fault, "?")
    path = "?"
    status = 0
    end = "done"
    try:
        head, rest = read_head(client)
        if head is None:
            return
        path = head.split(b" ", 2)[1].decode("latin-1")
        sender.path = path
        log("%s %s asked" % (fault, path))
        fault_here = applies(fault, path)
        if fault_here and fault in ("endless", "huge", "index", "zlong"):
            status, end = made_up(client, fault, path, sender)
        elif fault_here and (fault == "busy" or fault.startswith("refuse")):
            status, end = refused(fault, sender)
        elif fault_here and fault in ("stale", "behind"):
            line, _, tail = head.partition(b"\r\n")
            method, _, version = line.split(b" ", 2)
            older = stale_path(path) if fault == "stale" else behind_path(path)
            head = b" ".join([method, older.encode("latin-1"), version]) + b"\r\n" + tail
            status, end = forwarded(client, fault, path, head, rest, sender)
        elif fault_here and fault == "nosig":
            status, end = not_found(sender)
        else:
            status, end = forwarded(client, fault, path, head, rest, sender)
    except OSError:
        end = "client-gone"
    finally:
        log("%s %s status=%d sent=%d end=%s" % (fault, path, status, sender.sent, end))
        try:
            client.close()
        except OSError:
            pass


def listen(server, fault):
    while True:
        client, _ = server.accept()
        threading.Thread(target=serve, args=(client, fault), daemon=True).start()


def main():
    for fault in FAULTS:
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(32)
        with open(os.path.join(folder, fault + ".port"), "w") as out:
            out.write("%d\n" % server.getsockname()[1])
        threading.Thread(target=listen, args=(server, fault), daemon=True).start()
    with open(os.path.join(folder, "ready"), "w") as out:
        out.write("ready\n")
    time.sleep(LIFETIME_SECONDS)


main()
