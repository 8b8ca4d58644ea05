"""Verification throughput: moonharbor-verify beside `minisign -V` on the same signed files.

One run makes a fresh key pair and random files of the given sizes in a temporary folder, signs
each in both modes (the default prehashed one and the legacy one, -l), reads each file once so
both programs find it in the page cache, then alternates the two programs (order swapped every
round). Wall time and peak resident set (wait4's rusage) per run.
"""
import base64
import os
import shutil
import subprocess
import tempfile
import threading
import time

import common

CHUNK = 16 << 20
MODES = (("prehashed", []), ("legacy", ["-l"]))


def make_file(path, size):
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(CHUNK, left)
            f.write(os.urandom(n))
            left -= n


def sample_anonymous_kb(pid, stop, peak):
    """Highest RssAnon seen every 2 ms: the private memory, apart from pages of mapped files."""
    while not stop.is_set():
        try:
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith("RssAnon:"):
                        peak[0] = max(peak[0], int(line.split()[1]))
        except OSError:
            return
        time.sleep(0.002)


def timed(argv):
    """(seconds, peak RSS in MiB, sampled peak anonymous RSS in MiB) of one run."""
    start = time.perf_counter()
    process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    stop, peak = threading.Event(), [0]
    sampler = threading.Thread(target=sample_anonymous_kb, args=(process.pid, stop, peak))
    sampler.start()
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    stop.set()
    sampler.join()
    process.returncode = os.waitstatus_to_exitcode(status)
    error = process.stderr.read().decode().strip()
    process.stderr.close()
    if process.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (os.path.basename(argv[0]), process.returncode, error))
    return seconds, usage.ru_maxrss / 1024, peak[0] / 1024


def label(size):
    return "%d GiB" % (size >> 30) if size >= 1 << 30 and size % (1 << 30) == 0 else "%d MiB" % (size >> 20)


def run(programs, rounds, sizes):
    common.heading("3. Verification throughput: moonharbor-verify vs minisign -V (%d rounds)" % rounds)
    minisign = shutil.which("minisign")
    if not minisign:
        raise RuntimeError("the minisign command is not installed")
    folder = tempfile.mkdtemp(prefix="mh-bench-verify-")
    rows = []
    try:
        public_key = os.path.join(folder, "k.pub")
        secret_key = os.path.join(folder, "k.key")
        subprocess.run([minisign, "-G", "-W", "-p", public_key, "-s", secret_key], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        with open(public_key, "rb") as f:
            public_key_text = base64.b64encode(f.read()).decode()
        for size in sizes:
            data = os.path.join(folder, "update-%d.bin" % size)
            make_file(data, size)
            for mode, flags in MODES:
                signature = data + "." + mode + ".minisig"
                subprocess.run([minisign, "-S", *flags, "-s", secret_key, "-m", data, "-x", signature,
                                "-t", "timestamp:1\tversion:1.2.0"],
                               check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
                signature_text = signature + ".b64"
                with open(signature, "rb") as f, open(signature_text, "w") as out:
                    out.write(base64.b64encode(f.read()).decode())
                with open(data, "rb") as f:
                    while f.read(CHUNK):
                        pass
                ours = [programs.verify, public_key_text, data, signature_text, "1.2.0"]
                theirs = [minisign, "-V", "-q", "-p", public_key, "-m", data, "-x", signature]
                results = {"moonharbor-verify": [], "minisign -V": []}
                for i in range(rounds):
                    order = [("moonharbor-verify", ours), ("minisign -V", theirs)]
                    for name, argv in order if i % 2 == 0 else reversed(order):
                        results[name].append(timed(argv))
                speeds = {}
                for name, runs in results.items():
                    seconds = [r[0] for r in runs]
                    speeds[name] = size / (1 << 20) / common.median(seconds)
                    rows.append([label(size), mode, name, common.spread(seconds, "%.3f"),
                                 "%.0f" % speeds[name], common.spread([r[1] for r in runs], "%.1f"),
                                 "%.1f" % max(r[2] for r in runs)])
                rows.append(["", "", "speed ratio", "%.2f x (target >= 1.00 x)"
                             % (speeds["moonharbor-verify"] / speeds["minisign -V"]), "", "", ""])
            os.remove(data)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print(common.table(["file", "signature", "program", "time (s)", "MiB/s (median)", "peak RSS (MiB)",
                        "peak anonymous (MiB, sampled)"], rows))
    print("Peak RSS from wait4; it counts the pages of a mapped file. moonharbor-verify maps the file (pages "
          "shared with the page cache); minisign reads the prehashed form in chunks and reads the whole file "
          "into memory for the legacy form. Anonymous RSS sampled every 2 ms from /proc (highest of the rounds).")
