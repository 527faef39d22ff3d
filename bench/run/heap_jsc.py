#!/usr/bin/env python3
"""What a finished run's results hold in JavaScriptCore (the window's engine, through its GLib API,
python3-gi and gir1.2-javascriptcoregtk-4.1), without the window: the run store of the UI over
the benchmark's five requests without scripts, each send answered at once as the loopback server
answers (bench/run/heap-entry.ts, bundled here with esbuild). The JS heap after a collection
before and after the run, read from the engine's GC log (every collection full), per result.
No load dependence: the figure is a count of bytes. Run by hand:

    /usr/bin/python3 bench/run/heap_jsc.py [--iterations N] [--no-keep]
"""
import argparse, os, subprocess, sys, tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from jsc_heap import CHURN, LOGGED_GC, bundle, heap_marks, jsc_context  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

# What the bundle needs of a browser that a bare VM lacks.
PRELUDE = r"""
globalThis.crypto = { getRandomValues: function (a) { for (var i = 0; i < a.length; i++) a[i] = (Math.random() * 256) | 0; return a } };
globalThis.setTimeout = function (f) { Promise.resolve().then(f); return 1 };
globalThis.clearTimeout = function () {};
globalThis.AbortController = function () { var s = { aborted: false, addEventListener: function () {}, removeEventListener: function () {} }; this.signal = s; this.abort = function () { s.aborted = true } };
globalThis.console = { log: function () {}, warn: function () {}, error: function () {} };
""" + CHURN


def child(bundle_path, iterations, keep):
    ctx = jsc_context(PRELUDE, bundle_path)
    ctx.evaluate("Bench.run(1, %s).then(function (s) { globalThis.status = s })" % ("true" if keep else "false"), -1)
    ctx.evaluate("churn()", -1)
    print("MARK before", flush=True)
    ctx.evaluate("Bench.run(%d, %s).then(function (s) { globalThis.status = s }, function (e) { globalThis.status = String(e && e.stack || e) })" % (iterations, "true" if keep else "false"), -1)
    print("STATUS " + ctx.evaluate("status", -1).to_string(), flush=True)
    ctx.evaluate("churn()", -1)
    print("MARK after", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--iterations", type=int, default=10000)
    parser.add_argument("--no-keep", action="store_true")
    parser.add_argument("--child", default=None)
    args = parser.parse_args()
    if args.child:
        return child(args.child, args.iterations, not args.no_keep)
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "heap.js")
        bundle(ROOT, os.path.join(HERE, "heap-entry.ts"), out, minify=True)
        env = dict(os.environ, **LOGGED_GC)
        argv = [sys.executable, __file__, "--child", out, "--iterations", str(args.iterations)] + (["--no-keep"] if args.no_keep else [])
        p = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    marks = heap_marks(p.stdout.splitlines())
    status = next((line[7:] for line in p.stdout.splitlines() if line.startswith("STATUS ")), "")
    if p.returncode != 0 or "before" not in marks or "after" not in marks or not marks["before"]:
        sys.exit(p.stdout[-3000:])
    grown = (marks["after"] - marks["before"]) * 1024
    print(f"{status}: JS heap {marks['before'] / 1024:.1f} -> {marks['after'] / 1024:.1f} MB, "
          f"{grown / 1048576:.1f} MB over the run, {grown / (5 * args.iterations):.0f} bytes a result")


if __name__ == "__main__":
    main()
