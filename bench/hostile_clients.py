#!/usr/bin/python3
"""Hostile clients for bench/hostile, and the watcher that measures the service while they run.

  hostile_clients.py shape NAME PID        run one attack shape against the service PID on 127.0.0.1:8000
                                           and print one JSON line of figures (sizes from the environment)
  hostile_clients.py attack NAME INDEX OF  one attacking process: its share (INDEX of OF) of the shape
  hostile_clients.py sizes                 the shapes' sizes as the environment sets them, one line
  hostile_clients.py report FILE           the Markdown tables from the JSON lines in FILE

Shapes: flood (HTTP/2 reset flood), h2-stall and h1-stall (readers that never read), heads (request heads
and HTTP/2 prefaces trickled a byte at a time), idle (keep-alive connections left silent). Standard library
only: the HTTP/2 frames are built by hand, with HPACK literals without indexing, which need no table.
"""
import asyncio
import json
import os
import resource
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HOST, PORT = "127.0.0.1", 8000
PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
DATA, HEADERS, RST_STREAM, SETTINGS, PING, GOAWAY, WINDOW_UPDATE = 0, 1, 3, 4, 6, 7, 8
END_STREAM, END_HEADERS, ACK = 0x1, 0x4, 0x1
CANCEL = 0x8
SETTINGS_MAX_CONCURRENT_STREAMS, SETTINGS_INITIAL_WINDOW_SIZE = 0x3, 0x4
HANGUP = select.POLLRDHUP | select.POLLHUP | select.POLLERR
MIB = 1024 * 1024


# ---- sizes --------------------------------------------------------------------------------------------------
def env_number(name, default, kind=int):
    value = os.environ.get(name, "")
    return kind(value) if value else default


def scaled(name, default):
    """A count: NAME if set, else the full-size default times SCALE (at least 1)."""
    if os.environ.get(name):
        return int(os.environ[name])
    return max(1, round(default * env_number("SCALE", 1.0, float)))


def sizes():
    return {
        "flood": {"conns": scaled("FLOOD_CONNS", 400), "streams": env_number("FLOOD_STREAMS", 1140),
                  "batch": env_number("FLOOD_BATCH", 100), "procs": env_number("FLOOD_PROCS", 2),
                  "path": "/getproject_programming/1"},
        "h2-stall": {"conns": scaled("H2_STALL_CONNS", 100), "streams": env_number("H2_STALL_STREAMS", 200),
                     "seconds": env_number("STALL_SECONDS", 20.0, float), "path": "/tags"},
        "h1-stall": {"conns": scaled("H1_STALL_CONNS", 500), "pipelined": 3,
                     "seconds": env_number("STALL_SECONDS", 20.0, float), "path": "/tags"},
        "heads": {"conns": scaled("HEADS_CONNS", 3000), "h2_conns": scaled("HEADS_H2_CONNS", 200),
                  "interval": 4.0, "seconds": env_number("HEADS_SECONDS", 40.0, float)},
        "idle": {"conns": scaled("IDLE_CONNS", 1000), "seconds": env_number("IDLE_SECONDS", 40.0, float),
                 "path": "/get_lang_id/en"},
    }


def size_text(name, s):
    if name == "flood":
        return f"{s['conns']} conns x {s['streams']} streams of {s['path']}, batches of {s['batch']}"
    if name == "h2-stall":
        return f"{s['conns']} conns x {s['streams']} streams of {s['path']}, window 0, {s['seconds']:g} s"
    if name == "h1-stall":
        return f"{s['conns']} conns x {s['pipelined']} pipelined {s['path']}, unread, {s['seconds']:g} s"
    if name == "heads":
        return (f"{s['conns']} HTTP/1.1 heads + {s['h2_conns']} h2 prefaces, 1 byte / {s['interval']:g} s, "
                f"{s['seconds']:g} s")
    return f"{s['conns']} keep-alive conns after one {s['path']}, silent {s['seconds']:g} s"


def raise_nofile():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


# ---- HTTP/2 by hand -----------------------------------------------------------------------------------------
def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + struct.pack(">BBI", kind, flags, stream) + payload


def literal(name, value):
    """HPACK literal header field without indexing, new name (lengths below 127, no Huffman)."""
    return b"\x00" + bytes([len(name)]) + name + bytes([len(value)]) + value


def request_block(path):
    return (literal(b":method", b"GET") + literal(b":scheme", b"http") + literal(b":path", path.encode()) +
            literal(b":authority", f"{HOST}:{PORT}".encode()))


def settings(*pairs):
    return frame(SETTINGS, 0, 0, b"".join(struct.pack(">HI", k, v) for k, v in pairs))


def parse_settings(payload):
    return {struct.unpack_from(">H", payload, i)[0]: struct.unpack_from(">I", payload, i + 2)[0]
            for i in range(0, len(payload) - 5, 6)}


# ---- attack shapes ------------------------------------------------------------------------------------------
def my_share(total, index, of):
    return total // of + (1 if index < total % of else 0)


async def flood(s, index, of):
    """Each connection slot sends its streams in batches: HEADERS for a batch and a PING in one write; once
    the PING's answer shows that the server has read them and started their streams, RST_STREAM (CANCEL) for
    the same streams in another. Streams a GOAWAY turns away are sent again on a new connection, so that the
    slot's count is reached."""
    block = request_block(s["path"])
    cancel = struct.pack(">I", CANCEL)
    ping = frame(PING, 0, 0, b"hostile!")
    stats = {"sent": 0, "reset": 0, "connections": 0, "goaway": 0, "answered": 0, "data_bytes": 0,
             "server_resets": 0, "errors": 0}
    deadline = time.monotonic() + 120

    async def read_frames(reader, writer, state):
        try:
            while True:
                head = await reader.readexactly(9)
                length = int.from_bytes(head[:3], "big")
                kind, flags = head[3], head[4]
                payload = await reader.readexactly(length) if length else b""
                if kind == SETTINGS and not flags & ACK:
                    state["max_streams"] = parse_settings(payload).get(SETTINGS_MAX_CONCURRENT_STREAMS, 100)
                    state["settings"].set()
                    writer.write(frame(SETTINGS, ACK, 0))
                elif kind == PING:
                    if flags & ACK:
                        state["pong"].set()
                    else:
                        writer.write(frame(PING, ACK, 0, payload))
                elif kind == HEADERS:
                    stats["answered"] += 1
                elif kind == DATA:
                    stats["data_bytes"] += length
                elif kind == RST_STREAM:
                    stats["server_resets"] += 1
                elif kind == GOAWAY:
                    stats["goaway"] += 1
                    state["last"] = struct.unpack_from(">I", payload)[0] & 0x7FFFFFFF
                    state["pong"].set()
        except (asyncio.IncompleteReadError, ConnectionError, OSError):
            pass
        state["closed"] = True
        state["settings"].set()
        state["pong"].set()

    async def slot():
        remaining = s["streams"]
        while remaining > 0 and time.monotonic() < deadline:
            try:
                reader, writer = await asyncio.open_connection(HOST, PORT)
            except OSError:
                stats["errors"] += 1
                await asyncio.sleep(0.1)
                continue
            stats["connections"] += 1
            state = {"closed": False, "last": None, "settings": asyncio.Event(), "pong": asyncio.Event(),
                     "max_streams": 100}
            # A large window: whatever the server answers before a reset is taken and dropped at once.
            writer.write(PREFACE + settings((SETTINGS_INITIAL_WINDOW_SIZE, 2**31 - 1)) +
                         frame(WINDOW_UPDATE, 0, 0, struct.pack(">I", 2**31 - 1 - 65535)))
            reading = asyncio.ensure_future(read_frames(reader, writer, state))
            try:
                await asyncio.wait_for(state["settings"].wait(), 10)
                batch = max(1, min(s["batch"], state["max_streams"]))
                next_id = 1
                while (remaining > 0 and not state["closed"] and state["last"] is None and
                       time.monotonic() < deadline):
                    ids = range(next_id, next_id + 2 * min(batch, remaining), 2)
                    next_id += 2 * len(ids)
                    state["pong"].clear()
                    writer.write(b"".join(frame(HEADERS, END_STREAM | END_HEADERS, i, block) for i in ids) + ping)
                    await writer.drain()
                    await asyncio.wait_for(state["pong"].wait(), 10)
                    await asyncio.sleep(0.001)  # and the worker threads have begun them
                    # Streams past a GOAWAY's last stream id were never started: they go on the next connection.
                    taken = [i for i in ids if state["last"] is None or i <= state["last"]]
                    stats["sent"] += len(taken)
                    remaining -= len(taken)
                    if taken and not state["closed"]:
                        writer.write(b"".join(frame(RST_STREAM, 0, i, cancel) for i in taken))
                        await writer.drain()
                        stats["reset"] += len(taken)
            except (asyncio.TimeoutError, ConnectionError, OSError):
                stats["errors"] += 1
            finally:
                writer.close()
                reading.cancel()
                try:
                    await reading
                except BaseException:
                    pass

    start = time.monotonic()
    await asyncio.gather(*(slot() for _ in range(my_share(s["conns"], index, of))))
    stats["seconds"] = time.monotonic() - start
    return stats


def connect(rcvbuf=None):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        # Before connect, so that the window the kernel offers stays small and nothing piles up here.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    sock.settimeout(10)
    sock.connect((HOST, PORT))
    return sock


def h2_stalled_connection(s):
    """Announces a stream window of 0, opens the streams, and from then on never reads."""
    sock = connect(rcvbuf=4096)
    sock.sendall(PREFACE + settings((SETTINGS_INITIAL_WINDOW_SIZE, 0)))
    # Only the server's SETTINGS is read, to acknowledge it; with a window of 0 no DATA can come before.
    got = b""
    sock.settimeout(5)
    try:
        while len(got) < 9 or len(got) < 9 + int.from_bytes(got[:3], "big"):
            chunk = sock.recv(9 + int.from_bytes(got[:3], "big") - len(got) if len(got) >= 9 else 9 - len(got))
            if not chunk:
                break
            got += chunk
    except socket.timeout:
        pass
    block = request_block(s["path"])
    sock.sendall(frame(SETTINGS, ACK, 0) +
                 b"".join(frame(HEADERS, END_STREAM | END_HEADERS, 1 + 2 * i, block) for i in range(s["streams"])))
    sock.setblocking(False)
    return sock


def h1_stalled_connection(s):
    sock = connect(rcvbuf=4096)
    request = f"GET {s['path']} HTTP/1.1\r\nHost: {HOST}:{PORT}\r\n\r\n".encode()
    sock.sendall(request * s["pipelined"])
    sock.setblocking(False)
    return sock


def stall(s, index, of, open_one):
    """Holds the connections for the shape's time without reading; one the server closes is opened again."""
    count = my_share(s["conns"], index, of)
    stats = {"opened": 0, "closed_by_server": 0, "connect_errors": 0}
    poller = select.poll()
    socks = {}

    def open_new():
        try:
            sock = open_one(s)
        except OSError:
            stats["connect_errors"] += 1
            return
        stats["opened"] += 1
        socks[sock.fileno()] = sock
        poller.register(sock, HANGUP)

    start = time.monotonic()
    end = start + s["seconds"]
    for _ in range(count):
        if time.monotonic() >= end:
            break
        open_new()
    stats["open_seconds"] = time.monotonic() - start
    while (now := time.monotonic()) < end:
        for fd, _ in poller.poll(min(500, max(1, int((end - now) * 1000)))):
            poller.unregister(fd)
            socks.pop(fd).close()
            stats["closed_by_server"] += 1
        missing = count - len(socks)
        # Bounded: a refused connection is retried no faster than the poll's half second.
        for _ in range(missing):
            if time.monotonic() >= end:
                break
            open_new()
    stats["open_at_end"] = len(socks)
    for sock in socks.values():
        sock.close()
    return stats


def heads(s, index, of):
    """Request heads and HTTP/2 prefaces sent one byte every interval, never completed."""
    head = f"GET /tags HTTP/1.1\r\nHost: {HOST}:{PORT}\r\nUser-Agent: slow\r\n\r\n".encode()
    kinds = [("h1", head, my_share(s["conns"], index, of)), ("h2", PREFACE, my_share(s["h2_conns"], index, of))]
    poller = select.poll()
    conns = {}  # fd -> [socket, kind, bytes sent, first byte time]
    stats = {"connect_errors": 0, "send_errors": 0}
    checkpoints = [10.0, 29.0, 35.0]
    start, start_mono = time.time(), time.monotonic()
    for kind, text, n in kinds:
        for _ in range(n):
            try:
                sock = connect()
                sock.send(text[:1])
            except OSError:
                stats["connect_errors"] += 1
                continue
            sock.setblocking(False)
            conns[sock.fileno()] = [sock, kind, 1, time.monotonic()]
            poller.register(sock, HANGUP)
    stats["connect_seconds"] = time.time() - start
    stats["start"] = start
    counts = {"h1": {}, "h2": {}}
    timeline = []
    # Times count from the first connection's first byte: at 29 s no head is yet 30 s old.
    t0 = start_mono
    end = t0 + s["seconds"]
    next_sample = t0
    while (now := time.monotonic()) < end:
        for fd, _ in poller.poll(200):
            poller.unregister(fd)
            conns.pop(fd)[0].close()
        for fd, c in list(conns.items()):
            sock, kind, sent, first = c
            text = head if kind == "h1" else PREFACE
            if now - first >= sent * s["interval"] and sent < len(text) - 1:
                try:
                    sock.send(text[sent:sent + 1])
                    c[2] += 1
                except OSError:
                    stats["send_errors"] += 1
                    poller.unregister(fd)
                    conns.pop(fd)[0].close()
        elapsed = now - t0
        open_h1 = sum(1 for c in conns.values() if c[1] == "h1")
        for mark in checkpoints:
            if elapsed >= mark and str(mark) not in counts["h1"]:
                counts["h1"][str(mark)] = open_h1
                counts["h2"][str(mark)] = len(conns) - open_h1
        if now >= next_sample:
            timeline.append([round(time.time(), 3), open_h1, len(conns) - open_h1])
            next_sample += 1.0
    for c in conns.values():
        c[0].close()
    stats["open"] = counts
    stats["timeline"] = timeline
    return stats


def read_answer(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the answer")
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed inside the body")
        body += chunk
    return head.split(b"\r\n")[0]


def idle(s, index, of):
    """Keep-alive connections, one answered request each, then silent; all should still serve afterwards."""
    count = my_share(s["conns"], index, of)
    request = f"GET {s['path']} HTTP/1.1\r\nHost: {HOST}:{PORT}\r\n\r\n".encode()
    stats = {"opened": 0, "connect_errors": 0, "first_answers": 0}
    socks = []
    for _ in range(count):
        try:
            sock = connect()
            sock.sendall(request)
            socks.append(sock)
            stats["opened"] += 1
        except OSError:
            stats["connect_errors"] += 1
    for sock in list(socks):
        try:
            if read_answer(sock).startswith(b"HTTP/1.1 200"):
                stats["first_answers"] += 1
        except OSError:
            pass
    poller = select.poll()
    for sock in socks:
        poller.register(sock, HANGUP)
    closed = set()
    end = time.monotonic() + s["seconds"]
    while (now := time.monotonic()) < end:
        for fd, _ in poller.poll(min(500, max(1, int((end - now) * 1000)))):
            poller.unregister(fd)
            closed.add(fd)
    live = [sock for sock in socks if sock.fileno() not in closed]
    stats["open_at_end"] = len(live)
    answered = 0
    for sock in live:
        try:
            sock.sendall(request)
        except OSError:
            continue
    for sock in live:
        try:
            if read_answer(sock).startswith(b"HTTP/1.1 200"):
                answered += 1
        except OSError:
            pass
    stats["answered_again"] = answered
    for sock in socks:
        sock.close()
    return stats


def attack(name, index, of):
    raise_nofile()
    s = sizes()[name]
    if name == "flood":
        return asyncio.run(flood(s, index, of))
    if name == "h2-stall":
        return stall(s, index, of, h2_stalled_connection)
    if name == "h1-stall":
        return stall(s, index, of, h1_stalled_connection)
    if name == "heads":
        return heads(s, index, of)
    if name == "idle":
        return idle(s, index, of)
    raise SystemExit(f"unknown shape {name}")


def merge(results):
    """Sums the attacking processes' counts; lists and times are taken from the first, or the longest."""
    total = {}
    for r in results:
        for k, v in r.items():
            if k == "open":
                for kind, marks in v.items():
                    for mark, n in marks.items():
                        total.setdefault("open", {}).setdefault(kind, {})
                        total["open"][kind][mark] = total["open"][kind].get(mark, 0) + n
            elif k in ("seconds", "open_seconds", "connect_seconds"):
                total[k] = max(total.get(k, 0), v)
            elif k in ("timeline", "start"):
                total.setdefault(k, v)
            else:
                total[k] = total.get(k, 0) + v
    return total


# ---- the watcher --------------------------------------------------------------------------------------------
class Service:
    def __init__(self, pid):
        self.pid = pid
        self.tick = os.sysconf("SC_CLK_TCK")

    def status(self, key):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        raise RuntimeError(f"no {key}")

    def cpu(self):
        with open(f"/proc/{self.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / self.tick  # utime and stime

    def fds(self):
        return len(os.listdir(f"/proc/{self.pid}/fd"))

    def alive(self):
        try:
            with open(f"/proc/{self.pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False

    def reset_peak(self):
        with open(f"/proc/{self.pid}/clear_refs", "w") as f:
            f.write("5")


class Sampler(threading.Thread):
    """VmRSS every 50 ms and the descriptor count every second; past the guard the service is killed, since
    an unbounded service on a shared machine would otherwise take the machine's memory with it."""

    def __init__(self, service, guard_kib):
        super().__init__(daemon=True)
        self.service, self.guard_kib = service, guard_kib
        self.peak_kib = 0
        self.fds = []  # [time, count]
        self.guard_hit = False
        self.died = False
        self.stop = threading.Event()

    def run(self):
        next_fd = 0.0
        while not self.stop.wait(0.05):
            try:
                rss = self.service.status("VmRSS")
                self.peak_kib = max(self.peak_kib, rss)
                if rss > self.guard_kib and not self.guard_hit:
                    self.guard_hit = True
                    os.kill(self.service.pid, signal.SIGKILL)
                if time.time() >= next_fd:
                    self.fds.append([round(time.time(), 3), self.service.fds()])
                    next_fd = time.time() + 1.0
            except (OSError, RuntimeError):
                self.died = True
                return


# The honest client is another host than the attackers: on loopback, another source address.
HONEST_SOURCE = "127.0.0.2"


def fetch(path, http2, out, timeout=10):
    """One request with curl on a connection of its own: (status, seconds), status 0 when curl failed."""
    proto = "--http2-prior-knowledge" if http2 else "--http1.1"
    try:
        r = subprocess.run(["curl", "-s", proto, "--interface", HONEST_SOURCE, "--max-time", str(timeout),
                            "-o", out, "-w",
                            "%{http_code} %{time_total}", f"http://{HOST}:{PORT}{path}"],
                           capture_output=True, text=True, timeout=timeout + 5)
        code, seconds = r.stdout.split()
        return int(code), float(seconds)
    except (ValueError, subprocess.TimeoutExpired):
        return 0, float(timeout)


class Honest(threading.Thread):
    """A request on a fresh connection every 250 ms, HTTP/1.1 and h2c in turn, checked against the body
    fetched before the attack."""

    combos = [("/info/1", False), ("/tags/1", True), ("/tags/1", False), ("/info/1", True)]

    def __init__(self, references, work):
        super().__init__(daemon=True)
        self.references, self.work = references, work
        self.count = self.failures = self.late = 0
        self.max_seconds = 0.0
        self.failed = []
        self.stop = threading.Event()

    def run(self):
        out = os.path.join(self.work, "honest.body")
        i = 0
        next_at = time.monotonic()
        while not self.stop.is_set():
            path, http2 = self.combos[i % len(self.combos)]
            i += 1
            started = time.monotonic()
            code, seconds = fetch(path, http2, out, timeout=5)
            # curl's own clock when it answered; ours when it did not.
            seconds = seconds if code else time.monotonic() - started
            body = open(out, "rb").read() if code and os.path.exists(out) else None
            self.count += 1
            self.max_seconds = max(self.max_seconds, seconds)
            if code != 200 or body != self.references[path]:
                self.failures += 1
                if len(self.failed) < 5:
                    what = "wrong body" if code == 200 else f"status {code}"
                    self.failed.append(f"{path} {'h2c' if http2 else 'HTTP/1.1'}: {what}")
            elif seconds > 1.0:
                self.late += 1
            if os.path.exists(out):
                os.unlink(out)
            next_at += 0.25
            self.stop.wait(max(0.0, next_at - time.monotonic()))
            next_at = max(next_at, time.monotonic())


def wait_quiet(service, cap, sampler):
    """Until the service's CPU use stays under 2 % for a whole second; False when the cap came first."""
    end = time.monotonic() + cap
    history = []
    while time.monotonic() < end:
        if sampler.died or not service.alive():
            return False
        history.append((time.monotonic(), service.cpu()))
        # Keep one sample at least a second old, so that the window spans a whole second.
        while len(history) > 2 and history[1][0] <= history[-1][0] - 1.0:
            history.pop(0)
        if history[-1][0] - history[0][0] >= 1.0 and history[-1][1] - history[0][1] <= 0.02:
            return True
        time.sleep(0.1)
    return False


def run_shape(name, pid):
    raise_nofile()
    s = sizes()[name]
    service = Service(pid)
    settle = env_number("SETTLE_SECONDS", 10.0, float)
    quiet_cap = env_number("QUIET_CAP", 180.0, float)
    guard_kib = env_number("RSS_GUARD_MIB", 4096) * 1024
    honest_min = env_number("HONEST_MIN_SECONDS", 5.0, float)
    procs = s.get("procs", 1)
    work = tempfile.mkdtemp(prefix="vitae-hostile-")
    result = {"shape": name, "size": size_text(name, s)}

    references = {}
    for path in ("/info/1", "/tags/1"):
        out = os.path.join(work, "reference")
        code, _ = fetch(path, False, out)
        references[path] = open(out, "rb").read()
        code2, _ = fetch(path, True, out)
        if code != 200 or code2 != 200 or open(out, "rb").read() != references[path]:
            raise SystemExit(f"hostile: {path} does not answer the same 200 over both protocols before the attack")
        os.unlink(out)

    sampler = Sampler(service, guard_kib)
    wait_quiet(service, 10, sampler)
    result["idle_kib"] = service.status("VmRSS")
    result["fds_idle"] = service.fds()
    service.reset_peak()
    cpu0, t0 = service.cpu(), time.monotonic()
    sampler.start()
    honest = Honest(references, work)
    honest.start()

    me = os.path.abspath(__file__)
    attackers = [subprocess.Popen([sys.executable, me, "attack", name, str(i), str(procs)], stdout=subprocess.PIPE,
                                  text=True) for i in range(procs)]
    outputs = []
    limit = time.monotonic() + 300  # every shape ends well within this; a stuck attacker is stopped
    for a in attackers:
        try:
            out, _ = a.communicate(timeout=max(1, limit - time.monotonic()))
            outputs.append(json.loads(out) if a.returncode == 0 and out.strip() else {"attacker_failed": 1})
        except subprocess.TimeoutExpired:
            a.kill()
            a.wait()
            outputs.append({"attacker_failed": 1})
    result["attack_seconds"] = round(time.monotonic() - t0, 1)
    result["attack"] = merge(outputs)

    quiet = wait_quiet(service, quiet_cap, sampler)
    result["quiet"] = quiet
    result["busy_seconds"] = round(time.monotonic() - t0, 1)
    # The honest client goes on while the service is still busy with what the attackers left behind, and
    # for a few seconds at least: a flood can be over in less than one.
    honest.stop.wait(max(0.0, t0 + honest_min - time.monotonic()))
    honest.stop.set()
    honest.join()
    result["honest"] = {"count": honest.count, "failures": honest.failures, "late": honest.late,
                        "max_ms": round(honest.max_seconds * 1000), "failed": honest.failed}
    if service.alive():
        result["cpu_seconds"] = round(service.cpu() - cpu0, 2)
    deadline = time.monotonic() + settle
    while time.monotonic() < deadline and service.alive():
        time.sleep(0.1)
    alive = service.alive() and not sampler.died
    if alive:
        result["after_kib"] = service.status("VmRSS")
        result["fds_after"] = service.fds()
        result["hwm_kib"] = service.status("VmHWM")
    sampler.stop.set()
    sampler.join()
    result["peak_kib"] = max(sampler.peak_kib, result.get("hwm_kib", 0))
    result["guard_hit"] = sampler.guard_hit
    result["guard_mib"] = guard_kib // 1024
    result["alive"] = alive
    result["fds"] = sampler.fds
    os.rmdir(work)
    return result


# ---- the report ---------------------------------------------------------------------------------------------
def mib(kib):
    return "-" if kib is None else f"{kib / 1024:.0f}"


def fds_at(r, t):
    """The service's descriptor count nearest to the absolute time t."""
    if not r.get("fds"):
        return "-"
    return str(min(r["fds"], key=lambda sample: abs(sample[0] - t))[1])


def shape_figures(r):
    a = r["attack"]
    if a.get("attacker_failed"):
        return "an attacking process failed"
    if r["shape"] == "flood":
        return (f"{a.get('sent', 0)} streams sent, {a.get('reset', 0)} reset in {a.get('seconds', 0):.1f} s over "
                f"{a.get('connections', 0)} connections ({a.get('goaway', 0)} GOAWAY); {a.get('answered', 0)} "
                f"answered before their reset")
    if r["shape"] in ("h2-stall", "h1-stall"):
        return (f"{a.get('opened', 0)} opened in all, {a.get('closed_by_server', 0)} closed by the service, "
                f"{a.get('open_at_end', 0)} open at the end, {a.get('connect_errors', 0)} refused")
    if r["shape"] == "heads":
        o = a.get("open", {})
        marks = ["10.0", "29.0", "35.0"]
        h1 = "/".join(str(o.get("h1", {}).get(m, "-")) for m in marks)
        h2 = "/".join(str(o.get("h2", {}).get(m, "-")) for m in marks)
        fds = "/".join(fds_at(r, a["start"] + float(m)) if "start" in a and m in o.get("h1", {}) else "-"
                       for m in marks)
        return (f"open at 10/29/35 s: heads {h1}, prefaces {h2}; service fds {fds} (idle {r['fds_idle']}, after "
                f"{r.get('fds_after', '-')}); connecting took {a.get('connect_seconds', 0):.1f} s, "
                f"{a.get('connect_errors', 0)} refused")
    return (f"{a.get('opened', 0)} opened, {a.get('first_answers', 0)} answered, {a.get('open_at_end', 0)} "
            f"still open at the end, {a.get('answered_again', 0)} answered again")


def goals(r, s):
    """(goal, passed) for the goals that apply to the shape."""
    out = []
    alive = r["alive"]
    out.append(("peak RSS < 256 MiB", alive and r["peak_kib"] < 256 * 1024))
    h = r["honest"]
    out.append(("honest: all correct < 1 s", h["count"] > 0 and h["failures"] == 0 and h["late"] == 0))
    out.append(("RSS +10 s within 64 MiB of idle",
                alive and r.get("after_kib") is not None and r["after_kib"] - r["idle_kib"] <= 64 * 1024))
    a = r["attack"]
    if r["shape"] == "flood":
        out.append(("< 30 CPU-s", alive and r["quiet"] and r.get("cpu_seconds", 1e9) < 30))
    if r["shape"] == "heads":
        o = a.get("open", {})
        closed = all(o.get(k, {}).get("35.0") == 0 for k in ("h1", "h2"))
        kept = (o.get("h1", {}).get("29.0") == s["conns"] and o.get("h2", {}).get("29.0") == s["h2_conns"])
        out.append(("heads open at 29 s, closed by 35 s", alive and closed and kept))
    if r["shape"] == "idle":
        out.append(("all open after the silence", alive and a.get("open_at_end") == s["conns"] and
                    a.get("answered_again") == s["conns"]))
    return out


def report(path):
    results = [json.loads(line) for line in open(path) if line.strip()]
    all_sizes = sizes()
    lines = ["| shape | idle RSS MiB | peak RSS MiB | RSS +10 s MiB | CPU s | busy s | honest: n / failed / late / "
             "max ms | what the attack did | goals |", "|---|---:|---:|---:|---:|---:|---|---|---|"]
    notes = []
    for r in results:
        g = goals(r, all_sizes[r["shape"]])
        verdict = "pass" if all(ok for _, ok in g) else "FAIL: " + "; ".join(name for name, ok in g if not ok)
        h = r["honest"]
        cpu = r.get("cpu_seconds")
        cpu_text = "-" if cpu is None else f"{cpu:.1f}" + ("" if r["quiet"] else " (still busy)")
        peak = mib(r["peak_kib"]) + (f" (killed at the {r['guard_mib']} MiB guard)" if r["guard_hit"] else "")
        lines.append(f"| {r['shape']} | {mib(r['idle_kib'])} | {peak} | {mib(r.get('after_kib'))} | {cpu_text} | "
                     f"{r['busy_seconds']} | {h['count']} / {h['failures']} / {h['late']} / {h['max_ms']} | "
                     f"{shape_figures(r)} | {verdict} |")
        if h["failed"]:
            notes.append(f"- {r['shape']}: honest failures, the first: {', '.join(h['failed'])}.")
        if not r["alive"]:
            why = f"killed by the RSS guard of {r['guard_mib']} MiB" if r["guard_hit"] else "it died"
            notes.append(f"- {r['shape']}: the service did not survive the shape ({why}).")
    return "\n".join(lines + ([""] + notes if notes else []))


def main():
    cmd = sys.argv[1] if len(sys.argv) > 1 else ""
    if cmd == "attack":
        print(json.dumps(attack(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))))
    elif cmd == "shape":
        print(json.dumps(run_shape(sys.argv[2], int(sys.argv[3]))))
    elif cmd == "sizes":
        print("; ".join(f"{name}: {size_text(name, s)}" for name, s in sizes().items()))
    elif cmd == "report":
        print(report(sys.argv[2]))
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main()
