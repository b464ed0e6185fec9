#!/usr/bin/env python3
"""make restart-bench: restarts of the service under a steady load, as systemd does them with the socket unit.

    bench/restart.py BINARY [RESTARTS] [RATE] [SECONDS_BETWEEN]

A small supervisor holds the listening socket on 127.0.0.1:8000 (as vitae.socket does), starts the service
with it as descriptor 3 (LISTEN_FDS=1, LISTEN_PID), and restarts it RESTARTS times (default 10): SIGTERM to
the running process, waits for its end, starts the next one on the same socket. Meanwhile clients ask for
/info/1 at RATE requests a second in all (default 2,000): half on kept-alive connections (reconnecting when
the service closes one, as an HTTP/1.1 client does after `Connection: close`), half on a new connection each.
A kept-alive connection that the service closes at rest just as a request goes out on it brings no byte of an
answer: as HTTP/1.1 clients do (RFC 9112, 9.3.1), that request is sent once more on a new connection, and
counted as retried; a request fails when no answer comes on a new connection.
DATABASE_URL comes from the environment. Prints one Markdown table; exits 1 if any request failed.
"""
import asyncio
import os
import signal
import socket
import subprocess
import sys
import threading
import time

HOST, PORT = "127.0.0.1", 8000
REQUEST = b"GET /info/1 HTTP/1.1\r\nHost: localhost\r\n\r\n"


def start(binary, listener):
    # LISTEN_PID names the process that execs: the shell's own pid, which the service then has.
    return subprocess.Popen(
        ["sh", "-c", 'LISTEN_PID=$$ LISTEN_FDS=1 exec "$0"', binary],
        pass_fds=(3,), preexec_fn=lambda: os.dup2(listener.fileno(), 3),
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


async def read_answer(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    fields = {k.strip().lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:] if line)}
    await reader.readexactly(int(fields.get("content-length", "0")))
    return status, fields.get("connection", "").lower() == "close"


class Counts:
    def __init__(self):
        self.ok = self.failed = self.retried = 0
        self.failures = []

    def fail(self, what):
        self.failed += 1
        if len(self.failures) < 5:
            self.failures.append(what)


async def client(keep_alive, interval, until, counts):
    reader = writer = None
    next_at = time.monotonic()
    while time.monotonic() < until:
        next_at += interval
        try:
            reused = writer is not None
            if writer is None:
                reader, writer = await asyncio.wait_for(asyncio.open_connection(HOST, PORT), 10)
            writer.write(REQUEST)
            try:
                status, closes = await asyncio.wait_for(read_answer(reader), 10)
            except (ConnectionResetError, asyncio.IncompleteReadError) as e:
                if not reused or (isinstance(e, asyncio.IncompleteReadError) and e.partial):
                    raise
                counts.retried += 1
                writer.close()
                reader, writer = await asyncio.wait_for(asyncio.open_connection(HOST, PORT), 10)
                writer.write(REQUEST)
                status, closes = await asyncio.wait_for(read_answer(reader), 10)
            if status == 200:
                counts.ok += 1
            else:
                counts.fail(f"status {status}")
            if closes or not keep_alive:
                writer.close()
                writer = None
        except (OSError, asyncio.IncompleteReadError, asyncio.TimeoutError) as e:
            counts.fail(type(e).__name__)
            if writer is not None:
                writer.close()
            writer = None
        await asyncio.sleep(max(0.0, next_at - time.monotonic()))
    if writer is not None:
        writer.close()


async def load(rate, seconds, counts):
    clients = 40
    until = time.monotonic() + seconds
    await asyncio.gather(*(client(i % 2 == 0, clients / rate, until, counts) for i in range(clients)))


def main():
    binary = sys.argv[1]
    restarts = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    rate = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
    between = float(sys.argv[4]) if len(sys.argv) > 4 else 1.5
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((HOST, PORT))
    listener.listen(1024)
    service = start(binary, listener)
    time.sleep(1)
    counts = Counts()
    seconds = (restarts + 1) * between + 1
    stops = []
    thread = threading.Thread(target=lambda: asyncio.run(load(rate, seconds, counts)))
    thread.start()
    for _ in range(restarts):
        time.sleep(between)
        began = time.monotonic()
        service.send_signal(signal.SIGTERM)
        status = service.wait()
        stops.append((time.monotonic() - began, status))
        service = start(binary, listener)
    thread.join()
    service.send_signal(signal.SIGTERM)
    service.wait()
    longest = max((t for t, _ in stops), default=0)
    statuses = sorted({s for _, s in stops})
    print("| restarts | load | requests answered | of which retried | failed | longest stop | exit statuses |")
    print("|---:|---|---:|---:|---:|---:|---|")
    print(f"| {restarts} | {rate} req/s, /info/1, half kept alive and half a connection each | {counts.ok} | "
          f"{counts.retried} | {counts.failed} | {longest * 1000:.0f} ms | {', '.join(map(str, statuses))} |")
    if counts.failures:
        print(f"\nThe first failures: {', '.join(counts.failures)}.")
    sys.exit(1 if counts.failed else 0)


if __name__ == "__main__":
    main()
