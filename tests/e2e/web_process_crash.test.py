#!/usr/bin/env python3
"""A web process that crashes after a page has shown brings the launcher back, not a blank window."""
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import launcher_support  # noqa: E402


def web_processes_below(pid):
    found = []
    for child in harness._children_of(pid):
        try:
            with open("/proc/%d/cmdline" % child, "rb") as f:
                argv0 = f.read().split(b"\0")[0]
        except OSError:
            continue
        if argv0.endswith(b"WebKitWebProcess"):
            found.append(child)
        found.extend(web_processes_below(child))
    return found


class WebProcessCrash(launcher_support.LauncherTestCase):
    def test_crash_after_a_page_showed_reloads_the_launcher_on_the_reconnect_route(self):
        # Fails when a crashed page leaves the user an empty window, or when the recovery enters
        # the server by itself (the launcher must come back on the reconnect route).
        # The automation session ends with the page, so the reloaded launcher is seen through the
        # gateway: a fresh page start probes it again, from the launcher origin.
        gateway = self.start_gateway(launcher_support.PRIMARY_PORT)
        client = self.start_client()
        # The first page settles on its ready pane before the server is saved, so no entry of that
        # page's own can reach the gateway after the requests are cleared.
        self.wait_for_pane(client, "readyPane", "ready pane before the crash")
        client.script("localStorage.setItem('qm_kiln_autoconnect_v1', arguments[0]);", launcher_support.PRIMARY)
        gateway.clear_requests()

        victims = [pid for parent in client.client_pids for pid in web_processes_below(parent)]
        self.assertTrue(victims, "no web process below the client")
        for pid in victims:
            os.kill(pid, signal.SIGKILL)

        self.assertTrue(harness.wait_until(lambda: "/gateway/health" in gateway.paths(), timeout=20.0),
                        "the launcher did not come back after the crash")
        probes = [r for r in gateway.requests() if r["path"] == "/gateway/health"]
        self.assertEqual(probes[0]["origin"], "mh-launcher://localhost")
        # The saved server is not entered: the reconnect route switches auto-connect off.
        harness.wait_until(lambda: False, timeout=2.0)
        self.assertNotIn("/", gateway.paths())
        self.assertTrue(all(harness._alive(pid) for pid in client.client_pids), "the shell ended with its page")


if __name__ == "__main__":
    harness.main()
