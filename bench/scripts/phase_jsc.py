#!/usr/bin/env python3
"""One script phase in a fresh JavaScriptCore VM each time (the engine of the window's workers,
through its GLib API, python3-gi and gir1.2-javascriptcoregtk-4.1), over the built sandbox
bundle: the VM, evaluating the bundle (with the warm-up a worker started ahead runs, unless
--cold), then "run" until "done". Wall and CPU time of this process (JIT threads included); no
window, no page, no worker thread, so the machine's load disturbs it least. Run by hand:

    /usr/bin/python3 bench/scripts/phase_jsc.py [--bundle dist/assets/sandbox.worker.js] [--runs N] [--phase pre|post] [--cold] [--prepared pre|post] [script]

--prepared names the phase the worker was started for (its name, as the script host gives it),
which its warm-up prepares for; by default the phase it runs.

The default script is the run benchmark's test script (a post phase).

The utility and cryptography libraries are files of their own beside the bundle
(`sandbox-lib-*.js`), which the worker loads with `importScripts` on first use; here their texts
are put into the VM before the clock starts for the bundle (in the window the program's scheme
hands them over), and `importScripts` evaluates the text named, so the libraries' parse and
evaluation are counted where the worker does them.
"""
import argparse, os, sys, time, json
import gi
gi.require_version('JavaScriptCore', '4.1')
from gi.repository import JavaScriptCore as J
from worker_vm import cpu, libraries_js, prelude, run_message

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
parser = argparse.ArgumentParser()
parser.add_argument("--bundle", default=os.path.join(ROOT, "dist", "assets", "sandbox.worker.js"))
parser.add_argument("--runs", type=int, default=20)
parser.add_argument("--phase", default="post", choices=["pre", "post"])
# The phase comes before the worker's first turn: no warm-up (a worker started for its phase).
parser.add_argument("--cold", action="store_true")
parser.add_argument("--prepared", default=None, choices=["pre", "post"])
parser.add_argument("script", nargs="?", default="pm.test('ok', () => pm.response.to.have.status(200))")
args = parser.parse_args()
bundle = open(args.bundle).read()
libraries = libraries_js(os.path.dirname(os.path.abspath(args.bundle)))
runs, code, phase = args.runs, args.script, args.phase
ctx_json = run_message(phase, code)

tot = {"vm": 0, "load": 0, "run": 0, "load_cpu": 0, "run_cpu": 0}
for i in range(runs + 2):
    c0, t0 = cpu(), time.perf_counter()
    vm = J.VirtualMachine()
    ctx = J.Context.new_with_virtual_machine(vm)
    ctx.evaluate(prelude(args.prepared or phase, not args.cold), -1)
    vm_t = time.perf_counter() - t0
    ctx.evaluate(libraries, -1)
    t1, c1 = time.perf_counter(), cpu()
    ctx.evaluate(bundle, -1)
    exc = ctx.get_exception()
    if exc: print('load error', exc.get_message()); sys.exit(1)
    t2, c2 = time.perf_counter(), cpu()
    ctx.evaluate("__listeners.forEach(function (f) { f({ data: %s }) })" % ctx_json, -1)
    ctx.evaluate("0", -1)
    t3, c3 = time.perf_counter(), cpu()
    out = ctx.evaluate("JSON.stringify(__out[__out.length - 1])", -1).to_string()
    done = json.loads(out) if out != 'undefined' else None
    if not done or done.get('type') != 'done' or done['result'].get('error'):
        print('no done:', out[:300]); sys.exit(1)
    if i >= 2:
        tot["vm"] += vm_t; tot["load"] += t2 - t1; tot["run"] += t3 - t2
        tot["load_cpu"] += c2 - c1; tot["run_cpu"] += c3 - c2
    del ctx, vm
n = runs
print(f"{os.path.basename(args.bundle)} ({phase}{', cold' if args.cold else f', prepared for {args.prepared or phase}'}), load average {os.getloadavg()[0]:.1f}: VM {tot['vm']/n*1000:.1f} ms, bundle evaluated {tot['load']/n*1000:.1f} ms wall {tot['load_cpu']/n*1000:.1f} ms CPU, "
      f"phase {tot['run']/n*1000:.1f} ms wall {tot['run_cpu']/n*1000:.1f} ms CPU")
