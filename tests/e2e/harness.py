"""End-to-end harness: the real client under its own Xvfb, driven through WebKitWebDriver.

Every test gets a fresh profile (HOME and XDG folders in a temporary directory) in which a
recorder desktop entry is the default handler for web, mail and phone addresses, so what the
client opens in "the system browser" is observed through GIO's real lookup. Servers bind loopback
on port 0 and stop with the test.
"""
import contextlib
import html
import http.server
import json
import os
import shutil
import signal
import socketserver
import sys
import threading
import time
import unittest
import urllib.parse

from selenium.webdriver.common.options import ArgOptions
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.remote.webdriver import WebDriver
from selenium.webdriver.webkitgtk.service import Service

import desktop

BINARY = os.environ.get("MH_BINARY", "")
DEV_GATEWAY = os.environ.get("MH_DEV_GATEWAY", "")
WEBDRIVER = shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver"
LAUNCHER_ORIGIN = "mh-launcher://localhost"
LAUNCHER_URL = LAUNCHER_ORIGIN + "/index.html"
SESSION_TIMEOUT_S = 60
# What the client prints when GTK cannot open the display it was given.
DISPLAY_REFUSED_TEXT = "no display is available"
PAGE_LOAD_TIMEOUT_S = 5


def require_tools(test_case):
    missing = [p for p in (BINARY, WEBDRIVER, shutil.which("Xvfb") or "") if not p or not os.path.exists(p)]
    if missing:
        raise unittest.SkipTest("end-to-end tools missing: " + ", ".join(missing or ["?"]))


# Longer than one click or key lets the client hand anything off (nav::UserActivation::kValidFor).
ACTIVATION_LAPSE_S = 1.6


def wait_until(predicate, timeout=5.0, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


VirtualDisplay = desktop.VirtualDisplay
_alive = desktop.alive


RECORDER_ID = "moonharbor-test-recorder.desktop"
RECORDED_SCHEMES = ("http", "https", "mailto", "tel")


class Profile(desktop.UserFolders):
    """A temporary user: HOME, XDG folders, and the recorder as default browser."""

    def __init__(self):
        super().__init__("mh-e2e-")
        self.home, self.config, self.data, self.cache, self.runtime = (self.folders[n] for n in self.NAMES)
        self.recorded = os.path.join(self.root, "opened-urls.txt")
        self._install_recorder()

    def _install_recorder(self):
        script = os.path.join(self.root, "record-url")
        with open(script, "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % self.recorded)
        os.chmod(script, 0o755)
        applications = os.path.join(self.data, "applications")
        os.makedirs(applications)
        mime_types = "".join("x-scheme-handler/%s;" % s for s in RECORDED_SCHEMES)
        with open(os.path.join(applications, RECORDER_ID), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
                    "Exec=%s %%u\nMimeType=%s\n" % (script, mime_types))
        with open(os.path.join(self.config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for scheme in RECORDED_SCHEMES:
                f.write("x-scheme-handler/%s=%s\n" % (scheme, RECORDER_ID))

    def opened_urls(self):
        try:
            with open(self.recorded) as f:
                return [line.rstrip("\n") for line in f]
        except FileNotFoundError:
            return []

    def support_log(self):
        """The client's log in this user's XDG state folder (no XDG_STATE_HOME is set); empty
        while there is none."""
        path = os.path.join(self.home, ".local", "state", "com.quillmarket.client", "moonharbor.log")
        try:
            with open(path, encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""


def _children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if int(desktop.process_status(int(entry))[1]) == pid:
                found.append(int(entry))
        except (OSError, IndexError, ValueError):
            pass
    return found


class Client:
    """One run of the client: WebKitWebDriver starts it with --automation on the given display."""

    def __init__(self, profile, display, binary=None):
        self.display = display
        # A display that refuses one connection (Xvfb did, while it reset after its last client
        # left, until it ran with -noreset) ends the client at once with its no-display text. One
        # more start tells that apart from a client that cannot open the display at all.
        for attempt in (1, 2):
            try:
                self._start(profile, display, binary or BINARY)
                break
            except Exception:
                if attempt == 2 or not self._log_says(DISPLAY_REFUSED_TEXT):
                    raise
                sys.stderr.write("client could not open %s; starting it once more\n" % display)
                time.sleep(1)
        self.driver.set_page_load_timeout(PAGE_LOAD_TIMEOUT_S)
        self.driver.set_script_timeout(10)
        self.client_pids = _children_of(self.service.process.pid)

    def _start(self, profile, display, binary):
        self.log_path = os.path.join(profile.root, "webdriver-%d.log" % time.monotonic_ns())
        self.service = Service(WEBDRIVER, log_path=self.log_path, env=profile.environment(display))
        self.service.start()
        options = ArgOptions()
        options.set_capability("browserName", "moonharbor")
        options.set_capability("webkitgtk:browserOptions", {"binary": binary, "args": ["--automation"]})
        RemoteConnection.set_timeout(SESSION_TIMEOUT_S)
        try:
            self.driver = WebDriver(command_executor=self.service.service_url, options=options)
        except Exception:
            self._show_log("no session")
            self._stop_service()
            raise

    def _log_says(self, text):
        with contextlib.suppress(OSError):
            with open(self.log_path, errors="replace") as f:
                return text in f.read()
        return False

    def script(self, source, *args):
        return self.driver.execute_script(source, *args)

    def async_script(self, source, *args):
        """`source` ends by calling done(value); a promise's outcome becomes {ok, value|error}."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "const settle = (p) => Promise.resolve(p).then("
            "  (value) => done({ok: true, value: value === undefined ? null : value}),"
            "  (error) => done({ok: false, error: typeof error === 'string' ? error : String(error)}));"
            + source, *args)

    def user_click(self, element):
        """Clicks `element` as the user does: the display server's own input at its place on the
        screen, which the client counts as the user's activation (WebDriver's clicks reach only the
        page, never the window's input)."""
        rect = element.rect
        with desktop.XClient(self.display) as x:
            window = x.main_window_of(self.client_pids)
            if window is None:
                raise RuntimeError("the client has no window")
            left, top, _, _ = x.window_frame(window)
            x.click(int(left + rect["x"] + rect["width"] / 2), int(top + rect["y"] + rect["height"] / 2))

    def wait_for_url(self, expected, timeout=5.0):
        return wait_until(lambda: self.driver.current_url == expected, timeout)

    def close_window(self):
        """Closes the client's window the way a user does. The number of windows asked."""
        # A display may refuse one connection, as at the client's own start (see __init__); a
        # few tries tell that apart from a display that is gone.
        for attempt in range(1, 4):
            try:
                with desktop.XClient(self.display) as x:
                    return x.close_windows_of(self.client_pids)
            except RuntimeError:
                if attempt == 3:
                    raise
                time.sleep(0.5)

    def quit(self):
        """Closes the window as a user, then stops the driver. True when the client ended by itself.

        The session is not deleted: WebDriver would close the window through the view's close
        request, which the client leaves unanswered as it does a page's window.close(), and ask
        again and again. Stopping the driver ends the session with the client gone."""
        try:
            self.close_window()
        except RuntimeError as error:
            # No display to ask: the client is ended below like one that ignored the request.
            sys.stderr.write("%s; ending the client instead\n" % error)
        ended = True
        for pid in self.client_pids:
            if not wait_until(lambda: not _alive(pid), 5.0):
                ended = False
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGKILL)
        self._stop_service()
        return ended

    def _show_log(self, why):
        # The client's own standard error goes to the driver's log: show it with the failure.
        with contextlib.suppress(OSError):
            with open(self.log_path, errors="replace") as f:
                lines = f.readlines()[-40:]
            sys.stderr.write("---- %s; end of %s ----\n%s----\n" % (why, self.log_path, "".join(lines)))

    def _stop_service(self):
        with contextlib.suppress(Exception):
            self.service.stop()


ATTACHMENT_BODY = "moonharbor attachment\n"


def _page(title, body):
    return "<!doctype html><title>%s</title><body>%s</body>" % (html.escape(title), body)


class RecordingServer:
    """A loopback HTTP server that records every request and answers like a small gateway.

    Besides a plain page it serves the pieces of a hostile page: "/go?to=A" navigates the window
    (or the frame it is in) to A once loaded, "/framed?src=A" shows A in a sandboxed frame, and
    "/redirect?to=A" answers with a redirect to A."""

    def __init__(self, host="127.0.0.1", port=0):
        self.requests = []
        # Extra answers by path: each a function of the request handler, which may call
        # handler.answer(status, body, content_type, extra_headers) or write the reply itself.
        self.routes = {}
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _answer(self, status, body, content_type, extra_headers=()):
                data = body.encode()
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                for name, value in extra_headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Access-Control-Allow-Origin", self.headers.get("Origin") or "*")
                self.send_header("Access-Control-Allow-Headers", "*")
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(data)

            def do_OPTIONS(self):
                owner.requests.append(("OPTIONS", self.path, dict(self.headers)))
                self._answer(204, "", "text/plain")

            answer = _answer

            def do_GET(self):
                owner.requests.append(("GET", self.path, dict(self.headers)))
                query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
                target = query.get("to", query.get("src", [""]))[0]
                route = owner.routes.get(self.path.split("?", 1)[0])
                if route:
                    route(self)
                elif self.path.startswith("/gateway/health"):
                    self._answer(200, json.dumps({"gateway": "ok", "ok": True}), "application/json")
                elif self.path.startswith("/page"):
                    self._answer(200, "<!doctype html><title>remote</title><p id=body>remote page</p>"
                                      "<a id=link href='https://example.test/from-remote'>link</a>",
                                 "text/html; charset=utf-8")
                elif self.path.startswith("/go?"):
                    self._answer(200, _page("go", "<p id=body>on its way</p><script>setTimeout(() => {"
                                                  " location.href = %s; }, 0);</script>" % json.dumps(target)),
                                 "text/html; charset=utf-8")
                elif self.path.startswith("/framed?"):
                    self._answer(200, _page("framed", "<p id=body>page with a frame</p><iframe id=frame"
                                                      " sandbox='allow-scripts' src='%s'></iframe>" % html.escape(target)),
                                 "text/html; charset=utf-8")
                elif self.path.startswith("/redirect?"):
                    self._answer(302, "", "text/plain", [("Location", target)])
                elif self.path.startswith("/attachment"):
                    self._answer(200, ATTACHMENT_BODY, "application/octet-stream",
                                 [("Content-Disposition", 'attachment; filename="report.bin"')])
                else:
                    self._answer(200, "ok", "text/plain")

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        self.server = Server((host, port), Handler)
        self.host = host
        self.port = self.server.server_address[1]
        self.origin = "http://%s:%d" % (host, self.port)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def paths(self):
        return [path for _, path, _ in self.requests]

    def clear_requests(self):
        del self.requests[:]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class ClientTestCase(unittest.TestCase):
    """A display and a profile per test class; `start_client` opens the client on them.

    Everything is released through class cleanups, which run even when a subclass's setUpClass
    fails half-way (tearDownClass would not), so no display or client outlives the test."""

    @classmethod
    def setUpClass(cls):
        require_tools(cls)
        cls.clients = []
        cls.display = VirtualDisplay().__enter__()
        cls.addClassCleanup(cls.display.__exit__, None, None, None)
        cls.profile = Profile()
        cls.addClassCleanup(cls.profile.remove)
        cls.addClassCleanup(cls._quit_clients)

    @classmethod
    def _quit_clients(cls):
        while cls.clients:
            cls.clients.pop().quit()

    @classmethod
    def serve(cls, host="127.0.0.1", port=0):
        """A RecordingServer stopped with the class."""
        server = RecordingServer(host, port)
        cls.addClassCleanup(server.stop)
        return server

    @classmethod
    def start_client(cls, binary=None):
        client = Client(cls.profile, cls.display.name, binary)
        cls.clients.append(client)
        return client

    @classmethod
    def stop_client(cls, client):
        cls.clients.remove(client)
        return client.quit()


class RemoteTestCase(ClientTestCase):
    """One client for the class, and `remote`: a loopback server that is not one of this build's
    official origins (ports 3000 and 3001)."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.remote = cls.serve("127.0.0.1")
        cls.client = cls.start_client()

    def return_to_launcher(self):
        """Loads the launcher unless the window is on it already (a case before may have left)."""
        if self.client.driver.current_url != LAUNCHER_URL:
            self.client.driver.get(LAUNCHER_URL)


def main():
    unittest.main(verbosity=2)
