"""Idle cost of the client on its ready pane with WebKit's compositing mode forced on, forced off,
and as the client chooses it on this machine. Forced off is WebKit's own switch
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

import common

MEASURE_S = 60.0
SETTLE_S = 3.0
READY_TIMEOUT_S = 30.0
TARGET_CPU_PERCENT = 1.0  # of one core, on the software renderer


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


def run_once(programs, display, gateway, mode_env, measure_s, shot_path=None):
    profile = common.Profile()
    env = profile.environment(display.name)
    env.update(mode_env)
    gateway.clear()
    start_ns = time.monotonic_ns()
    process = subprocess.Popen([programs.client], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_until_ready(process, gateway, start_ns)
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
        common.stop_tree(process, common.descendants(process.pid))
        profile.remove()


def run(programs, rounds=1, measure_s=MEASURE_S, shots_dir=None):
    common.heading("Idle cost on the ready pane: compositing forced on, forced off, and as chosen (%d x %.0f s)"
                   % (rounds, measure_s))
    port = urlsplit(programs.servers[0]).port
    gateway = common.RecorderGateway(port)
    results = {name: [] for name, _ in modes(programs)}
    try:
        with common.VirtualDisplay() as display:
            for i in range(rounds):
                for name, mode_env in modes(programs):
                    shot = None
                    if shots_dir and i == 0:
                        os.makedirs(shots_dir, exist_ok=True)
                        shot = os.path.join(shots_dir, "idle-%s.png" % name.replace(" ", "-"))
                    try:
                        results[name].append(common.retried(run_once, programs, display, gateway, mode_env, measure_s,
                                                            shot))
                    except RuntimeError as error:
                        raise RuntimeError("%s: %s" % (name, error)) from error
    finally:
        gateway.stop()
    rows = []
    for name, _ in modes(programs):
        column = lambda key: [r[key] for r in results[name]]  # noqa: E731
        cpu = common.median(column("cpu"))
        rows.append([name, common.spread(column("cpu"), "%.2f"), common.spread(column("wakeups"), "%.0f"),
                     common.spread(column("display_cpu"), "%.2f"),
                     "%.2f %%: %s" % (TARGET_CPU_PERCENT, "met" if cpu <= TARGET_CPU_PERCENT else "NOT met")])
    print(common.table(["mode", "CPU of the tree (% of one core)", "wake-ups per second", "display server CPU (%)",
                        "target on the software renderer"], rows))
    print("Median (min-max) over %d run(s) of %.0f s each, %.0f s after the ready pane showed. The target "
          "applies where GL is a software renderer (as under Xvfb); the display server's share is shown apart."
          % (rounds, measure_s, SETTLE_S))
    return results
