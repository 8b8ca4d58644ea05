"""Pieces the benchmarks share: the built programs, process trees and their memory, gateways on
loopback, figures and tables."""
import array
import contextlib
import http.client
import http.server
import json
import os
import signal
import socket
import socketserver
import statistics
import subprocess
import sys
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Programs:
    """Paths of the built programs, as the build wrote them into bench/bench-paths.json."""

    def __init__(self, build_dir):
        path = os.path.join(build_dir, "bench", "bench-paths.json")
        with open(path) as f:
            paths = json.load(f)
        self.client = paths["client"]
        self.bare = paths["bare"]
        self.load_marker = paths["loadMarker"]
        self.keep_compositing = paths.get("keepCompositing", "")
        self.update_peak = paths["updatePeak"]
        self.update_run = paths["updateRun"]
        self.verify = paths["verify"]
        self.gateway = paths["gateway"] if paths["gateway"] and os.path.exists(paths["gateway"]) else ""
        self.ui_dir = paths["uiDir"]
        self.servers = [s for s in paths["servers"].replace(",", ";").replace(" ", ";").split(";") if s]


# ---- display and user ----

# The same display and user folders as the end-to-end tests; that module needs no WebDriver.
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import desktop  # noqa: E402

VirtualDisplay = desktop.VirtualDisplay


class Profile(desktop.UserFolders):
    """A fresh temporary user (HOME and XDG folders), so every run starts with empty storage."""

    def __init__(self):
        super().__init__("mh-bench-")

    def environment(self, display):
        # The runner preloads its load marker itself; no preload of this shell comes along.
        return super().environment(display, drop=("LD_PRELOAD",))


# ---- processes and memory ----

def descendants(root):
    """Every process below `root` (children, their children, ...), found through /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            with contextlib.suppress(OSError, IndexError, ValueError):
                with open("/proc/%s/stat" % entry) as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
    found, frontier = [], [root]
    while frontier:
        parent = frontier.pop()
        children = [pid for pid, ppid in parents.items() if ppid == parent]
        found.extend(children)
        frontier.extend(children)
    return found


def process_name(pid):
    with contextlib.suppress(OSError):
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    return "?"


def memory_kb(pid):
    """{"pss", "private"} in kB. PSS counts each shared page once over all the processes on the
    machine that map it; private (USS) counts only pages no other process maps."""
    figures = {"pss": 0, "private": 0}
    with contextlib.suppress(OSError):
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                name, _, rest = line.partition(":")
                if name == "Pss":
                    figures["pss"] = int(rest.split()[0])
                elif name in ("Private_Clean", "Private_Dirty"):
                    figures["private"] += int(rest.split()[0])
    return figures


PAGEMAP_PRESENT = 1 << 63
PAGEMAP_PFN = (1 << 55) - 1
PAGEMAP_CHUNK = 1 << 17  # entries per read
EMPTY_CHUNK = bytes(PAGEMAP_CHUNK * 8)


def resident_frames(pid):
    """Physical page frames the process has resident, from /proc/PID/pagemap (root only: others
    see every frame number as 0). Mappings with nothing resident are skipped, as are empty stretches
    of the huge reservations a JavaScript engine makes."""
    frames = set()
    with open("/proc/%d/smaps" % pid) as smaps, open("/proc/%d/pagemap" % pid, "rb", buffering=0) as pagemap:
        span = None
        for line in smaps:
            first_field = line.split(None, 1)[0]
            if "-" in first_field and not first_field.endswith(":"):
                span = [int(x, 16) // 4096 for x in first_field.split("-")]
            elif first_field == "Rss:" and span and int(line.split()[1]) > 0:
                for first in range(span[0], span[1], PAGEMAP_CHUNK):
                    count = min(PAGEMAP_CHUNK, span[1] - first)
                    data = os.pread(pagemap.fileno(), count * 8, first * 8)
                    if data == (EMPTY_CHUNK if len(data) == len(EMPTY_CHUNK) else bytes(len(data))):
                        continue
                    values = set(memoryview(data).cast("Q"))
                    frames.update(v & PAGEMAP_PFN for v in values if v & PAGEMAP_PRESENT)
    return frames


def tree_unique_kb(pids):
    """Resident memory of a set of processes with every physical page counted once, however many of
    them map it, and whatever other processes on the machine map too. None without frame numbers."""
    frames = set()
    for pid in pids:
        with contextlib.suppress(OSError):
            frames |= resident_frames(pid)
    frames.discard(0)
    return len(frames) * 4 if frames else None


def tree_memory(root):
    """{pid: (name, memory_kb)} for `root` and everything below it."""
    return {pid: (process_name(pid), memory_kb(pid)) for pid in [root] + descendants(root)}


def stop_tree(process, pids, timeout=5.0):
    """Ends a program started here, then whatever of its own processes outlived it (by pid)."""
    with contextlib.suppress(ProcessLookupError):
        process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    deadline = time.monotonic() + timeout
    for pid in pids:
        while alive(pid) and time.monotonic() < deadline:
            time.sleep(0.02)
        if alive(pid):
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)


alive = desktop.alive


# ---- gateways on loopback ----

HEALTHY_BODY = json.dumps({"gateway": "ok", "ok": True, "latestRelease": {"version": "1.1.3"}}).encode()


class RecorderGateway:
    """A minimal gateway for the page's start: health answered (or held, "silent") on 127.0.0.1 and
    ::1 at one port, every request's arrival stamped with time.time() and time.monotonic_ns()."""

    def __init__(self, port, health="ok", hold_s=3.0):
        self.health = health
        self.arrivals = []  # (method, path, epoch seconds, monotonic ns)
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _record(self):
                with owner._lock:
                    owner.arrivals.append((self.command, self.path, time.time(), time.monotonic_ns()))

            def _answer(self, status, body=b"", content_type="application/json"):
                self.send_response(status)
                origin = self.headers.get("Origin")
                if origin:
                    self.send_header("Access-Control-Allow-Origin", origin)
                    self.send_header("Access-Control-Allow-Headers", "Content-Type")
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def do_OPTIONS(self):
                self._record()
                self._answer(204)

            def do_GET(self):
                self._record()
                if not self.path.startswith("/gateway/health"):
                    self._answer(404, b"{}")
                elif owner.health == "silent":
                    owner._stopping.wait(hold_s)
                else:
                    self._answer(200, HEALTHY_BODY)

        class Server4(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        class Server6(Server4):
            address_family = socket.AF_INET6

        self.servers = [Server4(("127.0.0.1", port), Handler)]
        with contextlib.suppress(OSError):
            self.servers.append(Server6(("::1", port), Handler))
        for server in self.servers:
            threading.Thread(target=server.serve_forever, daemon=True).start()

    def clear(self):
        with self._lock:
            self.arrivals.clear()

    def health_arrivals(self):
        with self._lock:
            return [a for a in self.arrivals if a[0] == "GET" and a[1].startswith("/gateway/health")]

    def stop(self):
        self._stopping.set()
        for server in self.servers:
            server.shutdown()
            server.server_close()


class DevGateway:
    """The development gateway as a process. Its request log counts milliseconds from its own start,
    so `calibrate` maps that count onto time.time() with one request of our own."""

    def __init__(self, binary, port, *flags):
        self.port = port
        self.process = subprocess.Popen([binary, "--port", str(port), *flags],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        if "listening on" not in line:
            self.process.kill()
            raise RuntimeError("the development gateway did not start on port %d: %r" % (port, line))
        self.port = int(line.strip().rsplit(":", 1)[1])  # the port it picked for --port 0
        self.offset_ms = None

    def _request(self, method, path):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)
        try:
            connection.request(method, path)
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def clear(self):
        self._request("DELETE", "/__dev/requests")

    def calibrate(self):
        before = time.time()
        self._request("OPTIONS", "/gateway/health?bench-clock")
        after = time.time()
        mark = [r for r in self.requests() if r.get("query", "") and "bench-clock" in json.dumps(r.get("query"))]
        self.offset_ms = (before + after) / 2 * 1000 - mark[-1]["timeMs"]
        return (after - before) * 1000

    def requests(self):
        status, body = self._request("GET", "/__dev/requests")
        return json.loads(body) if status == 200 else []

    def health_arrivals(self):
        """Epoch seconds of the GET /gateway/health requests in the log."""
        return [(r["timeMs"] + self.offset_ms) / 1000 for r in self.requests()
                if r["method"] == "GET" and r["path"] == "/gateway/health"]

    def stop(self):
        with contextlib.suppress(ProcessLookupError):
            self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def loopback_round_trip_ms(port, count=20):
    """Median time of one health request over a fresh loopback connection, as the page makes it."""
    times = []
    for _ in range(count):
        start = time.perf_counter()
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        connection.request("GET", "/gateway/health")
        connection.getresponse().read()
        connection.close()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def refused_connect_ms(port, count=20):
    """Median time until a connection to a closed loopback port is refused."""
    times = []
    for _ in range(count):
        start = time.perf_counter()
        with contextlib.suppress(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", port), timeout=5).close()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


# ---- runs ----

class StartFailed(RuntimeError):
    """A program that did not get to its first finished page load in time."""


RETRIES = {"count": 0}


def retried(run, *args):
    """`run(*args)`, once more when the program did not start: now and then a program started on a
    busy machine waits for ever on its connection to the display server, before any of its own work."""
    try:
        return run(*args)
    except StartFailed:
        RETRIES["count"] += 1
        return run(*args)


# ---- figures ----

def median(values):
    values = [v for v in values if v == v]
    return statistics.median(values) if values else float("nan")


def spread(values, fmt):
    """ "median (min-max)" of a list of numbers; not-a-number entries (nothing measured) left out."""
    values = [v for v in values if v == v]
    if not values:
        return "n/a"
    return "%s (%s-%s)" % (fmt % median(values), fmt % min(values), fmt % max(values))


def table(headers, rows):
    """A plain text table, columns as wide as their widest cell."""
    cells = [list(map(str, headers))] + [list(map(str, row)) for row in rows]
    widths = [max(len(row[i]) for row in cells) for i in range(len(headers))]
    line = "+-" + "-+-".join("-" * w for w in widths) + "-+"
    out = [line, "| " + " | ".join(c.ljust(w) for c, w in zip(cells[0], widths)) + " |", line]
    for row in cells[1:]:
        out.append("| " + " | ".join(c.ljust(w) for c, w in zip(row, widths)) + " |")
    out.append(line)
    return "\n".join(out)


def heading(text):
    print()
    print(text)
    print("=" * len(text))
