"""Start-up time and memory of the client beside a bare WebKitGTK window and Debian's Chromium in
app mode, all three showing the launcher page.

Every program runs under a private session bus of its own (dbus-run-session), with a fresh profile
on our own display, and is timed from the moment just before it is spawned:
- the client and the bare window (a 1280 x 840 window on WebKitGTK's default web context, the page
  under the launcher's own scheme): the first load request of the web view, that load's commit and
  finish, reported by the preloaded load marker;
- Chromium: `--app=` on a 1280 x 840 window with a fresh profile, the same page from a loopback
  server, twice: with the plain flags of an app window, and at its best (no background networking,
  component updates or sync, and --disable-gpu where the machine has no GPU). Nothing watches it
  start (a DevTools pipe held its start back by ~0.3 s), so it has no load marks: it is timed by
  its first health request alone;
- for all: the first /gateway/health request at the gateway (the page probes as it starts).
One second after the load finished (for Chromium: after its first health request), the memory of
the program's whole process tree is taken (the private bus itself is left out): PSS from
smaps_rollup, the resident pages with each physical page counted once, and the private pages. The programs alternate, the order turned every round; a
warm-up run of each goes first and is not counted.

The client runs twice: as users start it, and with GTK's accessibility bridge off (NO_AT_BRIDGE),
to show what that bridge's start on a fresh bus costs. The others run as users start them.
"""
import contextlib
import functools
import http.server
import os
import select
import shutil
import subprocess
import threading
import time
from urllib.parse import urlsplit

import common

TARGET_TIME_RATIO = 1.10       # client / bare
TARGET_MEMORY_RATIO = 1.05     # client / bare
TARGET_CHROMIUM_TIME = 1.00    # client / Chromium at its best
TARGET_CHROMIUM_MEMORY = 0.60  # client / Chromium at its best
SETTLE_S = 1.0
LOAD_TIMEOUT_S = 20.0
CHROMIUM = "/usr/lib/chromium/chromium"  # the browser itself, without the wrapper script's checks
PAGE_PORT = 8391
WINDOW = (1280, 840)
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
AS_USERS_START_IT = {"NO_AT_BRIDGE": None}  # the test profile turns GTK's accessibility bridge off


def role(name, is_root):
    if is_root:
        return "shell"
    if "WebProces" in name:
        return "web"
    if "Network" in name:
        return "network"
    return name


def program_below_bus(bus_pid):
    """The program that dbus-run-session started beside its bus daemon."""
    for pid in common.descendants(bus_pid):
        if common.process_name(pid) not in ("dbus-daemon", "dbus-run-session") and parent_of(pid) == bus_pid:
            return pid
    return None


def parent_of(pid):
    with contextlib.suppress(OSError, IndexError, ValueError):
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    return None


def tree_cpu_s(root):
    """User + system time that `root` and every process below it have used so far."""
    total = 0.0
    for pid in [root] + common.descendants(root):
        with contextlib.suppress(OSError, IndexError, ValueError):
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
    return total


def measure_tree(program_pid):
    tree = common.tree_memory(program_pid)
    unique_kb = common.tree_unique_kb(list(tree))
    memory = {}
    for pid, (name, figures) in tree.items():
        key = role(name, pid == program_pid)
        memory[key] = memory.get(key, 0) + figures["pss"]
    return {
        "pss_mb": sum(figures["pss"] for _, figures in tree.values()) / 1024,
        "private_mb": sum(figures["private"] for _, figures in tree.values()) / 1024,
        "unique_mb": unique_kb / 1024 if unique_kb else float("nan"),
        "processes": len(tree),
        "memory_mb": {k: v / 1024 for k, v in memory.items()},
    }


def read_marks(read_end, deadline, name):
    marks, pending = {}, b""
    while "finished" not in marks and time.monotonic() < deadline:
        if not select.select([read_end], [], [], 0.5)[0]:
            continue
        chunk = os.read(read_end, 256)
        if not chunk:
            break
        pending += chunk
        *lines, pending = pending.split(b"\n")
        for line in lines:
            what, ns = line.decode().split()
            marks[what] = int(ns)
    if "finished" not in marks:
        raise common.StartFailed("%s: no finished page load within %.0f s" % (name, LOAD_TIMEOUT_S))
    return marks


def run_webkit(argv, env_extra, display, programs, gateway):
    """One run of the client or the bare window, timed by the load marker."""
    profile = common.Profile()
    read_end, write_end = os.pipe()
    env = profile.environment(display.name)
    for key, value in env_extra.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    marker = {"LD_PRELOAD": programs.load_marker, "MH_BENCH_MARKER_FD": str(write_end)}
    # The marker goes to the program alone (through env), not to the bus that starts it.
    command = ["dbus-run-session", "--", "env"] + ["%s=%s" % kv for kv in marker.items()] + argv
    gateway.clear()
    start_ns = time.monotonic_ns()
    process = subprocess.Popen(command, env=env, pass_fds=(write_end,),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        marks = read_marks(read_end, time.monotonic() + LOAD_TIMEOUT_S, argv[0])
        cpu_s = tree_cpu_s(process.pid)
        time.sleep(max(0.0, marks["finished"] / 1e9 + SETTLE_S - time.monotonic()))
        memory = measure_tree(program_below_bus(process.pid) or process.pid)
        health = [a[3] for a in gateway.health_arrivals() if a[3] >= start_ns]
    finally:
        os.close(read_end)
        common.stop_tree(process, common.descendants(process.pid))
        profile.remove()
    since = lambda ns: (ns - start_ns) / 1e9  # noqa: E731
    return dict(memory, cpu_s=cpu_s, request_s=since(marks["requested"]) if "requested" in marks else float("nan"),
                commit_s=since(marks["committed"]) if "committed" in marks else float("nan"),
                load_s=since(marks["finished"]), health_s=since(min(health)) if health else float("nan"))


def machine_has_gpu():
    """A render node of a GPU driver; a machine without one draws with Mesa's software renderer."""
    return any(name.startswith("renderD") for name in os.listdir("/dev/dri")) if os.path.isdir("/dev/dri") else False


CHROMIUM_PLAIN_FLAGS = ["--no-first-run", "--no-default-browser-check", "--password-store=basic"]
# What an app window does not need at start and a lean set-up turns off; --disable-gpu only where
# GPU work would run on the software renderer anyway.
CHROMIUM_BEST_FLAGS = CHROMIUM_PLAIN_FLAGS + ["--disable-background-networking", "--disable-component-update",
                                              "--disable-sync"]


def chromium_flags(best):
    flags = list(CHROMIUM_BEST_FLAGS if best else CHROMIUM_PLAIN_FLAGS)
    if best and not machine_has_gpu():
        flags.append("--disable-gpu")
    if os.geteuid() == 0:
        flags.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    return flags


def first_health_ns(process, gateway, start_ns, deadline):
    while time.monotonic() < deadline:
        arrivals = [a[3] for a in gateway.health_arrivals() if a[3] >= start_ns]
        if arrivals:
            return min(arrivals)
        if process.poll() is not None:
            break
        time.sleep(0.01)
    raise common.StartFailed("chromium: no health request within %.0f s" % LOAD_TIMEOUT_S)


def run_chromium(display, page_url, gateway, best):
    """One unwatched start of Chromium's app window, timed by its first health request."""
    profile = common.Profile()
    env = profile.environment(display.name)
    env.pop("NO_AT_BRIDGE", None)
    argv = [CHROMIUM, "--app=" + page_url, "--window-size=%d,%d" % WINDOW,
            "--user-data-dir=" + os.path.join(profile.root, "chromium")] + chromium_flags(best)
    gateway.clear()
    start_ns = time.monotonic_ns()
    process = subprocess.Popen(["dbus-run-session", "--"] + argv, env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        health_ns = first_health_ns(process, gateway, start_ns, time.monotonic() + LOAD_TIMEOUT_S)
        cpu_s = tree_cpu_s(process.pid)
        time.sleep(max(0.0, (health_ns - time.monotonic_ns()) / 1e9 + SETTLE_S))
        memory = measure_tree(program_below_bus(process.pid) or process.pid)
    finally:
        common.stop_tree(process, common.descendants(process.pid))
        profile.remove()
    nan = float("nan")
    return dict(memory, cpu_s=cpu_s, request_s=nan, commit_s=nan, load_s=nan, health_s=(health_ns - start_ns) / 1e9)


class PageServer:
    """The launcher's files over http on loopback, for Chromium."""

    def __init__(self, folder, port):
        class Quiet(http.server.SimpleHTTPRequestHandler):
            extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map, **{".js": "text/javascript"})

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), functools.partial(Quiet, directory=folder))
        self.url = "http://127.0.0.1:%d/index.html" % port
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def run(programs, rounds):
    have_chromium = os.path.exists(CHROMIUM) and shutil.which("dbus-run-session")
    common.heading("1. Start-up and memory: client vs bare WebKitGTK window%s (%d rounds)"
                   % (" and Chromium app window" if have_chromium else "", rounds))
    if not shutil.which("dbus-run-session"):
        raise RuntimeError("dbus-run-session is missing: run scripts/install-bench-deps")
    ports = [urlsplit(s).port for s in programs.servers]
    gateways = [common.RecorderGateway(port) for port in ports]
    pages = PageServer(programs.ui_dir, PAGE_PORT) if have_chromium else None
    runs = {
        "client": lambda d: run_webkit([programs.client], AS_USERS_START_IT, d, programs, gateways[0]),
        "client, no a11y bridge": lambda d: run_webkit([programs.client], {"NO_AT_BRIDGE": "1"}, d, programs, gateways[0]),
        "bare": lambda d: run_webkit([programs.bare, programs.ui_dir], AS_USERS_START_IT, d, programs, gateways[0]),
    }
    if have_chromium:
        runs["chromium"] = lambda d: run_chromium(d, pages.url, gateways[0], best=False)
        runs["chromium at its best"] = lambda d: run_chromium(d, pages.url, gateways[0], best=True)
    results = {name: [] for name in runs}
    try:
        with common.VirtualDisplay() as display:
            for run_one in runs.values():
                common.retried(run_one, display)
            order = list(runs.items())
            for i in range(rounds):
                for name, run_one in order[i % len(order):] + order[:i % len(order)]:
                    results[name].append(common.retried(run_one, display))
    finally:
        for gateway in gateways:
            gateway.stop()
        if pages:
            pages.stop()
    report(results)
    return results


def report(results):
    if common.RETRIES["count"]:
        print("%d run(s) started again: the program did not load within %.0f s." % (common.RETRIES["count"], LOAD_TIMEOUT_S))

    def column(name, key):
        return [r[key] for r in results[name]]

    keys = ("request_s", "commit_s", "load_s", "health_s", "cpu_s", "pss_mb", "unique_mb", "private_mb")
    formats = ("%.3f", "%.3f", "%.3f", "%.3f", "%.2f", "%.1f", "%.1f", "%.1f")
    rows = []
    for name in results:
        rows.append([name] + [common.spread(column(name, k), f) for k, f in zip(keys, formats)]
                    + ["%d" % common.median(column(name, "processes"))])

    def ratio_row(label, other, pick, targets):
        cells = []
        for k in keys:
            value = pick(column("client", k)) / pick(column(other, k))
            cells.append("%.3f x%s" % (value, " (target <= %.2f x)" % targets[k] if k in targets else ""))
        return [label] + cells + [""]

    bare_targets = {"load_s": TARGET_TIME_RATIO, "pss_mb": TARGET_MEMORY_RATIO, "unique_mb": TARGET_MEMORY_RATIO}
    chromium_targets = {"health_s": TARGET_CHROMIUM_TIME, "pss_mb": TARGET_CHROMIUM_MEMORY}
    for label, pick in (("medians", common.median), ("minima", min)):
        rows.append(ratio_row("client / bare, " + label, "bare", pick, bare_targets))
        if "chromium" in results:
            rows.append(ratio_row("client / chromium, " + label, "chromium", pick, {}))
            rows.append(ratio_row("client / chromium at its best, " + label, "chromium at its best", pick,
                                  chromium_targets))
    print(common.table(["program", "load requested (s)", "load committed (s)", "load finished (s)", "first health request (s)",
                        "CPU until loaded (s)", "PSS of tree (MiB)", "resident, each page once (MiB)", "private (MiB)", "processes"], rows))
    if "chromium" in results:
        print("Chromium's flags: plain: %s; at its best: %s."
              % (" ".join(chromium_flags(False)), " ".join(chromium_flags(True))))
    print("Times from spawn, each program under a private session bus; median (min-max). Chromium starts "
          "unwatched, so it has only its first health request (nan elsewhere); its CPU and memory are taken "
          "at that request and %.0f s after it. CPU until loaded is the "
          "user + system time of the whole tree, bus included, when the load had finished: the work of "
          "starting, which a loaded machine stretches less than the times. Memory %.0f s after the "
          "load finished, summed over the program's process tree (not the bus). PSS shares a page among all "
          "processes on the machine that map it, so other programs of the same kind running meanwhile lower "
          "it; 'each page once' counts every physical page the tree has resident once (from /proc/PID/pagemap), "
          "whoever else maps it; private counts only pages no other process maps." % (SETTLE_S, SETTLE_S))

    roles = sorted({k for rs in results.values() for r in rs for k in r["memory_mb"]})
    rows = []
    for name in results:
        rows.append([name] + [common.spread([r["memory_mb"].get(k, 0) for r in results[name]], "%.1f")
                              for k in roles])
    print(common.table(["PSS by process (MiB)"] + roles, rows))
