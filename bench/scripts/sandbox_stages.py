#!/usr/bin/env python3
"""What a sandbox worker's own code costs, stage by stage, in fresh JavaScriptCore VMs (the
window's engine through its GLib API; no window, no worker thread): every stage is a VM of its
own that runs one step further than the one before, and the stages take turns in a new order each round,
so the machine's load falls on all of them alike. CPU time of this process (JIT threads included).
Run by hand (see bench/run/README.md):

    /usr/bin/python3 bench/scripts/sandbox_stages.py [--phase post|pre] [--runs N] [--compile-times]

Stages, each with everything before it (the VM itself is not counted: it is WebKit's share of
any worker):
  top      the script parsed and run, the phase's message not yet come and no warm-up (its top level:
           the bundle's modules, the lockdown)
  warm     the script run with its warm-up (a spare as the host starts one)
  warm+run the spare's phase after its warm-up: the run's own script
and beside them, a worker that gets its phase at once (no warm-up):
  cold+run the script run and its phase at once
  cold+run without the library (post only): the same check written without the assertion library

`--compile-times` runs every stage again in a process of its own with JavaScriptCore's report of
each compilation on, and prints the JIT's compile time a VM by tier.
"""
import argparse
import gc
import random
import os
import re
import statistics
import subprocess
import sys
import time

from worker_vm import cpu, libraries_js, prelude, run_message

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPTS = {
    "pre": "pm.variables.set('seen', pm.variables.get('id'))",
    "post": "pm.test('ok', () => pm.response.to.have.status(200))",
}
NO_LIBRARY = "pm.test('ok', () => { if (pm.response.code !== 200) throw new Error('status') })"
BUNDLES = {"pre": "sandbox.worker.js", "post": "sandbox.worker.post.js"}


def stages_for(phase):
    out = [("top", {"run": True}), ("warm", {"run": True, "warm": True}),
           ("warm+run", {"run": True, "warm": True, "phase": SCRIPTS[phase]}), ("cold+run", {"run": True, "phase": SCRIPTS[phase]})]
    if phase == "post":
        out.append(("cold+run without the library", {"run": True, "phase": NO_LIBRARY}))
    return out


def measure(J, bundle, libraries, phase, stage):
    """CPU seconds of one fresh VM taken as far as `stage` says."""
    vm = J.VirtualMachine()
    ctx = J.Context.new_with_virtual_machine(vm)
    ctx.evaluate(prelude(phase, stage.get("warm")), -1)
    # The libraries' texts are there before the clock starts (in the window the program's scheme
    # hands them over when a script first uses one).
    ctx.evaluate(libraries, -1)
    c0 = cpu()
    if stage.get("run"):
        ctx.evaluate(bundle, -1)
        ctx.evaluate("0", -1)  # the warm-up's turn
    if "phase" in stage:
        ctx.evaluate("__listeners.forEach(function (f) { f({ data: %s }) })" % run_message(phase, stage["phase"]), -1)
        ctx.evaluate("0", -1)
        done = ctx.evaluate("JSON.stringify(__out[__out.length - 1])", -1).to_string()
        if '"type":"done"' not in done or '"error"' in done or '"passed":false' in done:
            raise SystemExit(f"the phase did not pass: {done[:300]}")
    exc = ctx.get_exception()
    if exc:
        raise SystemExit(f"error: {exc.get_message()}")
    used = cpu() - c0
    # The VM ends here, and what its end leaves to other threads finishes before the next VM's
    # clock starts; otherwise it is charged to whichever stage comes next.
    del ctx, vm
    gc.collect()
    time.sleep(0.02)
    return used


def compile_times(args, names):
    """Each stage in a process of its own with JavaScriptCore's compile report on: ms a VM by tier."""
    out = {}
    for name in names:
        env = dict(os.environ, JSC_reportCompileTimes="true")
        p = subprocess.run([sys.executable, __file__, "--phase", args.phase, "--runs", str(args.runs), "--only", name, "--bundle-dir", args.bundle_dir],
                           env=env, capture_output=True, text=True)
        tiers = {}
        for m in re.finditer(r"using (\w+)(?: with \w+)? into \d+ bytes in ([\d.]+) ms", p.stderr + p.stdout):
            tiers[m[1]] = tiers.get(m[1], 0) + float(m[2])
        # Two VMs of warm-up besides the measured ones.
        out[name] = {k: v / (args.runs + 2) for k, v in tiers.items()}
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--phase", default="post", choices=["pre", "post"])
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--bundle-dir", default=os.path.join(ROOT, "dist", "assets"))
    parser.add_argument("--compile-times", action="store_true")
    parser.add_argument("--only", default=None, help=argparse.SUPPRESS)
    args = parser.parse_args()

    import gi
    gi.require_version("JavaScriptCore", "4.1")
    from gi.repository import JavaScriptCore as J

    bundle = open(os.path.join(args.bundle_dir, BUNDLES[args.phase])).read()
    libraries = libraries_js(args.bundle_dir)
    stages = [s for s in stages_for(args.phase) if args.only is None or s[0] == args.only]
    times = {name: [] for name, _ in stages}
    load0 = os.getloadavg()[0]
    for i in range(args.runs + 2):
        turn = random.sample(stages, len(stages))
        for name, stage in turn:
            used = measure(J, bundle, libraries, args.phase, stage)
            if i >= 2:
                times[name].append(used * 1000)
    if args.only:
        return 0
    print(f"{BUNDLES[args.phase]} ({args.phase}), {args.runs} VMs a stage; load average {load0:.1f} at the start, {os.getloadavg()[0]:.1f} at the end")
    print("CPU a VM, ms: median (p25-p75), and the step from the stage above")
    prev = None
    for name, _ in stages:
        v = sorted(times[name])
        m = statistics.median(v)
        q = statistics.quantiles(v, n=4)
        step = f"  {m - prev:+6.1f}" if prev is not None and name in ("warm", "warm+run") else ""
        print(f"  {name:30s} {m:6.1f} ({q[0]:.1f}-{q[2]:.1f}){step}")
        if name in ("top", "warm", "warm+run"):
            prev = m
    if args.compile_times:
        print("JIT compile time a VM, ms by tier (JSC_reportCompileTimes):")
        for name, tiers in compile_times(args, [n for n, _ in stages]).items():
            print(f"  {name:30s} " + (", ".join(f"{k} {v:.2f}" for k, v in sorted(tiers.items())) or "none"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
