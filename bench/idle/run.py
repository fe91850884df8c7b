#!/usr/bin/env python3
"""Idle cost with only a caret blinking, on a real X server (a private Xvfb).

    run.py --pellix PELLIX --locate BENCH_STARTUP --anchor BENCH_IDLE_ANCHOR
           [--focus message-input|search] [--anchor-area] [--seconds 10] [--no-frames]
           [--env NAME=VALUE ...]

The pellix program (the dev build, fresh HOME) is driven with xdotool down
the demonstration road into the long conversation, and its composer's input
is clicked; where each control sits comes from `bench_startup locate`, which
walks the same road in-process under the same X server and window size.
Then nothing happens for a second, and the CPU time (user + system) of the
process over the next SECONDS is read from /proc. The same for the anchor, a
bare window with one focused text field and 30 labels. Prints both, the
ratio, and the X server's own CPU time in each span (it copies each frame
to the screen). Without --no-frames, a second span per process with
QSG_RENDER_TIMING=1 counts the frames rendered.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from xserver import Xvfb, process_cpu_seconds  # noqa: E402

SETTLE_S = 1.0


def fresh_env(home, display, extra=None):
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, 0o700, exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime,
               XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"),
               QT_QPA_PLATFORM="xcb", DISPLAY=display)
    env.pop("QSG_RENDER_TIMING", None)
    env.pop("QT_LOGGING_RULES", None)
    env.update(extra or {})
    return env


FOCUSABLE = ("message-input", "search")


def locate(binary, display, focus="message-input"):
    """The road: [(name, x, y)] in window coordinates, ending at `focus`."""
    with tempfile.TemporaryDirectory(prefix="pellix-idle-") as home:
        done = subprocess.run([binary, "locate"], env=fresh_env(home, display),
                              capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        sys.exit(f"locate failed ({done.returncode}):\n{done.stderr}")
    steps = []
    for line in done.stdout.splitlines():
        parts = line.split()
        if parts and parts[0] == "at":
            steps.append((parts[1], int(parts[2]), int(parts[3])))
    names = [name for name, _, _ in steps]
    if not set(FOCUSABLE) <= set(names):
        sys.exit(f"locate did not reach the composer:\n{done.stdout}")
    return [step for step in steps if step[0] not in FOCUSABLE] + [steps[names.index(focus)]]


def xdotool(display, *args):
    return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display),
                          capture_output=True, text=True, timeout=30, check=True).stdout


def window_of(display, pid):
    """The process's visible top-level window, once it is mapped."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            found = xdotool(display, "search", "--onlyvisible", "--pid", str(pid)).split()
        except subprocess.CalledProcessError:
            found = []
        if found:
            return found[-1]
        time.sleep(0.1)
    sys.exit(f"no window of process {pid}")


def click(display, window, x, y):
    xdotool(display, "mousemove", "--window", window, str(x), str(y), "click", "1")


def drive_app(display, road):
    """Clicks down the road in the pellix window; returns the driver."""
    def drive(window):
        time.sleep(1.0)  # the connection page's first frames
        for name, px, py in road:
            click(display, window, px, py)
            # the long conversation takes longest to open
            time.sleep(3.0 if name.startswith("chat-") else 1.0)
    return drive


def drive_anchor(display):
    """Clicks the anchor's text field."""
    def drive(window):
        time.sleep(1.0)
        click(display, window, 220, 44)  # the text field
    return drive


class Span:
    """CPU seconds of the process and of the X server over `seconds`."""

    def __init__(self, pid, x, seconds):
        time.sleep(SETTLE_S)
        own, server, t0 = process_cpu_seconds(pid), x.cpu_seconds(), time.monotonic()
        time.sleep(seconds)
        wall = time.monotonic() - t0
        self.own = (process_cpu_seconds(pid) - own) / wall
        self.server = (x.cpu_seconds() - server) / wall


def frames_in(stderr_path, start, end):
    """Frames rendered between two byte offsets of a QSG_RENDER_TIMING log."""
    with open(stderr_path, "rb") as log:
        log.seek(start)
        text = log.read(end - start).decode(errors="replace")
    return len(re.findall(r"Frame rendered|Frame prepared", text))


def measure(argv, drive, x, seconds, frames, env=None):
    """(Span, frames per second or None) of one process put in its state by `drive`."""
    results = []
    for timing in ([False, True] if frames else [False]):
        with tempfile.TemporaryDirectory(prefix="pellix-idle-") as home:
            log = os.path.join(home, "stderr.log")
            extra = dict(env or {})
            if timing:  # the OpenGL loops log with the first, the software loop with the second
                extra["QSG_RENDER_TIMING"] = "1"
                extra["QT_LOGGING_RULES"] = "qt.scenegraph.time.renderloop=true"
            with open(log, "wb") as err:
                process = subprocess.Popen(argv, env=fresh_env(home, x.display, extra),
                                           stdout=subprocess.DEVNULL, stderr=err)
            try:
                drive(window_of(x.display, process.pid))
                if timing:
                    time.sleep(SETTLE_S)
                    start = os.path.getsize(log)
                    time.sleep(seconds)
                    results.append(frames_in(log, start, os.path.getsize(log)) / seconds)
                else:
                    results.append(Span(process.pid, x, seconds))
                if process.poll() is not None:
                    sys.exit(f"{argv[0]} ended early ({process.returncode}); see {log}")
            finally:
                process.terminate()
                process.wait(timeout=10)
    return results[0], (results[1] if frames else None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pellix", required=True)
    parser.add_argument("--locate", required=True)
    parser.add_argument("--anchor", required=True)
    parser.add_argument("--focus", choices=FOCUSABLE, default="message-input",
                        help="the composer's input or the conversation search field")
    parser.add_argument("--anchor-area", action="store_true",
                        help="also the bare window with a text area in place of the field")
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--no-frames", action="store_true")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="for both processes, e.g. QT_QUICK_BACKEND=software")
    opts = parser.parse_args()
    env = dict(item.split("=", 1) for item in opts.env)
    missing = [tool for tool in ("Xvfb", "xdotool") if not shutil.which(tool)]
    if missing:
        sys.exit(f"needs {' and '.join(missing)} (Debian: apt-get install xvfb xdotool)")

    with Xvfb() as x:
        road = locate(opts.locate, x.display, opts.focus)
        frames = not opts.no_frames
        app, app_fps = measure([opts.pellix], drive_app(x.display, road), x, opts.seconds, frames, env)
        anchor, anchor_fps = measure([opts.anchor], drive_anchor(x.display), x, opts.seconds, frames, env)
        same, same_fps = measure([opts.anchor, "host-backend"], drive_anchor(x.display), x, opts.seconds,
                                 frames, env)
        if opts.anchor_area:
            area, area_fps = measure([opts.anchor, "area"], drive_anchor(x.display), x, opts.seconds,
                                     frames, env)

    def line(name, span, fps):
        rate = f"   {fps:4.1f} frames/s" if fps is not None else ""
        return (f"  {name:<48} {span.own * 100:5.2f} % of a core"
                f"   X server {span.server * 100:5.2f} %{rate}")

    given = " ".join(opts.env)
    print(f"idle CPU over {opts.seconds:.0f} s, X server (Xvfb {x.display}){', ' + given if given else ''}")
    focused = "composer" if opts.focus == "message-input" else "search field"
    print(line(f"pellix, long conversation, {focused} focused", app, app_fps))
    print(line("bare window, focused text field, 30 labels", anchor, anchor_fps))
    print(line("the same on pellix's scene backend", same, same_fps))
    if opts.anchor_area:
        print(line("bare window, text area in its place", area, area_fps))
    def ratio(a, b):
        return f"{a / b:.2f}" if b > 0 else "n/a (no CPU time measured)"

    print(f"  ratio {ratio(app.own, anchor.own)} (goal <= 1.20)"
          f"   against the bare window on pellix's backend {ratio(app.own, same.own)}")


if __name__ == "__main__":
    main()
