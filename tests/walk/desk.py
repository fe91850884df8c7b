"""The desk the walk runs on: a private X display (Xvfb) and session bus,
one pellix process with the test probe, input through xdotool and the
window's pixels through python3-xlib. Every process started here is ended
here."""
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

from Xlib import X, display

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from xsession import end_processes, start_session_bus, start_xvfb, wait_for  # noqa: E402


class Rect:
    def __init__(self, x, y, w, h):
        self.x, self.y, self.w, self.h = x, y, w, h

    @property
    def right(self):
        return self.x + self.w

    @property
    def bottom(self):
        return self.y + self.h

    @property
    def centre(self):
        return (self.x + self.w / 2, self.y + self.h / 2)

    def inside(self, other, slack=0.5):
        return (self.x >= other.x - slack and self.y >= other.y - slack
                and self.right <= other.right + slack and self.bottom <= other.bottom + slack)

    def __repr__(self):
        return "Rect(%g, %g, %g x %g)" % (self.x, self.y, self.w, self.h)


class Item(Rect):
    def __init__(self, d):
        super().__init__(d["x"], d["y"], d["w"], d["h"])
        self.name = d["name"]
        self.visible = d["visible"]
        self.enabled = d.get("enabled", True)
        self.type = d["type"]
        self.text = d.get("text")

    def __repr__(self):
        return "%s(%s %r)" % (self.name, self.type, Rect.__repr__(self))


class Shot:
    """One capture of the window: RGB pixels, row by row."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    def pixel(self, x, y):
        i = (int(y) * self.width + int(x)) * 4
        b, g, r = self.data[i], self.data[i + 1], self.data[i + 2]
        return (r, g, b)

    def pixels(self, rect):
        x0, y0 = max(0, int(rect.x)), max(0, int(rect.y))
        x1, y1 = min(self.width, int(rect.right)), min(self.height, int(rect.bottom))
        for y in range(y0, y1):
            for x in range(x0, x1):
                yield self.pixel(x, y)

    def region_bytes(self, rect):
        x0, x1 = max(0, int(rect.x)), min(self.width, int(rect.right))
        rows = range(max(0, int(rect.y)), min(self.height, int(rect.bottom)))
        return b"".join(self.data[(y * self.width + x0) * 4:(y * self.width + x1) * 4] for y in rows)

    def save_png(self, path):
        rows = bytearray()
        for y in range(self.height):
            rows.append(0)
            row = self.data[y * self.width * 4:(y + 1) * self.width * 4]
            for x in range(self.width):
                rows += bytes((row[x * 4 + 2], row[x * 4 + 1], row[x * 4]))

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))


def luminance(rgb):
    r, g, b = rgb
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


class Desk:
    def __init__(self, pellix, plugins):
        self.tmp = tempfile.mkdtemp(prefix="pellix-walk-")
        self.procs = []
        self.app = None
        self.env = dict(os.environ)
        runtime = os.path.join(self.tmp, "run")
        os.mkdir(runtime, 0o700)
        self.probe_path = os.path.join(self.tmp, "probe")
        self.env.update(XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(self.tmp, "config"),
                        XDG_DATA_HOME=os.path.join(self.tmp, "data"), XDG_CACHE_HOME=os.path.join(self.tmp, "cache"),
                        HOME=self.tmp, QT_QPA_PLATFORM="xcb", QT_QUICK_BACKEND="software",
                        QT_LOGGING_RULES="qt.qpa.*=false", LANG="C.UTF-8",
                        QT_PLUGIN_PATH=plugins, QT_QPA_GENERIC_PLUGINS="walkprobe",
                        PELLIX_WALK_PROBE=self.probe_path)
        for k in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORMTHEME", "QT_SCALE_FACTOR",
                  "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_FONT_DPI"):
            self.env.pop(k, None)
        self.pellix = pellix
        try:
            self._start_display()
        except BaseException:
            self.close()
            raise

    def spawn(self, args, **kw):
        p = subprocess.Popen(args, env=self.env, start_new_session=True, **kw)
        self.procs.append(p)
        return p

    def _start_display(self):
        self.env["DISPLAY"] = start_xvfb(self.spawn, "-dpi", "96")
        self.x = display.Display(self.env["DISPLAY"])
        self.env["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(self.spawn)

    # The app
    def start_app(self):
        self.log = open(os.path.join(self.tmp, "pellix.log"), "w")
        self.app = self.spawn([self.pellix], stdout=self.log, stderr=subprocess.STDOUT)
        wait_for("the probe", lambda: os.path.exists(self.probe_path), timeout=30)
        self.wid = wait_for("the main window", self._main_window, timeout=30)
        wait_for("the window shown", lambda: self.x.create_resource_object("window", self.wid)
                 .get_attributes().map_state == X.IsViewable, timeout=30)

    def app_log(self):
        self.log.flush()
        with open(self.log.name, encoding="utf-8", errors="replace") as f:
            return f.read()

    def _main_window(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Pellix$"], env=self.env,
                             capture_output=True, text=True)
        ids = [int(line) for line in out.stdout.split()]
        for wid in ids:
            g = self.x.create_resource_object("window", wid).get_geometry()
            if g.width > 300:
                return wid
        return None

    def probe(self):
        """The app's windows and named items, as the probe reports them."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(10)
            s.connect(self.probe_path)
            s.sendall(b"items\n")
            data = b""
            while not data.endswith(b"\n"):
                chunk = s.recv(1 << 16)
                if not chunk:
                    break
                data += chunk
        return json.loads(data)

    def items(self, name=None, prefix=None, visible=True):
        """Named items of the main window, in tree order."""
        found = []
        for w in self.probe()["windows"]:
            if not w["visible"] or w["w"] < 300:
                continue
            for d in w["items"]:
                if visible and not d["visible"]:
                    continue
                if name is not None and d["name"] != name:
                    continue
                if prefix is not None and not d["name"].startswith(prefix):
                    continue
                found.append(Item(d))
        return found

    def item(self, name):
        found = self.items(name)
        return found[0] if found else None

    def wait_item(self, name, timeout=10):
        return wait_for(name, lambda: self.item(name), timeout=timeout)

    def window_rect(self):
        g = self.x.create_resource_object("window", self.wid).get_geometry()
        return Rect(0, 0, g.width, g.height)

    # Input
    def xdo(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.env, check=True)

    def _screen(self, x, y):
        w = self.x.create_resource_object("window", self.wid)
        pos = w.translate_coords(self.x.screen().root, 0, 0)
        return int(x - pos.x), int(y - pos.y)

    def move(self, x, y):
        self.xdo("mousemove", *self._screen(x, y))
        time.sleep(0.05)

    def click(self, target, button=1, settle=0.4):
        x, y = target.centre if isinstance(target, Rect) else target
        self.move(x, y)
        self.xdo("click", button)
        time.sleep(settle)

    def key(self, *names, settle=0.4):
        self.xdo("key", "--clearmodifiers", *names)
        time.sleep(settle)

    def type(self, text, settle=0.4):
        self.xdo("type", "--delay", 60, text)
        time.sleep(settle)

    def resize(self, width, height, settle=0.8):
        self.xdo("windowsize", self.wid, width, height)
        wait_for("the new size", lambda: self.window_rect().w == width and self.window_rect().h == height)
        time.sleep(settle)

    # Pixels
    def shot(self):
        w = self.x.create_resource_object("window", self.wid)
        g = w.get_geometry()
        img = w.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF)
        return Shot(g.width, g.height, img.data)

    def settled_shot(self, region=None, timeout=3.0):
        """A capture once `region` (the whole window by default) has stopped
        changing: transitions and the palette's animation have ended."""
        end = time.monotonic() + timeout
        shot = self.shot()
        region = region or Rect(0, 0, shot.width, shot.height)
        while True:
            time.sleep(0.12)
            again = self.shot()
            if again.region_bytes(region) == shot.region_bytes(region) or time.monotonic() > end:
                return again
            shot = again

    def close(self):
        if getattr(self, "x", None):
            self.x.close()
            self.x = None
        end_processes(self.procs, grace=10)
        if getattr(self, "log", None):
            self.log.close()
        shutil.rmtree(self.tmp, ignore_errors=True)
