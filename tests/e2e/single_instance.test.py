#!/usr/bin/env python3
"""One client per session: on a session bus a second start brings the running window forward and
ends with 0, and the first keeps running; without a bus every start runs its own client."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
import harness  # noqa: E402

APPLICATION_ID = "com.quillmarket.client"
# Counts the page's focus events from here on.
WATCH_FOCUS = "window.__mhFocused = 0; window.addEventListener('focus', () => { window.__mhFocused += 1; });"


class SecondStart(harness.ClientTestCase):
    BUS = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.bus = None
        if cls.BUS:
            cls.bus = desktop.SessionBus(cls.profile.runtime)
            cls.addClassCleanup(cls.bus.stop)

    def start_plain(self):
        """The client as the menu starts it: no arguments, so not under automation."""
        process = subprocess.Popen([harness.BINARY], env=self.profile.environment(self.display.name),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self.end, process)
        return process

    @staticmethod
    def end(process):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        process.stderr.close()


class OnSessionBus(SecondStart):
    BUS = True

    def test_second_start_brings_the_window_forward_and_exits_0(self):
        # Fails when a second start opens a second client, fails, or leaves the first window where it was.
        first = self.start_client()
        self.assertEqual(self.bus.owner_pid(APPLICATION_ID), first.client_pids[0])
        first.script(WATCH_FOCUS)
        with desktop.XClient(self.display.name) as x:
            x.drop_input_focus()
        self.assertTrue(harness.wait_until(lambda: first.script("return !document.hasFocus();"), 5),
                        "the window kept the focus")

        second = self.start_plain()
        try:
            code = second.wait(30)
        except subprocess.TimeoutExpired:
            self.fail("the second start kept running")
        self.assertEqual(code, 0, second.stderr.read())

        self.assertTrue(harness.wait_until(lambda: first.script("return document.hasFocus();"), 5),
                        "the first window was not brought forward")
        self.assertGreaterEqual(first.script("return window.__mhFocused;"), 1)
        self.assertTrue(all(harness._alive(pid) for pid in first.client_pids))
        self.assertEqual(first.driver.current_url, harness.LAUNCHER_URL)
        self.assertEqual(self.bus.owner_pid(APPLICATION_ID), first.client_pids[0])


class WithoutSessionBus(SecondStart):
    def test_second_start_runs_a_client_of_its_own(self):
        # Fails when a start without a bus refuses to run or ends the first client.
        first = self.start_client()
        second = self.start_plain()
        # Long enough to have handed over and ended, had it looked for a running instance.
        time.sleep(5)
        self.assertIsNone(second.poll(), second.stderr.read() if second.poll() is not None else "")
        self.assertTrue(all(harness._alive(pid) for pid in first.client_pids))
        self.assertEqual(first.script("return document.readyState;"), "complete")


if __name__ == "__main__":
    harness.main()
