"""Update runs of large files: the peak memory of one portable update run (mh-bench-update-peak),
and the time of the client's whole portable update beside `curl` and `minisign -V` doing the same
download and verification (mh-bench-update-run)."""
import base64
import json
import os
import shutil
import subprocess
import tempfile
import time

import common
import verify

TARGET_COPIES = 1.0
TARGET_BESIDE_TOOLS = 0.8
# The headers of a real program of this machine (the portable rule reads the ELF header and the
# program headers), followed by random bytes up to the size measured.
HEADER_SOURCE = "/bin/true"
HEADER_BYTES = 4096
VERSION = "1.2.0"
FORMS = (("prehashed", []), ("legacy", ["-l"]))


def make_certificate(folder):
    """A self-signed certificate for 127.0.0.1, which the clients trust as their CA; (cert, key)."""
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def make_key_pair(folder):
    """(public key file, secret key file, Base64 text file of the public key as the build carries it)."""
    public_key, secret_key = os.path.join(folder, "k.pub"), os.path.join(folder, "k.key")
    subprocess.run(["minisign", "-G", "-W", "-p", public_key, "-s", secret_key], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return public_key, secret_key, base64_file(public_key)


def make_update_file(path, size):
    """A program's headers and then random bytes, `size` in all: what the portable swap accepts on
    Linux."""
    with open(HEADER_SOURCE, "rb") as source:
        header = source.read(min(HEADER_BYTES, size))
    with open(path, "wb") as f:
        f.write(header)
        left = size - len(header)
        while left > 0:
            n = min(verify.CHUNK, left)
            f.write(os.urandom(n))
            left -= n


def sign(path, secret_key, flags, signature):
    subprocess.run(["minisign", "-S", *flags, "-s", secret_key, "-m", path, "-x", signature,
                    "-t", "timestamp:1\tversion:" + VERSION], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)
    return signature


def base64_file(source):
    """The Base64 text of a minisign file, as the manifest (or the build) carries it, in a file."""
    text = source + ".b64"
    with open(source, "rb") as f, open(text, "w") as out:
        out.write(base64.b64encode(f.read()).decode())
    return text


def read_through(path):
    """Reads a file once, so every program after it finds it in the page cache."""
    with open(path, "rb") as f:
        while f.read(verify.CHUNK):
            pass


def prepare(folder, size):
    """Certificate, key pair and a signed file of `size` bytes; returns the arguments."""
    cert, key = make_certificate(folder)
    _, secret_key, public_key_text = make_key_pair(folder)
    data = os.path.join(folder, "update.bin")
    make_update_file(data, size)
    signature = sign(data, secret_key, [], data + ".minisig")
    return [cert, key, data, base64_file(signature), public_key_text, VERSION]


def run(programs, rounds, size):
    common.heading("4. Peak memory of a portable update run of a %s file (%d rounds)" % (verify.label(size), rounds))
    folder = tempfile.mkdtemp(prefix="mh-bench-update-")
    runs = []
    try:
        arguments = prepare(folder, size)
        for i in range(rounds):
            work = os.path.join(folder, "run-%d" % i)
            os.mkdir(work)
            done = subprocess.run([programs.update_peak, work, *arguments], capture_output=True, text=True)
            report = json.loads(done.stdout.strip().splitlines()[-1]) if done.stdout.strip() else {}
            if done.returncode != 0 or not report.get("ok"):
                raise RuntimeError("update run failed: %s %s" % (report.get("error", ""), done.stderr.strip()))
            if report["swappedBytes"] != size:
                raise RuntimeError("the executable copy was not replaced by the downloaded file")
            runs.append(report)
            shutil.rmtree(work, ignore_errors=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    deltas = [(r["peakKb"] - r["baselineKb"]) / 1024 for r in runs]
    copies = [d * (1 << 20) / size for d in deltas]
    rows = [[verify.label(size),
             common.spread([r["baselineKb"] / 1024 for r in runs], "%.1f"),
             common.spread([r["peakKb"] / 1024 for r in runs], "%.1f"),
             common.spread(deltas, "%.1f"),
             "%.2f (target <= %.2f)" % (common.median(copies), TARGET_COPIES),
             common.spread([r["seconds"] for r in runs], "%.2f")]]
    print(common.table(["file", "baseline RSS (MiB)", "peak RSS (MiB)", "peak - baseline (MiB)",
                        "file copies beyond baseline", "run (s)"], rows))
    print("Baseline after one TLS request with the same client; high-water mark reset (clear_refs 5) just before "
          "perform_desktop_update; result %s, %d progress events, restart started: %s."
          % (json.dumps(runs[-1]["result"], ensure_ascii=False), runs[-1]["progressEvents"], runs[-1]["restartStarted"]))
    return runs


def timed_run(argv):
    """(wall seconds, standard output) of one program run; a failure stops the section."""
    start = time.perf_counter()
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        raise RuntimeError("%s failed (%d): %s %s" % (os.path.basename(argv[0]), done.returncode,
                                                     done.stdout.strip(), done.stderr.strip()))
    return seconds, done.stdout


def client_run(programs, folder, cert, origin, public_key_text, size):
    """One whole update run of the client; its report (seconds, lastByteSeconds, verifiedSeconds)."""
    work = tempfile.mkdtemp(prefix="client-", dir=folder)
    try:
        _, out = timed_run([programs.update_run, work, cert, origin, public_key_text])
        report = json.loads(out.strip().splitlines()[-1])
        if not report["ok"] or report["swappedBytes"] != size or not report["restartStarted"]:
            raise RuntimeError("the client's update run did not end with the new file in place: %s" % report)
        return report
    finally:
        shutil.rmtree(work, ignore_errors=True)


def tools_run(folder, cert, url, public_key, signature):
    """`curl` into a file, then `minisign -V` on it, then `sync --data` on it, which the client's swap does
    too before it renames (the tools' sum leaves it out); (curl seconds, minisign seconds, sync seconds)."""
    target = os.path.join(folder, "curl-download.bin")
    try:
        curl_seconds, _ = timed_run(["curl", "--silent", "--show-error", "--fail", "--cacert", cert, "--output",
                                     target, url])
        minisign_seconds, _ = timed_run(["minisign", "-V", "-q", "-p", public_key, "-m", target, "-x", signature])
        sync_seconds, _ = timed_run(["sync", "--data", target])
        return curl_seconds, minisign_seconds, sync_seconds
    finally:
        if os.path.exists(target):
            os.remove(target)


def run_beside_tools(programs, rounds, sizes):
    common.heading("5. Update time: the client's portable update vs curl + minisign -V (%d rounds)" % rounds)
    for tool in ("curl", "minisign", "sync"):
        if not shutil.which(tool):
            raise RuntimeError("the %s command is not installed" % tool)
    if not programs.gateway:
        raise RuntimeError("the development gateway is not built")
    folder = tempfile.mkdtemp(prefix="mh-bench-update-time-")
    rows = []
    try:
        cert, key = make_certificate(folder)
        public_key, secret_key, public_key_text = make_key_pair(folder)
        for size in sizes:
            data = os.path.join(folder, "moonharbor-%d" % size)
            make_update_file(data, size)
            for form, flags in FORMS:
                signature = sign(data, secret_key, flags, data + "." + form + ".minisig")
                gateway = common.DevGateway(programs.gateway, 0, "--https", "--cert", cert, "--key", key,
                                            "--host", "127.0.0.1", "--update-version", VERSION,
                                            "--update-key", "linux-x86_64-portable", "--update-file", data,
                                            "--update-signature-file", signature)
                try:
                    origin = "https://127.0.0.1:%d" % gateway.port
                    url = origin + "/downloads/files/" + os.path.basename(data)
                    read_through(data)
                    clients, tools = [], []
                    for i in range(rounds):
                        for side in ("client", "tools") if i % 2 == 0 else ("tools", "client"):
                            if side == "client":
                                clients.append(client_run(programs, folder, cert, origin, public_key_text, size))
                            else:
                                tools.append(tools_run(folder, cert, url, public_key, signature))
                finally:
                    gateway.stop()
                rows.extend(figures_rows(size, form, clients, tools))
            os.remove(data)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print(common.table(["file", "signature", "run", "time (s)", "start -> last byte (s)", "last byte -> verified (s)",
                        "swap (s)"], rows))
    print("Client: perform_desktop_update in mh-bench-update-run (manifest, download, verification, swap; restart "
          "stubbed) with a fresh TLS client each run; last byte = end of the download request, verified = the swap's "
          "first write; the swap writes the file and waits for it to reach the disk (fsync) before renaming, which "
          "curl does not; \"up to verified\" leaves the swap out. Tools: wall time of each process; `sync --data` "
          "then flushes the tools' file to the disk as the swap does, counted only in the last two rows. The file is "
          "in the page cache; the development gateway streams it over TLS on 127.0.0.1. Ratio of the medians.")


def figures_rows(size, form, clients, tools):
    client_seconds = [r["seconds"] for r in clients]
    to_last_byte = [r["lastByteSeconds"] for r in clients]
    to_verified = [r["verifiedSeconds"] - r["lastByteSeconds"] for r in clients]
    swap = [r["seconds"] - r["verifiedSeconds"] for r in clients]
    sums = [t[0] + t[1] for t in tools]
    flushed_sums = [sum(t) for t in tools]
    ratio = common.median(client_seconds) / common.median(sums)
    target = " (target <= %.2f)" % TARGET_BESIDE_TOOLS if form == "prehashed" else ""
    return [[verify.label(size), form, "client update", common.spread(client_seconds, "%.2f"),
             common.spread(to_last_byte, "%.2f"), common.spread(to_verified, "%.3f"), common.spread(swap, "%.2f")],
            ["", "", "curl", common.spread([t[0] for t in tools], "%.2f"), "", "", ""],
            ["", "", "minisign -V", common.spread([t[1] for t in tools], "%.2f"), "", "", ""],
            ["", "", "curl + minisign -V", common.spread(sums, "%.2f"), "", "", ""],
            ["", "", "client / tools", "%.2f x%s" % (ratio, target), "", "", ""],
            ["", "", "client up to verified / tools",
             "%.2f x" % (common.median([r["verifiedSeconds"] for r in clients]) / common.median(sums)), "", "", ""],
            ["", "", "sync --data", common.spread([t[2] for t in tools], "%.2f"), "", "", ""],
            ["", "", "client / (tools + sync)",
             "%.2f x" % (common.median(client_seconds) / common.median(flushed_sums)), "", "", ""]]
