#!/usr/bin/env python3
"""Runs the start-up benchmark and prints the figures beside the empty window.

    run.py BENCH_STARTUP [--runs N] [--platform offscreen|xcb|both]

BENCH_STARTUP is the built bench_startup (build/<dir>/bench/startup/). Each
run gets fresh HOME and XDG folders, so no settings, lock or stored session
of an earlier run (or of the person running it) is used. Both platforms by
default: offscreen, then a real X server (a private Xvfb started here).
Prints the medians and the ratios to the goals: first frame within 1.5x the
empty window's, memory within 80 MiB above it. Mesa's shader cache is
shared by the runs of one bench run and warmed first, as the file cache is:
on X the software GL compiles every shader of a frame's materials on first
use, some 180 ms of pellix's first frame when cold (--cold-shader-cache
measures that case).

Memory is resident set size (RSS). Both processes map the same Qt, Mesa and
font files, so their shared pages cancel in the difference; the
proportional size (PSS, printed beside it) splits those pages by how many
processes map them at that moment, which on a shared machine depends on
what everybody else runs, so it moves from run to run with no change here.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from xserver import Xvfb  # noqa: E402


# Mesa's compiled shaders, shared by the runs of one bench run (the warm-up
# runs fill it), as a user's second start finds them; None: every run cold.
SHADER_CACHE = None


def run(binary, args, platform_env):
    with tempfile.TemporaryDirectory(prefix="pellix-bench-") as home:
        runtime = os.path.join(home, "runtime")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime,
                   XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"))
        env.update(platform_env)
        if SHADER_CACHE:
            env["MESA_SHADER_CACHE_DIR"] = SHADER_CACHE
        env["PELLIX_BENCH_T0_NS"] = str(time.time_ns())
        done = subprocess.run([binary, *args], env=env, capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        sys.exit(f"{' '.join(args)} failed ({done.returncode}):\n{done.stderr}")
    figures = {}
    for line in done.stdout.splitlines():
        name, _, value = line.partition(" ")
        if name in ("first_frame_ms", "rss_kib", "pss_kib"):
            figures[name] = float(value)
        elif name == "phase_ms":
            step, _, ms = value.partition(" ")
            figures["phase " + step] = float(ms)
        elif name == "items":
            figures["items"], figures["items visible"] = map(float, value.split())
        elif name == "backend":
            figures["backend"] = value
        elif name == "demo_items":
            figures["demo items"], figures["demo visible"], figures["demo textured"] = map(float, value.split())
    return figures


def measure(binary, runs, platform_env):
    empty, same, host, demo = [], [], [], []
    run(binary, ["empty"], platform_env)  # warms the file cache for both
    run(binary, ["host"], platform_env)
    for _ in range(runs):  # interleaved, so drift hits both alike
        empty.append(run(binary, ["empty"], platform_env))
        same.append(run(binary, ["empty", "--host-backend"], platform_env))
        host.append(run(binary, ["host"], platform_env))
        demo.append(run(binary, ["host", "--open-demo"], platform_env))
    return empty, same, host, demo


def report(name, empty, same, host, demo):
    def median(rows, key):
        return statistics.median(r[key] for r in rows)

    empty_ms, host_ms = median(empty, "first_frame_ms"), median(host, "first_frame_ms")
    same_ms = median(same, "first_frame_ms")
    backend = host[0].get("backend", "default")
    print(f"{name}   (pellix's scene backend: {backend})")
    print(f"  first frame   empty window {empty_ms:8.1f} ms    connection page {host_ms:8.1f} ms"
          f"   ratio {host_ms / empty_ms:.2f} (goal <= 1.50)")
    print(f"                empty window on pellix's backend {same_ms:8.1f} ms"
          f"   ratio {host_ms / same_ms:.2f}")

    def steps(rows):
        keys = [k for k in rows[0] if k.startswith("phase ")]
        return "  ".join(f"{k[6:]} {median(rows, k):.1f}" for k in keys)

    print(f"  steps (ms from process start)  empty window: {steps(empty)}  first frame {empty_ms:.1f}")
    print(f"                                 connection page: {steps(host)}  first frame {host_ms:.1f}")
    print(f"  items at the first frame       empty window {median(empty, 'items'):.0f}"
          f"   connection page {median(host, 'items'):.0f} ({median(host, 'items visible'):.0f} visible)")
    print(f"  items, long conversation open  {median(demo, 'demo items'):.0f}"
          f" ({median(demo, 'demo visible'):.0f} visible, {median(demo, 'demo textured'):.0f} canvases"
          f" and painted items)")
    for key, label in (("rss_kib", "RSS"), ("pss_kib", "PSS")):
        empty_mib, demo_mib = median(empty, key) / 1024, median(demo, key) / 1024
        host_mib = median(host, key) / 1024
        goal = "   (goal <= +80)" if key == "rss_kib" else ""
        same_mib = median(same, key) / 1024
        print(f"  memory {label}    empty window {empty_mib:8.1f} MiB   connection page {host_mib:8.1f} MiB"
              f"   long demo conversation open {demo_mib:8.1f} MiB"
              f"   above empty {demo_mib - empty_mib:+.1f} MiB{goal}")
        print(f"                empty window on pellix's backend {same_mib:8.1f} MiB"
              f"   above it {demo_mib - same_mib:+.1f} MiB")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--platform", choices=("offscreen", "xcb", "both"), default="both")
    parser.add_argument("--cold-shader-cache", action="store_true",
                        help="no shader cache shared between runs: every start compiles its shaders")
    opts = parser.parse_args()

    global SHADER_CACHE
    shaders = None if opts.cold_shader_cache else tempfile.TemporaryDirectory(prefix="pellix-bench-shaders-")
    SHADER_CACHE = shaders.name if shaders else None
    print(f"runs: {opts.runs} per figure, medians; shader cache "
          f"{'cold in every run' if opts.cold_shader_cache else 'shared, warmed by the first runs'}")
    if opts.platform in ("offscreen", "both"):
        report("offscreen", *measure(opts.binary, opts.runs, {"QT_QPA_PLATFORM": "offscreen"}))
    if opts.platform in ("xcb", "both"):
        with Xvfb() as x:
            rows = measure(opts.binary, opts.runs, {"QT_QPA_PLATFORM": "xcb", "DISPLAY": x.display})
        report(f"X server (Xvfb {x.display})", *rows)


if __name__ == "__main__":
    main()
