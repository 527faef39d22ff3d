#!/usr/bin/env python3
"""Where the CPU time of a script phase goes in the real WebKitGTK window: the web process's
threads (its main thread, the page's, apart from the others) over N phases of each kind, read
from /proc between marks the page prints. Run by hand (see bench/run/README.md):

    /usr/bin/python3 bench/scripts/phase_cpu.py [--runs N] [--build DIR] [--kinds bare,load,phase,host]

Kinds: "ready" a sandbox worker given time to load before its phase (as a spare that is ready
when taken), with the time from "run" to "done" apart; "bare" is the page's tiny answer worker started until its first reply
(a module worker, as the page starts it; "bareclassic" the same script as a classic worker, the kind the sandbox is); "load" the
sandbox worker started, given time to load, lock down and warm up, and ended without a phase
("loadpre" the same for a worker started ahead of a pre-request phase); "phase" a
sandbox worker started and given one phase (a test of the response's status, as the run
benchmark's test script) until its "done"; "idle" the page waiting as long as the marks do.
Sandbox workers are started as the page starts them, as classic workers (a build from before
the libraries became files of their own runs the same as a classic worker as a module one), a
test phase's from `sandbox.worker.post.js` where the build has it.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "smoke"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from procs import descendants, is_web_process  # noqa: E402
from xvfb import start_xvfb  # noqa: E402
from webproc_gdb import set_when_started  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TICK = os.sysconf("SC_CLK_TCK")

SCRIPT = r"""
if (window === window.top && !location.search.includes('console')) (async () => {
  const say = (key, value) => console.log('BENCH-CPU ' + key + ' ' + JSON.stringify(value));
  const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
  const findAnswerWorker = async () => {
    for (const s of document.scripts) {
      if (!s.src) continue;
      const m = /answer\.worker-[\w-]+\.js/.exec(await (await fetch(s.src)).text());
      if (m) return '/assets/' + m[0];
    }
  };
  const bareUrl = await findAnswerWorker();
  // The worker for test phases, where the build has one (it carries the assertion library's text).
  // (An unknown path is answered with the page, so the type tells whether the build has it.)
  const hasPost = await fetch('/assets/sandbox.worker.post.js').then((r) => (r.headers.get('content-type') || '').includes('javascript'), () => false);
  const postUrl = hasPost ? '/assets/sandbox.worker.post.js' : '/assets/sandbox.worker.js';
  const ctx = { phase: 'post', info: { requestName: 'r', requestId: 'r', iteration: 0, iterationCount: 1 },
    vars: { globals: {}, collection: {}, environment: null, environmentName: '', data: {}, local: {} },
    request: { method: 'GET', url: 'http://127.0.0.1/', headers: [], body: { mode: 'none', raw: '', urlencoded: [], graphql: { query: '', variables: '' } } },
    response: { code: 200, status: 'OK', headers: [['Content-Type', 'application/json']], body: '{"path":"/one"}', responseTime: 1, responseSize: 15 } };
  const scripts = [{ source: 'Request', code: "pm.test('ok', () => pm.response.to.have.status(200))" }];
  const kinds = {
    idle: () => sleep(0),
    bare: () => new Promise((resolve) => {
      const w = new Worker(bareUrl, { type: 'module' });
      w.onmessage = () => { w.terminate(); resolve(); };
      w.postMessage({ url: 'data:,refused' });
    }),
    // The answer worker's script has no import or export, so it runs as a classic worker too.
    bareclassic: () => new Promise((resolve) => {
      const w = new Worker(bareUrl, { type: 'classic' });
      w.onmessage = () => { w.terminate(); resolve(); };
      w.postMessage({ url: 'data:,refused' });
    }),
    load: async () => {
      const w = new Worker(postUrl, { type: 'classic' });
      await sleep(LOADMS);
      w.terminate();
    },
    // As "load", for a worker started ahead of a pre-request phase (named as the script host
    // names it): its warm-up prepares for that phase.
    loadpre: async () => {
      const w = new Worker('/assets/sandbox.worker.js', { type: 'classic', name: 'script-sandbox pre' });
      await sleep(LOADMS);
      w.terminate();
    },
    ready: async () => {
      const w = new Worker(postUrl, { type: 'classic' });
      await sleep(READYMS);
      const t0 = performance.now();
      await kinds.phase(w);
      runMs += performance.now() - t0;
    },
    phase: (given) => new Promise((resolve, reject) => {
      const w = given || new Worker(postUrl, { type: 'classic' });
      w.onmessage = (e) => {
        if (e.data.type !== 'done') return;
        w.terminate();
        e.data.result.error || !e.data.result.tests[0]?.passed ? reject(new Error(e.data.result.error || 'test failed')) : resolve();
      };
      w.onerror = (e) => reject(new Error(e.message));
      w.postMessage({ type: 'run', scripts, ctx });
    }),
  };
  let runMs = 0;
  try {
    await sleep(STARTMS);
    await kinds.bare(); await kinds.phase();  // warm-up
    for (const kind of KINDS) {
      say('mark', { kind, at: 'start' });
      await sleep(300);
      const t0 = performance.now();
      runMs = 0;
      for (let i = 0; i < RUNS; i++) await kinds[kind]();
      const ms = performance.now() - t0;
      await sleep(100);
      say('mark', { kind, at: 'end', ms, runMs });
      await sleep(300);
    }
    say('end', {});
  } catch (e) {
    say('error', String(e && e.stack || e));
  }
})();
"""


def threads_of(pid):
    """CPU seconds of the web process's threads: its main thread, and the others by name."""
    out = {}
    try:
        # The program's own process (the shell's loop, which serves every worker's script).
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        out["program"] = (int(fields[11]) + int(fields[12])) / TICK
    except (OSError, ValueError, IndexError):
        pass
    for p in descendants(pid):
        if not is_web_process(p):
            continue
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            # The whole process, threads that have ended (the workers') included.
            out["process"] = out.get("process", 0) + (int(fields[11]) + int(fields[12])) / TICK
            for tid in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{tid}/stat") as f:
                    head, _, rest = f.read().rpartition(")")
                fields = rest.split()
                name = "main" if tid == str(p) else head.partition("(")[2]
                out[name] = out.get(name, 0) + (int(fields[11]) + int(fields[12])) / TICK
        except (OSError, ValueError, IndexError):
            pass
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=40)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--kinds", default="idle,bare,load,phase,ready")
    # How long a "load" worker is given before it is ended.
    parser.add_argument("--load-ms", type=int, default=60)
    # How long a "ready" worker is given to load before its phase starts.
    parser.add_argument("--ready-ms", type=int, default=400)
    # Sets exported variables of the web process with gdb once it has started, before the first
    # phase ("NAME=VALUE,..."; e.g. the allocator scavenger's settings), and prints them before and after.
    parser.add_argument("--gdb-set", default="")
    args = parser.parse_args()
    kinds = args.kinds.split(",")

    xvfb, display = start_xvfb()
    home = tempfile.mkdtemp(prefix="zembra-phase-cpu-")
    try:
        script = os.path.join(home, "bench.js")
        with open(script, "w") as f:
            f.write(SCRIPT.replace("RUNS", str(args.runs)).replace("KINDS", json.dumps(kinds))
                    .replace("LOADMS", str(args.load_ms)).replace("READYMS", str(args.ready_ms))
                    .replace("STARTMS", "15000" if args.gdb_set else "2000"))
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(DISPLAY=display, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   WEBKIT_DISABLE_DMABUF_RENDERER="1", ZEMBRA_TEST_SCRIPT=script)
        proc = subprocess.Popen([os.path.join(args.build, "tests", "zembra_smoke")], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if args.gdb_set:
            set_when_started(proc.pid, args.gdb_set)
        results, done = [], threading.Event()
        start = {}

        def read():
            for line in proc.stdout:
                i = line.find("BENCH-CPU ")
                if i < 0:
                    continue
                key, _, value = line[i + 10:].strip().partition(" ")
                value = json.loads(value)
                if key == "mark" and value["at"] == "start":
                    start[value["kind"]] = threads_of(proc.pid)
                elif key == "mark":
                    before, after = start[value["kind"]], threads_of(proc.pid)
                    diff = {k: v - before.get(k, 0) for k, v in after.items()}
                    results.append((value["kind"], value["ms"], value["runMs"], diff))
                elif key in ("end", "error"):
                    if key == "error":
                        print("error:", value)
                    break
            done.set()

        threading.Thread(target=read, daemon=True).start()
        load = os.getloadavg()[0]
        done.wait(900)
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        print(f"{args.runs} of each kind; load average {load:.1f} at the start, {os.getloadavg()[0]:.1f} at the end")
        for kind, ms, run_ms, diff in results:
            main_ms = diff.get("main", 0) * 1000 / args.runs
            others = (diff.get("process", 0) - diff.get("main", 0)) * 1000 / args.runs
            program = diff.get("program", 0) * 1000 / args.runs
            top = sorted(((k, v) for k, v in diff.items() if k not in ("main", "process", "program") and v > 0), key=lambda kv: -kv[1])[:4]
            print(f"{kind:6s} wall {ms / args.runs:7.1f} ms a phase; page thread {main_ms:6.1f} ms, other threads {others:6.1f} ms, program {program:5.1f} ms"
                  f" (of the living: {', '.join(f'{k} {v * 1000 / args.runs:.1f}' for k, v in top)})")
            if run_ms:
                print(f"       of which from \"run\" to \"done\" in a worker that had loaded: {run_ms / args.runs:.1f} ms wall")
        return 0 if results else 1
    finally:
        shutil.rmtree(home, ignore_errors=True)
        xvfb.terminate()


if __name__ == "__main__":
    sys.exit(main())
