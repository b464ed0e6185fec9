#!/usr/bin/python3
"""make faults: the service under a steady load while faults are injected one at a time (bench/faults).

  faults.py run BINARY CLUSTER_DIR   run the faults of FAULTS, each on a fresh service process, and print the
                                     Markdown table (and notes); exit 1 when a goal is missed
  faults.py describe                 the load, the faults and their durations as the environment sets them

The load, throughout each fault: RATE requests a second (default 200) over KEEPALIVE keep-alive HTTP/1.1
connections (default 8), /info/1, /project/1 and /tags in turn, each connection paced and waiting for its
answer (a slot missed while it waits is skipped, not caught up), plus a new connection every NEW_EVERY
seconds (default 0.5) for one request. A kept-alive connection that the service closed at rest just as a
request went out on it brings no byte of an answer: as HTTP/1.1 clients do, that request is sent once more on
a new connection (counted as retried) when the close came within a second of the request.

The cluster's superuser comes from the PG* variables, the service's role from SERVICE_DATABASE_URL.
Everything this starts or changes (the service, a paused database, the packet filter's table, a session
holding locks) is undone on the way out, Ctrl-C and failures included.
"""
import asyncio
import collections
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import threading
import time

HOST, PORT = "127.0.0.1", 8000
ROUTES = ("/info/1", "/project/1", "/tags")
# Who is who: the fault's own clients come from hosts of their own, so that the load is not their neighbour
# in the service's per-address turns.
LOAD_SOURCE, BURST_SOURCE, CLIENTS_SOURCE = "127.0.0.1", "127.0.0.3", "127.0.0.4"
PG_BIN = os.environ.get("PGSANDBOX_BIN", "/usr/lib/postgresql/15/bin")
CONTENT_TABLES = ("languages, info, info_text, education, education_text, experience, experience_text, project, "
                  "project_text, categories, categories_text, skills, project_tags")


def env_number(name, default, kind=float):
    value = os.environ.get(name, "")
    return kind(value) if value else default


RATE = env_number("RATE", 200.0)
KEEPALIVE = env_number("KEEPALIVE", 8, int)
NEW_EVERY = env_number("NEW_EVERY", 0.5)
WORKERS = os.environ.get("WORKERS", "5")
DEADLINE = env_number("DEADLINE", 30.0)
LATE = DEADLINE + 1
CLIENT_TIMEOUT = env_number("CLIENT_TIMEOUT", 45.0)
WARMUP = env_number("WARMUP_SECONDS", 3.0)
OBSERVE = env_number("OBSERVE_SECONDS", 15.0)
RECOVERY_RUN = 1.0
DOWN = env_number("DOWN_SECONDS", 10.0)
PAUSE = env_number("PAUSE_SECONDS", 40.0)
DROP = env_number("DROP_SECONDS", 40.0)
BURST = env_number("BURST", 400, int)
BURST_PAUSE = env_number("BURST_PAUSE_SECONDS", 35.0)
SLOT = env_number("SLOT_SECONDS", 40.0)
LOCK = env_number("LOCK_SECONDS", 40.0)
FD_DOWN = env_number("FD_DOWN_SECONDS", 5.0)
FD_SMALL_CLIENTS = env_number("FD_SMALL_CLIENTS", 200, int)
FD_LARGE_CLIENTS = env_number("FD_LARGE_CLIENTS", 1200, int)
CLIENT_EVERY = env_number("CLIENT_EVERY", 1.0)
PORT_WAIT = env_number("PORT_WAIT_SECONDS", 600.0)
NFT_TABLE = os.environ.get("FAULTS_NFT_TABLE", f"vitae_faults_{os.getpid()}")


# ---- the faults -----------------------------------------------------------------------------------------------
class Fault:
    def __init__(self, name, label, inject, nofile=None, clients=0, present_from_start=False, prepare=None,
                 unprepare=None, unavailable=None):
        self.name, self.label, self.inject = name, label, inject
        # The service's descriptor limit (soft and hard); None: a soft 1,024, which the service raises to the hard.
        self.nofile = nofile
        self.clients = clients  # keep-alive clients besides the load, each asking every CLIENT_EVERY s
        self.present_from_start = present_from_start  # the fault is in place before the service starts
        self.prepare, self.unprepare = prepare, unprepare  # on the cluster, before the service starts and after
        self.unavailable = unavailable  # why the fault cannot be made here, or None


def faults():
    return [
        Fault("stop-fast", f"database stopped (fast shutdown), {DOWN:g} s down",
              lambda c: c.stop_database("fast", DOWN)),
        Fault("stop-immediate", f"database stopped (immediate shutdown), {DOWN:g} s down",
              lambda c: c.stop_database("immediate", DOWN)),
        Fault("pause", f"database paused (SIGSTOP), {PAUSE:g} s", lambda c: c.pause_database(PAUSE)),
        Fault("drop", f"packets dropped between service and database, {DROP:g} s", lambda c: c.drop_packets(DROP),
              unavailable=lambda c: c.packet_filter_problem()),
        Fault("burst", f"{BURST} requests at once while the database is paused {BURST_PAUSE:g} s",
              lambda c: c.burst(BURST, BURST_PAUSE)),
        Fault("one-slot", f"the role allowed one connection, {SLOT:g} s", lambda c: c.one_slot(SLOT),
              present_from_start=True, prepare=lambda c: c.psql("ALTER ROLE vitae CONNECTION LIMIT 1"),
              unprepare=lambda c: c.psql("ALTER ROLE vitae CONNECTION LIMIT -1")),
        Fault("locked", f"tables locked (ACCESS EXCLUSIVE), {LOCK:g} s", lambda c: c.lock_tables(LOCK)),
        Fault("fd-64", f"64 descriptors, {FD_SMALL_CLIENTS} clients; database restarted, {FD_DOWN:g} s down",
              lambda c: c.stop_database("fast", FD_DOWN), nofile=64, clients=FD_SMALL_CLIENTS),
        Fault("fd-1024", f"1,024 descriptors, {FD_LARGE_CLIENTS:,} clients; database restarted, {FD_DOWN:g} s down",
              lambda c: c.stop_database("fast", FD_DOWN), nofile=1024, clients=FD_LARGE_CLIENTS),
    ]


def chosen_faults():
    every = faults()
    names = os.environ.get("FAULTS", "").split() or [f.name for f in every]
    known = {f.name: f for f in every}
    unknown = [n for n in names if n not in known]
    if unknown:
        sys.exit(f"faults: unknown fault {' '.join(unknown)} (one of: {' '.join(known)})")
    return [known[n] for n in names]


def describe():
    print(f"Load: {RATE:g} req/s over {KEEPALIVE} keep-alive HTTP/1.1 connections on {', '.join(ROUTES)} in turn, "
          f"plus a new connection every {NEW_EVERY:g} s; the service with VITAE_WORKER_THREADS={WORKERS}; each fault "
          f"after {WARMUP:g} s of load, watched {OBSERVE:g} s after its end; a request unanswered after "
          f"{CLIENT_TIMEOUT:g} s is given up. Faults: " + "; ".join(f"{f.name}: {f.label}" for f in chosen_faults()))


# ---- HTTP/1.1 by hand -----------------------------------------------------------------------------------------
class Answer:
    __slots__ = ("kind", "sent", "done", "outcome", "retry_after", "retried")

    def __init__(self, kind, sent):
        self.kind, self.sent, self.done = kind, sent, None
        self.outcome, self.retry_after, self.retried = None, False, False


async def read_answer(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    fields = {k.strip().lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:] if line)}
    if fields.get("transfer-encoding", "").lower() == "chunked":
        while True:
            size = int((await reader.readuntil(b"\r\n")).split(b";")[0], 16)
            await reader.readexactly(size + 2)
            if size == 0:
                break
    else:
        await reader.readexactly(int(fields.get("content-length", "0")))
    return status, "retry-after" in fields, fields.get("connection", "").lower() == "close"


class Connection:
    def __init__(self, reader, writer):
        self.reader, self.writer, self.used = reader, writer, False

    def close(self):
        self.writer.close()


async def connect(source):
    reader, writer = await asyncio.open_connection(HOST, PORT, local_addr=(source, 0))
    return Connection(reader, writer)


class Load:
    """Every request of a fault's span, the load's and the fault's own clients'."""

    def __init__(self):
        self.answers = []
        self.stop_at = float("inf")
        self.tasks = set()

    def spawn(self, coroutine):
        task = asyncio.ensure_future(coroutine)
        self.tasks.add(task)
        task.add_done_callback(self.tasks.discard)

    async def ask(self, conn, path, kind, source):
        """One request, on conn (None: a new connection); returns the connection to go on with, or None."""
        answer = Answer(kind, time.monotonic())
        self.answers.append(answer)
        request = f"GET {path} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode()
        try:
            async with asyncio.timeout(CLIENT_TIMEOUT):
                try:
                    if conn is None:
                        conn = await connect(source)
                        answer.sent = time.monotonic()
                    reused, conn.used = conn.used, True
                    conn.writer.write(request)
                    try:
                        status, answer.retry_after, closes = await read_answer(conn.reader)
                    except (ConnectionResetError, BrokenPipeError, asyncio.IncompleteReadError) as e:
                        closed_at_rest = (reused and time.monotonic() - answer.sent < 1.0 and
                                          not (isinstance(e, asyncio.IncompleteReadError) and e.partial))
                        if not closed_at_rest:
                            raise
                        conn.close()
                        answer.retried = True
                        conn = await connect(source)
                        conn.used = True
                        conn.writer.write(request)
                        status, answer.retry_after, closes = await read_answer(conn.reader)
                    answer.outcome = status
                    if closes:
                        conn.close()
                        conn = None
                except ConnectionRefusedError:
                    answer.outcome = "refused"
                except (ConnectionResetError, BrokenPipeError):
                    answer.outcome = "reset"
                except asyncio.IncompleteReadError as e:
                    answer.outcome = "cut short" if e.partial else "empty reply"
                except (OSError, ValueError, IndexError, asyncio.LimitOverrunError) as e:
                    answer.outcome = type(e).__name__
        except TimeoutError:
            answer.outcome = f"no answer in {CLIENT_TIMEOUT:g} s"
        answer.done = time.monotonic()
        if not isinstance(answer.outcome, int) and conn is not None:
            conn.close()
            conn = None
        return conn

    async def keepalive(self, index):
        interval = KEEPALIVE / RATE
        next_at = time.monotonic() + interval * index / KEEPALIVE
        conn, turn = None, index
        while True:
            now = time.monotonic()
            if next_at > now:
                await asyncio.sleep(next_at - now)
            if time.monotonic() >= self.stop_at:
                break
            next_at = max(next_at + interval, time.monotonic())
            conn = await self.ask(conn, ROUTES[turn % len(ROUTES)], "load", LOAD_SOURCE)
            turn += 1
        if conn:
            conn.close()

    async def one_off(self, path, kind, source):
        conn = await self.ask(None, path, kind, source)
        if conn:
            conn.close()

    async def newcomers(self):
        next_at, turn = time.monotonic(), 0
        while time.monotonic() < self.stop_at:
            self.spawn(self.one_off(ROUTES[turn % len(ROUTES)], "load", LOAD_SOURCE))
            turn += 1
            next_at += NEW_EVERY
            await asyncio.sleep(max(0.0, next_at - time.monotonic()))

    async def client(self, index, ramp):
        """One of a fault's many clients: a keep-alive connection, a request every CLIENT_EVERY s."""
        await asyncio.sleep(ramp * random.random())
        conn, turn = None, index
        while time.monotonic() < self.stop_at:
            began = time.monotonic()
            conn = await self.ask(conn, ROUTES[turn % len(ROUTES)], "client", CLIENTS_SOURCE)
            turn += 1
            await asyncio.sleep(max(0.0, began + CLIENT_EVERY - time.monotonic()))
        if conn:
            conn.close()

    def start(self, clients):
        for i in range(KEEPALIVE):
            self.spawn(self.keepalive(i))
        self.spawn(self.newcomers())
        for i in range(clients):
            self.spawn(self.client(i, min(2.0, WARMUP)))

    async def finish(self):
        self.stop_at = time.monotonic()
        while self.tasks:
            await asyncio.gather(*list(self.tasks), return_exceptions=True)


# ---- the service --------------------------------------------------------------------------------------------
def listener_inode():
    """The socket listening on port 8000 (IPv4 or IPv6), whoever's it is; None when nothing listens."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                parts = line.split()
                if parts[1].endswith(f":{PORT:04X}") and parts[3] == "0A":
                    return parts[9]
    return None


def owns_listener(pid, inode):
    try:
        return any(os.readlink(f"/proc/{pid}/fd/{fd}") == f"socket:[{inode}]" for fd in os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return False


class Service:
    def __init__(self, binary, workdir, name, nofile):
        self.lines = []  # (monotonic time, line) of its standard error, as they come
        self.log_path = os.path.join(workdir, f"{name}.err")
        limits = (nofile, nofile) if nofile else None
        env = dict(os.environ, DATABASE_URL=os.environ["SERVICE_DATABASE_URL"], VITAE_WORKER_THREADS=WORKERS,
                   VITAE_DRAIN_TIMEOUT="0")
        for key in ("PGHOST", "PGPORT", "PGUSER", "PGPASSWORD", "PGDATABASE"):
            env.pop(key, None)

        def limit():
            if limits:
                resource.setrlimit(resource.RLIMIT_NOFILE, limits)
            else:
                # A default soft limit, as a service manager gives it: the service raises its own.
                resource.setrlimit(resource.RLIMIT_NOFILE, (1024, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))

        # Other programs on this machine take port 8000 without the lock this run holds: when one took it
        # between the check and the start, its turn is waited for (PORT_WAIT_SECONDS at most).
        deadline = time.monotonic() + PORT_WAIT
        self.waited = 0.0  # seconds the port was another program's
        while True:
            began = time.monotonic()
            if listener_inode() is not None:
                print("faults: port 8000 is taken by another program; waiting", file=sys.stderr, flush=True)
            while listener_inode() is not None:
                if time.monotonic() > deadline:
                    raise RuntimeError(f"port 8000 stayed taken by another program for {PORT_WAIT:g} s")
                time.sleep(0.2)
            self.waited += time.monotonic() - began
            self.lines = []
            self.process = subprocess.Popen([binary], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.PIPE, preexec_fn=limit)
            with open(self.pid_file(workdir), "w") as f:
                f.write(f"{self.process.pid}\n")
            self.reader = threading.Thread(target=self.read_errors, daemon=True)
            self.reader.start()
            try:
                if self.wait_for_listener():
                    return
            except BaseException:
                self.stop()
                raise

    def wait_for_listener(self):
        """True once the service listens; False when it ended because another program had the port."""
        deadline = time.monotonic() + 40
        while True:
            inode = listener_inode()
            if inode and owns_listener(self.process.pid, inode):
                return True
            if self.process.poll() is not None:
                self.reader.join(2)
                said = " ".join(line for _, line in self.lines[-5:]) or "(nothing on standard error)"
                if "Address already in use" in said and time.monotonic() < deadline:
                    return False
                raise RuntimeError(f"the service ended with status {self.process.returncode} at start: {said}")
            if time.monotonic() > deadline:
                raise RuntimeError("the service did not listen on :8000 within 40 s")
            time.sleep(0.05)

    @staticmethod
    def pid_file(workdir):
        return os.path.join(workdir, "service.pid")

    def read_errors(self):
        with open(self.log_path, "w", errors="replace") as log:
            for raw in self.process.stderr:
                line = raw.decode("utf-8", "replace").rstrip("\n")
                self.lines.append((time.monotonic(), line))
                log.write(line + "\n")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.reader.join(5)
        # The next fault's service needs the port: a process that is gone has closed it.
        deadline = time.monotonic() + 5
        while listener_inode() is not None and time.monotonic() < deadline:
            time.sleep(0.05)


# ---- the cluster, and what is done to it -------------------------------------------------------------------
def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    # The name may hold spaces and parentheses: the fields after it are what counts.
                    if int(f.read().rpartition(")")[2].split()[1]) == pid:
                        found.append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    return found


class Cluster:
    def __init__(self, directory):
        self.dir = directory
        self.port = int(os.environ["PGPORT"])
        self.paused = []
        self.filter_on = False
        self.locker = None

    def postmaster(self):
        with open(os.path.join(self.dir, "data", "postmaster.pid")) as f:
            return int(f.readline())

    def sandbox(self, verb, *args):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "pg-sandbox")
        subprocess.run([script, verb, self.dir, *args], check=True, stdout=subprocess.DEVNULL)

    def psql(self, sql):
        subprocess.run([f"{PG_BIN}/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-c", sql], check=True,
                       stdout=subprocess.DEVNULL)

    def pause(self):
        # The postmaster first, so that it forks no backend that escapes; then its children, looked for twice.
        master = self.postmaster()
        os.kill(master, signal.SIGSTOP)
        self.paused.append(master)
        for _ in range(2):
            for pid in children(master):
                if pid not in self.paused:
                    os.kill(pid, signal.SIGSTOP)
                    self.paused.append(pid)

    def resume(self):
        for pid in reversed(self.paused):
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass
        self.paused = []

    def packet_filter_problem(self):
        """Why packets cannot be dropped here, or None."""
        if os.geteuid() != 0:
            return "not root, and the packet filter needs root"
        if not shutil.which("nft"):
            return "no nft (Debian's nftables) on this machine"
        probe = subprocess.run(["nft", "add", "table", "inet", NFT_TABLE], capture_output=True, text=True)
        if probe.returncode != 0:
            return f"nft cannot add a table: {probe.stderr.strip()}"
        subprocess.run(["nft", "delete", "table", "inet", NFT_TABLE], capture_output=True)
        return None

    def drop(self):
        # A table of this run's own, on loopback and the cluster's port only: deleting it undoes everything.
        rules = (f"table inet {NFT_TABLE} {{\n  chain output {{\n"
                 "    type filter hook output priority filter; policy accept;\n"
                 f"    oifname \"lo\" tcp dport {self.port} drop\n"
                 f"    oifname \"lo\" tcp sport {self.port} drop\n  }}\n}}\n")
        self.filter_on = True
        subprocess.run(["nft", "-f", "-"], input=rules, text=True, check=True)

    def undrop(self):
        if self.filter_on:
            subprocess.run(["nft", "delete", "table", "inet", NFT_TABLE], capture_output=True)
            self.filter_on = False

    def lock(self, seconds):
        self.locker = subprocess.Popen(
            [f"{PG_BIN}/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-c",
             f"BEGIN; LOCK TABLE {CONTENT_TABLES} IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep({seconds}); COMMIT;"],
            stdout=subprocess.DEVNULL)

    def locks_held(self):
        out = subprocess.run(
            [f"{PG_BIN}/psql", "-X", "-At", "-c",
             "SELECT count(*) FROM pg_locks WHERE granted AND mode = 'AccessExclusiveLock' "
             "AND relation = 'public.project_tags'::regclass"], capture_output=True, text=True)
        return out.stdout.strip() == "1"

    def left_behind(self):
        """The server's sessions of the service's role once the service has ended: those still there after a
        moment are the ones it will never hear the end of (their client's goodbye was lost); ended here, so
        that the next fault starts on a clean server. Returns how many there were."""
        query = "SELECT count(*) FROM pg_stat_activity WHERE usename = 'vitae'"
        deadline = time.monotonic() + 3
        while True:
            out = subprocess.run([f"{PG_BIN}/psql", "-X", "-At", "-c", query], capture_output=True, text=True)
            count = int(out.stdout.strip() or 0)
            if count == 0 or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        if count:
            self.psql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = 'vitae'")
        return count

    def undo(self):
        self.resume()
        self.undrop()
        if self.locker and self.locker.poll() is None:
            self.locker.kill()
            self.locker.wait()


class Context:
    """What a fault does, step by step; each returns when the fault ends."""

    def __init__(self, cluster, load):
        self.cluster, self.load = cluster, load
        self.started = None

    def begin(self):
        self.started = time.monotonic()

    async def stop_database(self, mode, down):
        self.begin()
        await asyncio.to_thread(self.cluster.sandbox, "server-stop", mode)
        await asyncio.sleep(max(0.0, self.started + down - time.monotonic()))
        await asyncio.to_thread(self.cluster.sandbox, "server-start")

    async def pause_database(self, seconds):
        self.begin()
        self.cluster.pause()
        await asyncio.sleep(seconds)
        self.cluster.resume()

    async def drop_packets(self, seconds):
        self.begin()
        self.cluster.drop()
        await asyncio.sleep(seconds)
        self.cluster.undrop()

    async def burst(self, count, seconds):
        self.begin()
        self.cluster.pause()
        for i in range(count):
            self.load.spawn(self.load.one_off(ROUTES[i % len(ROUTES)], "burst", BURST_SOURCE))
        await asyncio.sleep(seconds)
        self.cluster.resume()

    async def one_slot(self, seconds):
        # In place since before the service started: the fault's span began with the load.
        await asyncio.sleep(max(0.0, self.started + seconds - time.monotonic()))
        await asyncio.to_thread(self.cluster.psql, "ALTER ROLE vitae CONNECTION LIMIT -1")

    async def lock_tables(self, seconds):
        self.cluster.lock(seconds)
        for _ in range(200):
            if await asyncio.to_thread(self.cluster.locks_held):
                break
            await asyncio.sleep(0.05)
        self.begin()
        await asyncio.to_thread(self.cluster.locker.wait)
        self.cluster.locker = None


# ---- one fault's figures ------------------------------------------------------------------------------------
def kind_of(line):
    """A report line's kind: its text with the numbers (thread, line, port, count) left out."""
    return re.sub(r"\d+", "#", line.strip())


def recovery(answers, fault_end, rate):
    """Seconds from the fault's end to the first RECOVERY_RUN of the load's answers that are all 200 (and at
    least half the load's rate of them); None if none came."""
    done = sorted((a for a in answers if a.kind == "load" and a.done >= fault_end), key=lambda a: a.done)
    bad = [0]
    for a in done:
        bad.append(bad[-1] + (a.outcome != 200))
    j = 0
    for i, a in enumerate(done):
        if a.outcome != 200:
            continue
        j = max(j, i)
        while j < len(done) and done[j].done < a.done + RECOVERY_RUN:
            j += 1
        if j == len(done) and done[-1].done < a.done + RECOVERY_RUN * 0.9:
            break  # the run is cut short by the end of the watch
        if bad[j] == bad[i] and j - i >= rate * RECOVERY_RUN / 2:
            return a.done - fault_end
    return None


def figures(fault, answers, lines, started, ended, until):
    counts = collections.Counter()
    other = collections.Counter()
    late, slowest, with_retry_after, retried = 0, 0.0, 0, 0
    for a in answers:
        took = a.done - a.sent
        slowest = max(slowest, took)
        late += took > LATE
        retried += a.retried
        if a.outcome == 200:
            counts["200"] += 1
        elif a.outcome == 503:
            counts["503"] += 1
            with_retry_after += a.retry_after
        else:
            other[a.outcome] += 1
    spoke = [(t, line) for t, line in lines if started <= t <= until]
    per_second = collections.Counter(int(t - started) for t, _ in spoke)
    per_kind_second = collections.Counter((int(t - started), kind_of(line)) for t, line in spoke)
    kinds = collections.Counter(kind_of(line) for _, line in spoke)
    first_of_kind = {}
    for _, line in spoke:
        first_of_kind.setdefault(kind_of(line), line)
    return {
        "fault": fault, "requests": len(answers), "ok": counts["200"], "unavailable": counts["503"],
        "retry_after": with_retry_after, "other": other, "late": late, "slowest": slowest, "retried": retried,
        "recovery": recovery(answers, ended, RATE), "lines": len(spoke),
        "most_lines": max(per_second.values(), default=0),
        "most_of_kind": max(per_kind_second.values(), default=0),
        "top_kinds": [(n, first_of_kind[k]) for k, n in kinds.most_common(3)],
        "server_500": other[500],
    }


def goals(f):
    missed = []
    if f["late"]:
        missed.append("an answer past deadline + 1 s")
    if f["server_500"]:
        missed.append("500")
    if sum(f["other"].values()) - f["server_500"]:
        missed.append("other failures")
    if f["retry_after"] < f["unavailable"]:
        missed.append("503 without Retry-After")
    if f["recovery"] is None or f["recovery"] > 1.0:
        missed.append("recovery")
    if f["most_of_kind"] > 1:
        missed.append("report lines")
    if f["exited"] is not None:
        missed.append("the service ended")
    return missed


def number(n):
    return f"{n:,}"


def row(f):
    if f.get("skipped"):
        return f"| {f['fault'].label} | skipped: {f['skipped']} | | | | | | | skipped |"
    if f.get("no_start"):
        return f"| {f['fault'].label} | {f['no_start']} | | | | | | | FAIL: the service did not start |"
    other_total = sum(f["other"].values())
    other = number(other_total)
    if other_total:
        other += " (" + ", ".join(f"{k}: {number(n)}" for k, n in f["other"].most_common()) + ")"
    unavailable = number(f["unavailable"])
    if f["unavailable"]:
        unavailable += " (" + ("all" if f["retry_after"] == f["unavailable"] else
                               "none" if f["retry_after"] == 0 else number(f["retry_after"])) + " with Retry-After)"
    late = f"{number(f['late'])} (slowest {f['slowest']:.1f} s)"
    recovered = "none within the watch" if f["recovery"] is None else f"{f['recovery']:.1f} s"
    missed = goals(f)
    verdict = "pass" if not missed else "FAIL: " + ", ".join(missed)
    return (f"| {f['fault'].label} | {number(f['requests'])} | {number(f['ok'])} | {unavailable} | {other} | {late} | "
            f"{recovered} | {number(f['lines'])} ({f['most_lines']}; {f['most_of_kind']}) | {verdict} |")


async def run_fault(fault, binary, workdir, cluster):
    problem = fault.unavailable and await asyncio.to_thread(fault.unavailable, cluster)
    if problem:
        return {"fault": fault, "skipped": problem}
    if fault.prepare:
        await asyncio.to_thread(fault.prepare, cluster)
    try:
        return await watch_fault(fault, binary, workdir, cluster)
    finally:
        if fault.unprepare:
            fault.unprepare(cluster)


async def watch_fault(fault, binary, workdir, cluster):
    try:
        service = await asyncio.to_thread(Service, binary, workdir, fault.name, fault.nofile)
        PORT_WAITED.append(service.waited)
    except RuntimeError as e:
        # A row of its own (under a small descriptor limit, say), and the next fault goes on.
        return {"fault": fault, "no_start": str(e)}
    load = Load()
    context = Context(cluster, load)
    try:
        load.start(fault.clients)
        if fault.present_from_start:
            context.begin()
        else:
            await asyncio.sleep(WARMUP + (2.0 if fault.clients else 0.0))
        await fault.inject(context)
        ended = time.monotonic()
        await asyncio.sleep(OBSERVE)
        await load.finish()
        until = time.monotonic()
        ended_by_itself = service.process.poll()
    except BaseException:
        for task in list(load.tasks):
            task.cancel()
        raise
    finally:
        cluster.undo()
        service.stop()
    result = figures(fault, load.answers, service.lines, context.started, ended, until)
    result["left_behind"] = await asyncio.to_thread(cluster.left_behind)
    result["exited"] = ended_by_itself
    return result


PORT_WAITED = []  # seconds, one for each service started


async def run_all(binary, workdir):
    cluster = Cluster(workdir + "/pg")
    results = []
    try:
        for fault in chosen_faults():
            print(f"faults: {fault.name}: {fault.label}", file=sys.stderr, flush=True)
            f = await run_fault(fault, binary, workdir, cluster)
            print(f"faults: {row(f)}", file=sys.stderr, flush=True)
            results.append(f)
    finally:
        cluster.undo()
    return results


def report(results):
    print("| fault | requests | 200 | 503 | other (500, resets, empty replies) | past 31 s | recovery | "
          "report lines (most in 1 s; most of one kind in 1 s) | goals |")
    print("|---|---:|---:|---|---|---|---:|---|---|")
    for f in results:
        print(row(f))
    print()
    print("Goals: no answer later than the deadline + 1 s (31 s); no 500 nor other failure (503 with Retry-After "
          "instead); recovery within 1 s of the fault's end; at most one report line a second of each kind.")
    notes = []
    for f in results:
        if f.get("skipped") or f.get("no_start"):
            continue
        if f["retried"]:
            notes.append(f"- {f['fault'].name}: {number(f['retried'])} requests sent once more on a new connection "
                         "(their kept-alive one closed at rest as they went out).")
        if f["exited"] is not None:
            notes.append(f"- {f['fault'].name}: the service ended by itself during the fault, status {f['exited']}.")
        if f["left_behind"]:
            n = f["left_behind"]
            notes.append(f"- {f['fault'].name}: {n} server session{'s' if n > 1 else ''} of the service's role "
                         f"{'were' if n > 1 else 'was'} still open 3 s after the service ended (ended before the "
                         "next fault).")
        if f["top_kinds"]:
            said = "; ".join(f"{number(n)} like `{line[:160].replace('`', chr(39))}`" for n, line in f["top_kinds"])
            notes.append(f"- {f['fault'].name}: the most frequent lines on standard error: {said}.")
    if sum(PORT_WAITED) >= 1:
        notes.append(f"- The run waited {sum(PORT_WAITED):.0f} s in all for port 8000, which other programs on "
                     "this machine held between faults.")
    if notes:
        print()
        print("\n".join(notes))
    return any(f.get("no_start") or (not f.get("skipped") and goals(f)) for f in results)


def interrupted(*_):
    # A SIGTERM undoes what a Ctrl-C undoes.
    raise KeyboardInterrupt


def main():
    cmd = sys.argv[1] if len(sys.argv) > 1 else ""
    if cmd == "describe":
        describe()
        return
    if cmd != "run" or len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    signal.signal(signal.SIGTERM, interrupted)
    try:
        results = asyncio.run(run_all(os.path.abspath(sys.argv[2]), sys.argv[3]))
    except KeyboardInterrupt:
        sys.exit(130)
    except Exception as e:
        # Not a missed goal (status 1): the run itself failed, and there is no table.
        print(f"faults: {type(e).__name__}: {e}", file=sys.stderr)
        sys.exit(2)
    sys.exit(1 if report(results) else 0)


if __name__ == "__main__":
    main()
