#!/usr/bin/python3
"""Where the web process's main thread spends its CPU time during start-up, phase by phase.

Run by hand (not part of the tests), as root or with perf_event_paranoid <= 1:

    /usr/bin/python3 bench/startup_cpu.py [--smoke build/tests/zembra_smoke] [--runs 3]

Starts the program under its own Xvfb with a fresh HOME and `perf record` (sampling at 4999 Hz,
wall-clock timestamps), with the first-paint probe of `startup.py`. The probe's marks (document
loaded, "Loading…" in #root, the loaded window in the document, the next frame, the first paint)
cut the samples of the web process's main thread into phases; each phase prints its CPU time in
ms and the libraries it went to (fontconfig, JavaScriptCore, WebKit, libc, the kernel). Less
disturbed by other load than the wall clock, and it says what kind of work a phase did.
"""

import argparse
import collections
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # importing startup.py leaves no __pycache__ in the tree
sys.path.insert(0, BENCH)
sys.path.insert(0, os.path.join(BENCH, "..", "tests", "smoke"))
import startup  # noqa: E402
from xvfb import start_xvfb  # noqa: E402

HZ = 4999
MARKS = [("navigation", "zero"), ("DOMContentLoaded", "dcl"), ("content in #root", "content"),
         ("loaded window", "appAt"), ("next frame", "frame"), ("first paint", "paint"),
         ("loaded window drawn", "windowPaint")]


def one_run(smoke, display, seconds):
    home = tempfile.mkdtemp(prefix="zembra-bench-cpu-")
    try:
        probe = os.path.join(home, "probe.js")
        with open(probe, "w") as f:
            f.write(startup.PROBE)
        data = os.path.join(home, "perf.data")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(DISPLAY=display, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   WEBKIT_DISABLE_DMABUF_RENDERER="1", ZEMBRA_TEST_SCRIPT=probe)
        out = subprocess.run(["timeout", "-s", "INT", str(seconds), "perf", "record", "-q", "-F",
                              str(HZ), "-k", "CLOCK_REALTIME", "-o", data, "--", smoke],
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True).stdout
        line = next((l for l in out.splitlines() if startup.MARKER in l), None)
        if line is None:
            raise RuntimeError(f"no first paint within {seconds} s (try a larger --seconds); output:\n" + out[-3000:])
        t = json.loads(line[line.index(startup.MARKER) + len(startup.MARKER):])
        t["zero"] = 0
        # When the first paint is "Loading…", the loaded window comes later, on a line of its own.
        window = next((l for l in out.splitlines() if startup.WINDOW_MARKER in l), None)
        if window is not None:
            w = json.loads(window[window.index(startup.WINDOW_MARKER) + len(startup.WINDOW_MARKER):])
            t["appAt"] = w["appAt"]
            t["windowPaint"] = w["paint"]
        samples = subprocess.run(["perf", "script", "-i", data, "-F", "comm,pid,tid,time,ip,dso"],
                                 capture_output=True, text=True).stdout
        return t, samples
    finally:
        shutil.rmtree(home, ignore_errors=True)


def phases(t, samples):
    """{phase: Counter(library: samples)} for the web process's main thread."""
    origin = t["origin"] / 1000.0
    last = max(t["paint"], t.get("windowPaint") or 0)
    cuts = [(name, t[key]) for name, key in MARKS if key == "zero" or t.get(key)] + [("+1 s", last + 1000)]
    cuts.sort(key=lambda c: c[1])
    out = collections.OrderedDict((f"{a} -> {b}", collections.Counter()) for (a, _), (b, _) in zip(cuts, cuts[1:]))
    for line in samples.splitlines():
        m = re.match(r"\s*(\S.*?)\s+(\d+)/(\d+)\s+([\d.]+):\s+[0-9a-f]+\s+\((.*)\)", line)
        if not m or not m.group(1).startswith("WebKitWebProces") or m.group(2) != m.group(3):
            continue
        ms = (float(m.group(4)) - origin) * 1000.0
        for (a, x), (b, y) in zip(cuts, cuts[1:]):
            if x <= ms < y:
                out[f"{a} -> {b}"][os.path.basename(m.group(5))] += 1
    return out, {f"{a} -> {b}": y - x for (a, x), (b, y) in zip(cuts, cuts[1:])}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--smoke", default=os.path.join(startup.REPO, "build", "tests", "zembra_smoke"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=int, default=15,
                        help="how long each run is recorded (the first paint must come within it)")
    args = parser.parse_args()
    if shutil.which("perf") is None:
        parser.error("perf is not installed")
    xvfb, display = start_xvfb()
    per_phase = collections.defaultdict(list)
    libs = collections.defaultdict(collections.Counter)
    try:
        for i in range(args.runs):
            t, samples = one_run(args.smoke, display, args.seconds)
            counts, walls = phases(t, samples)
            for phase, c in counts.items():
                per_phase[phase].append((sum(c.values()) * 1000.0 / HZ, walls[phase]))
                libs[phase].update(c)
            print(f"run {i + 1}/{args.runs}: first paint {t['paint']:.0f} ms after navigation", flush=True)
    finally:
        xvfb.terminate()
        xvfb.wait()
    print(f"\nweb process, main thread: CPU ms per phase (median of {args.runs}; wall ms in brackets), "
          "and the libraries it went to (ms, summed over the runs / runs):")
    for phase, values in per_phase.items():
        cpu = sorted(v[0] for v in values)[len(values) // 2]
        wall = sorted(v[1] for v in values)[len(values) // 2]
        top = ", ".join(f"{lib[:24]} {n * 1000.0 / HZ / len(values):.0f}" for lib, n in libs[phase].most_common(6))
        print(f"  {phase:<40} {cpu:6.0f} [{wall:6.0f}]  {top}")


if __name__ == "__main__":
    main()
