"""Size of the Windows executable as it ships: stripped, with the embedded launcher assets and the
WebView2 loader inside it (no DLL beside it), against the 3 MB goal. The cross build is the host
build's sub-build (<build>/windows)."""
import os
import shutil
import subprocess
import tempfile

import common

GOAL_BYTES = 3 * 1000 * 1000
STRIP = "x86_64-w64-mingw32-strip"
# Texts that only the linked WebView2 loader and the launcher's asset table carry.
LOADER_MARK = "EmbeddedBrowserWebView.dll".encode("utf-16-le")
ASSET_MARK = b"/server-config.js"


def run(build_dir):
    exe = os.path.join(build_dir, "windows", "src", "platform", "win32", "moonharbor.exe")
    if not os.path.isfile(exe):
        raise RuntimeError("no Windows executable at %s (build the host build with mingw-w64 installed)" % exe)
    if not shutil.which(STRIP):
        raise RuntimeError("%s is missing (binutils-mingw-w64-x86-64)" % STRIP)
    folder = tempfile.mkdtemp(prefix="mh-bench-size-")
    try:
        stripped = os.path.join(folder, "Moonharbor.exe")
        subprocess.run([STRIP, "-o", stripped, exe], check=True)
        size = os.path.getsize(stripped)
        with open(stripped, "rb") as f:
            content = f.read()
        beside = sorted(name for name in os.listdir(os.path.dirname(exe)) if name.lower().endswith(".dll"))
        rows = [["moonharbor.exe (stripped)", "%.2f" % (size / 1e6), "%.2f" % (GOAL_BYTES / 1e6),
                 "yes" if size <= GOAL_BYTES else "NO",
                 "yes" if LOADER_MARK in content else "no (window left out)",
                 "yes" if ASSET_MARK in content else "no", ", ".join(beside) or "none"]]
        print(common.table(["file", "MB", "goal (MB)", "within goal", "WebView2 loader inside",
                            "launcher assets inside", "DLLs beside it"], rows))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
