#!/usr/bin/env python3
"""Puts a process in the idle bench's state and runs a command against it.

    profile.py (--pellix PELLIX --locate BENCH_STARTUP | --anchor ANCHOR)
               [--env NAME=VALUE ...] [--log FILE] -- COMMAND ...

Starts a private Xvfb, the program (fresh HOME, its stderr to FILE), drives
it as run.py does, waits a second and runs COMMAND with "{pid}" and
"{display}" replaced, then ends the program. For example:

    profile.py --pellix P --locate L -- perf record -g -p {pid} -o idle.data -- sleep 10
    profile.py --pellix P --locate L --env QSG_VISUALIZE=changes -- \\
        import -display {display} -window root changes.png
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import run  # noqa: E402
from xserver import Xvfb  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pellix")
    parser.add_argument("--locate")
    parser.add_argument("--anchor")
    parser.add_argument("--env", action="append", default=[])
    parser.add_argument("--log", default=os.devnull)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    opts = parser.parse_args()
    command = opts.command[1:] if opts.command[:1] == ["--"] else opts.command
    if not command or not ((opts.pellix and opts.locate) or opts.anchor):
        parser.error("give --pellix and --locate, or --anchor, and a command")
    extra = dict(item.split("=", 1) for item in opts.env)

    with Xvfb() as x, tempfile.TemporaryDirectory(prefix="pellix-idle-") as home:
        if opts.pellix:
            argv, drive = [opts.pellix], run.drive_app(x.display, run.locate(opts.locate, x.display))
        else:
            argv, drive = [opts.anchor], run.drive_anchor(x.display)
        with open(opts.log, "wb") as err:
            process = subprocess.Popen(argv, env=run.fresh_env(home, x.display, extra),
                                       stdout=subprocess.DEVNULL, stderr=err)
        try:
            drive(run.window_of(x.display, process.pid))
            time.sleep(run.SETTLE_S)
            filled = [a.replace("{pid}", str(process.pid)).replace("{display}", x.display) for a in command]
            subprocess.run(filled, check=False)
        finally:
            process.terminate()
            process.wait(timeout=10)


if __name__ == "__main__":
    main()
