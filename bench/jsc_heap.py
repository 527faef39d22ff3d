"""A bundle of the UI's code run in JavaScriptCore (the window's engine, through its GLib API,
python3-gi and gir1.2-javascriptcoregtk-4.1) without the window, and its collection log
(`JSC_logGC=true`) read beside the child's own marks."""
import os
import re
import subprocess

# Garbage enough for a few collections, so that the last one logged sees only what is live.
CHURN = "globalThis.churn = function () { var keep = null; for (var i = 0; i < 2000000; i++) keep = { a: i, b: keep && keep.a }; return 0 };\n"

# Collections logged, every one full: what `heap_marks` reads.
LOGGED_GC = {"JSC_logGC": "true", "JSC_useGenerationalGC": "false"}


def bundle(root, entry, out, minify=False):
    """Bundles `entry` and what it imports with esbuild into `out`, as the global `Bench`."""
    subprocess.run([os.path.join(root, "node_modules", ".bin", "esbuild"), entry, "--bundle", "--format=iife",
                    "--global-name=Bench", "--target=es2022", "--outfile=" + out] + (["--minify"] if minify else []),
                   cwd=root, check=True, capture_output=True)


def jsc_context(prelude, bundle_path):
    """A fresh JavaScriptCore context that has run `prelude` and then the bundle; exits with the
    engine's message when either throws."""
    import gi
    gi.require_version("JavaScriptCore", "4.1")
    from gi.repository import JavaScriptCore as J
    ctx = J.Context.new()
    ctx.evaluate(prelude, -1)
    with open(bundle_path) as f:
        ctx.evaluate(f.read(), -1)
    if ctx.get_exception():
        raise SystemExit(ctx.get_exception().to_string())
    return ctx

_END = re.compile(r"=> ([0-9.]+)kb")


def heap_marks(lines):
    """The live JS heap in kB after the last collection that ended before each `MARK <name>` line
    the child printed (it collects before printing one), by name."""
    size, marks = None, {}
    for line in lines:
        found = _END.findall(line)
        if line.rstrip().endswith("END]") and found:
            size = float(found[-1])
        elif line.startswith("MARK "):
            marks[line.split()[1]] = size
    return marks
