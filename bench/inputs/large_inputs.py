#!/usr/bin/env python3
"""Large but ordinary inputs in the real WebKitGTK window, and how long the page stops answering
while each is taken. Run by hand (see bench/inputs/README.md):

    /usr/bin/python3 bench/inputs/large_inputs.py [--smoke build/tests/zembra_smoke] [--rows 1000000]
        [--requests 100000] [--lines 100000] [--only csv,import,names,log]

One run of the test build with a fresh data folder. A script injected into the main window's page
keeps a 10 ms timer going and records how late it fires (the page's longest stall) while each
input is taken, in this order:

1. csv: a CSV data file of N rows chosen in the collection-run dialog ("Choose…"; the open-file
   dialog is answered by the script with the file's path, the rest is the program's own path),
   timed from the click to "{N} rows · …" in the dialog. The same file is read by the parser the
   program uses (`parseDataFile`, bundled by esbuild) in Node on the same machine, side by side.
   The web process's PSS and its private pages are sampled every 100 ms; their peaks above the
   level before the click are compared with the file's size.
2. import: a Postman collection file of N requests chosen in the Import dialog's "From file" tab,
   from the click to the summary, then "Import" until the tree shows the collection.
3. names: a collection and a request named with 1 MiB of text each, put in the workspace and the
   request opened in a tab (sidebar row, tab, window title).
4. log: a pre-request script calling console.log N times, sent to a loopback server, until the
   tab's response is shown (at most --log-wait seconds).

Targets: no stall over 200 ms; the CSV ready in at most 3 x the Node parser; peak web-process
memory at most 4 x the file. The script prints the figures and the load average; it asserts
nothing.
"""

import argparse
import http.server
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "smoke"))
sys.path.insert(0, os.path.dirname(HERE))
from procs import descendants, is_web_process, rollup_kb  # noqa: E402
from xvfb import start_xvfb  # noqa: E402

# What the benchmarks' page scripts share: a line to the benchmark, waiting for a state, and the
# window's stores found through the React tree's context providers.
PAGE_HELPERS = r"""
  const say = (key, value) => console.log('BENCH ' + key + ' ' + JSON.stringify(value));
  const until = async (test, ms = 600000) => {
    const end = performance.now() + ms;
    for (;;) { const v = test(); if (v) return v; if (performance.now() > end) throw new Error('timed out'); await new Promise((r) => setTimeout(r, 20)); }
  };
  // The stores and the run dialog's services, found through the React tree's context providers.
  const contexts = () => {
    const found = {};
    const host = document.getElementById('root');
    const key = host && Object.keys(host).find((k) => k.startsWith('__reactContainer$'));
    const stack = key ? [host[key]] : [];
    for (let n = 0; stack.length > 0 && n < 500000; n++) {
      const f = stack.pop();
      const v = f.memoizedProps && f.memoizedProps.value;
      if (v && typeof v.chooseDataFile === 'function') found.runServices = v;
      if (v && v.store && typeof v.store.getState === 'function' && 'console' in v.store.getState()) found.app = v.store;
      if (f.sibling) stack.push(f.sibling);
      if (f.child) stack.push(f.child);
    }
    return found;
  };
  const click = (el) => el.dispatchEvent(new MouseEvent('click', { bubbles: true }));
  const button = (root, text) => [...root.querySelectorAll('button, [role="tab"]')].find((b) => b.textContent.trim() === text);
"""

SCENARIO = r"""
if (window === window.top && globalThis.__ZEMBRA_WINDOW__ && __ZEMBRA_WINDOW__.label === 'main') (async () => {
PAGE_HELPERS
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  // The page's lateness: a 10 ms timer, re-armed each time it fires.
  const probe = { worst: 0, stalls: [] };
  let due = performance.now() + 10;
  const tick = () => {
    const now = performance.now();
    const late = now - due;
    if (late > probe.worst) probe.worst = late;
    if (late > 100) probe.stalls.push(Math.round(late));
    due = now + 10;
    setTimeout(tick, 10);
  };
  setTimeout(tick, 10);
  const phase = () => { probe.worst = 0; probe.stalls = []; };
  const taken = () => ({ worstStallMs: Math.round(probe.worst), stallsOver100: probe.stalls.slice(0, 20) });
  try {
    await until(() => document.querySelector('.app .sidebar'));
    await frames();
    const { app } = contexts();
    const phases = PHASES;
    say('ready', {});
    if (phases.includes('csv')) {
      app.getState().setCollections([{ id: 'bench-c', kind: 'collection', name: 'Bench', items: [{ id: 'bench-r', kind: 'request', name: 'r', method: 'GET', url: 'http://127.0.0.1:9/', params: [], headers: [], auth: { type: 'none' }, body: { mode: 'none', raw: '', form: [], multipart: [], graphql: { query: '', variables: '' }, binaryPath: '' } }] }]);
      app.getState().openModal({ kind: 'zembra', targetId: 'bench-c' });
      const modal = await until(() => document.querySelector('.zembra-modal'));
      await until(() => button(modal, 'Choose…'));
      contexts().runServices.chooseDataFile = async () => CSV_PATH;
      await frames();
      say('csv-start', {});
      await new Promise((r) => setTimeout(r, 500));
      phase();
      const t0 = performance.now();
      click(button(modal, 'Choose…'));
      let sawProgress = false;
      await until(() => { sawProgress ||= !!modal.querySelector('.zembra-data-loading'); return modal.textContent.includes(ROWS + ' rows · '); });
      const readyMs = performance.now() - t0;
      await frames();
      say('csv', { readyMs: Math.round(readyMs), progressShown: sawProgress, ...taken() });
      await new Promise((r) => setTimeout(r, 1500));
      say('csv-after', taken());
      app.getState().closeModal?.();
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      await frames();
    }
    if (phases.includes('import')) {
      app.setState({ chooseImportFile: async () => IMPORT_PATH });
      app.getState().openModal({ kind: 'import', tab: 'file' });
      const modal = await until(() => document.querySelector('.modal.import-modal'));
      const choose = await until(() => button(modal, 'Choose file…'));
      await frames();
      await new Promise((r) => setTimeout(r, 500));
      phase();
      const t0 = performance.now();
      click(choose);
      await until(() => modal.querySelector('.banner.ok') || modal.querySelector('.banner.error'));
      const shownMs = performance.now() - t0;
      const summary = modal.querySelector('.banner.ok, .banner.error').innerText;
      const detect = taken();
      phase();
      const t1 = performance.now();
      click(button(modal, 'Import'));
      await until(() => [...document.querySelectorAll('.tree .name')].some((n) => n.textContent === 'Bench import'));
      await frames();
      const importMs = performance.now() - t1;
      await new Promise((r) => setTimeout(r, 3000));
      say('import', { shownMs: Math.round(shownMs), summary, detect, importMs: Math.round(importMs), applied: taken() });
    }
    if (phases.includes('names')) {
      const big = 'N'.repeat(1 << 20);
      await new Promise((r) => setTimeout(r, 500));
      phase();
      const t0 = performance.now();
      const req = { id: 'bench-long-r', kind: 'request', name: big + ' request', method: 'GET', url: 'http://127.0.0.1:9/', params: [], headers: [], auth: { type: 'none' }, body: { mode: 'none', raw: '', form: [], multipart: [], graphql: { query: '', variables: '' }, binaryPath: '' } };
      app.getState().setCollections([...app.getState().workspace.collections, { id: 'bench-long', kind: 'collection', name: big, items: [req] }]);
      await frames();
      app.getState().openRequest('bench-long-r');
      await until(() => document.querySelector('.tab.active .tab-name')?.textContent.startsWith('NNNN'));
      await frames();
      const ms = performance.now() - t0;
      await new Promise((r) => setTimeout(r, 1000));
      const longest = Math.max(...[...document.querySelectorAll('body *')].map((e) => (e.childElementCount === 0 ? (e.textContent || '').length : 0)));
      say('names', { ms: Math.round(ms), longestLeafText: longest, title: document.title.length, ...taken() });
    }
    if (phases.includes('log')) {
      const s = app.getState();
      s.newTab();
      const tabId = app.getState().activeTabId;
      app.getState().updateDraft(tabId, (d) => ({ ...d, url: LOG_URL, scripts: { ...(d.scripts || {}), pre: 'for (let i = 0; i < LOG_LINES; i++) console.log("line " + i)' } }));
      await frames();
      say('log-start', {});
      phase();
      const t0 = performance.now();
      await app.getState().send(tabId);
      await frames();
      say('log', { ms: Math.round(performance.now() - t0), ...taken() });
    }
    say('done', {});
  } catch (e) {
    say('error', String(e && e.stack || e));
  }
})();
"""
SCENARIO = SCENARIO.replace("PAGE_HELPERS\n", PAGE_HELPERS)


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b'{"ok":true}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def pss_kb(pid):
    return rollup_kb(pid) or 0


def private_kb(pid):
    """The process's own pages (Private_Dirty): unlike PSS, it does not move when another
    process that maps the same libraries starts or ends."""
    return rollup_kb(pid, "Private_Dirty") or 0


def write_csv(path, rows):
    with open(path, "w") as f:
        f.write("id,name\n")
        for i in range(1, rows + 1):
            f.write(f"{i},n{i % 1000}\n")


def write_import(path, requests):
    per = 1000
    folders = []
    for f in range((requests + per - 1) // per):
        items = [{"name": f"request {f}.{r}", "request": {"method": "GET", "url": f"http://127.0.0.1:9/{f}/{r}",
                                                          "header": [{"key": "X-Row", "value": str(r)}]}}
                 for r in range(min(per, requests - f * per))]
        folders.append({"name": f"folder {f}", "item": items})
    with open(path, "w") as f:
        json.dump({"info": {"name": "Bench import", "schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},
                   "item": folders}, f)


def node_parse_ms(csv_path, runs=3):
    """The program's parser (`parseDataFile`) on the same file in Node: the median of `runs`."""
    out = tempfile.mkdtemp(prefix="zembra-bench-node-")
    try:
        bundle = os.path.join(out, "data-file.mjs")
        subprocess.run([os.path.join(ROOT, "node_modules", ".bin", "esbuild"), os.path.join(ROOT, "ui", "run", "data-file.ts"),
                        "--bundle", "--format=esm", "--platform=node", "--outfile=" + bundle], check=True, capture_output=True)
        code = ("import { readFileSync } from 'node:fs'; import { parseDataFile } from %s;"
                "const times = []; for (let i = 0; i < %d; i++) { const t = performance.now();"
                "const rows = parseDataFile(readFileSync(%s, 'utf8'), 'data.csv'); times.push(performance.now() - t);"
                "if (rows.length < 1) throw new Error('no rows') }"
                "times.sort((a, b) => a - b); console.log(JSON.stringify(times))") % (json.dumps(bundle), runs, json.dumps(csv_path))
        script = os.path.join(out, "time.mjs")
        with open(script, "w") as f:
            f.write(code)
        times = json.loads(subprocess.run(["node", "--max-old-space-size=8192", script], check=True, capture_output=True, text=True).stdout)
        return times[len(times) // 2], times
    finally:
        shutil.rmtree(out, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--smoke", default=os.path.join(ROOT, "build", "tests", "zembra_smoke"))
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--requests", type=int, default=100_000)
    parser.add_argument("--lines", type=int, default=100_000)
    parser.add_argument("--log-wait", type=float, default=90)
    parser.add_argument("--only", default="csv,import,names,log")
    args = parser.parse_args()
    phases = args.only.split(",")

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    home = tempfile.mkdtemp(prefix="zembra-bench-")
    os.makedirs(os.path.join(home, "data", "com.kestrov.zembra"), mode=0o700)
    csv_path = os.path.join(home, "rows.csv")
    import_path = os.path.join(home, "bench.postman_collection.json")
    if "csv" in phases:
        write_csv(csv_path, args.rows)
    if "import" in phases:
        write_import(import_path, args.requests)
    with open(os.path.join(home, "bench.js"), "w") as f:
        f.write(SCENARIO.replace("PHASES", json.dumps(phases)).replace("CSV_PATH", json.dumps(csv_path))
                .replace("IMPORT_PATH", json.dumps(import_path)).replace("LOG_LINES", str(args.lines)).replace("ROWS", str(args.rows))
                .replace("LOG_URL", json.dumps("http://127.0.0.1:%d/log" % server.server_address[1])))

    xvfb, display = start_xvfb()
    env = {k: v for k, v in os.environ.items() if k != "WAYLAND_DISPLAY"}
    env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), DISPLAY=display,
               WEBKIT_DISABLE_DMABUF_RENDERER="1", ZEMBRA_TEST_SCRIPT=os.path.join(home, "bench.js"))
    proc = subprocess.Popen([args.smoke], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    lines = queue.Queue()

    def read():
        for line in proc.stdout:
            lines.put(line)
        lines.put("")

    threading.Thread(target=read, daemon=True).start()

    def wait(key, timeout, sample=None):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = lines.get(timeout=0.1)
            except queue.Empty:
                if sample:
                    sample()
                continue
            if not line:
                break
            if "BENCH error " in line:
                raise SystemExit(line)
            if "BENCH " + key + " " in line:
                return json.loads(line.split("BENCH " + key + " ", 1)[1])
            if sample:
                sample()
        return None

    def web_pid():
        return next((p for p in descendants(proc.pid) if is_web_process(p)), None)

    try:
        print("load average before: %.1f %.1f %.1f" % os.getloadavg())
        wait("ready", 120)
        if "csv" in phases:
            wait("csv-start", 120)
            pid = web_pid()
            base = pss_kb(pid)
            peak = [base]
            own_base = private_kb(pid)
            own_peak = [own_base]

            def sample():
                peak[0] = max(peak[0], pss_kb(pid))
                own_peak[0] = max(own_peak[0], private_kb(pid))

            csv = wait("csv", 600, sample)
            after = wait("csv-after", 30, sample)
            settled = pss_kb(pid)
            size = os.path.getsize(csv_path)
            node_ms, node_all = node_parse_ms(csv_path)
            grew = (peak[0] - base) * 1024
            print(f"CSV data file, {args.rows} rows, {size / 1e6:.1f} MB:")
            print(f"  ready in the window   {csv['readyMs']:8d} ms   (progress shown: {csv['progressShown']})")
            print(f"  parseDataFile in Node {node_ms:8.0f} ms   (runs {', '.join('%.0f' % t for t in node_all)}); "
                  f"window / Node = {csv['readyMs'] / node_ms:.2f} (target <= 3)")
            print(f"  longest stall         {csv['worstStallMs']:8d} ms   (stalls over 100 ms: {csv['stallsOver100']}); in the 1.5 s after: {after['worstStallMs']} ms")
            print(f"  web process PSS       {base / 1024:.0f} MB before, peak {peak[0] / 1024:.0f} MB: +{grew / 1e6:.1f} MB = "
                  f"{grew / size:.2f} x the file (target <= 4); 1.5 s after: +{(settled - base) * 1024 / 1e6:.1f} MB = "
                  f"{(settled - base) * 1024 / size:.2f} x")
            own = (own_peak[0] - own_base) * 1024
            print(f"  web process private   peak +{own / 1e6:.1f} MB = {own / size:.2f} x the file (Private_Dirty; PSS also moves "
                  f"when other processes sharing its libraries come and go)")
        if "import" in phases:
            imp = wait("import", 900)
            print(f"Import of {args.requests} requests ({os.path.getsize(import_path) / 1e6:.1f} MB):")
            print(f"  summary shown after   {imp['shownMs']:8d} ms   ({imp['summary']!r})")
            print(f"  longest stall         {imp['detect']['worstStallMs']:8d} ms   (over 100 ms: {imp['detect']['stallsOver100']})")
            print(f"  Import to the tree    {imp['importMs']:8d} ms; longest stall then and 3 s after: {imp['applied']['worstStallMs']} ms "
                  f"(over 100 ms: {imp['applied']['stallsOver100']})")
        if "names" in phases:
            names = wait("names", 300)
            print("1 MiB collection and request names:")
            print(f"  drawn in              {names['ms']:8d} ms; longest stall {names['worstStallMs']} ms "
                  f"(over 100 ms: {names['stallsOver100']}); longest leaf text {names['longestLeafText']} characters; "
                  f"title {names['title']} characters")
        if "log" in phases:
            wait("log-start", 120)
            log = wait("log", args.log_wait)
            print(f"Pre-request script logging {args.lines} lines:")
            if log:
                print(f"  response shown after  {log['ms']:8d} ms; longest stall {log['worstStallMs']} ms (over 100 ms: {log['stallsOver100']})")
            else:
                print(f"  the page did not answer within {args.log_wait:.0f} s")
        print("load average after: %.1f %.1f %.1f" % os.getloadavg())
    finally:
        proc.terminate()
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        for p in descendants(proc.pid):
            if p != proc.pid and is_web_process(p):
                try:
                    os.kill(p, 9)
                except OSError:
                    pass
        server.shutdown()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
