"""Peak memory of one portable update run of a large file (mh-bench-update-peak): the resident
set's high-water mark during perform_desktop_update minus the resident set just before it."""
import base64
import json
import os
import shutil
import subprocess
import tempfile

import common
import verify

TARGET_COPIES = 1.0
ELF_MAGIC = b"\x7fELF"


def prepare(folder, size):
    """Certificate, key pair and a signed ELF-looking file of `size` bytes; returns the arguments."""
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    public_key, secret_key = os.path.join(folder, "k.pub"), os.path.join(folder, "k.key")
    subprocess.run(["minisign", "-G", "-W", "-p", public_key, "-s", secret_key], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    data = os.path.join(folder, "update.bin")
    with open(data, "wb") as f:
        f.write(ELF_MAGIC)
    with open(data, "ab") as f:
        left = size - len(ELF_MAGIC)
        while left > 0:
            n = min(verify.CHUNK, left)
            f.write(os.urandom(n))
            left -= n
    signature = data + ".minisig"
    subprocess.run(["minisign", "-S", "-s", secret_key, "-m", data, "-x", signature,
                    "-t", "timestamp:1\tversion:1.2.0"], check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    texts = []
    for source in (signature, public_key):
        text = source + ".b64"
        with open(source, "rb") as f, open(text, "w") as out:
            out.write(base64.b64encode(f.read()).decode())
        texts.append(text)
    return [cert, key, data, *texts, "1.2.0"]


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
