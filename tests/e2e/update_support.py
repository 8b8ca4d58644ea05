"""Shared pieces of the self-update flows: the two test clients, their release key, the HTTPS
development gateway on the port built into them, signing with the `minisign` command, and a
recorder of what the update pane shows.

The two clients (versions 1.1.3 and 1.2.0), the key pair, the test certificate authority the
clients trust and the loopback certificates are made in the build tree by tests/e2e/update.cmake; MH_UPDATE_DIR names that folder and MH_UPDATE_PORT the
gateway port.
"""
import base64
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time
import unittest
import urllib.request

import desktop
import harness

UPDATE_DIR = os.environ.get("MH_UPDATE_DIR", "")
PORT = int(os.environ.get("MH_UPDATE_PORT", "0") or 0)
SERVER = "https://localhost:%d" % PORT
OLD_VERSION = "1.1.3"
NEW_VERSION = "1.2.0"
ENTRY_KEY = "linux-x86_64-portable"
AUTOCONNECT_KEY = "qm_kiln_autoconnect_v1"
# What the update pane says after a failure the same file gives every time (no retry offered).
REFUSED_HINT = ("Ứng dụng đã từ chối tệp cập nhật này nên thử lại cũng không được. "
                "Hãy nhấn Tải thủ công qua trình duyệt để tải bản chính thức.")
REFUSED_SIZE = "Đã từ chối"


def client_binary(version):
    return os.path.join(UPDATE_DIR, "client-" + version, "src", "moonharbor")


def client_package(version):
    """The Debian package built from that client."""
    return os.path.join(UPDATE_DIR, "client-" + version, "quillmarket-client_%s_amd64.deb" % version)


SECRET_KEY = os.path.join(UPDATE_DIR, "keys", "update.sec")
AUTHORITY = os.path.join(UPDATE_DIR, "tls", "ca.pem")
# Signed by the authority, for localhost, 127.0.0.1 and ::1.
CERTIFICATE = os.path.join(UPDATE_DIR, "tls", "localhost.pem")
CERTIFICATE_KEY = os.path.join(UPDATE_DIR, "tls", "localhost.key")
# The same names, self-signed: a certificate the clients know nothing of.
STRANGER = os.path.join(UPDATE_DIR, "tls", "stranger.pem")
STRANGER_KEY = os.path.join(UPDATE_DIR, "tls", "stranger.key")


def require_update_builds():
    needed = [client_binary(OLD_VERSION), client_binary(NEW_VERSION), client_package(OLD_VERSION),
              client_package(NEW_VERSION), SECRET_KEY, AUTHORITY, CERTIFICATE, CERTIFICATE_KEY, STRANGER, STRANGER_KEY,
              harness.DEV_GATEWAY]
    missing = [p for p in needed if not p or not os.path.exists(p)]
    if not UPDATE_DIR or not PORT or missing:
        raise unittest.SkipTest("self-update builds missing (build mh_e2e_update_clients): " + ", ".join(missing))
    if not shutil.which("minisign"):
        raise unittest.SkipTest("minisign missing")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def sign(path, secret_key=SECRET_KEY, trusted_comment="timestamp:1\tversion:" + NEW_VERSION):
    """The manifest's form of a signature: Base64 of the whole .minisig file of `path`. Every
    signature names the version it was made for, as a release's must (copies refuse one without)."""
    signature = path + ".minisig"
    command = ["minisign", "-S", "-s", secret_key, "-m", path, "-x", signature, "-t", trusted_comment]
    subprocess.run(command, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return base64.b64encode(read_bytes(signature)).decode()


def make_key_pair(folder):
    """A second signer, unknown to the clients. Returns the secret key's path."""
    public, secret = os.path.join(folder, "other.pub"), os.path.join(folder, "other.sec")
    subprocess.run(["minisign", "-G", "-W", "-p", public, "-s", secret], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return secret


def port_is_free(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


class Gateway:
    """The development gateway over TLS on the clients' official origin, driven through /__dev/."""

    def __init__(self, folder, *flags, certificate=CERTIFICATE, key=CERTIFICATE_KEY, trusted=AUTHORITY):
        """`trusted` is what this test trusts for its own calls to the gateway."""
        if not port_is_free(PORT):
            raise RuntimeError("port %d, built into the self-update clients, is taken" % PORT)
        # Output goes to a file: a pipe nobody reads could fill and stall the gateway.
        self.log_path = os.path.join(folder, "gateway.log")
        with open(self.log_path, "w") as log:
            self.process = subprocess.Popen(
                [harness.DEV_GATEWAY, "--https", "--cert", certificate, "--key", key, "--port", str(PORT)]
                + list(flags), stdout=log, stderr=subprocess.STDOUT)
        wait_for(lambda: "listening on https://" in self.log() or self.process.poll() is not None, 10)
        if "listening on https://" not in self.log() or self.process.poll() is not None:
            self.stop()
            raise RuntimeError("gateway did not start: " + self.log())
        self.context = ssl.create_default_context(cafile=trusted)

    def log(self):
        with open(self.log_path) as f:
            return f.read()

    def _call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(SERVER + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, context=self.context, timeout=10) as response:
            text = response.read().decode()
        return json.loads(text) if text else None

    def configure(self, **settings):
        return self._call("POST", "/__dev/config", settings)

    def requests(self):
        return self._call("GET", "/__dev/requests")

    def clear_requests(self):
        self._call("DELETE", "/__dev/requests")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class AppFolder:
    """A portable copy of a client in a folder of its own, as a user would keep one."""

    MODE = 0o750

    def __init__(self, profile, version=OLD_VERSION):
        self.folder = tempfile.mkdtemp(prefix="app-", dir=profile.root)
        self.executable = os.path.join(self.folder, "moonharbor")
        self.side_file = self.executable + ".exe.old"
        shutil.copyfile(client_binary(version), self.executable)
        os.chmod(self.executable, self.MODE)

    def mode(self):
        return os.stat(self.executable).st_mode & 0o7777


# Records every state of the update pane as the page renders it, so states that pass within one
# polling interval are still seen.
RECORD_PANE = """
const ids = ["autoUpdatePercentText", "autoUpdateSizeText", "autoUpdateStatusText", "autoUpdateVer"];
const pane = document.getElementById("autoUpdatePane");
const retry = document.getElementById("autoUpdateRetryBtn");
const back = document.getElementById("autoUpdateBackBtn");
window.__mhPaneLog = [];
let last = "";
const take = () => {
  const [percent, size, status, version] = ids.map((id) => document.getElementById(id).textContent);
  const state = {percent, size, status, version, paneShown: !pane.hidden, retryShown: !retry.hidden,
                 backShown: !back.hidden, width: document.getElementById("autoUpdateBarFill").style.width};
  const text = JSON.stringify(state);
  if (text !== last) { last = text; window.__mhPaneLog.push(state); }
};
new MutationObserver(take).observe(pane, {subtree: true, childList: true, characterData: true, attributes: true});
take();
"""


def pane_log(client):
    return client.script("return window.__mhPaneLog || [];")


def open_auto_update_route(client):
    """Loads the auto-update route and starts recording the pane before the update begins (the
    gateway holds its health answer back, and the page starts the update only after that answer)."""
    client.driver.get(harness.LAUNCHER_URL + "?auto_update=1")
    client.script(RECORD_PANE)


def processes_running(executable):
    """Ids of live processes whose executable is `executable` (not a renamed or deleted file).
    A child that such a process has forked and not yet replaced by its own program (a web
    process being started, say) still shows the parent's executable; it is not counted."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/exe" % entry) == executable and harness._alive(int(entry)):
                found[int(entry)] = int(desktop.process_status(int(entry))[1])
        except (OSError, IndexError, ValueError):
            pass
    return [pid for pid, parent in found.items() if parent not in found]


def command_line(pid):
    with open("/proc/%d/cmdline" % pid, "rb") as f:
        return [part.decode() for part in f.read().split(b"\0") if part]


def environment_of(pid):
    with open("/proc/%d/environ" % pid, "rb") as f:
        pairs = [part.decode(errors="replace").split("=", 1) for part in f.read().split(b"\0") if b"=" in part]
    return dict(pairs)


def end_process(pid, timeout=5.0):
    with_signal = signal.SIGTERM
    for _ in range(2):
        try:
            os.kill(pid, with_signal)
        except ProcessLookupError:
            return
        if harness.wait_until(lambda: not harness._alive(pid), timeout):
            return
        with_signal = signal.SIGKILL


def wait_for(predicate, timeout, interval=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return predicate()
