#!/usr/bin/env python3
"""Start-up without a display ends with a clear message and status instead of a crash."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


class StartupFailure(unittest.TestCase):
    def test_no_display_is_reported_on_standard_error(self):
        # Fails when a machine without a display makes the client abort or hang silently.
        if not os.path.exists(harness.BINARY):
            self.skipTest("client binary missing")
        with tempfile.TemporaryDirectory(prefix="mh-e2e-") as root:
            env = {k: v for k, v in os.environ.items()
                   if not k.startswith(("XDG_", "DBUS_", "WAYLAND_")) and k not in ("DISPLAY", "HOME")}
            env.update({"HOME": root, "XDG_DATA_HOME": root + "/data", "XDG_CACHE_HOME": root + "/cache",
                        "XDG_CONFIG_HOME": root + "/config"})
            run = subprocess.run([harness.BINARY], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(run.returncode, 101, run.stderr)
        self.assertIn("error while running Quillmarket client: cannot open a window: no display", run.stderr)


if __name__ == "__main__":
    harness.main()
