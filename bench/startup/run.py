#!/usr/bin/env python3
"""Runs the start-up benchmark and prints the figures beside the empty window.

    run.py BENCH_STARTUP [--runs N]

BENCH_STARTUP is the built bench_startup (build/<dir>/bench/startup/). Each
run gets fresh HOME and XDG folders, so no settings, lock or stored session
of an earlier run (or of the person running it) is used. The platform is
QT_QPA_PLATFORM, offscreen unless set; run under xvfb-run for a real X
server. Prints the medians and the ratios to the goals: first frame within
1.5x the empty window's, memory within 80 MiB above it.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def run(binary, args):
    with tempfile.TemporaryDirectory(prefix="pellix-bench-") as home:
        runtime = os.path.join(home, "runtime")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime,
                   XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"))
        env.setdefault("QT_QPA_PLATFORM", "offscreen")
        env["PELLIX_BENCH_T0_NS"] = str(time.time_ns())
        done = subprocess.run([binary, *args], env=env, capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        sys.exit(f"{' '.join(args)} failed ({done.returncode}):\n{done.stderr}")
    figures = {}
    for line in done.stdout.splitlines():
        name, _, value = line.partition(" ")
        if name in ("first_frame_ms", "rss_kib"):
            figures[name] = float(value)
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--runs", type=int, default=5)
    opts = parser.parse_args()

    empty, host, demo = [], [], []
    run(opts.binary, ["empty"])  # warms the file cache for both
    run(opts.binary, ["host"])
    for _ in range(opts.runs):  # interleaved, so drift hits both alike
        empty.append(run(opts.binary, ["empty"]))
        host.append(run(opts.binary, ["host"]))
        demo.append(run(opts.binary, ["host", "--open-demo"]))

    def median(rows, key):
        return statistics.median(r[key] for r in rows)

    empty_ms, host_ms = median(empty, "first_frame_ms"), median(host, "first_frame_ms")
    empty_mib, demo_mib = median(empty, "rss_kib") / 1024, median(demo, "rss_kib") / 1024
    host_mib = median(host, "rss_kib") / 1024
    print(f"runs: {opts.runs}, platform: {os.environ.get('QT_QPA_PLATFORM', 'offscreen')}")
    print(f"first frame   empty window {empty_ms:8.1f} ms   connection page {host_ms:8.1f} ms"
          f"   ratio {host_ms / empty_ms:.2f} (goal <= 1.50)")
    print(f"memory        empty window {empty_mib:8.1f} MiB  connection page {host_mib:8.1f} MiB")
    print(f"              long demo conversation open {demo_mib:8.1f} MiB"
          f"   above empty {demo_mib - empty_mib:+.1f} MiB (goal <= 80)")


if __name__ == "__main__":
    main()
