"""What the tests on a private X display share: waiting for a condition,
Xvfb on a free display, a session bus, and ending every process they
started (each in a session of its own, so its children go with it)."""
import os
import signal
import subprocess
import time


def wait_for(what, check, timeout=10.0, step=0.05):
    end = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(step)


def start_xvfb(spawn, *args):
    """Starts Xvfb through `spawn` (Popen's arguments) on a display number it
    picks itself; returns ":N"."""
    r, w = os.pipe()
    spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24", "-nolisten", "tcp", *args],
          pass_fds=[w], stderr=subprocess.DEVNULL)
    os.close(w)
    num = b""
    while not num.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            os.close(r)
            raise RuntimeError("Xvfb did not start")
        num += chunk
    os.close(r)
    return ":" + num.decode().strip()


def start_session_bus(spawn):
    """A private session bus; returns its address."""
    bus = spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return bus.stdout.readline().strip()


def end_processes(procs, grace):
    """Ends the processes, newest first, and their sessions: SIGTERM, then
    SIGKILL for what is still there after `grace` seconds."""
    for p in reversed(procs):
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
    for p in procs:
        try:
            p.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
        for stream in (p.stdin, p.stdout, p.stderr):
            if stream:
                stream.close()
