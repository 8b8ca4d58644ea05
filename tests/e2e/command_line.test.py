#!/usr/bin/env python3
"""The usual commands: --version and --help answer on standard output without opening a window
(they run here without any display, where a start that reached GTK would end with status 101),
and anything else is refused with the usage and status 2."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

BUILD_DIR = os.path.dirname(os.path.dirname(os.path.abspath(harness.BINARY))) if harness.BINARY else ""
MARK_TOOL = os.path.join(BUILD_DIR, "tools", "mark-package", "moonharbor-mark-package")
USAGE_START = "Cách dùng: moonharbor [TÙY CHỌN]\n"


class CommandLine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(harness.BINARY):
            raise unittest.SkipTest("client binary missing")
        cls.root = tempfile.mkdtemp(prefix="mh-e2e-command-line-")
        cls.addClassCleanup(shutil.rmtree, cls.root, True)
        # No display, no session bus, a home of its own: nothing a window could open on.
        cls.env = {k: v for k, v in os.environ.items()
                   if not k.startswith(("XDG_", "DBUS_", "WAYLAND_")) and k not in ("DISPLAY", "HOME")}
        cls.env["HOME"] = cls.root

    def run_client(self, *args, binary=None):
        return subprocess.run([binary or harness.BINARY, *args], env=self.env, capture_output=True, text=True,
                              timeout=30)

    def test_version_names_the_version_and_the_install_kind(self):
        # Fails when --version opens the window (no display: status 101) or stops telling which
        # version and which kind of copy this is.
        version = self.run_client("--version")
        self.assertEqual((version.returncode, version.stderr), (0, ""))
        first, kind = version.stdout.splitlines()
        self.assertRegex(first, r"^moonharbor \d+\.\d+\.\d+$")
        self.assertEqual(kind, "Kiểu cài đặt: linux-portable")
        if not os.path.exists(MARK_TOOL):
            self.skipTest("package-marking tool missing")
        packaged = os.path.join(self.root, "moonharbor")
        shutil.copy2(harness.BINARY, packaged)
        subprocess.run([MARK_TOOL, packaged, "deb"], check=True)
        marked = self.run_client("--version", binary=packaged)
        self.assertEqual(marked.returncode, 0, marked.stderr)
        self.assertEqual(marked.stdout, first + "\nKiểu cài đặt: linux-deb\n")

    def test_help_prints_the_usage(self):
        # Fails when --help (or -h) opens the window or prints something else than the usage.
        for flag in ("--help", "-h"):
            run = self.run_client(flag)
            self.assertEqual((run.returncode, run.stderr), (0, ""), flag)
            self.assertTrue(run.stdout.startswith(USAGE_START), run.stdout)
            self.assertIn("--version", run.stdout)

    def test_anything_else_is_refused_with_the_usage_and_status_2(self):
        # Fails when a mistyped option or a stray argument opens the window (here: status 101)
        # or is taken silently.
        for args, line in ((["--verison"], "moonharbor: tùy chọn không hợp lệ: --verison"),
                           (["https://gw.example/"], "moonharbor: không nhận đối số: https://gw.example/"),
                           (["--bogus", "--help"], "moonharbor: tùy chọn không hợp lệ: --bogus")):
            run = self.run_client(*args)
            self.assertEqual((run.returncode, run.stdout), (2, ""), args)
            self.assertEqual(run.stderr.splitlines()[0], line)
            self.assertIn(USAGE_START, run.stderr)


if __name__ == "__main__":
    harness.main()
