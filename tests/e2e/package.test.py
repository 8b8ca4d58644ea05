#!/usr/bin/env python3
"""The Debian package as built: lintian, the desktop entry and the AppStream metadata validate, its
files, its dependencies, and the package mark of the executable inside. Then installed by dpkg into
a throwaway root whose package database is this machine's: the menu entry's command starts the
installed client, whose window shows the launcher and carries the entry's window class; removing
the package takes every file away again."""
import configparser
import gzip
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
import harness  # noqa: E402
import update_support as support  # noqa: E402

APPLICATION_ID = "com.quillmarket.client"
PACKAGE_NAME = "quillmarket-client"
ENTRY = "usr/share/applications/%s.desktop" % APPLICATION_ID
METAINFO = "usr/share/metainfo/%s.metainfo.xml" % APPLICATION_ID
EXECUTABLE = "usr/bin/moonharbor"
HICOLOR_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
MANUAL = "usr/share/man/man1/moonharbor.1.gz"
FILES = sorted(
    [EXECUTABLE, ENTRY, METAINFO, MANUAL,
     "usr/share/doc/%s/copyright" % PACKAGE_NAME, "usr/share/doc/%s/changelog.gz" % PACKAGE_NAME,
     "usr/share/icons/hicolor/scalable/apps/%s.svg" % APPLICATION_ID]
    + ["usr/share/icons/hicolor/%dx%d/apps/%s.png" % (n, n, APPLICATION_ID) for n in HICOLOR_SIZES])
MARKER_TAG = b"MHPKGTYPE:"


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, timeout=300)


def marker_values(path):
    with open(path, "rb") as f:
        content = f.read()
    values, at = [], content.find(MARKER_TAG)
    while at >= 0:
        values.append(content[at + len(MARKER_TAG):at + len(MARKER_TAG) + 16].rstrip(b"\0").decode(errors="replace"))
        at = content.find(MARKER_TAG, at + 1)
    return values


def desktop_entry(path):
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(path)
    return entry["Desktop Entry"]


def setUpModule():
    support.require_update_builds()
    for tool in ("lintian", "desktop-file-validate", "appstreamcli", "dpkg-deb", "dpkg"):
        if not shutil.which(tool):
            raise unittest.SkipTest(tool + " missing")


class BuiltPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.package = support.client_package(support.OLD_VERSION)
        cls.unpacked = tempfile.mkdtemp(prefix="mh-e2e-package-")
        cls.addClassCleanup(shutil.rmtree, cls.unpacked, True)
        subprocess.run(["dpkg-deb", "-x", cls.package, cls.unpacked], check=True)

    def path(self, relative):
        return os.path.join(self.unpacked, relative)

    def test_lintian_finds_no_error(self):
        # Fails when the package breaks a Debian rule that lintian calls an error.
        result = run("lintian", "--fail-on", "error", "--no-tag-display-limit", self.package)
        errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual((result.returncode, errors), (0, []), result.stdout + result.stderr)

    def test_desktop_entry_and_metadata_validate_and_name_the_application(self):
        # Fails when the menu would reject the entry, the software centre the metadata, or when
        # either names another application, command, icon or window class.
        result = run("desktop-file-validate", self.path(ENTRY))
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        result = run("appstreamcli", "validate", "--no-net", "--pedantic", self.path(METAINFO))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertFalse([line for line in result.stdout.splitlines() if line.startswith(("E:", "W:"))], result.stdout)

        entry = desktop_entry(self.path(ENTRY))
        self.assertEqual(shlex.split(entry["Exec"])[0], "moonharbor")
        self.assertEqual(entry["Icon"], APPLICATION_ID)
        self.assertEqual(entry["StartupWMClass"], APPLICATION_ID)
        self.assertIn("Network", entry["Categories"].split(";"))
        # The users read Vietnamese: the menu and the software centre show their language too.
        self.assertEqual(entry["GenericName[vi]"], "Ứng dụng khách Quillmarket")
        self.assertEqual(entry["Comment[vi]"], "Ứng dụng khách đa nền tảng cho Quillmarket")
        with open(self.path(METAINFO)) as f:
            metainfo = f.read()
        for text in ("<id>%s</id>" % APPLICATION_ID, ">%s.desktop</launchable>" % APPLICATION_ID,
                     "<summary>Cross-Platform Client for Quillmarket</summary>",
                     '<summary xml:lang="vi">Ứng dụng khách đa nền tảng cho Quillmarket</summary>',
                     '<p xml:lang="vi">', "/launcher.png</image>",
                     '<url type="help">https://', '<url type="bugtracker">https://',
                     'width="1280" height="840"', '<release version="%s"' % support.OLD_VERSION):
            self.assertIn(text, metainfo)

    def test_manual_page_names_the_options_both_folders_and_where_to_report(self):
        # Fails when the manual page drops the options, a data folder, the log or the bug-report address.
        with gzip.open(self.path(MANUAL), "rt") as f:
            page = f.read()
        for text in (".SH OPTIONS", "\\-\\-version", "\\-\\-help", ".SH EXIT STATUS",
                     "~/.local/share/%s/" % APPLICATION_ID, "~/.cache/%s/" % APPLICATION_ID,
                     "~/.local/state/%s/" % APPLICATION_ID, "moonharbor.log", ".SH REPORTING BUGS", ".UR https://"):
            self.assertIn(text, page)
        self.assertNotRegex(page, r"@[A-Z_]+@")

    def test_holds_the_executable_entry_icons_metadata_and_documents(self):
        # Fails when a file is missing from the package or one lands where no desktop looks.
        listing = run("dpkg-deb", "-c", self.package)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        lines = listing.stdout.splitlines()
        files = sorted(line.split()[-1].lstrip("./") for line in lines if not line.startswith("d"))
        self.assertEqual(files, FILES)
        self.assertTrue(os.access(self.path(EXECUTABLE), os.X_OK))

    def test_depends_on_the_libraries_the_executable_links(self):
        # Fails when the dependencies are not read off the executable: an install would lack them.
        depends = run("dpkg-deb", "-f", self.package, "Depends").stdout
        names = {part.strip().split(" ")[0] for part in depends.split(",")}
        for library in ("libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libsodium23", "libcurl4", "libzip4"):
            self.assertIn(library, names, depends)
        self.assertEqual(run("dpkg-deb", "-f", self.package, "Package").stdout.strip(), PACKAGE_NAME)
        self.assertEqual(run("dpkg-deb", "-f", self.package, "Version").stdout.strip(), support.OLD_VERSION)

    def test_the_packaged_executable_is_marked_as_a_package_copy(self):
        # Fails when the package's copy would update as a portable file (or the build's as a package).
        self.assertEqual(marker_values(self.path(EXECUTABLE)), ["deb"])
        self.assertEqual(marker_values(support.client_binary(support.OLD_VERSION)), ["none"])


class InstalledPackage(harness.ClientTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.root = tempfile.mkdtemp(prefix="mh-e2e-root-")
        cls.addClassCleanup(shutil.rmtree, cls.root, True)
        # The machine's package database, so that dpkg checks the dependencies against what is installed.
        admin = os.path.join(cls.root, "var", "lib", "dpkg")
        for folder in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, folder))
        shutil.copyfile("/var/lib/dpkg/status", os.path.join(admin, "status"))
        open(os.path.join(admin, "available"), "w").close()
        # The installed icons are found where a desktop looks for them: the data folders.
        environment = cls.profile.environment
        cls.profile.environment = lambda display, drop=(): dict(
            environment(display, drop), XDG_DATA_DIRS=os.path.join(cls.root, "usr", "share") + ":/usr/share")

    def dpkg(self, *args):
        return run("dpkg", "--root=" + self.root, "--force-not-root", "--no-triggers", *args)

    def test_menu_entry_starts_the_installed_client_and_removal_takes_its_files(self):
        # Fails when the installed package does not start from its menu entry, shows no launcher,
        # carries a window class other than the entry's or no icon from the installed theme, or
        # leaves files behind when removed.
        installed = self.dpkg("--install", support.client_package(support.OLD_VERSION))
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        self.assertIn(PACKAGE_NAME, self.dpkg("--list", PACKAGE_NAME).stdout)

        entry = desktop_entry(os.path.join(self.root, ENTRY))
        command = shlex.split(entry["Exec"])
        program = shutil.which(command[0], path=os.path.join(self.root, "usr", "bin"))
        self.assertEqual(program, os.path.join(self.root, EXECUTABLE))
        client = self.start_client(program)
        self.assertEqual(client.driver.current_url, harness.LAUNCHER_URL)
        self.assertTrue(harness.wait_until(lambda: client.script(
            "return document.readyState === 'complete' && !!document.getElementById('versionBadge');"), 10))
        capability = client.async_script("settle(window.moonharbor.invoke('get_auto_update_capability', {}));")
        self.assertEqual(capability["value"]["installKind"], "linux-deb")
        with desktop.XClient(self.display.name) as x:
            windows = [w for w, name, cls in x.windows() if (name, cls) == (entry["StartupWMClass"],) * 2]
            self.assertTrue(windows, x.window_classes())
            self.assertTrue(any(x.has_property(w, "_NET_WM_ICON") for w in windows), "the window has no icon")
        self.assertTrue(self.stop_client(client))

        removed = self.dpkg("--remove", PACKAGE_NAME)
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        left = [os.path.join(folder, name) for folder, _, names in os.walk(os.path.join(self.root, "usr"))
                for name in names]
        self.assertEqual(left, [])


if __name__ == "__main__":
    harness.main()
