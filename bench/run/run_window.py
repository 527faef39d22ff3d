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
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "smoke"))
from xvfb import start_xvfb  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TICK = os.sysconf("SC_CLK_TCK")
NOSPIN = "--no-spinners" in sys.argv
EXTRA_CSS = sys.argv[sys.argv.index("--css") + 1] if "--css" in sys.argv else ""
LOG = sys.argv[sys.argv.index("--log") + 1] if "--log" in sys.argv else None
PERF = sys.argv[sys.argv.index("--perf") + 1] if "--perf" in sys.argv else None
IDLE = float(sys.argv[sys.argv.index("--idle") + 1]) if "--idle" in sys.argv else 0
IDLE_CLOSED = "--idle-closed" in sys.argv


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    count = 0
    # The head and the body go out in two writes: with Nagle's algorithm the body waits for the
    # client's delayed ACK of the head (40 ms) whenever requests follow each other closely, and
    # the run would measure that instead of the program.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def do_GET(self):
        Handler.count += 1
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
    for (let attempt = 0; attempt < 5 && iterations.value !== String(ITERATIONS); attempt++) {
      setValue.call(iterations, String(ITERATIONS));
      iterations.dispatchEvent(new Event('input', { bubbles: true }));
      await frames();
      iterations.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      await frames();
    }
    if (iterations.value !== String(ITERATIONS)) throw new Error('Iterations stayed at ' + iterations.value);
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
    // How late a 10 ms timer fires tells how long the page's thread was kept busy.
    let late = 0, worst = 0, last = performance.now();
    const beat = setInterval(() => { const t = performance.now(); const d = t - last - 10; if (d > 0) { late += d; worst = Math.max(worst, d); } last = t; }, 10);
    const t0 = performance.now();
    go.click();
    await until(() => document.querySelector('.zembra-modal .run-status.done, .zembra-modal .run-status.stopped, .zembra-modal .run-status.failed'), 50);
    const ms = performance.now() - t0;
    clearInterval(beat);
    await frames();
    const stats = [...document.querySelectorAll('.zembra-stats span')].map((s) => s.textContent);
    say('done', { ms, late, worst, rows: document.querySelectorAll('.zembra-row').length, stats });
    await new Promise((ok) => setTimeout(ok, 5000));
    say('end', {});
  } catch (e) {
    say('error', String(e && e.stack || e));
  }
})();
"""


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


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
        try:
            with open(f"/proc/{p}/comm") as f:
                if "WebKitWebProces" not in f.read():
                    continue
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
        try:
            with open(f"/proc/{p}/comm") as f:
                if "WebKitWebProces" not in f.read():
                    continue
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        return int(line.split()[1]) / 1024
        except OSError:
            pass
    return float("nan")


def run_once(binary, xclose, display, base, iterations, scripts):
    home = tempfile.mkdtemp(prefix="zembra-run-bench-")
    try:
        data = os.path.join(home, "data", "com.kestrov.zembra")
        subprocess.run(["npx", "vite-node", os.path.join(HERE, "make-workspace.ts"), data, base, scripts],
                       cwd=ROOT, check=True, capture_output=True)
        probe = os.path.join(home, "probe.js")
        with open(probe, "w") as f:
            f.write(PROBE.replace("ITERATIONS", str(iterations)).replace("NOSPIN", "true" if NOSPIN else "false")
                    .replace("EXTRA_CSS", json.dumps(EXTRA_CSS))
                    .replace("IDLE_SECONDS", str(IDLE)).replace("IDLE_CLOSED", "true" if IDLE_CLOSED else "false"))
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), DISPLAY=display,
                   WEBKIT_DISABLE_DMABUF_RENDERER="1", ZEMBRA_TEST_SCRIPT=probe)
        proc = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        found, events = {}, {k: threading.Event() for k in ("ready", "done", "end")}

        def read():
            log = open(LOG, "w") if LOG else None
            for line in proc.stdout:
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
            time.sleep(1.5)
            pids = descendants(proc.pid)
            out["pss_before"] = web_pss_mb(pids)
            cpu0 = cpu_seconds(pids)
            threads0 = web_threads(pids)
            procs0 = cpu_by_process(pids)
            perf = None
            if PERF:
                web = [p for p in pids if web_threads([p])]
                perf = subprocess.Popen(["perf", "record", *os.environ.get("BENCH_PERF_ARGS", "-g").split(), "-o", PERF, "-p", str(web[0])],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            Handler.count = 0
            events["done"].wait(3600)
            if perf:
                perf.send_signal(2)
                perf.wait(60)
            out["cpu"] = cpu_seconds(descendants(proc.pid)) - cpu0
            threads1 = web_threads(descendants(proc.pid))
            out["threads"] = sorted(((k, v - threads0.get(k, 0)) for k, v in threads1.items()), key=lambda kv: -kv[1])
            procs1 = cpu_by_process(descendants(proc.pid))
            out["procs"] = sorted(((k, v - procs0.get(k, 0)) for k, v in procs1.items()), key=lambda kv: -kv[1])
            out["sent"] = Handler.count
            time.sleep(3)
            out["pss_after"] = web_pss_mb(descendants(proc.pid))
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
        return out
    finally:
        shutil.rmtree(home, ignore_errors=True)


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
    args = parser.parse_args()
    binary = os.path.join(args.build, "tests", "zembra_smoke")
    xclose = os.path.join(args.build, "tests", "xclose")
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    xvfb, display = start_xvfb()
    try:
        for _ in range(args.runs):
            load = os.getloadavg()[0]
            r = run_once(binary, xclose, display, base, args.iterations, args.scripts)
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
            if r["sent"] != 5 * args.iterations:
                print(f"  the server saw {r['sent']} requests, not {5 * args.iterations}")
            print("  web process CPU by thread: " + ", ".join(f"{k} {v:.1f} s" for k, v in r["threads"][:6]))
            print("  CPU by process: " + ", ".join(f"{k} {v:.1f} s" for k, v in r["procs"][:5]))
    finally:
        server.shutdown()
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    main()
