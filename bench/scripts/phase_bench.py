#!/usr/bin/env python3
"""Per-phase overhead of the script sandbox in the real WebKitGTK window: a phase with a trivial
script (start the sandbox worker, "run", wait for "done") beside a bare module worker started in
the same page until its first reply. Run by hand (see bench/README.md):

    /usr/bin/python3 bench/scripts/phase_bench.py [--runs N] [--smoke build/tests/zembra_smoke]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "smoke"))
from xvfb import start_xvfb  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
RATIO_TARGET = 1.5

# Page world, top frame only. The bare worker is the page's own answer worker (a module worker
# of a few hundred bytes under its own policy): given a URL its policy refuses, it answers at once.
# The phase is the sandbox worker as the script host starts it, with one trivial script.
SCRIPT = r"""
if (window === window.top) (async () => {
  const findAnswerWorker = async () => {
    for (const s of document.scripts) {
      if (!s.src) continue;
      const m = /answer\.worker-[\w-]+\.js/.exec(await (await fetch(s.src)).text());
      if (m) return '/assets/' + m[0];
    }
  };
  const bareUrl = await findAnswerWorker();
  const bare = () => new Promise((resolve) => {
    const t0 = performance.now();
    const w = new Worker(bareUrl, { type: 'module' });
    w.onmessage = () => { const t = performance.now() - t0; w.terminate(); resolve(t); };
    w.postMessage({ url: 'data:,refused' });
  });
  const ctx = { phase: 'pre', info: { requestName: 'r', requestId: 'r', iteration: 0, iterationCount: 1 },
    vars: { globals: {}, collection: {}, environment: null, environmentName: '', data: {}, local: {} },
    request: { method: 'GET', url: 'http://127.0.0.1/', headers: [], body: { mode: 'none', raw: '', urlencoded: [], graphql: { query: '', variables: '' } } } };
  const phase = () => new Promise((resolve, reject) => {
    const t0 = performance.now();
    const w = new Worker('/assets/sandbox.worker.js', { type: 'module' });
    w.onmessage = (e) => {
      if (e.data.type !== 'done') return;
      const t = performance.now() - t0; w.terminate();
      e.data.result.error ? reject(new Error(e.data.result.error)) : resolve(t);
    };
    w.onerror = (e) => reject(new Error(e.message));
    w.postMessage({ type: 'run', scripts: [{ source: 'Request', code: 'pm.globals.set("n", 1 + 1)' }], ctx });
  });
  try {
    await bare(); await phase();  // warm-up
    const times = { bare: [], phase: [] };
    for (let i = 0; i < RUNS; i++) {
      times.bare.push(await bare());
      times.phase.push(await phase());
    }
    console.log('BENCH-PHASE ' + JSON.stringify(times));
  } catch (e) {
    console.log('BENCH-PHASE ' + JSON.stringify({ error: String(e) }));
  }
})();
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=50)
    parser.add_argument("--smoke", default=os.path.join(ROOT, "build", "tests", "zembra_smoke"))
    args = parser.parse_args()

    xvfb, display = start_xvfb()
    home = tempfile.mkdtemp(prefix="zembra-phase-bench-")
    try:
        script = os.path.join(home, "bench.js")
        with open(script, "w") as f:
            f.write(SCRIPT.replace("RUNS", str(args.runs)))
        env = {k: v for k, v in os.environ.items() if k != "WAYLAND_DISPLAY"}
        env.update(DISPLAY=display, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   WEBKIT_DISABLE_DMABUF_RENDERER="1", ZEMBRA_TEST_SCRIPT=script)
        proc = subprocess.Popen([args.smoke], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        found = {}

        def read():
            for line in proc.stdout:
                i = line.find("BENCH-PHASE ")
                if i >= 0:
                    found["times"] = json.loads(line[i + len("BENCH-PHASE "):])
                    return

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        reader.join(timeout=300)
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        times = found.get("times")
        if not times or "error" in times:
            print("no result:", times)
            return 1
        bare, phase = statistics.median(times["bare"]), statistics.median(times["phase"])
        for name, values in (("bare module worker, first reply", times["bare"]),
                             ("phase with a trivial script", times["phase"])):
            q = statistics.quantiles(values, n=10)
            print(f"{name:34s} median {statistics.median(values):6.2f} ms   p10 {q[0]:6.2f}   p90 {q[-1]:6.2f}")
        ratio = phase / bare
        print(f"ratio {ratio:.2f} (target <= {RATIO_TARGET})")
        return 0 if ratio <= RATIO_TARGET else 1
    finally:
        shutil.rmtree(home, ignore_errors=True)
        xvfb.terminate()


if __name__ == "__main__":
    sys.exit(main())
