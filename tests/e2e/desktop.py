"""A display and a user of the caller's own, for the client to run in: what the end-to-end harness
and the benchmarks both need. Nothing here drives the client, so it needs no WebDriver."""
import ctypes
import os
import select
import shutil
import subprocess
import tempfile
import time


class VirtualDisplay:
    """An Xvfb of its own; -displayfd picks a free display number, so runs can go side by side.
    Without -noreset Xvfb resets whenever its last client leaves, and a client that connects
    meanwhile is dropped or never answered: the copy that a portable update restarts connects just
    as the old one leaves."""

    def __enter__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"],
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


class UserFolders:
    """A fresh temporary user: HOME and the XDG folders under one root, so every run starts with
    empty storage."""

    NAMES = ("home", "config", "data", "cache", "runtime")

    def __init__(self, prefix):
        self.root = tempfile.mkdtemp(prefix=prefix)
        self.folders = {}
        for name in self.NAMES:
            self.folders[name] = os.path.join(self.root, name)
            os.makedirs(self.folders[name], mode=0o700)

    def environment(self, display, drop=()):
        """This process's environment for a program of this user on `display`; variables starting
        with one of `drop` are left out besides the session's own."""
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "WAYLAND_") + tuple(drop)) and k not in ("DISPLAY", "HOME")}
        env.update({
            "HOME": self.folders["home"], "XDG_CONFIG_HOME": self.folders["config"],
            "XDG_DATA_HOME": self.folders["data"], "XDG_CACHE_HOME": self.folders["cache"],
            "XDG_RUNTIME_DIR": self.folders["runtime"], "DISPLAY": display,
            "NO_AT_BRIDGE": "1", "GSETTINGS_BACKEND": "memory", "GDK_BACKEND": "x11",
        })
        return env

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def process_status(pid):
    """The fields of /proc/PID/stat after the command name: the state first, then the parent's id."""
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()


def alive(pid):
    """Whether the process runs (a zombie does not)."""
    try:
        return process_status(pid)[0] != "Z"
    except OSError:
        return False


class SessionBus:
    """A session bus of the user's own, at $XDG_RUNTIME_DIR/bus, where GIO looks for the user's
    bus when no address is given. Programs in `UserFolders.environment` find it there."""

    def __init__(self, runtime_folder, env=None):
        """`env`: the environment of the bus and of the services it starts (the accessibility bus
        keeps its socket under that environment's runtime folder)."""
        self.socket = os.path.join(runtime_folder, "bus")
        self.address = "unix:path=" + self.socket
        self.process = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                         "--address=" + self.address],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.socket) and self.process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        if not os.path.exists(self.socket):
            self.stop()
            raise RuntimeError("dbus-daemon did not start")

    def owner_pid(self, name):
        """Process id of the owner of the bus name `name`, or None when nobody owns it."""
        result = subprocess.run(["dbus-send", "--bus=" + self.address, "--print-reply=literal",
                                 "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:" + name],
                                capture_output=True, text=True, timeout=10)
        if result.returncode != 0:
            return None
        return int(result.stdout.split()[-1])

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_x_error = _X_ERROR_HANDLER(lambda display, event: 0)  # kept alive for as long as Xlib may call it


class XClient:
    """A plain Xlib connection to a display (through ctypes: libX11 comes with GTK), for what a
    window manager or the user would do or see: the focus, the top-level windows' classes, closing a
    window."""

    class _ClassHint(ctypes.Structure):
        _fields_ = [("res_name", ctypes.c_char_p), ("res_class", ctypes.c_char_p)]

    def __init__(self, display_name):
        self.xlib = ctypes.CDLL("libX11.so.6")
        x = self.xlib
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XGetClassHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(self._ClassHint)]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
            ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x.XSetErrorHandler.restype = ctypes.c_void_p
        x.XSetErrorHandler.argtypes = [_X_ERROR_HANDLER]
        # A window listed a moment ago may be gone by the time its properties are read (another
        # client's window closing). Xlib's default handler would end this whole process for it;
        # the calls report their failure, which the readers below already take as "no value".
        x.XSetErrorHandler(_ignore_x_error)
        self.display = x.XOpenDisplay(display_name.encode())
        if not self.display:
            raise RuntimeError("cannot open display " + display_name)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.xlib.XCloseDisplay(self.display)

    def drop_input_focus(self):
        """Takes the keyboard focus away from every window, as clicking elsewhere would."""
        self.xlib.XSetInputFocus(self.display, 0, 0, 0)  # None, RevertToNone, CurrentTime
        self.xlib.XSync(self.display, 0)

    def focus_windows_of(self, pids):
        """Gives the keyboard focus to the top-level window of the processes `pids`, as a window
        manager does when the user activates it (Xvfb has none). Returns whether one was found."""
        for window in self.top_level_windows():
            if self.window_pid(window) in pids:
                self.xlib.XSetInputFocus(self.display, window, 2, 0)  # RevertToParent, CurrentTime
                self.xlib.XSync(self.display, 0)
                return True
        return False

    def window_classes(self):
        """(res_name, res_class) of each top-level window that has a WM_CLASS."""
        return [(name, cls) for _, name, cls in self.windows()]

    def has_property(self, window, name):
        """Whether the window carries the property `name` with a value (say _NET_WM_ICON)."""
        atom = self.xlib.XInternAtom(self.display, name.encode(), 1)
        if not atom:
            return False
        kind, unit, count, left = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        value = ctypes.c_void_p()
        status = self.xlib.XGetWindowProperty(self.display, window, atom, 0, 1, 0, 0, ctypes.byref(kind),
                                              ctypes.byref(unit), ctypes.byref(count), ctypes.byref(left),
                                              ctypes.byref(value))
        if value:
            self.xlib.XFree(value)
        return status == 0 and count.value > 0

    def top_level_windows(self):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.xlib.XQueryTree(self.display, self.xlib.XDefaultRootWindow(self.display), ctypes.byref(root),
                                    ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count)):
            return []
        windows = [children[i] for i in range(count.value)]
        if children:
            self.xlib.XFree(children)
        return windows

    def windows(self):
        """(window, res_name, res_class) of each top-level window that has a WM_CLASS."""
        found = []
        for window in self.top_level_windows():
            hint = self._ClassHint()
            if self.xlib.XGetClassHint(self.display, window, ctypes.byref(hint)):
                found.append((window, hint.res_name.decode(), hint.res_class.decode()))
        return found

    def window_pid(self, window):
        """The _NET_WM_PID of a window, or None."""
        x = self.xlib
        kind, size, items, after, data = (ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(),
                                          ctypes.c_void_p())
        cardinal = 6  # XA_CARDINAL
        if x.XGetWindowProperty(self.display, window, x.XInternAtom(self.display, b"_NET_WM_PID", 0), 0, 1, 0,
                                cardinal, ctypes.byref(kind), ctypes.byref(size), ctypes.byref(items),
                                ctypes.byref(after), ctypes.byref(data)) != 0 or not data.value:
            return None
        pid = ctypes.cast(data, ctypes.POINTER(ctypes.c_long))[0] if items.value else None
        x.XFree(data)
        return pid

    def main_window_of(self, pids):
        """The largest top-level window of the processes `pids` (GTK keeps a tiny unmapped leader
        window beside the real one); None when they have none."""
        windows = [window for window in self.top_level_windows() if self.window_pid(window) in pids]
        if not windows:
            return None

        def area(window):
            _, _, width, height = self.window_frame(window)
            return width * height

        return max(windows, key=area)

    def window_title(self, window):
        """The window's _NET_WM_NAME (UTF-8), the title the system draws; None without one."""
        x = self.xlib
        kind, size, items, after, data = (ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(),
                                          ctypes.c_void_p())
        utf8 = x.XInternAtom(self.display, b"UTF8_STRING", 0)
        if x.XGetWindowProperty(self.display, window, x.XInternAtom(self.display, b"_NET_WM_NAME", 0), 0, 1024, 0,
                                utf8, ctypes.byref(kind), ctypes.byref(size), ctypes.byref(items),
                                ctypes.byref(after), ctypes.byref(data)) != 0 or not data.value:
            return None
        title = ctypes.string_at(data, items.value).decode("utf-8", "replace")
        x.XFree(data)
        return title

    def window_frame(self, window):
        """(x, y, width, height) of the window on the screen."""
        x = self.xlib
        root, child = ctypes.c_ulong(), ctypes.c_ulong()
        left, top, width, height, border, depth = (ctypes.c_int(), ctypes.c_int(), ctypes.c_uint(), ctypes.c_uint(),
                                                   ctypes.c_uint(), ctypes.c_uint())
        x.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
        x.XGetGeometry(self.display, window, ctypes.byref(root), ctypes.byref(left), ctypes.byref(top),
                       ctypes.byref(width), ctypes.byref(height), ctypes.byref(border), ctypes.byref(depth))
        x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                            ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
        screen_x, screen_y = ctypes.c_int(), ctypes.c_int()
        x.XTranslateCoordinates(self.display, window, x.XDefaultRootWindow(self.display), 0, 0,
                                ctypes.byref(screen_x), ctypes.byref(screen_y), ctypes.byref(child))
        return screen_x.value, screen_y.value, width.value, height.value

    def click(self, at_x, at_y):
        """A primary-button click at a point of the screen, as the display server's own input
        (XTEST), which reaches native widgets that WebDriver cannot."""
        xtest = ctypes.CDLL("libXtst.so.6")
        xtest.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                               ctypes.c_ulong]
        xtest.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        xtest.XTestFakeMotionEvent(self.display, -1, at_x, at_y, 0)
        self.xlib.XSync(self.display, 0)
        time.sleep(0.1)
        xtest.XTestFakeButtonEvent(self.display, 1, 1, 0)
        xtest.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.xlib.XSync(self.display, 0)

    def close_windows_of(self, pids):
        """Asks each top-level window of the processes `pids` to close, as a window manager does
        when the user closes it (WM_DELETE_WINDOW; Xvfb has no window manager to send it). Returns
        how many windows were asked."""

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 16)]

        x = self.xlib
        protocols = x.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        delete = x.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        asked = 0
        for window in self.top_level_windows():
            if self.window_pid(window) not in pids:
                continue
            message = ClientMessage(type=33, window=window, message_type=protocols, format=32)  # ClientMessage
            message.data[0], message.data[1] = delete, 0  # CurrentTime
            x.XSendEvent(self.display, window, 0, 0, ctypes.byref(message))
            asked += 1
        x.XSync(self.display, 0)
        return asked
