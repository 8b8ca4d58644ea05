"""Idle cost of the client on its ready pane with WebKit's compositing mode forced on, forced off,
and as the client chooses it on this machine; then, as the client chooses, with its window shown but
another window focused, and hidden (unmapped); and Chromium's app window on the same launcher files,
with the plain flags and at its best (the start-up bench's flags), in the same three states. Forced off is WebKit's own switch
(WEBKIT_DISABLE_COMPOSITING_MODE); forced on preloads bench/keep_compositing.c, which drops the
client's request never to composite, so the engine's default (compositing) stays, plus WebKit's
WEBKIT_FORCE_COMPOSITING_MODE; its renderer for GL buffers, which the client switches off where it
never composites, is kept on by a value of the user's own (WEBKIT_DISABLE_DMABUF_RENDERER=0).

Each run starts the client with a fresh profile on our own display and a healthy gateway, waits
until the page's first health probe has been answered (the ready pane follows) and then
SETTLE_S more, and takes over MEASURE_S: the CPU time of the client's whole process tree (user +
system, from /proc/PID/stat) as a percentage of one core, the wake-ups per second of its threads
(voluntary and involuntary context switches, from /proc/PID/task/TID/status), and the CPU that the
display server spent meanwhile. With --idle-shots DIR a screenshot of each mode's screen is kept.
"""
import contextlib
import os
import subprocess
import time
from urllib.parse import urlsplit

from Xlib import X
from Xlib import display as xlib_display
from Xlib import error as xlib_error

import common
import startup

MEASURE_S = 60.0
SETTLE_S = 3.0
READY_TIMEOUT_S = 30.0
TARGET_CPU_PERCENT = 1.0  # of one core, on the software renderer


STATES = ("shown", "unfocused", "hidden")


class WindowStates:
    """Puts a program's top-level window in one of STATES on our display, which runs no window
    manager: the focus is given (or moved to a window of our own) and the window unmapped with
    plain X requests."""

    def __init__(self, display_name):
        self.display_name = display_name
        self.x = None
        self.elsewhere = None

    def connect(self):
        self.close()
        self.x = xlib_display.Display(self.display_name)
        self.root = self.x.screen().root
        self.pid_atom = self.x.intern_atom("_NET_WM_PID")
        self.elsewhere = None

    def close(self):
        if self.x is not None:
            with contextlib.suppress(Exception):
                self.x.close()
        self.x = None

    def windows_of(self, pids):
        found = []
        for window in self.root.query_tree().children:
            with contextlib.suppress(Exception):
                prop = window.get_full_property(self.pid_atom, X.AnyPropertyType)
                if prop and prop.value[0] in pids and window.get_attributes().map_state == X.IsViewable:
                    found.append(window)
        return found

    def put(self, pids, state):
        # Now and then the display server drops a fresh connection at its first request while a
        # program starts on a busy machine; a new one then works.
        for attempt in range(3):
            try:
                self.connect()
                return self.put_once(pids, state)
            except xlib_error.ConnectionClosedError:
                if attempt == 2:
                    raise
                time.sleep(0.5)

    def put_once(self, pids, state):
        windows = []
        deadline = time.monotonic() + 10
        while not windows and time.monotonic() < deadline:
            windows = self.windows_of(set(pids))
            time.sleep(0.1)
        if not windows:
            seen = []
            for window in self.root.query_tree().children:
                with contextlib.suppress(Exception):
                    prop = window.get_full_property(self.pid_atom, X.AnyPropertyType)
                    seen.append((prop.value[0] if prop else None, window.get_attributes().map_state))
            raise common.StartFailed("no window of %s on the display (seen: %s)" % (sorted(pids), seen))
        if state == "shown":
            windows[0].set_input_focus(X.RevertToParent, X.CurrentTime)
        elif state == "unfocused":
            if self.elsewhere is None:
                self.elsewhere = self.root.create_window(0, 0, 8, 8, 0, self.x.screen().root_depth)
                self.elsewhere.map()
                self.x.sync()
            windows[0].set_input_focus(X.RevertToParent, X.CurrentTime)
            self.x.sync()
            time.sleep(0.5)  # the program sees itself focused first, then loses the focus
            self.elsewhere.set_input_focus(X.RevertToParent, X.CurrentTime)
        else:
            for window in windows:
                window.unmap()
        self.x.sync()


def modes(programs):
    return (
        ("compositing forced on", {"LD_PRELOAD": programs.keep_compositing, "WEBKIT_FORCE_COMPOSITING_MODE": "1",
                                   "WEBKIT_DISABLE_DMABUF_RENDERER": "0"}),
        ("compositing forced off", {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}),
        ("as the client chooses", {}),
    )
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User + system time of one process so far (its own threads, not its children)."""
    with contextlib.suppress(OSError, IndexError, ValueError):
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
    return 0.0


def context_switches(pid):
    """{tid: voluntary + involuntary context switches} of every thread of one process."""
    switches = {}
    with contextlib.suppress(OSError):
        for tid in os.listdir("/proc/%d/task" % pid):
            with contextlib.suppress(OSError, ValueError):
                with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                    switches[int(tid)] = sum(int(line.split()[1]) for line in f
                                             if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
    return switches


def snapshot(pids):
    return {pid: (cpu_seconds(pid), context_switches(pid)) for pid in pids}


def measured_cost(before, after, seconds):
    """CPU % of one core and wake-ups per second between two snapshots; a process or thread that
    started meanwhile counts from zero."""
    cpu = wakeups = 0.0
    for pid, (cpu_after, threads_after) in after.items():
        cpu_before, threads_before = before.get(pid, (0.0, {}))
        cpu += cpu_after - cpu_before
        wakeups += sum(count - threads_before.get(tid, 0) for tid, count in threads_after.items())
    return 100.0 * cpu / seconds, wakeups / seconds


def wait_until_ready(process, gateway, start_ns):
    """Until the page's first health probe has been answered healthy: the ready pane follows at once
    (the reply carries the release summary, so nothing else is asked first)."""
    deadline = time.monotonic() + READY_TIMEOUT_S
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError("the client ended before its ready pane showed (exit %d)" % process.returncode)
        if any(a[3] >= start_ns for a in gateway.health_arrivals()):
            return
        time.sleep(0.1)
    raise common.StartFailed("no ready pane within %.0f s" % READY_TIMEOUT_S)


def screenshot(display, path):
    """The whole screen of our display as PNG (ImageMagick's import)."""
    with contextlib.suppress(OSError, subprocess.SubprocessError):
        subprocess.run(["import", "-display", display.name, "-window", "root", path],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)


def run_once(programs, display, gateway, mode_env, measure_s, shot_path=None, state="shown", chromium=None):
    """One idle run: of the client in `mode_env`, or of Chromium (chromium = (page URL, best))."""
    profile = common.Profile()
    env = profile.environment(display.name)
    env.update(mode_env)
    if chromium:
        env.pop("NO_AT_BRIDGE", None)
        page_url, best = chromium
        argv = ["dbus-run-session", "--", startup.CHROMIUM, "--app=" + page_url,
                "--window-size=%d,%d" % startup.WINDOW,
                "--user-data-dir=" + os.path.join(profile.root, "chromium")] + startup.chromium_flags(best)
    else:
        argv = [programs.client]
    gateway.clear()
    start_ns = time.monotonic_ns()
    process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    windows = WindowStates(display.name)
    try:
        wait_until_ready(process, gateway, start_ns)
        windows.put([process.pid] + common.descendants(process.pid), state)
        time.sleep(SETTLE_S)
        pids = [process.pid] + common.descendants(process.pid)
        before, display_before, began = snapshot(pids), cpu_seconds(display.process.pid), time.monotonic()
        if shot_path:
            time.sleep(1.0)
            screenshot(display, shot_path)
        time.sleep(max(0.0, began + measure_s - time.monotonic()))
        pids = [process.pid] + common.descendants(process.pid)
        after, display_after, seconds = snapshot(pids), cpu_seconds(display.process.pid), time.monotonic() - began
        cpu, wakeups = measured_cost(before, after, seconds)
        return {"cpu": cpu, "wakeups": wakeups, "display_cpu": 100.0 * (display_after - display_before) / seconds,
                "processes": len(pids)}
    finally:
        windows.close()
        common.stop_tree(process, common.descendants(process.pid))
        profile.remove()


def runs(programs, page_url):
    """(name, keyword arguments of run_once) of every idle run, in order."""
    out = [(name, {"mode_env": env}) for name, env in modes(programs)]
    out += [("as the client chooses, %s" % state, {"mode_env": {}, "state": state}) for state in STATES[1:]]
    if page_url:
        for best in (False, True):
            label = "chromium at its best" if best else "chromium"
            out += [("%s, %s" % (label, state), {"mode_env": {}, "state": state, "chromium": (page_url, best)})
                    for state in STATES]
    return out


def run(programs, rounds=1, measure_s=MEASURE_S, shots_dir=None):
    common.heading("Idle cost on the ready pane: compositing forced on, forced off, and as chosen (%d x %.0f s)"
                   % (rounds, measure_s))
    port = urlsplit(programs.servers[0]).port
    gateway = common.RecorderGateway(port)
    have_chromium = os.path.exists(startup.CHROMIUM)
    pages = startup.PageServer(programs.ui_dir, startup.PAGE_PORT) if have_chromium else None
    every_run = runs(programs, pages.url if pages else None)
    results = {name: [] for name, _ in every_run}
    try:
        with common.VirtualDisplay() as display:
            for i in range(rounds):
                for name, arguments in every_run:
                    shot = None
                    if shots_dir and i == 0:
                        os.makedirs(shots_dir, exist_ok=True)
                        shot = os.path.join(shots_dir, "idle-%s.png" % name.replace(" ", "-").replace(",", ""))
                    try:
                        results[name].append(common.retried(
                            lambda: run_once(programs, display, gateway, measure_s=measure_s, shot_path=shot,
                                             **arguments)))
                    except RuntimeError as error:
                        raise RuntimeError("%s: %s" % (name, error)) from error
    finally:
        gateway.stop()
        if pages:
            pages.stop()
    rows = []
    for name, _ in every_run:
        column = lambda key: [r[key] for r in results[name]]  # noqa: E731
        cpu = common.median(column("cpu"))
        rows.append([name, common.spread(column("cpu"), "%.2f"), common.spread(column("wakeups"), "%.0f"),
                     common.spread(column("display_cpu"), "%.2f"),
                     "%.2f %%: %s" % (TARGET_CPU_PERCENT, "met" if cpu <= TARGET_CPU_PERCENT else "NOT met")])
    print(common.table(["mode", "CPU of the tree (% of one core)", "wake-ups per second", "display server CPU (%)",
                        "target on the software renderer"], rows))
    print("Median (min-max) over %d run(s) of %.0f s each, %.0f s after the ready pane showed. The target "
          "applies where GL is a software renderer (as under Xvfb); the display server's share is shown apart. "
          "Shown: the window has the focus; unfocused: a window of ours has it; hidden: the window is unmapped. "
          "Chromium's flags are the start-up bench's." % (rounds, measure_s, SETTLE_S))
    return results
