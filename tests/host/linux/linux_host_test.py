#!/usr/bin/python3
"""The Linux host end to end: pellix with a stand-in app module, on a private
X display (Xvfb) with a real tray host (trayer) and a notification service on
a private D-Bus session bus. Every process started here is ended here.

usage: linux_host_test.py PELLIX TEST_MODULE
"""
import json
import os
import pwd
import queue
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

from Xlib import X, XK, display, protocol
from Xlib.ext import xtest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from xsession import end_processes, start_session_bus, start_xvfb, wait_for  # noqa: E402
PELLIX = TEST_MODULE = None
TAG_A = "abcdEFGH0123-_xy"
TAG_B = "QRSTuvwx4567_-zz"
RENDER_LIMIT = 15      # seconds a page render may take before it is cut off
PEER_IDLE_LIMIT = 5    # seconds a peer of the local socket may stay without a request
MAX_PEERS = 16         # peers of the local socket open at once


def pdf_of(objs):
    """A PDF of the given object bodies (object 1 the catalog), with its xref."""
    out = b"%PDF-1.4\n"
    offsets = []
    for i, body in enumerate(objs):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i + 1, body.encode())
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    return out


def minimal_pdf(pages):
    """A valid PDF of `pages` empty 612 x 792 pages."""
    objs = ["<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % (3 + i) for i in range(pages)), pages)]
    for _ in range(pages):
        objs.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
    return pdf_of(objs)


def looping_pdf():
    """A page tree that lists itself as its own kid: loading it never ends."""
    return pdf_of(["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"])


def process_children(pid):
    kids = []
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                kids += [int(k) for k in f.read().split()]
        except OSError:
            pass
    return kids


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def open_descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


class Desktop:
    """Xvfb, a session bus, the notification service and the tray host."""

    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="pellix-host-")
        self.procs = []
        self.env = dict(os.environ)
        runtime = os.path.join(self.tmp, "run")
        os.mkdir(runtime, 0o700)
        self.env.update(XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(self.tmp, "config"),
                        HOME=self.tmp, QT_QPA_PLATFORM="xcb", QT_QUICK_BACKEND="software",
                        QT_LOGGING_RULES="qt.qpa.*=false")
        for k in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORMTHEME"):
            self.env.pop(k, None)
        try:
            self.start()
        except BaseException:
            self.close()
            raise

    def spawn(self, args, **kw):
        p = subprocess.Popen(args, env=self.env, start_new_session=True, **kw)
        self.procs.append(p)
        return p

    def start(self):
        self.env["DISPLAY"] = start_xvfb(self.spawn)
        self.x = display.Display(self.env["DISPLAY"])
        self.env["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(self.spawn)

        self.notify_log = os.path.join(self.tmp, "notifications.jsonl")
        svc = self.spawn(["/usr/bin/python3", os.path.join(HERE, "notification_service.py"), self.notify_log],
                         stdout=subprocess.PIPE, text=True)
        if svc.stdout.readline().strip() != "ready":
            raise RuntimeError("notification service did not start")

        self.spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                    "--height", "32", "--SetDockType", "false", "--expand", "false"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        atom = self.x.intern_atom("_NET_SYSTEM_TRAY_S0")
        wait_for("the tray host", lambda: self.x.get_selection_owner(atom) != X.NONE)

        self.bin = os.path.join(self.tmp, "bin")
        os.mkdir(self.bin)
        shutil.copy(PELLIX, os.path.join(self.bin, "pellix"))
        shutil.copy(os.path.join(os.path.dirname(PELLIX), "pellix-pdf"), os.path.join(self.bin, "pellix-pdf"))
        self.exe = os.path.join(self.bin, "pellix")

    def close(self):
        if getattr(self, "x", None):
            self.x.close()
            self.x = None
        end_processes(self.procs, grace=5)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def notifications(self):
        if not os.path.exists(self.notify_log):
            return []
        with open(self.notify_log, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def control(self, method, nid):
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.Notifications",
                        "/org/freedesktop/Notifications", "dev.pellix.Test." + method, "uint32:%d" % nid],
                       env=self.env, check=True, stdout=subprocess.DEVNULL)

    # X helpers
    def windows(self, pred):
        found = []

        def walk(w):
            try:
                kids = w.query_tree().children
            except Exception:
                return
            for c in kids:
                try:
                    if pred(c):
                        found.append(c)
                except Exception:
                    pass
                walk(c)
        walk(self.x.screen().root)
        return found

    def main_window(self):
        ws = self.windows(lambda w: w.get_wm_name() == "Pellix" and w.get_geometry().width > 200)
        return ws[0] if ws else None

    def viewable(self, w):
        return w.get_attributes().map_state == X.IsViewable

    def close_window(self, w):
        proto = self.x.intern_atom("WM_PROTOCOLS")
        delete = self.x.intern_atom("WM_DELETE_WINDOW")
        ev = protocol.event.ClientMessage(window=w, client_type=proto, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(ev)
        self.x.flush()

    def tray_icon(self):
        def is_icon(w):
            cls = w.get_wm_class()
            g = w.get_geometry()
            return cls and "pellix" in (cls[0] + cls[1]).lower() and g.width <= 64 and g.height <= 64
        icons = [w for w in self.windows(is_icon) if self.viewable(w)]
        return icons[0] if icons else None

    def click(self, w, button):
        g = w.get_geometry()
        pos = w.translate_coords(self.x.screen().root, 0, 0)
        x, y = -pos.x + g.width // 2, -pos.y + g.height // 2
        xtest.fake_input(self.x, X.MotionNotify, x=x, y=y)
        self.x.sync()
        time.sleep(0.1)
        xtest.fake_input(self.x, X.ButtonPress, button)
        self.x.sync()
        time.sleep(0.05)
        xtest.fake_input(self.x, X.ButtonRelease, button)
        self.x.sync()

    def keys(self, *names):
        for name in names:
            code = self.x.keysym_to_keycode(XK.string_to_keysym(name))
            xtest.fake_input(self.x, X.KeyPress, code)
            self.x.sync()
            time.sleep(0.05)
            xtest.fake_input(self.x, X.KeyRelease, code)
            self.x.sync()
            time.sleep(0.15)


class Pellix:
    """One pellix process with the stand-in module, speaking JSON lines."""

    def __init__(self, desk, *args, cwd=None):
        self.desk = desk
        self.proc = desk.spawn([desk.exe, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, cwd=cwd)
        self.lines = queue.Queue()
        self.incoming = queue.Queue()
        self.next_id = 0
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            try:
                msg = json.loads(line)
            except ValueError:
                continue
            (self.incoming if "incoming" in msg else self.lines).put(msg)

    def wait_line(self, key, timeout=10):
        for msg in self.seen:
            if key in msg:
                return msg
        end = time.monotonic() + timeout
        while True:
            msg = self.lines.get(timeout=max(0.01, end - time.monotonic()))
            self.seen.append(msg)
            if key in msg:
                return msg

    def call(self, channel, method, arg=None, timeout=15):
        self.next_id += 1
        my = self.next_id
        self.proc.stdin.write(json.dumps({"id": my, "channel": channel, "method": method, "arg": arg}) + "\n")
        self.proc.stdin.flush()
        end = time.monotonic() + timeout
        while True:
            msg = self.lines.get(timeout=max(0.01, end - time.monotonic()))
            if msg.get("id") == my:
                return msg

    def call_many(self, calls, timeout=30):
        """Sends every call before reading any reply; replies by id."""
        ids = []
        for channel, method, arg in calls:
            self.next_id += 1
            ids.append(self.next_id)
            self.proc.stdin.write(json.dumps({"id": self.next_id, "channel": channel, "method": method, "arg": arg}) + "\n")
        self.proc.stdin.flush()
        got = {}
        end = time.monotonic() + timeout
        while len(got) < len(ids):
            msg = self.lines.get(timeout=max(0.01, end - time.monotonic()))
            if msg.get("id") in ids:
                got[msg["id"]] = msg
        return [got[i] for i in ids]

    def desktop(self, method, arg=None):
        return self.call("dev.pellix/desktop", method, arg)

    def next_incoming(self, timeout=10):
        return self.incoming.get(timeout=timeout)


class LinuxHost(unittest.TestCase):
    def setUp(self):
        self.desk = Desktop()
        shutil.copy(TEST_MODULE, os.path.join(self.desk.bin, "libpellixapp.so"))

    def tearDown(self):
        self.desk.close()

    def start(self, *args):
        p = Pellix(self.desk, *args)
        p.wait_line("ready")
        return p

    def test_missing_module_is_reported(self):
        os.remove(os.path.join(self.desk.bin, "libpellixapp.so"))
        p = subprocess.run([self.desk.exe], env=self.desk.env, capture_output=True, text=True, timeout=30)
        self.assertEqual(p.returncode, 1)
        self.assertIn("не удалось загрузить модуль приложения", p.stderr)

    def test_the_default_preferences_store_is_writable(self):
        p = self.start()
        line = p.wait_line("preferences")
        self.assertTrue(line["preferences"], line["file"])
        self.assertTrue(line["file"].startswith(self.desk.env["XDG_CONFIG_HOME"]), line["file"])
        self.assertTrue(os.path.exists(line["file"]))

    def test_single_instance_close_to_tray_and_background(self):
        first = self.start("--flag", "значение")
        self.assertEqual(first.wait_line("arguments")["arguments"], ["--flag", "значение"])
        w = wait_for("the main window", self.desk.main_window)
        wait_for("the window shown", lambda: self.desk.viewable(w))
        wait_for("the tray icon", self.desk.tray_icon)

        # Close hides to the tray; the process keeps running.
        self.desk.close_window(w)
        wait_for("the window hidden", lambda: not self.desk.viewable(w))
        self.assertIsNone(first.proc.poll())

        # A second start hands over and exits 0.
        second = subprocess.run([self.desk.exe], env=self.desk.env, timeout=30)
        self.assertEqual(second.returncode, 0)
        wait_for("the window shown again", lambda: self.desk.viewable(w))

        # A background start leaves the first alone.
        self.desk.close_window(w)
        wait_for("the window hidden", lambda: not self.desk.viewable(w))
        third = subprocess.run([self.desk.exe, "--background"], env=self.desk.env, timeout=30)
        self.assertEqual(third.returncode, 0)
        time.sleep(1.0)
        self.assertFalse(self.desk.viewable(w))
        self.assertIsNone(first.proc.poll())

    def test_background_start_stays_in_the_tray(self):
        p = self.start("--background")
        wait_for("the tray icon", self.desk.tray_icon)
        time.sleep(1.0)
        w = self.desk.main_window()
        self.assertTrue(w is None or not self.desk.viewable(w))
        self.assertEqual(p.desktop("status")["value"], {"tray": True, "startup": False, "blocked": False})

    def test_tray_menu_toggles_the_autostart_entry(self):
        p = self.start()
        icon = wait_for("the tray icon", self.desk.tray_icon)
        entry = os.path.join(self.desk.tmp, "config", "autostart", "pellix.desktop")

        def choose_startup():
            self.desk.click(icon, 3)
            time.sleep(0.5)
            self.desk.keys("Down", "Down", "Return")

        choose_startup()
        wait_for("the autostart entry", lambda: os.path.exists(entry))
        with open(entry, encoding="utf-8") as f:
            self.assertIn('Exec="%s" --background\n' % self.desk.exe, f.read())
        self.assertEqual(p.next_incoming()["incoming"], "changed")
        self.assertTrue(p.desktop("status")["value"]["startup"])

        choose_startup()
        wait_for("the entry removed", lambda: not os.path.exists(entry))
        self.assertEqual(p.next_incoming()["incoming"], "changed")
        self.assertFalse(p.desktop("status")["value"]["startup"])

        # The channel's "startup" writes the same entry and sends no "changed".
        self.assertEqual(p.desktop("startup", True)["status"], "success")
        self.assertTrue(os.path.exists(entry))
        self.assertEqual(p.desktop("startup", False)["status"], "success")
        self.assertEqual(p.desktop("startup", False)["status"], "success", "an absent entry is already off")
        self.assertEqual(p.desktop("startup", "yes")["status"], "notImplemented")
        self.assertTrue(p.incoming.empty())

        # "Завершить работу" ends the program with 0, and its tray icon goes.
        p.desktop("show", TAG_A)
        self.desk.click(icon, 3)
        time.sleep(0.5)
        self.desk.keys("Down", "Down", "Down", "Return")
        rc = p.proc.wait(timeout=20)
        self.assertEqual(rc, 0, p.proc.stderr.read())
        self.assertIsNone(self.desk.tray_icon())
        closed = [n for n in self.desk.notifications() if n["call"] == "CloseNotification"]
        self.assertEqual(len(closed), 1, "its notifications are removed on the way out")

    def test_notifications_show_click_and_dismiss(self):
        p = self.start()
        w = wait_for("the main window", self.desk.main_window)
        wait_for("the tray icon", self.desk.tray_icon)
        self.assertEqual(p.desktop("show", TAG_A)["value"], True)
        self.assertEqual(p.desktop("show", "tooShort")["value"], False)
        shown = self.desk.notifications()
        self.assertEqual(len(shown), 1)
        self.assertEqual((shown[0]["summary"], shown[0]["body"], shown[0]["app"]), ("Pellix", "Новое сообщение", "Pellix"))
        self.assertEqual(shown[0]["timeout"], 600000)

        # A click comes back as "opened" with the tag, after the window is shown.
        self.desk.close_window(w)
        wait_for("the window hidden", lambda: not self.desk.viewable(w))
        self.desk.control("Click", shown[0]["id"])
        msg = p.next_incoming()
        self.assertEqual((msg["incoming"], msg["arg"]), ("opened", TAG_A))
        wait_for("the window shown", lambda: self.desk.viewable(w))
        # A second click on the same notification does nothing.
        self.desk.control("Click", shown[0]["id"])
        self.assertEqual(p.desktop("status")["status"], "success")
        self.assertTrue(p.incoming.empty())

        # "dismiss" closes it; a click after that does nothing.
        self.assertEqual(p.desktop("show", TAG_B)["value"], True)
        b_id = self.desk.notifications()[-1]["id"]
        self.assertEqual(p.desktop("dismiss", TAG_B)["status"], "success")
        wait_for("CloseNotification", lambda: {"call": "CloseNotification", "id": b_id} in self.desk.notifications())
        self.desk.control("Click", b_id)
        self.assertEqual(p.desktop("dismiss", "not-a-tag")["status"], "notImplemented")
        self.assertTrue(p.incoming.empty())

        # "dismiss" with null closes every one of ours.
        p.desktop("show", TAG_A)
        p.desktop("show", TAG_B)
        ids = [n["id"] for n in self.desk.notifications() if n["call"] == "Notify"][-2:]
        self.assertEqual(p.desktop("dismiss", None)["status"], "success")
        wait_for("all closed", lambda: all({"call": "CloseNotification", "id": i} in self.desk.notifications() for i in ids))

    def test_push_and_pdf_channels(self):
        p = self.start()
        status = p.call("dev.pellix/push", "status")
        self.assertEqual(status["value"], {"platform": "windows", "reason": "unpackaged"})
        self.assertEqual(p.call("dev.pellix/push", "token")["status"], "notImplemented")
        self.assertEqual(p.call("dev.pellix/push", "take")["value"], None)

        pdf = os.path.join(self.desk.tmp, "doc.pdf")
        with open(pdf, "wb") as f:
            f.write(minimal_pdf(2))
        r = p.call("dev.pellix.lab/pdf", "page", {"bytes": {"$file": pdf}, "index": 1})
        self.assertEqual(r["status"], "success", r)
        self.assertEqual(r["value"]["count"], 2)
        import base64
        png = base64.b64decode(r["value"]["image"]["$bytes"])
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", png[16:24]), (1390, 1800))

        # Two pages at once: two jobs, two replies.
        both = p.call_many([("dev.pellix.lab/pdf", "page", {"bytes": {"$file": pdf}, "index": i}) for i in (0, 1)])
        self.assertEqual([r["status"] for r in both], ["success", "success"])
        self.assertEqual([r["value"]["count"] for r in both], [2, 2])

        for index in (-1, 2):
            r = p.call("dev.pellix.lab/pdf", "page", {"bytes": {"$file": pdf}, "index": index})
            self.assertEqual((r["status"], r["code"], r["message"]), ("error", "pdf", "Cannot render document"))
        r = p.call("dev.pellix.lab/pdf", "page", {"bytes": {"$bytes": "bm90IGEgcGRm"}, "index": 0})
        self.assertEqual(r["code"], "pdf")
        r = p.call("dev.pellix.lab/pdf", "page", {"bytes": {"$file": pdf}, "index": {"$int64": 0}})
        self.assertEqual((r["code"], r["message"]), ("input", "Invalid input"))

        with open(pdf, "wb") as f:
            f.write(minimal_pdf(301))
        r = p.call("dev.pellix.lab/pdf", "page", {"bytes": {"$file": pdf}, "index": 0})
        self.assertEqual((r["code"], r["message"]), ("complex", "Cannot render document"))
        with open(pdf, "wb") as f:
            f.write(minimal_pdf(300))
        self.assertEqual(p.call("dev.pellix.lab/pdf", "page", {"bytes": {"$file": pdf}, "index": 299})["value"]["count"], 300)

    def test_a_page_that_never_loads_is_cut_off_and_the_next_is_served(self):
        p = self.start()
        bad = os.path.join(self.desk.tmp, "loop.pdf")
        good = os.path.join(self.desk.tmp, "doc.pdf")
        with open(bad, "wb") as f:
            f.write(looping_pdf())
        with open(good, "wb") as f:
            f.write(minimal_pdf(1))

        # Sent together: the good page is answered while the bad one spins.
        started = time.monotonic()
        replies = p.call_many([("dev.pellix.lab/pdf", "page", {"bytes": {"$file": bad}, "index": 0}),
                               ("dev.pellix.lab/pdf", "page", {"bytes": {"$file": good}, "index": 0})],
                              timeout=RENDER_LIMIT + 15)
        took = time.monotonic() - started
        self.assertEqual((replies[0]["status"], replies[0]["code"], replies[0]["message"]),
                         ("error", "pdf", "Cannot render document"))
        self.assertEqual(replies[1]["status"], "success", replies[1])
        self.assertGreaterEqual(took, RENDER_LIMIT - 1)

        # Nothing is left running for it, and the host is idle again.
        self.assertEqual(process_children(p.proc.pid), [])
        before = cpu_seconds(p.proc.pid)
        time.sleep(1.0)
        self.assertLess(cpu_seconds(p.proc.pid) - before, 0.3)

        # The next document after it is rendered.
        r = p.call("dev.pellix.lab/pdf", "page", {"bytes": {"$file": good}, "index": 0})
        self.assertEqual(r["status"], "success", r)
        self.assertEqual(r["value"]["count"], 1)

    def test_the_renderer_runs_with_a_memory_cap(self):
        p = self.start()
        bad = os.path.join(self.desk.tmp, "loop.pdf")
        with open(bad, "wb") as f:
            f.write(looping_pdf())
        p.next_id += 1
        p.proc.stdin.write(json.dumps({"id": p.next_id, "channel": "dev.pellix.lab/pdf", "method": "page",
                                       "arg": {"bytes": {"$file": bad}, "index": 0}}) + "\n")
        p.proc.stdin.flush()

        def renderer():
            kids = process_children(p.proc.pid)
            try:
                return kids and os.readlink("/proc/%d/exe" % kids[0]).endswith("/pellix-pdf") and kids[0]
            except OSError:
                return None
        child = wait_for("the renderer", renderer)
        with open("/proc/%d/maps" % child) as f:
            if "libasan" in f.read():
                self.skipTest("the address sanitizer reserves more than any cap")

        def address_space_limit():
            with open("/proc/%d/limits" % child) as f:
                return [line.split()[3] for line in f if line.startswith("Max address space")][0]
        # The renderer sets it first thing, before it reads the document.
        wait_for("a cap on the address space", lambda: address_space_limit() != "unlimited")

    def test_single_instance_without_a_private_runtime_folder(self):
        env = dict(self.desk.env)
        del env["XDG_RUNTIME_DIR"]
        cwd = os.path.join(self.desk.tmp, "cwd")
        os.mkdir(cwd)
        user = pwd.getpwuid(os.geteuid()).pw_name

        # No XDG_RUNTIME_DIR: the lock and the socket go into the per-user
        # folder under the temporary folder, which the program makes 0700.
        tmp = os.path.join(self.desk.tmp, "tmp")
        os.mkdir(tmp)
        self.desk.env = dict(env, TMPDIR=tmp)
        first = Pellix(self.desk, cwd=cwd)
        first.wait_line("ready")
        private = os.path.join(tmp, "runtime-" + user)
        st = os.lstat(private)
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (os.geteuid(), 0o700))
        self.assertTrue(os.path.exists(os.path.join(private, "pellix.lock")))
        wait_for("the socket", lambda: os.path.exists(os.path.join(private, "pellix.socket")))
        self.assertEqual(sorted(os.listdir(tmp)), ["runtime-" + user])
        self.assertEqual(os.listdir(cwd), [])
        second = subprocess.run([self.desk.exe, "--background"], env=self.desk.env, cwd=cwd, timeout=30,
                                stderr=subprocess.DEVNULL)
        self.assertEqual(second.returncode, 0)
        self.assertIsNone(first.proc.poll())

        # That folder made by another user: refused, and nothing is left in
        # the working folder or the temporary folder.
        decoy_tmp = os.path.join(self.desk.tmp, "decoy")
        os.mkdir(decoy_tmp)
        decoy = os.path.join(decoy_tmp, "runtime-" + user)
        os.mkdir(decoy, 0o700)
        os.chown(decoy, 65534, 65534)
        p = subprocess.run([self.desk.exe], env=dict(env, TMPDIR=decoy_tmp), cwd=cwd, capture_output=True,
                           text=True, timeout=30)
        self.assertEqual(p.returncode, 1)
        self.assertIn("Pellix: нет личной папки для блокировки", p.stderr)
        self.assertEqual(os.listdir(cwd), [])
        self.assertEqual(os.listdir(decoy_tmp), ["runtime-" + user])
        self.assertEqual(os.listdir(decoy), [])

    def test_idle_peers_are_closed_and_a_second_start_still_shows(self):
        p = self.start()
        w = wait_for("the main window", self.desk.main_window)
        wait_for("the tray icon", self.desk.tray_icon)
        path = os.path.join(self.desk.env["XDG_RUNTIME_DIR"], "pellix.socket")
        wait_for("the socket", lambda: os.path.exists(path))
        baseline = open_descriptors(p.proc.pid)

        peers = []
        try:
            for i in range(200):
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(path)
                if i % 2:
                    s.sendall(b"sh")   # a request that never ends its line
                peers.append(s)
            time.sleep(0.5)
            self.assertLessEqual(open_descriptors(p.proc.pid), baseline + MAX_PEERS + 2)

            # A real second start is heard while idle peers hang on.
            self.desk.close_window(w)
            wait_for("the window hidden", lambda: not self.desk.viewable(w))
            second = subprocess.run([self.desk.exe], env=self.desk.env, timeout=30)
            self.assertEqual(second.returncode, 0)
            wait_for("the window shown again", lambda: self.desk.viewable(w))

            # Every idle peer is closed within the idle limit.
            def closed(s):
                s.setblocking(False)
                try:
                    return s.recv(16) == b""
                except BlockingIOError:
                    return False
                except ConnectionResetError:
                    return True
            wait_for("the idle peers closed", lambda: all(closed(s) for s in peers), timeout=PEER_IDLE_LIMIT + 5)
            self.assertLessEqual(open_descriptors(p.proc.pid), baseline + 1)
        finally:
            for s in peers:
                s.close()


if __name__ == "__main__":
    PELLIX, TEST_MODULE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
