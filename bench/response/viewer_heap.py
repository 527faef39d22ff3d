#!/usr/bin/env python3
"""The formatter worker's memory on one large body, without the window: the worker's code
(ui/response/format-stream.ts and what it uses, bundled with esbuild from viewer-heap-entry.ts)
in JavaScriptCore through its GLib API (python3-gi, gir1.2-javascriptcoregtk-4.1), the engine of
the window's web process. The body is made, sent in the page's parts, formatted and handed over
piece by piece; after each step the process's resident size and its peak (`VmRSS`, `VmHWM`,
the peak reset before the step) are printed, and with `--gc` the live JS heap after a full
collection. Run by hand:

    /usr/bin/python3 bench/response/viewer_heap.py [--kind html|xml|ndjson] [--mb 50] [--hold] [--gc]
"""
import argparse, os, subprocess, sys, tempfile, time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
from jsc_heap import CHURN, LOGGED_GC, bundle, heap_marks, jsc_context  # noqa: E402

PRELUDE = r"""
globalThis.console = { log: function () {}, warn: function () {}, error: function () {} };
// Modules the worker's code imports make these at load; nothing here calls them.
globalThis.TextDecoder = function () { this.decode = function () { return '' } };
globalThis.TextEncoder = function () { this.encode = function () { return new Uint8Array(0) } };
""" + CHURN


def kb(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])


def reset_peak():
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def child(bundle_path, kind, mb, hold, gc):
    ctx = jsc_context(PRELUDE, bundle_path)
    steps = [("make", "Bench.make('%s', %d)" % (kind, mb * 1000 * 1000)), ("load", "Bench.load(%s)" % ("true" if hold else "false")),
             ("format", "Bench.format()"), ("drop", "Bench.drop()")]
    base = kb("VmRSS")
    for name, code in steps:
        reset_peak()
        before = kb("VmRSS")
        t = time.monotonic()
        value = ctx.evaluate(code, -1)
        ms = (time.monotonic() - t) * 1000
        if ctx.get_exception():
            raise SystemExit(ctx.get_exception().to_string())
        if gc:
            ctx.evaluate("churn()", -1)
            print("MARK " + name, flush=True)
        print("STEP %-7s %7.0f ms  RSS %6.0f -> %6.0f MiB (peak %6.0f; %+.0f over the start)  %s" % (
            name, ms, before / 1024, kb("VmRSS") / 1024, kb("VmHWM") / 1024, (kb("VmHWM") - base) / 1024, value.to_string()), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kind", default="html")
    parser.add_argument("--mb", type=int, default=50)
    parser.add_argument("--hold", action="store_true", help="keep the pieces handed over, as the page does")
    parser.add_argument("--gc", action="store_true", help="log collections and print the live heap after each step")
    parser.add_argument("--child", default=None)
    args = parser.parse_args()
    if args.child:
        return child(args.child, args.kind, args.mb, args.hold, args.gc)
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "heap.js")
        bundle(ROOT, os.path.join(HERE, "viewer-heap-entry.ts"), out)
        env = dict(os.environ, **(LOGGED_GC if args.gc else {}))
        argv = [sys.executable, __file__, "--child", out, "--kind", args.kind, "--mb", str(args.mb)] + \
            (["--hold"] if args.hold else []) + (["--gc"] if args.gc else [])
        p = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    out = p.stdout.splitlines()
    marks = heap_marks(out) if args.gc else {}
    for line in out:
        if line.startswith("STEP "):
            name = line.split()[1]
            heap = (" JS heap %.0f MiB" % (marks[name] / 1024)) if marks.get(name) else ""
            print(line[5:] + heap)
    if p.returncode != 0:
        sys.exit("\n".join(out[-30:]))


if __name__ == "__main__":
    main()
