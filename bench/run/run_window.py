#!/usr/bin/env python3
"""A collection run in the real WebKitGTK window: the benchmark's five requests (see collection.ts)
over N iterations against a loopback server, started from the run dialog as a user would
(Ctrl+Shift+R, "Iterations", "Run Bench"), timed in the page from the click until the dialog says
"Finished". Run by hand (see bench/run/README.md):

    /usr/bin/python3 bench/run/run_window.py [--iterations N] [--scripts none|each|one] [--runs N]

It prints, per run, the wall time and requests per second, the CPU time of the program and its
web process over the run, and the web process's PSS before the run and after it (the dialog still
showing the finished run). Nothing is asserted.
"""

import argparse
import http.server
import json
import os
import re
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "smoke"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from procs import descendants, is_web_process, rollup_kb  # noqa: E402
from xvfb import start_xvfb  # noqa: E402
from webproc_gdb import gdb_call, set_when_started, web_process  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TICK = os.sysconf("SC_CLK_TCK")
NOSPIN = "--no-spinners" in sys.argv
EXTRA_CSS = sys.argv[sys.argv.index("--css") + 1] if "--css" in sys.argv else ""
LOG = sys.argv[sys.argv.index("--log") + 1] if "--log" in sys.argv else None
PERF = sys.argv[sys.argv.index("--perf") + 1] if "--perf" in sys.argv else None
IDLE = float(sys.argv[sys.argv.index("--idle") + 1]) if "--idle" in sys.argv else 0
IDLE_CLOSED = "--idle-closed" in sys.argv
NOKEEP = "--no-keep" in sys.argv
GCLOG = "--gc-log" in sys.argv
PHASES = "--phases" in sys.argv
GDB_SET = sys.argv[sys.argv.index("--gdb-set") + 1] if "--gdb-set" in sys.argv else ""
RECLAIM = "--reclaim" in sys.argv


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    count = 0
    arrivals = []
    # The head and the body go out in two writes: with Nagle's algorithm the body waits for the
    # client's delayed ACK of the head (40 ms) whenever requests follow each other closely, and
    # the run would measure that instead of the program.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def do_GET(self):
        Handler.count += 1
        if PHASES:
            Handler.arrivals.append(time.time() * 1000)
        body = json.dumps({"path": self.path}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


# Page world, top frame of the main window only. `say` lines are read from the program's stdout.
PROBE = r"""
if (window === window.top && !location.search.includes('console')) (async () => {
  const say = (key, value) => console.log('BENCH ' + key + ' ' + JSON.stringify(value));
  const until = (test, ms = 20) => new Promise((ok) => { const look = () => test() ? ok(test()) : setTimeout(look, ms); look(); });
  const frames = () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
  // With --phases: every worker the page starts, when it was started, given its phase ("run"),
  // answered it ("done") and was ended, on the clock the driver's server also reads.
  const clock = () => performance.timeOrigin + performance.now();
  const workers = [];
  if (PHASES) {
    const Plain = window.Worker;
    window.Worker = function (url, options) {
      const t = clock();
      const w = new Plain(url, options);
      const rec = { name: options && options.name || '', created: clock() };
      rec.newMs = rec.created - t;
      workers.push(rec);
      const post = w.postMessage.bind(w), end = w.terminate.bind(w);
      w.postMessage = (m, ...rest) => {
        if (!m || m.type !== 'run') return post(m, ...rest);
        rec.run = clock();
        post(m, ...rest);
        rec.postMs = clock() - rec.run;
      };
      w.terminate = () => { const t = clock(); end(); rec.ended = t; rec.terminateMs = clock() - t; };
      w.addEventListener('message', (e) => { if (e.data && e.data.type === 'done') rec.done = clock(); });
      return w;
    };
    window.Worker.prototype = Plain.prototype;
  }
  try {
    await until(() => document.querySelector('.app .sidebar .tree-row'));
    if (NOSPIN) document.head.appendChild(Object.assign(document.createElement('style'), { textContent: '.mini-spinner, .spinner { display: none !important }' }));
    if (EXTRA_CSS) document.head.appendChild(Object.assign(document.createElement('style'), { textContent: EXTRA_CSS }));
    await frames();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'R', code: 'KeyR', ctrlKey: true, shiftKey: true, bubbles: true }));
    const iterations = await until(() => document.querySelector('.zembra-modal input[aria-label="Iterations"]'));
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    // The field takes a typed value on Enter from the text React last drew: Enter dispatched in
    // the same turn as the input event can commit the old text, and the run would go with 1.
    const setIterations = async (n) => {
      const field = document.querySelector('.zembra-modal input[aria-label="Iterations"]');
      for (let attempt = 0; attempt < 5 && field.value !== String(n); attempt++) {
        setValue.call(field, String(n));
        field.dispatchEvent(new Event('input', { bubbles: true }));
        await frames();
        field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
        await frames();
      }
      if (field.value !== String(n)) throw new Error('Iterations stayed at ' + field.value);
    };
    const finished = () => document.querySelector('.zembra-modal .run-status.done, .zembra-modal .run-status.stopped, .zembra-modal .run-status.failed');
    // The stores, found through the React tree's context providers (the page does not expose
    // them): what the run, the console and the history hold, and how many elements the page has.
    const stores = () => {
      const found = {};
      const host = document.getElementById('root') || document.body.firstElementChild;
      const key = host && Object.keys(host).find((k) => k.startsWith('__reactContainer$'));
      const stack = key ? [host[key]] : [];
      for (let n = 0; stack.length > 0 && n < 500000; n++) {
        const f = stack.pop();
        const v = f.memoizedProps && f.memoizedProps.value;
        if (v && v.store && typeof v.store.getState === 'function') {
          const s = v.store.getState();
          if (s && 'run' in s) found.run = v.store; else if (s && 'console' in s) found.app = v.store;
        }
        if (f.sibling) stack.push(f.sibling);
        if (f.child) stack.push(f.child);
      }
      return found;
    };
    const counts = () => {
      const { run, app } = stores();
      const out = { dom: document.getElementsByTagName('*').length, dialogDom: document.querySelectorAll('.zembra-modal *').length };
      const r = run && run.getState().run;
      if (r) {
        let kept = 0, bodyChars = 0, headers = 0, scripted = 0;
        const bodies = new Set();
        for (const x of r.results) {
          if (x.response) { kept++; bodyChars += x.response.body.length; headers += x.response.headers.length; bodies.add(x.response.body); }
          if (x.scripts && (x.scripts.tests.length || x.scripts.logs.length)) scripted++;
        }
        Object.assign(out, { results: r.results.length, kept, bodyChars, distinctBodies: bodies.size, headerPairs: headers, scripted });
      }
      const s = app && app.getState();
      if (s) {
        let events = 0, bodyChars = 0;
        for (const e of s.console) { events += e.events.length; bodyChars += (e.response && e.response.bodyText || '').length; }
        Object.assign(out, { console: s.console.length, consoleEvents: events, consoleBodyChars: bodyChars, history: s.history.length });
      }
      return out;
    };
    await setIterations(ITERATIONS);
    const keep = document.querySelector('.zembra-modal input[aria-label="Keep response bodies"]');
    if (NOKEEP && keep && keep.checked) { keep.click(); await frames(); }
    const go = document.querySelector('.zembra-go .btn.primary');
    if (IDLE_SECONDS > 0) {
      // Nothing runs: the dialog stays open (or closes, with "--idle-closed") and the page is left alone.
      if (IDLE_CLOSED) { document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); document.activeElement && document.activeElement.blur && document.activeElement.blur(); }
      await frames();
      say('ready', { focus: document.activeElement && document.activeElement.tagName, modal: !!document.querySelector('.zembra-modal') });
      await new Promise((ok) => setTimeout(ok, 1500 + IDLE_SECONDS * 1000));
      say('done', { ms: IDLE_SECONDS * 1000, late: 0, worst: 0, rows: 0, stats: [], idle: true, animations: document.getAnimations().map((a) => a.animationName + ' ' + (a.effect && a.effect.target && a.effect.target.className)) });
      await new Promise((ok) => setTimeout(ok, 5000));
      say('end', {});
      return;
    }
    say('ready', { button: go && go.textContent });
    await new Promise((ok) => setTimeout(ok, 3000));
    // With WARM > 0, a short run first (the code and data that the first send and the first run
    // load), read by the driver, then the measured run in place of it.
    if (WARM > 0) {
      await setIterations(WARM);
      go.click();
      await until(() => finished(), 50);
      await frames();
      say('warm', { counts: counts() });
      await new Promise((ok) => setTimeout(ok, 5000));
      await setIterations(ITERATIONS);
    }
    // How late a 10 ms timer fires tells how long the page's thread was kept busy.
    let late = 0, worst = 0, last = performance.now();
    const beat = setInterval(() => { const t = performance.now(); const d = t - last - 10; if (d > 0) { late += d; worst = Math.max(worst, d); } last = t; }, 10);
    const t0 = performance.now();
    const clock0 = clock();
    document.querySelector('.zembra-go .btn.primary').click();
    await until(() => !finished(), 5);
    await until(() => finished(), 50);
    const ms = performance.now() - t0;
    clearInterval(beat);
    await frames();
    const stats = [...document.querySelectorAll('.zembra-stats span')].map((s) => s.textContent);
    if (PHASES) say('phases', { t0: clock0, workers: workers.filter((w) => w.created >= clock0 - 60000) });
    say('done', { ms, late, worst, rows: document.querySelectorAll('.zembra-row').length, stats, counts: counts() });
    await new Promise((ok) => setTimeout(ok, 5000 + SETTLE_SECONDS * 1000));
    say('end', {});
  } catch (e) {
    say('error', String(e && e.stack || e));
  }
})();
"""


def cpu_seconds(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / TICK


def cpu_by_process(pids):
    """CPU seconds of the program's processes by name."""
    out = {}
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                head, _, rest = f.read().rpartition(")")
            fields = rest.split()
            name = head.partition("(")[2]
            out[name] = out.get(name, 0) + (int(fields[11]) + int(fields[12])) / TICK
        except OSError:
            pass
    return out


def web_threads(pids):
    """CPU seconds of the web process's threads by thread name (its main thread is "main")."""
    out = {}
    for p in pids:
        if not is_web_process(p):
            continue
        try:
            for tid in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{tid}/stat") as f:
                    head, _, rest = f.read().rpartition(")")
                fields = rest.split()
                name = "main" if tid == str(p) else head.partition("(")[2]
                out[name] = out.get(name, 0) + (int(fields[11]) + int(fields[12])) / TICK
        except OSError:
            pass
    return out


def web_pss_mb(pids):
    for p in pids:
        if not is_web_process(p):
            continue
        kb = rollup_kb(p)
        if kb is not None:
            return kb / 1024
    return float("nan")


def web_smaps(pids):
    """The web process's PSS in MB split by kind of mapping: the malloc heap ("[heap]"), anonymous
    mappings (JavaScriptCore's heap and WebKit's own allocator live there, and malloc's larger
    blocks), WebKit's and JavaScriptCore's libraries, other files, and shared memory."""
    for p in pids:
        if not is_web_process(p):
            continue
        try:
            out, kind = {}, "anon"
            with open(f"/proc/{p}/smaps") as f:
                for line in f:
                    first = line.split(None, 1)[0]
                    if "-" in first and not first.endswith(":"):
                        parts = line.split()
                        path = parts[5] if len(parts) > 5 else ""
                        if path == "[heap]":
                            kind = "heap"
                        elif not path or path.startswith("[anon"):
                            kind = "anon"
                        elif path.startswith("/memfd:") or path.startswith("/dev/shm") or "(deleted)" in line:
                            kind = "shm"
                        elif "webkit" in path or "javascriptcore" in path:
                            kind = "webkit libs"
                        elif path.startswith("["):
                            kind = "other"
                        else:
                            kind = "files"
                    elif first == "Pss:":
                        out[kind] = out.get(kind, 0) + int(line.split()[1]) / 1024
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    k = line.split(":")[0]
                    if k in ("Pss_Anon", "Pss_File", "Pss_Shmem"):
                        out[k] = int(line.split()[1]) / 1024
            return out
        except OSError:
            pass
    return {}


def note_gc(gcs, line):
    """Takes one line of JavaScriptCore's GC log (JSC_logGC): per VM, the collections started
    (eden, full), and the live size after the last collection and the last full one."""
    vm = line[4:line.find(">")]
    g = gcs.setdefault(vm, {"eden": 0, "full": 0, "live": 0, "full_live": 0, "last": ""})
    if "=> EdenCollection" in line:
        g["eden"] += 1
        g["last"] = "eden"
    elif "=> FullCollection" in line:
        g["full"] += 1
        g["last"] = "full"
    sizes = re.findall(r"=> ([0-9.]+)kb", line)
    if line.rstrip().endswith("END]") and sizes:
        kb = int(float(sizes[-1]))
        g["live"] = kb
        if g["last"] == "full":
            g["full_live"] = kb


def gc_summary(gcs):
    """The page's VM (the one that collected most) as it stands now."""
    if not gcs:
        return None
    g = max(gcs.values(), key=lambda v: v["eden"] + v["full"])
    return {k: g[k] for k in ("eden", "full", "live", "full_live")}


def fmt_split(split):
    return ", ".join(f"{k} {v:.1f}" for k, v in split.items())


def run_once(binary, xclose, display, base, iterations, scripts, warm=0, settle=20, xserver=None):
    home = tempfile.mkdtemp(prefix="zembra-run-bench-")
    try:
        data = os.path.join(home, "data", "com.kestrov.zembra")
        subprocess.run(["npx", "vite-node", os.path.join(HERE, "make-workspace.ts"), data, base, scripts],
                       cwd=ROOT, check=True, capture_output=True)
        probe = os.path.join(home, "probe.js")
        with open(probe, "w") as f:
            f.write(PROBE.replace("ITERATIONS", str(iterations)).replace("NOSPIN", "true" if NOSPIN else "false")
                    .replace("EXTRA_CSS", json.dumps(EXTRA_CSS))
                    .replace("IDLE_SECONDS", str(IDLE)).replace("NOKEEP", "true" if NOKEEP else "false")
                    .replace("SETTLE_SECONDS", str(settle)).replace("WARM", str(warm)).replace("IDLE_CLOSED", "true" if IDLE_CLOSED else "false")
                    .replace("PHASES", "true" if PHASES else "false"))
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        if GCLOG:
            env["JSC_logGC"] = "true"
        env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), DISPLAY=display,
                   WEBKIT_DISABLE_DMABUF_RENDERER="1", ZEMBRA_TEST_SCRIPT=probe)
        proc = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        gdb_done = set_when_started(proc.pid, GDB_SET) if GDB_SET else None
        found, events = {}, {k: threading.Event() for k in ("ready", "warm", "done", "end")}

        gcs = {}

        def read():
            log = open(LOG, "w") if LOG else None
            for line in proc.stdout:
                if GCLOG and line.startswith("[GC<"):
                    try:
                        note_gc(gcs, line)
                    except ValueError:
                        pass
                i = line.find("BENCH ")
                if i < 0:
                    if log:
                        log.write(line)
                    continue
                key, _, value = line[i + 6:].strip().partition(" ")
                found[key] = json.loads(value)
                if key == "error":
                    for e in events.values():
                        e.set()
                elif key in events:
                    events[key].set()
            for e in events.values():
                e.set()

        threading.Thread(target=read, daemon=True).start()
        out = {}
        if events["ready"].wait(120) and "ready" in found:
            if gdb_done and not gdb_done.wait(60):
                raise RuntimeError("gdb did not finish")
            time.sleep(1.5)
            pids = descendants(proc.pid)
            out["pss_before"] = web_pss_mb(pids)
            out["gc_before"] = gc_summary(gcs)
            out["split_before"] = web_smaps(pids)
            if warm > 0:
                events["warm"].wait(3600)
                time.sleep(3)
                pids = descendants(proc.pid)
                out["pss_warm"] = web_pss_mb(pids)
                out["gc_warm"] = gc_summary(gcs)
                out["split_warm"] = web_smaps(pids)
            cpu0 = cpu_seconds(pids)
            x0 = cpu_seconds([xserver]) if xserver else 0
            threads0 = web_threads(pids)
            procs0 = cpu_by_process(pids)
            perf = None
            if PERF:
                web = [p for p in pids if web_threads([p])]
                perf = subprocess.Popen(["perf", "record", *os.environ.get("BENCH_PERF_ARGS", "-g").split(), "-o", PERF, "-p", str(web[0])],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            Handler.count = 0
            Handler.arrivals = []
            events["done"].wait(3600)
            if perf:
                perf.send_signal(2)
                perf.wait(60)
            out["cpu"] = cpu_seconds(descendants(proc.pid)) - cpu0
            out["xserver_cpu"] = cpu_seconds([xserver]) - x0 if xserver else 0
            threads1 = web_threads(descendants(proc.pid))
            out["threads"] = sorted(((k, v - threads0.get(k, 0)) for k, v in threads1.items()), key=lambda kv: -kv[1])
            procs1 = cpu_by_process(descendants(proc.pid))
            out["procs"] = sorted(((k, v - procs0.get(k, 0)) for k, v in procs1.items()), key=lambda kv: -kv[1])
            out["sent"] = Handler.count
            time.sleep(3)
            out["pss_after"] = web_pss_mb(descendants(proc.pid))
            out["split_after"] = web_smaps(descendants(proc.pid))
            out["gc_after"] = gc_summary(gcs)
            if RECLAIM:
                # How much of what the web process holds 3 s after the run is free memory its
                # allocator could give back at once: its scavenger run to the end through gdb
                # (gdb takes seconds to attach: the reading comes that much later).
                t = time.time()
                gdb_call(web_process(proc.pid, 5), "(void) pas_scavenger_run_synchronously_now()")
                out["reclaim_s"] = time.time() - t
                out["split_reclaimed"] = web_smaps(descendants(proc.pid))
            if settle > 3:
                time.sleep(settle - 3)
                out["pss_settled"] = web_pss_mb(descendants(proc.pid))
                out["split_settled"] = web_smaps(descendants(proc.pid))
                out["gc_settled"] = gc_summary(gcs)
            events["end"].wait(30)
        subprocess.run([xclose, "close", "Zembra|.* \u2014 Zembra"], env=dict(os.environ, DISPLAY=display),
                       capture_output=True, timeout=30)
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        if "error" in found or "done" not in found:
            raise RuntimeError(found.get("error", "the run did not finish"))
        out.update(found["done"])
        out["phases"] = found.get("phases")
        out["arrivals"] = list(Handler.arrivals)
        out["warm_counts"] = found.get("warm", {}).get("counts")
        return out
    finally:
        shutil.rmtree(home, ignore_errors=True)


def pct(values, q):
    v = sorted(values)
    return v[min(len(v) - 1, int(q * len(v)))] if v else float("nan")


def print_phases(phases, arrivals, iterations):
    """Where a request's time goes with a pre-request and a test script each: the phases in the
    order they were given ("run"), taken two a request, against the server's arrivals."""
    taken = sorted((w for w in phases["workers"] if "run" in w and w["run"] >= phases["t0"]), key=lambda w: w["run"])
    n = min(len(taken) // 2, len(arrivals))
    if n == 0:
        print("  phases: none seen")
        return
    rows = {k: [] for k in ("pre run->done", "pre done->sent", "sent->post run", "post run->done", "post done->next pre run",
                            "spare age at pre", "spare age at post")}
    for i in range(n):
        pre, post = taken[2 * i], taken[2 * i + 1]
        if "done" not in pre or "done" not in post:
            continue
        rows["pre run->done"].append(pre["done"] - pre["run"])
        rows["pre done->sent"].append(arrivals[i] - pre["done"])
        rows["sent->post run"].append(post["run"] - arrivals[i])
        rows["post run->done"].append(post["done"] - post["run"])
        if 2 * i + 2 < len(taken):
            rows["post done->next pre run"].append(taken[2 * i + 2]["run"] - post["done"])
        rows["spare age at pre"].append(pre["run"] - pre["created"])
        rows["spare age at post"].append(post["run"] - post["created"])
    rows["terminate call"] = [w["terminateMs"] for w in taken if "terminateMs" in w]
    rows["new Worker call"] = [w["newMs"] for w in phases["workers"] if w["created"] >= phases["t0"]]
    rows["postMessage(run) call"] = [w["postMs"] for w in taken if "postMs" in w]
    print(f"  per request over {n} requests (ms; median, p90, mean):")
    for k, v in rows.items():
        if v:
            print(f"    {k:26} {pct(v, 0.5):7.1f} {pct(v, 0.9):7.1f} {sum(v) / len(v):7.1f}")
    names = {}
    for w in taken:
        names[w["name"]] = names.get(w["name"], 0) + 1
    started = [w for w in phases["workers"] if w["created"] >= phases["t0"]]
    print(f"  workers started during the run {len(started)}, given a phase {len(taken)}; by name {names}")
    for kind, mine in (("pre", taken[0:2 * n:2]), ("post", taken[1:2 * n:2])):
        mine = [w for w in mine if "done" in w]
        fast = sum(1 for w in mine if w["done"] - w["run"] < 8)
        print(f"  {kind}: {fast} of {len(mine)} phases answered within 8 ms of \"run\"")


def build_newman_runner():
    """newman_run.ts bundled for plain Node (newman itself stays in node_modules), so that no
    loader's own work runs in newman's process."""
    out = os.path.join(ROOT, "bench", "out", "newman_run.mjs")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    subprocess.run(["npx", "esbuild", os.path.join(HERE, "newman_run.ts"), "--bundle", "--platform=node", "--format=esm",
                    "--external:newman", "--log-level=warning", f"--outfile={out}"], cwd=ROOT, check=True)
    return out


# A fixed loop, timed by the CPU time it took, pinned to each CPU in turn: the same work takes up
# to twice the CPU time on some of this virtual machine's CPUs at some minutes (their host cores
# busy with other work), which moves a run's CPU a request as much as any change of ours.
SPEED_LOOP = "s = 0\nfor i in range(3000000): s += i * i"


def cpu_speed():
    """CPU time in ms of SPEED_LOOP on each CPU this process may use, in CPU order."""
    out = []
    for cpu in sorted(os.sched_getaffinity(0)):
        proc = subprocess.Popen([sys.executable, "-c", SPEED_LOOP], preexec_fn=lambda c=cpu: os.sched_setaffinity(0, {c}))
        _, _, usage = os.wait4(proc.pid, 0)
        out.append(1000 * usage.ru_utime)
    return out


def run_newman(script, base, scripts, iterations):
    """newman's run of the same collection against the same server: its own timing of the run
    and, from outside, the whole process's CPU time (start-up included)."""
    Handler.count = 0
    t = time.time()
    proc = subprocess.Popen(["node", script, base, scripts, str(iterations)], cwd=ROOT, stdout=subprocess.PIPE, text=True)
    text = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    line = next((l for l in text.splitlines() if l.startswith("NEWMAN ")), None)
    if proc.returncode != 0 or not line:
        raise RuntimeError(f"newman failed ({proc.returncode}): {text[-500:]}")
    out = json.loads(line[7:])
    out.update(process_cpu=usage.ru_utime + usage.ru_stime, process_s=time.time() - t, sent=Handler.count)
    return out


def print_pair(ours, theirs, load):
    """One window run beside newman's: rate and CPU a request, and their ratios."""
    n, m = ours["sent"], theirs["requests"]
    rate, their_rate = n / (ours["ms"] / 1000), m / (theirs["ms"] / 1000)
    cpu, cpu_x, their_cpu = 1000 * ours["cpu"] / n, 1000 * (ours["cpu"] + ours["xserver_cpu"]) / n, 1000 * theirs["cpu"] / m
    their_whole = 1000 * theirs["process_cpu"] / m
    print(f"  newman: {m} requests in {theirs['ms'] / 1000:.2f} s ({their_rate:.0f}/s), CPU {theirs['cpu']:.1f} s over the run "
          f"({theirs['process_cpu']:.1f} s for its whole process), {theirs['failed']} failed assertions")
    print(f"  ratio to newman: rate {rate / their_rate:.2f}x; CPU a request {cpu:.1f} ms against {their_cpu:.1f} = {cpu / their_cpu:.2f}x "
          f"(with the X server's share {cpu_x:.1f} ms = {cpu_x / their_cpu:.2f}x; against newman's whole process "
          f"{their_whole:.1f} ms = {cpu / their_whole:.2f}x); load average {load:.1f}")
    return {"rate": rate / their_rate, "cpu": cpu / their_cpu, "cpu_x": cpu_x / their_cpu, "ours_ms": cpu, "theirs_ms": their_cpu,
            "ours_rate": rate, "their_rate": their_rate}


def print_pairs(pairs):
    """Medians over the pairs."""
    def med(k):
        v = sorted(p[k] for p in pairs)
        return (v[(len(v) - 1) // 2] + v[len(v) // 2]) / 2
    print(f"median of {len(pairs)} pairs: rate {med('ours_rate'):.0f}/s against newman's {med('their_rate'):.0f}/s, ratio {med('rate'):.2f}x; "
          f"CPU a request {med('ours_ms'):.1f} ms against {med('theirs_ms'):.1f} ms, ratio {med('cpu'):.2f}x ({med('cpu_x'):.2f}x with the X server)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--iterations", type=int, default=1000)
    parser.add_argument("--scripts", default="each", choices=["none", "each", "one"])
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    # Hides the spinners (to see what their animation costs the page); not a user's setting.
    parser.add_argument("--no-spinners", action="store_true")
    # Records the web process with `perf record -g` over the run into this file.
    parser.add_argument("--perf", default=None)
    # Style rules laid over the page (to see what a style costs the page); not a user's setting.
    parser.add_argument("--css", default="")
    # Writes what the program printed besides the benchmark's own lines to this file.
    parser.add_argument("--log", default=None)
    # Measures the page left alone for this many seconds instead of a run: the dialog open, or
    # closed with "--idle-closed". Prints the CPU time of the web process's threads.
    parser.add_argument("--idle", type=float, default=0)
    parser.add_argument("--idle-closed", action="store_true")
    # A short run of this many iterations first (the code and data that the first send and run
    # load), PSS read after it, then the measured run in its place.
    parser.add_argument("--warm", type=int, default=0)
    # PSS also this many seconds after the run (garbage collected, freed memory returned).
    parser.add_argument("--settle", type=float, default=20)
    # Runs with "Keep response bodies" off.
    parser.add_argument("--no-keep", action="store_true")
    # Reads JavaScriptCore's GC log (JSC_logGC) of the web process: the page's JS heap as each
    # collection leaves it.
    parser.add_argument("--gc-log", action="store_true")
    # Notes every script worker the page starts and every request the server sees, and prints
    # where a request's time goes: each phase from "run" to "done", the send between, the page's
    # share, and how long a spare had been started when its phase took it.
    parser.add_argument("--phases", action="store_true")
    # Sets exported variables of the web process with gdb as soon as it has started
    # ("NAME=VALUE,...", e.g. the allocator scavenger's settings), and prints them before and after.
    parser.add_argument("--gdb-set", default="")
    # After the 3 s reading: the allocator's scavenger run to the end through gdb, then PSS read
    # again ("reclaimed"): what the web process held free then that it could have given back.
    parser.add_argument("--reclaim", action="store_true")
    # newman over the same collection and server after each window run (the order alternates
    # from run to run), and the ratios of the two: rate, and CPU a request of all our processes
    # (the program's tree; with the X server's share beside it) to newman's.
    parser.add_argument("--newman", action="store_true")
    # Keeps this many busy loops on the CPUs (one process each) for the whole measurement.
    parser.add_argument("--busy", type=int, default=0)
    # Before each window run, times a fixed loop on each CPU in turn (see cpu_speed) and prints it.
    parser.add_argument("--cpu-speed", action="store_true")
    args = parser.parse_args()
    binary = os.path.join(args.build, "tests", "zembra_smoke")
    xclose = os.path.join(args.build, "tests", "xclose")
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    xvfb, display = start_xvfb()
    newman_js = build_newman_runner() if args.newman else None
    loops = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(args.busy)]
    pairs = []
    try:
        for n in range(args.runs):
            load = os.getloadavg()[0]
            if args.cpu_speed:
                speed = cpu_speed()
                print(f"CPU speed: the fixed loop took {min(speed):.0f}-{max(speed):.0f} ms of CPU (median "
                      f"{sorted(speed)[len(speed) // 2]:.0f}; per CPU {' '.join(f'{v:.0f}' for v in speed)})")
            theirs = None
            if newman_js and n % 2 == 1:
                theirs = run_newman(newman_js, base, args.scripts, args.iterations)
            r = run_once(binary, xclose, display, base, args.iterations, args.scripts, args.warm, args.settle, xvfb.pid)
            if newman_js and n % 2 == 0:
                theirs = run_newman(newman_js, base, args.scripts, args.iterations)
            if args.idle:
                print(f"idle {args.idle:.0f} s ({'dialog closed' if args.idle_closed else 'run dialog open'}): CPU {r['cpu']:.2f} s; "
                      f"animations {r.get('animations')}; load average {load:.1f}")
                print("  web process CPU by thread: " + ", ".join(f"{k} {v:.2f} s" for k, v in r["threads"][:6]))
                continue
            rate = r["sent"] / (r["ms"] / 1000) if r["ms"] else 0
            print(f"{r['sent']} requests ({args.scripts} scripts) in {r['ms'] / 1000:.2f} s ({rate:.0f}/s), "
                  f"CPU {r['cpu']:.1f} s, page thread late {r['late'] / 1000:.1f} s (worst {r['worst']:.0f} ms), "
                  f"web process PSS {r['pss_before']:.0f} -> {r['pss_after']:.0f} MB, "
                  f"{r['rows']} rows drawn, {' · '.join(r['stats'][:4])}; load average {load:.1f}")
            if "pss_warm" in r:
                print(f"  PSS before anything was sent {r['pss_before']:.1f} MB; after {args.warm} iterations {r['pss_warm']:.1f} MB "
                      f"(+{r['pss_warm'] - r['pss_before']:.1f}); after {args.iterations} more, 3 s: {r['pss_after']:.1f} MB "
                      f"(+{r['pss_after'] - r['pss_warm']:.1f} over the short run)")
            if "pss_settled" in r:
                print(f"  PSS {args.settle:.0f} s after the run: {r['pss_settled']:.1f} MB (3 s: {r['pss_after']:.1f} MB)")
            if "reclaim_s" in r:
                print(f"  the allocator's scavenger run by hand after the 3 s reading (took {r['reclaim_s']:.1f} s)")
            for label in ("before", "warm", "after", "reclaimed", "settled"):
                if r.get("split_" + label):
                    print(f"  PSS by mapping, {label}: " + fmt_split(r["split_" + label]))
            for label in ("before", "warm", "after", "settled"):
                g = r.get("gc_" + label)
                if g:
                    print(f"  JS heap of the page, {label}: {g['live'] / 1024:.1f} MB live after the last collection, "
                          f"{g['full_live'] / 1024:.1f} MB after the last full one; {g['eden']} eden and {g['full']} full collections so far")
            if r.get("warm_counts"):
                print("  kept after the short run: " + json.dumps(r["warm_counts"]))
            if r.get("counts"):
                print("  kept after the run: " + json.dumps(r["counts"]))
            if r["sent"] != 5 * args.iterations:
                print(f"  the server saw {r['sent']} requests, not {5 * args.iterations}")
            print("  web process CPU by thread: " + ", ".join(f"{k} {v:.1f} s" for k, v in r["threads"][:6]))
            if r.get("phases"):
                print_phases(r["phases"], r["arrivals"], args.iterations)
            print("  CPU by process: " + ", ".join(f"{k} {v:.1f} s" for k, v in r["procs"][:5])
                  + f"; the X server {r['xserver_cpu']:.1f} s")
            if theirs:
                pairs.append(print_pair(r, theirs, load))
        if len(pairs) > 1:
            print_pairs(pairs)
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()
        server.shutdown()
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    main()
