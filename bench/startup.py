"""Start-up time and memory of the client beside a bare WebKitGTK window showing the same page.

Each run starts the program with a fresh profile on our own display and takes, from the moment
just before it is spawned: the first load request of its web view (where the program's own start
ends), that load's commit and finish (the preloaded load marker reports all three), and the first
/gateway/health request at the gateway (the page probes as it starts). One second after the load
finished, the memory of the program's whole process tree is taken: PSS from smaps_rollup, the
resident pages with each physical page counted once, and the private pages. Client and bare runs
alternate, the order swapped every round; a warm-up pair goes first and is not counted.
"""
import os
import select
import subprocess
import time
from urllib.parse import urlsplit

import common

TARGET_TIME_RATIO = 1.10
TARGET_MEMORY_RATIO = 1.05
SETTLE_S = 1.0
LOAD_TIMEOUT_S = 30.0


def role(name, is_root):
    if is_root:
        return "shell"
    if "WebProces" in name:
        return "web"
    if "Network" in name:
        return "network"
    return name


def run_once(argv, display, programs, gateway):
    profile = common.Profile()
    read_end, write_end = os.pipe()
    env = profile.environment(display.name)
    env.update({"LD_PRELOAD": programs.load_marker, "MH_BENCH_MARKER_FD": str(write_end)})
    gateway.clear()
    start_ns = time.monotonic_ns()
    process = subprocess.Popen(argv, env=env, pass_fds=(write_end,),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    marks, pending = {}, b""
    deadline = time.monotonic() + LOAD_TIMEOUT_S
    try:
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
            raise RuntimeError("%s: no finished page load within %.0f s" % (argv[0], LOAD_TIMEOUT_S))
        time.sleep(max(0.0, marks["finished"] / 1e9 + SETTLE_S - time.monotonic()))
        tree = common.tree_memory(process.pid)
        unique_kb = common.tree_unique_kb(list(tree))
        health = [a[3] for a in gateway.health_arrivals() if a[3] >= start_ns]
    finally:
        os.close(read_end)
        common.stop_tree(process, common.descendants(process.pid))
        profile.remove()
    memory = {}
    for pid, (name, figures) in tree.items():
        key = role(name, pid == process.pid)
        memory[key] = memory.get(key, 0) + figures["pss"]
    return {
        "request_s": (marks["requested"] - start_ns) / 1e9 if "requested" in marks else float("nan"),
        "commit_s": (marks["committed"] - start_ns) / 1e9 if "committed" in marks else float("nan"),
        "load_s": (marks["finished"] - start_ns) / 1e9,
        "health_s": (min(health) - start_ns) / 1e9 if health else float("nan"),
        "pss_mb": sum(figures["pss"] for _, figures in tree.values()) / 1024,
        "private_mb": sum(figures["private"] for _, figures in tree.values()) / 1024,
        "unique_mb": unique_kb / 1024 if unique_kb else float("nan"),
        "processes": len(tree),
        "memory_mb": {k: v / 1024 for k, v in memory.items()},
    }


def run(programs, rounds):
    common.heading("1. Start-up and memory: client vs bare WebKitGTK window (%d rounds)" % rounds)
    ports = [urlsplit(s).port for s in programs.servers]
    gateways = [common.RecorderGateway(port) for port in ports]
    client = [programs.client]
    bare = [programs.bare, programs.ui_dir]
    results = {"client": [], "bare": []}
    try:
        with common.VirtualDisplay() as display:
            run_once(client, display, programs, gateways[0])
            run_once(bare, display, programs, gateways[0])
            for i in range(rounds):
                order = [("client", client), ("bare", bare)]
                for name, argv in order if i % 2 == 0 else reversed(order):
                    results[name].append(run_once(argv, display, programs, gateways[0]))
    finally:
        for gateway in gateways:
            gateway.stop()
    report(results)
    return results


def report(results):
    def column(name, key):
        return [r[key] for r in results[name]]

    keys = ("request_s", "commit_s", "load_s", "health_s", "pss_mb", "unique_mb", "private_mb")
    formats = ("%.3f", "%.3f", "%.3f", "%.3f", "%.1f", "%.1f", "%.1f")
    rows = []
    for name in ("client", "bare"):
        rows.append([name] + [common.spread(column(name, k), f) for k, f in zip(keys, formats)]
                    + ["%d" % common.median(column(name, "processes"))])

    def ratios(key, pick):
        return pick(column("client", key)) / pick(column("bare", key))

    targets = {"load_s": TARGET_TIME_RATIO, "pss_mb": TARGET_MEMORY_RATIO, "unique_mb": TARGET_MEMORY_RATIO}
    for label, pick in (("client / bare, medians", common.median), ("client / bare, minima", min)):
        rows.append([label] + ["%.3f x%s" % (ratios(k, pick), " (target <= %.2f x)" % targets[k] if k in targets else "")
                               for k in keys] + [""])
    print(common.table(["program", "load requested (s)", "load committed (s)", "load finished (s)", "first health request (s)",
                        "PSS of tree (MiB)", "resident, each page once (MiB)", "private (MiB)", "processes"], rows))
    print("Times from spawn; median (min-max). Memory %.0f s after the load finished, summed over the process tree. "
          "PSS shares a page among all processes on the machine that map it, so other WebKit programs running "
          "meanwhile lower it; 'each page once' counts every physical page the tree has resident once (from "
          "/proc/PID/pagemap), whoever else maps it; private counts only pages no other process maps." % SETTLE_S)

    roles = sorted({k for r in results["client"] + results["bare"] for k in r["memory_mb"]})
    rows = []
    for name in ("client", "bare"):
        rows.append([name] + [common.spread([r["memory_mb"].get(k, 0) for r in results[name]], "%.1f")
                              for k in roles])
    print(common.table(["PSS by process (MiB)"] + roles, rows))
