"""End-to-end harness: the real client under its own Xvfb, driven through WebKitWebDriver.

Every test gets a fresh profile (HOME and XDG folders in a temporary directory) in which a
recorder desktop entry is the default handler for web, mail and phone addresses, so what the
client opens in "the system browser" is observed through GIO's real lookup. Servers bind loopback
on port 0 and stop with the test.
"""
import contextlib
import http.server
import json
import os
import select
import shutil
import signal
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from selenium.webdriver.common.options import ArgOptions
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.remote.webdriver import WebDriver
from selenium.webdriver.webkitgtk.service import Service

BINARY = os.environ.get("MH_BINARY", "")
DEV_GATEWAY = os.environ.get("MH_DEV_GATEWAY", "")
WEBDRIVER = shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver"
LAUNCHER_ORIGIN = "mh-launcher://localhost"
LAUNCHER_URL = LAUNCHER_ORIGIN + "/index.html"
SESSION_TIMEOUT_S = 60
PAGE_LOAD_TIMEOUT_S = 5


def require_tools(test_case):
    missing = [p for p in (BINARY, WEBDRIVER, shutil.which("Xvfb") or "") if not p or not os.path.exists(p)]
    if missing:
        raise unittest.SkipTest("end-to-end tools missing: " + ", ".join(missing or ["?"]))


def wait_until(predicate, timeout=5.0, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


class VirtualDisplay:
    """An Xvfb of its own; -displayfd picks a free display number, so tests can run side by side."""

    def __enter__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 10
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 0.5)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        if not number.strip():
            self.process.kill()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.strip().decode()
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()


RECORDER_ID = "moonharbor-test-recorder.desktop"
RECORDED_SCHEMES = ("http", "https", "mailto", "tel")


class Profile:
    """A temporary user: HOME, XDG folders, and the recorder as default browser."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="mh-e2e-")
        self.home = os.path.join(self.root, "home")
        self.config = os.path.join(self.root, "config")
        self.data = os.path.join(self.root, "data")
        self.cache = os.path.join(self.root, "cache")
        self.runtime = os.path.join(self.root, "runtime")
        for folder in (self.home, self.config, self.data, self.cache, self.runtime):
            os.makedirs(folder, mode=0o700)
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

    def environment(self, display):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "WAYLAND_")) and k not in ("DISPLAY", "HOME")}
        env.update({
            "HOME": self.home, "XDG_CONFIG_HOME": self.config, "XDG_DATA_HOME": self.data,
            "XDG_CACHE_HOME": self.cache, "XDG_RUNTIME_DIR": self.runtime, "DISPLAY": display,
            "NO_AT_BRIDGE": "1", "GSETTINGS_BACKEND": "memory", "GDK_BACKEND": "x11",
        })
        return env

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def _children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                found.append(int(entry))
        except (OSError, IndexError, ValueError):
            pass
    return found


def _alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Client:
    """One run of the client: WebKitWebDriver starts it with --automation on the given display."""

    def __init__(self, profile, display, binary=None):
        binary = binary or BINARY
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
        self.driver.set_page_load_timeout(PAGE_LOAD_TIMEOUT_S)
        self.driver.set_script_timeout(10)
        self.client_pids = _children_of(self.service.process.pid)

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

    def wait_for_url(self, expected, timeout=5.0):
        return wait_until(lambda: self.driver.current_url == expected, timeout)

    def quit(self):
        """Ends the session, which closes the window. True when the client then ended by itself."""
        with contextlib.suppress(Exception):
            self.driver.quit()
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


class RecordingServer:
    """A loopback HTTP server that records every request and answers like a small gateway."""

    def __init__(self, host="127.0.0.1"):
        self.requests = []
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

            def do_GET(self):
                owner.requests.append(("GET", self.path, dict(self.headers)))
                if self.path.startswith("/gateway/health"):
                    self._answer(200, json.dumps({"gateway": "ok", "ok": True}), "application/json")
                elif self.path.startswith("/page"):
                    self._answer(200, "<!doctype html><title>remote</title><p id=body>remote page</p>"
                                      "<a id=link href='https://example.test/from-remote'>link</a>",
                                 "text/html; charset=utf-8")
                elif self.path.startswith("/attachment"):
                    self._answer(200, ATTACHMENT_BODY, "application/octet-stream",
                                 [("Content-Disposition", 'attachment; filename="report.bin"')])
                else:
                    self._answer(200, "ok", "text/plain")

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        self.server = Server((host, 0), Handler)
        self.host = host
        self.port = self.server.server_address[1]
        self.origin = "http://%s:%d" % (host, self.port)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def paths(self):
        return [path for _, path, _ in self.requests]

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
    def serve(cls, host="127.0.0.1"):
        """A RecordingServer stopped with the class."""
        server = RecordingServer(host)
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


def main():
    unittest.main(verbosity=2)
