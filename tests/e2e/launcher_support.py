"""Shared pieces of the launcher flows: development gateways on the official ports, a fresh profile
and client per test, waits on what the launcher card shows, and screenshots kept with the build.

This build's official origins are fixed (http://localhost:3000 first, http://127.0.0.1:3001 as the
fallback), so these gateways cannot take a free port. CTest serialises the tests of one build that
use them; a lock file in the temporary folder does the same across build folders and test runs on
this machine. Every gateway is started with the kernel told to kill it when this test process
dies, so even a test killed by a CTest timeout leaves neither port taken.
"""
import contextlib
import ctypes
import fcntl
import html.parser
import json
import os
import select
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

from selenium.common.exceptions import TimeoutException, WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

import harness

PRIMARY = "http://localhost:3000"
FALLBACK = "http://127.0.0.1:3001"
PRIMARY_PORT = 3000
FALLBACK_PORT = 3001

PANES = ("autoConnectPane", "readyPane", "ticketPane", "offlinePane", "forceUpdatePane", "autoUpdatePane")

# A check settles within one probe limit (4500 ms) plus the release read (2500 ms); entering
# commits or the 5500 ms watchdog fires. The waits leave room for a loaded machine.
SETTLE_S = 15
GATEWAY_START_S = 10
# Something outside these tests (`make run`, a gateway started by hand) may hold a port for a
# while; the tests wait for it rather than fail at once.
BUSY_PORT_WAIT_S = 60
PORTS_LOCK_WAIT_S = 240
PORTS_LOCK = os.path.join(tempfile.gettempdir(), "moonharbor-dev-ports.lock")

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def artifacts_dir():
    """MH_E2E_ARTIFACTS when CTest sets it, else <build dir>/e2e-artifacts beside src/moonharbor."""
    folder = os.environ.get("MH_E2E_ARTIFACTS")
    if not folder:
        folder = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(harness.BINARY))), "e2e-artifacts")
    os.makedirs(folder, exist_ok=True)
    return folder


class PortsLock:
    """Holds the official ports for this process; the kernel drops the lock if it dies."""

    def __init__(self, timeout=PORTS_LOCK_WAIT_S):
        self.file = open(PORTS_LOCK, "a+")
        deadline = time.monotonic() + timeout
        while True:
            try:
                fcntl.flock(self.file, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return
            except BlockingIOError:
                if time.monotonic() > deadline:
                    self.file.close()
                    raise RuntimeError("ports %d and %d stayed in use by another test run for %ss (%s)" % (
                        PRIMARY_PORT, FALLBACK_PORT, timeout, PORTS_LOCK))
                time.sleep(0.2)

    def release(self):
        with contextlib.suppress(Exception):
            fcntl.flock(self.file, fcntl.LOCK_UN)
        self.file.close()


class PortBusy(RuntimeError):
    pass


class Gateway:
    """One moonharbor-dev-gateway process on a fixed loopback port, with its control interface."""

    def __init__(self, port, *args):
        self.port = port
        self.control = "http://127.0.0.1:%d" % port
        self.errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            [harness.DEV_GATEWAY, "--port", str(port), *args],
            stdout=subprocess.PIPE, stderr=self.errors, preexec_fn=_die_with_parent)
        line = self._read_line(self.process.stdout, GATEWAY_START_S)
        if not line.startswith(b"listening on "):
            self._end()
            self.errors.seek(0)
            errors = self.errors.read().decode(errors="replace").strip()
            self.stop()
            if "cannot listen" in errors:
                raise PortBusy("port %d is taken (%s); is `make run` or another gateway holding it?" % (port, errors))
            raise RuntimeError("gateway on port %d did not start (%s)" % (port, errors or "no message"))

    @staticmethod
    def _read_line(stream, timeout):
        data = b""
        deadline = time.monotonic() + timeout
        while not data.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([stream], [], [], 0.2)
            if ready:
                chunk = os.read(stream.fileno(), 256)
                if not chunk:
                    break
                data += chunk
        return data

    def _call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.control + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"} if data else {})
        with urllib.request.urlopen(request, timeout=5) as response:
            text = response.read().decode()
        return json.loads(text) if text else None

    def requests(self):
        return self._call("GET", "/__dev/requests")

    def paths(self, method="GET"):
        return [entry["path"] for entry in self.requests() if entry["method"] == method]

    def clear_requests(self):
        self._call("DELETE", "/__dev/requests")

    def _end(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)

    def stop(self):
        self._end()
        for stream in (self.process.stdout, self.errors):
            with contextlib.suppress(Exception):
                stream.close()


class PageReader(html.parser.HTMLParser):
    """The parts of a gateway page a person reads and submits: texts by id and the one form."""

    def __init__(self, page):
        super().__init__(convert_charrefs=True)
        self.texts = {}
        self.form = None
        self.fields = []      # [name, value] in document order, as a browser sends them
        self.buttons = {}     # id -> (name, value)
        self.options = {}     # select name -> option values
        self._open_ids = []   # (tag, id) of elements whose text is being collected
        self._select = None
        self.feed(page)
        self.close()

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if attrs.get("id") and tag not in ("input", "br", "img"):
            self._open_ids.append((tag, attrs["id"]))
            self.texts.setdefault(attrs["id"], "")
        if tag == "form":
            self.form = {"action": attrs.get("action", ""), "method": attrs.get("method", "get").lower()}
        elif tag == "input" and attrs.get("name") and attrs.get("type", "text") not in ("submit", "button"):
            self.fields.append([attrs["name"], attrs.get("value", "")])
        elif tag == "select":
            self._select = attrs.get("name")
            self.fields.append([self._select, None])
            self.options[self._select] = []
        elif tag == "option" and self._select:
            self.options[self._select].append(attrs.get("value", ""))
            field = next(f for f in self.fields if f[0] == self._select)
            if field[1] is None or "selected" in attrs:
                field[1] = attrs.get("value", "")
        elif tag == "button" and attrs.get("id"):
            self.buttons[attrs["id"]] = (attrs.get("name"), attrs.get("value", ""))

    def handle_endtag(self, tag):
        if tag == "select":
            self._select = None
        for index in range(len(self._open_ids) - 1, -1, -1):
            if self._open_ids[index][0] == tag:
                del self._open_ids[index]
                break

    def handle_data(self, data):
        for _, element_id in self._open_ids:
            self.texts[element_id] += data

    def text(self, element_id):
        return self.texts.get(element_id, "").strip()

    def submission(self, button_id, **changes):
        """The fields the form sends when `button_id` is pressed after the user set `changes`."""
        fields = [[name, changes.get(name, value)] for name, value in self.fields]
        name, value = self.buttons[button_id]
        if name:
            fields.append([name, value])
        return [tuple(field) for field in fields]


class BrowserUser:
    """What a person does in the system browser with an address the client opened: plain HTTP."""

    @staticmethod
    def get(url):
        with urllib.request.urlopen(url, timeout=5) as response:
            return response.status, response.read().decode()

    @staticmethod
    def post_form(url, fields):
        data = urllib.parse.urlencode(fields).encode()
        request = urllib.request.Request(url, data=data, method="POST",
                                         headers={"Content-Type": "application/x-www-form-urlencoded"})
        try:
            with urllib.request.urlopen(request, timeout=5) as response:
                return response.status, response.read().decode()
        except urllib.error.HTTPError as error:
            return error.code, error.read().decode()


class LauncherTestCase(unittest.TestCase):
    """A display per class; per test a fresh profile, and gateways and clients stopped at its end
    whatever the outcome (cleanups run last-in first-out: clients, then gateways, then profile)."""

    @classmethod
    def setUpClass(cls):
        harness.require_tools(cls)
        if not harness.DEV_GATEWAY or not os.path.exists(harness.DEV_GATEWAY):
            raise unittest.SkipTest("development gateway missing: " + (harness.DEV_GATEWAY or "MH_DEV_GATEWAY unset"))
        ports = PortsLock()
        cls.addClassCleanup(ports.release)
        display = harness.VirtualDisplay().__enter__()
        cls.addClassCleanup(display.__exit__, None, None, None)
        cls.display = display

    def setUp(self):
        self.profile = harness.Profile()
        self.addCleanup(self.profile.remove)

    def start_gateway(self, port, *args):
        deadline = time.monotonic() + BUSY_PORT_WAIT_S
        while True:
            try:
                gateway = Gateway(port, *args)
                break
            except PortBusy:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.5)
        self.addCleanup(gateway.stop)
        return gateway

    def start_client(self, profile=None):
        ended = self.display.process.poll()
        if ended is not None:
            self.fail("the display %s ended (status %s) before this client" % (self.display.name, ended))
        try:
            client = harness.Client(profile or self.profile, self.display.name)
        except Exception as error:
            raise RuntimeError("no client session on %s" % self.display_state()) from error
        self.addCleanup(client.quit)
        return client

    def display_state(self):
        """What a failed start found of the display, for the failure message."""
        number = self.display.name.lstrip(":")
        path = "/tmp/.X11-unix/X" + number
        found = ["display %s, Xvfb pid %d %s" % (self.display.name, self.display.process.pid,
                                                 "running" if self.display.process.poll() is None else "ended")]
        for label, address in (("socket file", path), ("abstract socket", "\0" + path)):
            with contextlib.closing(socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)) as probe:
                probe.settimeout(2)
                try:
                    probe.connect(address)
                    found.append(label + " accepts")
                except OSError as error:
                    found.append("%s: %s" % (label, error))
        return "; ".join(found)

    # Reading the card. Every read goes through one script so a navigation in between cannot
    # leave half of it from one page and half from the next.

    def card(self, client):
        return client.script(
            "const text = (id) => { const e = document.getElementById(id); return e ? e.textContent.trim() : null; };"
            "const shown = (id) => { const e = document.getElementById(id); return !!e && !e.hidden;};"
            "return {url: location.href, tag: text('statusTagText'), dot: document.getElementById('statusDot')"
            " && document.getElementById('statusDot').className, server: text('termServerUrl'),"
            " gateway: text('termGatewayState'), core: text('termCoreState'),"
            " alert: shown('alertBox') ? {title: text('alertTitle'), body: text('alertBody'),"
            " style: document.getElementById('alertBox').className} : null,"
            " panes: arguments[0].filter(shown), match: text('matchCodeDisplay')};", list(PANES))

    def wait_for(self, client, predicate, what, timeout=SETTLE_S):
        """Waits until predicate(card) holds; fails with the last card seen."""
        seen = {}

        def check(_driver):
            try:
                seen["card"] = self.card(client)
            except WebDriverException as error:  # a page being replaced answers nothing for a moment
                seen["card"] = {"error": str(error).splitlines()[0] if str(error) else repr(error)}
                return False
            return predicate(seen["card"])

        try:
            WebDriverWait(client.driver, timeout, poll_frequency=0.1).until(check)
        except TimeoutException:
            self.fail("%s not reached within %ss; last seen: %s" % (what, timeout, seen.get("card")))
        return seen["card"]

    def wait_for_pane(self, client, pane, what=None, timeout=SETTLE_S):
        return self.wait_for(client, lambda c: c.get("panes") == [pane], what or pane, timeout)

    def wait_for_url(self, client, predicate, what, timeout=SETTLE_S):
        seen = {}

        def check(driver):
            seen["url"] = driver.current_url
            return predicate(seen["url"])

        try:
            WebDriverWait(client.driver, timeout, poll_frequency=0.1).until(check)
        except TimeoutException:
            self.fail("%s not reached within %ss; window at %s" % (what, timeout, seen.get("url")))
        return seen["url"]

    def wait_for_opened(self, url, timeout=SETTLE_S):
        if not harness.wait_until(lambda: url in self.profile.opened_urls(), timeout):
            self.fail("%s never reached the system browser; opened: %s" % (url, self.profile.opened_urls()))

    def click(self, client, element_id):
        element = WebDriverWait(client.driver, SETTLE_S, poll_frequency=0.1).until(
            lambda d: (lambda e: e if e.is_displayed() else False)(d.find_element(By.ID, element_id)))
        element.click()

    def storage(self, client, key):
        return client.script("return localStorage.getItem(arguments[0]);", key)

    def screenshot(self, client, name):
        """Saves the web view as <artifacts>/<name>.png and returns the path."""
        path = os.path.join(artifacts_dir(), name + ".png")
        # The snapshot is of the last painted frame; two animation frames let the card as read
        # above reach the screen first.
        client.async_script("requestAnimationFrame(() => requestAnimationFrame(() => done(null)));")
        self.assertTrue(client.driver.save_screenshot(path), "screenshot %s not written" % path)
        return path

    def entry_address(self, client):
        """The primary's direct-entry address, with the version this launcher announces."""
        version = client.script("return window.__QM_CLIENT_VERSION__;")
        self.assertTrue(version)
        return PRIMARY + "/?app_client=1&app_ver=" + urllib.parse.quote(version, safe="")

    def enter_remote_directly(self, client):
        """From the ready pane into the primary's remote application with the direct-entry button."""
        self.wait_for_pane(client, "readyPane", "ready pane before entering")
        entry = self.entry_address(client)
        self.click(client, "directWebviewBtn")
        self.wait_for_url(client, lambda url: url == entry, "the remote application")
        WebDriverWait(client.driver, SETTLE_S, poll_frequency=0.1).until(
            lambda d: d.find_elements(By.ID, "signedInAs"))
        return entry
