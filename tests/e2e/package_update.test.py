#!/usr/bin/env python3
"""A package copy updates through its package: the 1.1.3 client as its Debian package installs it,
on the auto-update route against the HTTPS development gateway, is offered the signed 1.2.0
package. The verified file goes to the desktop's package installer (a recorder set as the default
handler for Debian packages, pkexec being out of reach) and the client ends; where pkexec and
apt-get are on the PATH (pkexec a recorder) the package goes to apt-get instead, the client waits
for it and then starts the installed version. A file signed by
another key, a changed byte and a signed file that is no package are refused with their texts, and
nothing reaches the installer."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import update_support as support  # noqa: E402

ENTRY_KEY = "linux-x86_64-deb"
PACKAGE_TYPE = "application/vnd.debian.binary-package"
INSTALLER_ID = "moonharbor-test-package-installer.desktop"
INSTALLING = "Đã xác thực chữ ký số. Đang tự động cài đặt bản nâng cấp..."
CHECKING = "Đang kiểm tra gói cập nhật có chữ ký số Ed25519..."
DOWNLOADING = "Đang tải gói cập nhật chính thức..."
FAILED = "Cài đặt tự động thất bại:"
HEALTH_DELAY_MS = 800

gateway = None
release = None


class Release:
    """What the gateway serves: the 1.2.0 package, the same with one byte changed, and a signed
    file that is no package, with signatures by the release key and by a key the clients do not know."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="mh-e2e-package-release-")
        self.package = os.path.join(self.folder, os.path.basename(support.client_package(support.NEW_VERSION)))
        shutil.copyfile(support.client_package(support.NEW_VERSION), self.package)
        self.bytes = support.read_bytes(self.package)
        self.signature = support.sign(self.package)
        self.changed = os.path.join(self.folder, "changed.deb")
        with open(self.changed, "wb") as f:
            f.write(self.bytes[:-100] + bytes([self.bytes[-100] ^ 1]) + self.bytes[-99:])
        self.not_a_package = os.path.join(self.folder, "notes.deb")
        with open(self.not_a_package, "w") as f:
            f.write("Moonharbor 1.2.0: release notes, not a package.\n")
        self.not_a_package_signature = support.sign(self.not_a_package)
        foreign = os.path.join(self.folder, "foreign", os.path.basename(self.package))
        os.makedirs(os.path.dirname(foreign))
        shutil.copyfile(self.package, foreign)
        self.foreign_signature = support.sign(foreign, secret_key=support.make_key_pair(self.folder))

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def setUpModule():
    global gateway, release
    harness.require_tools(None)
    support.require_update_builds()
    release = Release()
    gateway = support.Gateway(release.folder, "--update-version", support.NEW_VERSION, "--update-dir", release.folder,
                              "--update-key", ENTRY_KEY)


def tearDownModule():
    if gateway:
        gateway.stop()
    if release:
        release.remove()


def path_without(program, path):
    return ":".join(folder for folder in path.split(":") if folder and not os.path.exists(os.path.join(folder, program)))


class PackageUpdate(harness.ClientTestCase):
    OFFER = {}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.handed = os.path.join(cls.profile.root, "handed")
        os.makedirs(cls.handed)
        cls._install_recorder()
        # pkexec would come before the desktop's installer: keep it out of the client's reach.
        environment = cls.profile.environment
        cls.profile.environment = lambda display, drop=(): dict(
            environment(display, drop), PATH=path_without("pkexec", os.environ.get("PATH", "/usr/bin:/bin")))
        # The package copy, as dpkg unpacks the package.
        cls.root = os.path.join(cls.profile.root, "installed")
        subprocess.run(["dpkg-deb", "-x", support.client_package(support.OLD_VERSION), cls.root], check=True)
        cls.executable = os.path.join(cls.root, "usr", "bin", "moonharbor")
        gateway.configure(**{"delayMs": HEALTH_DELAY_MS, "releaseVersion": support.NEW_VERSION,
                             "updateVersion": support.NEW_VERSION, "updateFileName": os.path.basename(release.package),
                             "updateSignature": release.signature, **cls.OFFER})
        gateway.clear_requests()

    @classmethod
    def _install_recorder(cls):
        """The default handler of Debian packages: keeps a copy of each file it is given."""
        script = os.path.join(cls.profile.root, "install-package")
        with open(script, "w") as f:
            f.write("#!/bin/sh\nn=$(ls '%s' | wc -l)\ncp \"$1\" '%s'/handed-$n.deb\n" % (cls.handed, cls.handed))
        os.chmod(script, 0o755)
        with open(os.path.join(cls.profile.data, "applications", INSTALLER_ID), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Package installer\nNoDisplay=true\n"
                    "Exec=%s %%f\nMimeType=%s;\n" % (script, PACKAGE_TYPE))
        with open(os.path.join(cls.profile.config, "mimeapps.list"), "a") as f:
            f.write("%s=%s\n" % (PACKAGE_TYPE, INSTALLER_ID))

    def handed_files(self):
        return sorted(os.listdir(self.handed))

    def start_update(self):
        client = self.start_client(self.executable)
        self.assertEqual(client.async_script(
            "settle(window.moonharbor.invoke('get_auto_update_capability', {}));")["value"]["installKind"], "linux-deb")
        support.open_auto_update_route(client)
        return client


class HandsTheSignedPackageToTheInstaller(PackageUpdate):
    def test_verified_package_reaches_the_installer_and_the_client_ends(self):
        # Fails when a package copy does not ask its entry, does not hand the verified package over,
        # or keeps running so that the package cannot replace its files.
        client = self.start_update()
        pids = list(client.client_pids)
        log = []

        def handed_and_ended():
            nonlocal log
            try:
                log = support.pane_log(client)
            except Exception:
                pass  # the client has ended, and its session with it
            return self.handed_files() and not any(harness._alive(pid) for pid in pids)
        ended = support.wait_for(handed_and_ended, 60)
        statuses = [s["status"] for s in log]
        self.assertTrue(ended, (self.handed_files(), statuses))
        self.assertEqual(self.handed_files(), ["handed-0.deb"])
        self.assertEqual(support.read_bytes(os.path.join(self.handed, "handed-0.deb")), release.bytes)
        # The last states may pass after the session has ended; those seen keep their order.
        order = [CHECKING, DOWNLOADING, INSTALLING]
        seen = [order.index(s) for s in statuses if s in order]
        self.assertEqual(seen, sorted(seen), statuses)
        self.assertNotIn(True, [s["retryShown"] for s in log])
        files = [r for r in gateway.requests() if r["path"].startswith("/downloads/files/")]
        self.assertEqual([r["path"] for r in files], ["/downloads/files/" + os.path.basename(release.package)])


class HandsTheSignedPackageToAptGetThroughPkexec(PackageUpdate):
    """Where pkexec and apt-get are on the PATH the package goes to them (pkexec is a recorder here:
    it keeps the file and the command it was asked to run, then ends once the test lets it)."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.bin = os.path.join(cls.profile.root, "bin")
        os.makedirs(cls.bin)
        cls.command_file = os.path.join(cls.profile.root, "pkexec-command")
        cls.go_on = os.path.join(cls.profile.root, "pkexec-go-on")
        with open(os.path.join(cls.bin, "pkexec"), "w") as f:
            f.write("#!/bin/sh\ncp \"$4\" '%s'/handed-0.deb\nprintf '%%s\\n' \"$@\" > '%s.part'\n"
                    "mv '%s.part' '%s'\n"
                    "n=0; while [ ! -e '%s' ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done\n"
                    % (cls.handed, cls.command_file, cls.command_file, cls.command_file, cls.go_on))
        os.chmod(os.path.join(cls.bin, "pkexec"), 0o755)
        environment = cls.profile.environment
        cls.profile.environment = lambda display, drop=(): dict(
            environment(display, drop), PATH=cls.bin + ":" + environment(display, drop)["PATH"])

    def test_client_waits_for_apt_get_then_the_installed_version_starts(self):
        # Fails when the package is not given to apt-get through pkexec where both are present,
        # when the window closes before the install has ended, or when the installed version is
        # not started in its place afterwards.
        apt_get = shutil.which("apt-get")
        if not apt_get:
            self.skipTest("apt-get missing")
        client = self.start_update()
        pids = list(client.client_pids)
        self.assertTrue(support.wait_for(lambda: os.path.exists(self.command_file), 60), self.handed_files())
        with open(self.command_file) as f:
            command = f.read().splitlines()
        self.assertEqual(command[:3], [apt_get, "install", "--yes"])
        self.assertEqual(len(command), 4)
        self.assertTrue(command[3].endswith("/installer.deb"), command)
        self.assertEqual(support.read_bytes(os.path.join(self.handed, "handed-0.deb")), release.bytes)
        # While the install runs, the window stays with its update pane.
        harness.wait_until(lambda: False, timeout=1.0)
        self.assertTrue(all(harness._alive(pid) for pid in pids))
        self.assertIn(INSTALLING, [s["status"] for s in support.pane_log(client)])

        with open(self.go_on, "w"):
            pass
        ended = support.wait_for(lambda: not any(harness._alive(pid) for pid in pids), 60)
        self.assertTrue(ended, "the client kept running after the install")
        successors = support.wait_for(
            lambda: [pid for pid in support.processes_running(self.executable) if pid not in pids], 30)
        for pid in successors:
            self.addCleanup(support.end_process, pid)
        self.assertEqual(len(successors), 1, successors)
        self.assertEqual(support.command_line(successors[0]), [self.executable])
        self.assertEqual(self.handed_files(), ["handed-0.deb"])


class Refusal:
    """Mixed into a PackageUpdate case: the offer it makes must be refused with CAUSE; VERIFIED
    tells whether its signature verified (the pane then said so) before the refusal."""
    CAUSE = None
    VERIFIED = False

    def test_is_refused_with_its_text_and_nothing_is_handed_over(self):
        # Fails when a file that is not the release's verified package reaches the installer,
        # or its refusal misses the pane.
        client = self.start_update()
        log = support.wait_for(lambda: [s for s in support.pane_log(client) if s["size"] == support.REFUSED_SIZE] and
                               support.pane_log(client), 30)
        self.assertTrue(log, support.pane_log(client))
        final = log[-1]
        # The same file would be refused again: the pane offers the manual download, no retry.
        self.assertEqual(final["status"], FAILED + " " + self.CAUSE + ". " + support.REFUSED_HINT)
        self.assertFalse(final["retryShown"])
        self.assertEqual(INSTALLING in [s["status"] for s in log], self.VERIFIED, log)
        self.assertEqual(self.handed_files(), [])
        self.assertTrue(all(harness._alive(pid) for pid in client.client_pids))


class SignedByAnotherKey(Refusal, PackageUpdate):
    CAUSE = "The signature was created with a different key than the one provided"

    @classmethod
    def setUpClass(cls):
        cls.OFFER = {"updateSignature": release.foreign_signature}
        super().setUpClass()


class OneByteChanged(Refusal, PackageUpdate):
    CAUSE = "The signature verification failed"

    @classmethod
    def setUpClass(cls):
        cls.OFFER = {"updateFileName": os.path.basename(release.changed)}
        super().setUpClass()


class NotAPackage(Refusal, PackageUpdate):
    CAUSE = "invalid updater binary format"
    VERIFIED = True

    @classmethod
    def setUpClass(cls):
        cls.OFFER = {"updateFileName": os.path.basename(release.not_a_package),
                     "updateSignature": release.not_a_package_signature}
        super().setUpClass()


if __name__ == "__main__":
    harness.main()
