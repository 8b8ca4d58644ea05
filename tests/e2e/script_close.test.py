#!/usr/bin/env python3
"""Only the user closes the main window: a page's window.close(), or a frame's top.close(), is
left unanswered and the client keeps running. (A frame of another origin may not close the top
window at all.) The launcher enters a server with one history
entry, which is when the web view lets a script close the window."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

CLOSING_FRAME = "<!doctype html><title>frame</title><script>top.close();</script>"
# How long a close request has to end the client before the window is looked at again.
SETTLE_S = 1.0


def page(body):
    return lambda handler: handler.answer(200, "<!doctype html><title>case</title>" + body, "text/html; charset=utf-8")


class ScriptClose(harness.RemoteTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.remote.routes["/frame/close-top"] = page(CLOSING_FRAME)
        cls.remote.routes["/case/page"] = page("<p id=body>case</p><script>window.close();</script>")
        cls.remote.routes["/case/same-origin-frame"] = page("<iframe src='/frame/close-top'></iframe>")

    def enter(self, path):
        """Replaces the window's document as the launcher does when it enters a server."""
        client = self.client
        client.script("location.replace(arguments[0]);", self.remote.origin + path)
        self.assertTrue(client.wait_for_url(self.remote.origin + path), client.driver.current_url)

    def test_a_pages_close_request_leaves_the_window_open(self):
        # Fails when a script's close request ends the client (the view's close signal destroying
        # the window), whoever in the page asks.
        cases = [
            ("the page itself", "/case/page"),
            ("a frame of the page's origin", "/case/same-origin-frame"),
        ]
        client = self.client
        for name, path in cases:
            with self.subTest(name):
                self.enter(path)
                self.assertEqual(client.script("return history.length;"), 1, "the case needs one history entry")
                # The web view marks a window it has asked the shell to close.
                self.assertTrue(harness.wait_until(lambda: client.script("return window.closed;"), 5.0),
                                "the close request was never made")
                time.sleep(SETTLE_S)
                self.assertTrue(all(harness._alive(pid) for pid in client.client_pids), "the client ended")
                self.assertEqual(len(client.driver.window_handles), 1)
                # The window still works: the next page loads and runs.
                self.enter("/page")
                self.assertTrue(harness.wait_until(
                    lambda: client.script("return document.readyState;") == "complete", 5.0))
                self.assertEqual(client.script("return document.getElementById('body').textContent;"),
                                 "remote page")

    def test_the_user_closing_the_window_ends_the_client(self):
        # Fails when the window's own close (the window manager's request) no longer ends the
        # client, now that the page's close request does nothing.
        client = self.start_client()
        self.assertTrue(client.close_window())
        self.assertTrue(harness.wait_until(lambda: not any(harness._alive(pid) for pid in client.client_pids), 5.0),
                        "the client outlived its closed window")
        self.assertTrue(self.stop_client(client))


if __name__ == "__main__":
    harness.main()
