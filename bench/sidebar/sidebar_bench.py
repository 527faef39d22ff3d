#!/usr/bin/python3
"""The sidebar with 10,000 requests in 500 folders, in the real WebKitGTK window.

Run by hand (not part of the tests), after a build:

    /usr/bin/python3 bench/sidebar/sidebar_bench.py [--runs 5]

Under its own Xvfb it starts the test build (`build/tests/zembra_smoke`, which injects a probe
script and prints the console) in turn with an empty workspace and with the big one, every row
open, each time with a fresh HOME. It reports:

- time to interactive: from spawning the process to the painted frame that shows the tree
  (`.sidebar .tree` filled, then two animation frames), big against empty;
- the store's load: from React's first render ("Loading…") to the loaded frame (`.app`), and,
  read again once loaded, the native read with its hand-over, the fetch of the handed-over
  text and its parse;
- the load as its target names it: from the page asking for the stores to the store holding
  them (the User Timing marks `zembra:stores-read-start` and `zembra:store-loaded`), with the
  page's other start-up work in that span, for both workspaces;
- a filter keystroke: from the input event to the next painted frame, typing and erasing
  "item 250.1" one character at a time;
- scrolling the whole tree one viewport per frame: the longest frame.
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

BENCH = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(BENCH))
sys.path.insert(0, os.path.join(REPO, "tests", "smoke"))
from xvfb import start_xvfb  # noqa: E402

sys.path.insert(0, os.path.dirname(BENCH))
from procs import descendants, is_web_process  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")

PROBE = r"""
(function () {
  if (window !== window.top) return;
  const say = (key, value) => console.log('BENCH ' + key + ' ' + JSON.stringify(value));
  say('origin', performance.timeOrigin);
  const marks = { loading: null, app: null };
  const parses = [];
  const parseEnds = [];
  const parse = JSON.parse;
  JSON.parse = function (text, reviver) {
    const t0 = performance.now();
    if (typeof text === 'string' && text.length > 1000000) step('parse');
    const v = parse.call(this, text, reviver);
    if (typeof text === 'string' && text.length > 1000000) parses.push(performance.now() - t0), parseEnds.push(performance.now());
    return v;
  };
  // The load's phases: when each store read left the page and when its answer came back
  // (inline or as a token to fetch), and the page's long tasks until the tree shows.
  const calls = {};
  const loadReads = {};
  document.addEventListener('zembra:invoke', (e) => {
    const d = String(e.detail);
    const m = /"cmd":"store_read","args":\{"name":"(\w+)"/.exec(d);
    if (m && !d.startsWith('bench-')) calls[d.slice(0, d.indexOf(' '))] = m[1], loadReads[m[1]] = { sent: performance.now() };
  });
  document.addEventListener('zembra:answer', (e) => {
    const d = String(e.detail);
    const name = calls[d.slice(0, d.indexOf(' '))];
    if (name && !loadReads[name].answered) Object.assign(loadReads[name], { answered: performance.now(), code: d.slice(d.indexOf(' ') + 1, d.indexOf(' ') + 2), size: d.length });
  });
  // --timeline: when each step of the load happened on the page (ms after page start): the
  // parts' fetches, their responses and texts, the join, the parse.
  const steps = [];
  const step = (what) => { if (TIMELINE) steps.push([what, Math.round(performance.now())]); };
  if (TIMELINE) {
    const fetch0 = window.fetch;
    window.fetch = function (url, options) {
      const name = String(url).split('/').pop().slice(0, 4);
      step('fetch ' + name);
      return fetch0.call(this, url, options).then((r) => (step('response ' + name), r));
    };
    const text0 = Response.prototype.text;
    Response.prototype.text = function () {
      const p = text0.call(this);
      p.then(() => step('text'), () => {});
      return p;
    };
    const join0 = Array.prototype.join;
    Array.prototype.join = function (sep) {
      const big = this.length > 1 && typeof this[0] === 'string' && this[0].length > 100000;
      if (big) step('join');
      const r = join0.call(this, sep);
      if (big) step('joined');
      return r;
    };
  }
  // Injected at the document's end, the probe runs once the entry module (and the microtasks
  // after it) has been evaluated: its start ends the part of the page's start-up that runs
  // before any answer can be taken.
  const probeAt = performance.now();
  const longTasks = [];
  try {
    new PerformanceObserver((list) => { for (const t of list.getEntries()) longTasks.push([Math.round(t.startTime), Math.round(t.duration)]); })
      .observe({ type: 'longtask', buffered: true });
  } catch (e) { longTasks.push('unsupported'); }
  const frames = () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
  const look = () => {
    if (marks.loading === null && document.querySelector('.loading')) marks.loading = performance.now();
    if (marks.app === null && document.querySelector('.app')) marks.app = performance.now();
    const tree = document.querySelector('.sidebar .tree');
    return tree && tree.childElementCount > 0;
  };
  const started = performance.now();
  const wait = () => new Promise((ok, fail) => {
    if (look()) return ok();
    const observer = new MutationObserver(() => { if (look()) { observer.disconnect(); ok(); } });
    observer.observe(document.documentElement, { childList: true, subtree: true });
    setTimeout(() => { observer.disconnect(); fail(new Error('no tree')); }, 60000);
  });

  // The page's own transport would fetch and inflate the handed-over parts of our reads too,
  // alongside the probe: our answers are kept from it.
  window.addEventListener('zembra:answer', (e) => {
    if (!String(e.detail).startsWith('bench-')) return;
    e.stopImmediatePropagation();
    document.dispatchEvent(new CustomEvent('bench:answer', { detail: e.detail }));
  }, true);
  // One command straight over the page bridge; a large answer comes as a token to fetch.
  const invokeRaw = (cmd, args) => new Promise((ok) => {
    const id = 'bench-' + Math.random().toString(36).slice(2);
    const t0 = performance.now();
    const on = async (e) => {
      const d = e.detail;
      if (!d.startsWith(id + ' ')) return;
      document.removeEventListener('bench:answer', on);
      const t1 = performance.now();
      const code = d.slice(id.length + 1, id.length + 2);
      let text = d.slice(id.length + 3);
      // A large text comes in parts, fetched at once and joined, as the page's transport does.
      const part = async (token) => {
        const r = await fetch(new URL('/__answer/' + token, location.href).href, { cache: 'no-store' });
        return new Response(r.body.pipeThrough(new DecompressionStream('deflate-raw'))).text();
      };
      if (code === '2') text = parse(await part(text));
      else if (code === '4') text = (await Promise.all(text.split(' ').map(part))).join('');
      const t2 = performance.now();
      const value = code === '3' || code === '4' ? text : typeof text === 'string' ? parse(text) : text;
      const t3 = performance.now();
      // The "kept" form is not one JSON text: its re-reads' parse stops at the first line's end.
      if (typeof value === 'string') try { parse(value); } catch (e) {}
      const t4 = typeof value === 'string' ? performance.now() : t3;
      ok({ answered: t1 - t0, fetched: t2 - t1, parsed: t4 - t2, code, parseAt: [t2, t4] });
    };
    document.addEventListener('bench:answer', on);
    document.dispatchEvent(new CustomEvent('zembra:invoke', { detail: id + ' ' + JSON.stringify({ cmd, args }) }));
  });

  (async () => {
    await wait();
    await frames();
    const scripts = performance.getEntriesByType('resource').filter((r) => /\.js$/.test(r.name))
      .map((r) => [r.name.split('/').pop(), Math.round(r.startTime), Math.round(r.responseEnd), r.encodedBodySize || r.transferSize || 0]);
    const mark = (name) => { const m = performance.getEntriesByName(name)[0]; return m ? m.startTime : null; };
    marks.readStart = mark('zembra:stores-read-start');
    marks.readEnd = mark('zembra:stores-read-end');
    marks.storeLoaded = mark('zembra:store-loaded');
    if (TIMELINE) say('timeline', steps.concat([['Loading', Math.round(marks.loading)], ['.app', Math.round(marks.app)]])
      .sort((a, b) => a[1] - b[1]));
    say('tree', { rows: document.querySelectorAll('.sidebar .tree-row').length, loading: marks.loading, app: marks.app, parses,
                  readStart: marks.readStart, readEnd: marks.readEnd, storeLoaded: marks.storeLoaded,
                  probeAt,
                  parseEnds, painted: performance.now(), reads: loadReads, longTasks: longTasks.slice(), scripts });
    if (!BIG) return say('done', {});
    await new Promise((ok) => setTimeout(ok, 1000));
    const reads = [];
    for (let i = 0; i < 3; i++) reads.push(await invokeRaw('store_read', { name: 'workspace' }));
    say('read', reads);
    // The same hand-over taken apart: the scheme's feeding of the compressed parts alone (all
    // fetched at once, kept as bytes), then inflating and decoding them alone, from memory.
    const split = [];
    for (let i = 0; i < 3; i++) {
      const answer = await new Promise((ok) => {
        const id = 'bench-' + Math.random().toString(36).slice(2);
        const on = (e) => { if (!e.detail.startsWith(id + ' ')) return; document.removeEventListener('bench:answer', on); ok(e.detail.slice(id.length + 1)); };
        document.addEventListener('bench:answer', on);
        document.dispatchEvent(new CustomEvent('zembra:invoke', { detail: id + ' ' + JSON.stringify({ cmd: 'store_read', args: { name: 'workspace' } }) }));
      });
      if (answer[0] !== '4') break;
      const tokens = answer.slice(2).split(' ');
      const t0 = performance.now();
      const bytes = await Promise.all(tokens.map(async (token) =>
        (await fetch(new URL('/__answer/' + token, location.href).href, { cache: 'no-store' })).arrayBuffer()));
      const t1 = performance.now();
      await Promise.all(bytes.map((b) => new Response(new Blob([b]).stream().pipeThrough(new DecompressionStream('deflate-raw'))).text()));
      split.push({ parts: tokens.length, feed: t1 - t0, inflate: performance.now() - t1 });
    }
    say('split', split);
    if (LOAD_ONLY) return say('done', {});

    const input = document.querySelector('.sidebar-filter');
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    const text = 'item 250.1';
    const keys = [];
    for (let i = 1; i <= text.length * 2; i++) {
      const n = i <= text.length ? i : text.length * 2 - i;
      const t0 = performance.now();
      setValue.call(input, text.slice(0, n));
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
      keys.push(performance.now() - t0);
    }
    say('filter', { keys, rowsAfter: document.querySelectorAll('.sidebar .tree-row').length });
    await frames();

    // The frame gaps of the idle page first: the floor this machine's load sets for any frame.
    const idle = [];
    let was = await new Promise((ok) => requestAnimationFrame(ok));
    for (let i = 0; i < 60; i++) {
      const t = await new Promise((ok) => requestAnimationFrame(ok));
      idle.push(t - was);
      was = t;
    }
    say('idle', { max: Math.max(...idle), median: idle.slice().sort((a, b) => a - b)[idle.length >> 1] });

    const tree = document.querySelector('.sidebar .tree');
    const gaps = [];
    let last = await new Promise((ok) => requestAnimationFrame(ok));
    for (let i = 0; i < 5000 && tree.scrollTop + tree.clientHeight < tree.scrollHeight - 1; i++) {
      tree.scrollTop += tree.clientHeight;
      const t = await new Promise((ok) => requestAnimationFrame(ok));
      gaps.push(t - last);
      last = t;
    }
    const lastRow = [...document.querySelectorAll('.sidebar .tree-row .name')].pop();
    say('scroll', { frames: gaps.length, max: Math.max(...gaps), median: gaps.slice().sort((a, b) => a - b)[gaps.length >> 1],
                    over50: gaps.filter((g) => g > 50).length, height: tree.scrollHeight, last: lastRow && lastRow.textContent });
    say('done', {});
  })().catch((e) => say('error', String(e) + ' ' + (e && e.stack)));
})();
"""


def web_process(pid):
    """The page's web process below `pid`: its PSS in MB, its main thread's and all its threads'
    CPU in ms so far; None when there is none."""
    for p in descendants(pid):
        if not is_web_process(p):
            continue
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                pss = next(int(line.split()[1]) / 1024 for line in f if line.startswith("Pss:"))

            def cpu(stat):
                with open(stat) as f:
                    fields = f.read().rpartition(")")[2].split()
                return (int(fields[11]) + int(fields[12])) * 1000 / TICK
            return {"pss": pss, "main": cpu(f"/proc/{p}/task/{p}/stat"), "all": cpu(f"/proc/{p}/stat")}
        except (OSError, StopIteration):
            pass
    return None


PERF_HZ = 2000


def perf_phases(data, found):
    """CPU of the web process's main thread (ms, from `perf` samples) in the load's phases: the
    parse at start-up, Loading to `.app`, page start to `.app`, and each re-read's parse; with the
    part of it in page faults, and the other threads' CPU during the parse (the collector's
    helpers among them)."""
    out = subprocess.run(["perf", "script", "-i", data, "-F", "comm,pid,tid,time,ip,sym"],
                         capture_output=True, text=True).stdout
    samples = []
    for block in out.split("\n\n"):
        lines = block.strip().split("\n")
        head = lines[0].split()
        if len(head) < 3 or "/" not in head[-2]:
            continue
        pid, tid = (int(x) for x in head[-2].split("/"))
        samples.append((" ".join(head[:-2]), pid, tid, float(head[-1].rstrip(":")) * 1000,
                        any("page_fault" in line for line in lines[1:])))
    web = [x for x in samples if x[0] == "WebKitWebProces"]
    if not web or "origin" not in found:
        return None
    pid = max({x[1] for x in web}, key=lambda p: sum(1 for x in web if x[1] == p))
    origin = found["origin"][1]

    def cpu(start, end):
        inside = [x for x in samples if x[1] == pid and origin + start <= x[3] <= origin + end]
        main = [x for x in inside if x[2] == pid]
        ms = 1000 / PERF_HZ
        return {"main": len(main) * ms, "faults": sum(1 for x in main if x[4]) * ms,
                "others": (len(inside) - len(main)) * ms}

    t = found["tree"][1]
    ready = read_span(t, lambda start, end: cpu(start, end)["main"])
    if not t["parseEnds"]:
        return {"ready": ready}
    end = t["parseEnds"][-1]
    phases = {"ready": ready, "parse": cpu(end - t["parses"][-1], end), "load": cpu(t["loading"], t["app"]), "start": cpu(0, t["app"]),
              "after": cpu(end, t["app"]), "paint": cpu(t["app"], t["painted"]),
              "reparses": [cpu(*r["parseAt"])["main"] for r in found.get("read", (0, []))[1] if "parseAt" in r]}
    # With --timeline: the hand-over on the page, from the first part's fetch to the parse's start
    # (the parts' inflate and decode, their join, and whatever else the page runs meanwhile).
    fetches = [at for what, at in found.get("timeline", (0, []))[1] if what.startswith("fetch ")]
    if fetches:
        phases["handover"] = cpu(min(fetches), end - t["parses"][-1])
    return phases


def read_span(t, measure):
    """From the page asking for the stores (`zembra:stores-read-start`) to the store holding them
    (`zembra:store-loaded`), `measure(start, end)` of the whole span and of its three stretches:
    the rest of the entry module's evaluation (to the probe's start), from there to React's
    "Loading..." on screen (its first render, while the first answers are taken), and from
    Loading to the store holding the documents (the load's own work, React's first effects
    beside it). None without the marks."""
    start, end = t.get("readStart"), t.get("storeLoaded")
    if start is None or end is None:
        return None
    cuts = sorted(min(max(x, start), end) for x in (t.get("probeAt") or start, t.get("loading") or start))
    span = {"whole": measure(start, end), "entry": measure(start, cuts[0]), "first render": measure(cuts[0], cuts[1]),
            "after": measure(cuts[1], end)}
    if t.get("parseEnds") and start < t["parseEnds"][-1] <= end:
        # The large document's parse, and from its end to the store holding it (checks, state).
        parsed = t["parseEnds"][-1]
        span.update(parse=measure(parsed - t["parses"][-1], parsed), checks=measure(parsed, end))
    return span


def run_once(binary, xclose, display, big, workspace_kind, load_only=False, timeline=False, log=None, perf=None):
    home = tempfile.mkdtemp(prefix="zembra-sidebar-bench-")
    try:
        data = os.path.join(home, "data", "com.kestrov.zembra")
        subprocess.run(["npx", "vite-node", os.path.join(BENCH, "make-workspace.ts"), data, workspace_kind],
                       cwd=REPO, check=True, capture_output=True)
        script = os.path.join(home, "probe.js")
        with open(script, "w") as f:
            f.write(PROBE.replace("BIG", "true" if big else "false")
                    .replace("LOAD_ONLY", "true" if load_only else "false")
                    .replace("TIMELINE", "true" if timeline else "false"))
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), DISPLAY=display,
                   WEBKIT_DISABLE_DMABUF_RENDERER="1", ZEMBRA_TEST_SCRIPT=script)
        found = {}
        spawned = time.monotonic()
        command = [binary]
        if perf:
            # The real-time clock, so the samples line up with the page's performance.timeOrigin.
            command = ["perf", "record", "-q", "-k", "CLOCK_REALTIME", "-F", str(PERF_HZ), "-g", "-o", perf, "--", binary]
        proc = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        done = threading.Event()

        def read():
            for line in proc.stdout:
                if log is not None:
                    log.append((time.time(), line))
                i = line.find("BENCH ")
                if i < 0:
                    continue
                key, _, value = line[i + 6:].strip().partition(" ")
                if key in found and key == "native":
                    continue
                found[key] = (time.monotonic() - spawned, json.loads(value))
                if key in ("tree", "done"):
                    found["web " + key] = web_process(proc.pid)
                if key in ("done", "error"):
                    done.set()
            done.set()

        threading.Thread(target=read, daemon=True).start()
        # Generous: on a loaded machine one run of the big workspace took over three minutes.
        done.wait(900)
        # The window is named after the open tab: the first request, or a new one.
        titles = "Zembra|New Request \u2014 Zembra|Get item 0.0 \u2014 Zembra"
        subprocess.run([xclose, "close", titles], env=dict(os.environ, DISPLAY=display),
                       capture_output=True, timeout=30)
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        if "error" in found:
            raise RuntimeError(found["error"])
        if log is not None and "origin" in found:
            origin = found["origin"][1]
            log[:] = [f"{at * 1000 - origin:9.1f} {line}" for at, line in log]
        return found
    finally:
        shutil.rmtree(home, ignore_errors=True)


def fmt(xs, unit="ms"):
    return f"median {statistics.median(xs):.0f} {unit} (min {min(xs):.0f}, max {max(xs):.0f})"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--build", default=os.path.join(REPO, "build"))
    parser.add_argument("--timeline", action="store_true",
                        help="print when each step of the big workspace's load happened on the page")
    parser.add_argument("--load-only", action="store_true",
                        help="stop after the load and the re-reads (no filter, idle or scroll figures)")
    parser.add_argument("--log", metavar="PREFIX",
                        help="write each big run's program output (the web process's stderr included) to "
                             "PREFIX-<run>.log, every line stamped with when it arrived, in ms after page start")
    parser.add_argument("--perf", metavar="DIR",
                        help="run each run under `perf record` (as root: page faults are kernel samples), "
                             "keep the data in DIR and print the web process's CPU in the load's phases")
    parser.add_argument("--workspace", default="big", choices=("big", "lean", "skeleton", "kept"),
                        help="the big workspace's form (make-workspace.ts): as stored, or a request's details "
                             "as unparsed text (lean) or as where its text lies in the stored document (skeleton), "
                             "or a skeleton line before the stored text (kept: only for a build that reads it)")
    args = parser.parse_args()
    if args.perf:
        os.makedirs(args.perf, exist_ok=True)
    binary = os.path.join(args.build, "tests", "zembra_smoke")
    xclose = os.path.join(args.build, "tests", "xclose")
    xvfb, display = start_xvfb()
    try:
        empty, big = [], []
        for i in range(-1, args.runs):
            data = os.path.join(args.perf, f"empty-{i + 1}.data") if args.perf else None
            e = run_once(binary, xclose, display, False, "empty", perf=data)
            if data:
                e["perf"] = perf_phases(data, e)
            log = [] if args.log else None
            data = os.path.join(args.perf, f"big-{i + 1}.data") if args.perf else None
            b = run_once(binary, xclose, display, True, args.workspace, args.load_only, args.timeline, log, data)
            if data:
                b["perf"] = perf_phases(data, b)
            if log is not None:
                with open(f"{args.log}-{i + 1}.log", "w") as f:
                    f.writelines(log)
            if args.timeline and "timeline" in b:
                print("load timeline (ms after page start):",
                      ", ".join(f"{what} {at}" for what, at in b["timeline"][1]), flush=True)
            if i >= 0:
                empty.append(e)
                big.append(b)
        tti_e = [r["tree"][0] * 1000 for r in empty]
        tti_b = [r["tree"][0] * 1000 for r in big]
        print(f"time to interactive, empty workspace: {fmt(tti_e)}")
        print(f"time to interactive, 10,000 requests: {fmt(tti_b)}  rows in the DOM: {big[-1]['tree'][1]['rows']}")
        print(f"  ratio of the medians: {statistics.median(tti_b) / statistics.median(tti_e):.2f} (target <= 1.5)")
        loads = [r["tree"][1]["app"] - r["tree"][1]["loading"] for r in big if r["tree"][1]["loading"] is not None]
        if loads:
            print(f"store load (.app - Loading), 10,000 requests: {fmt(loads)}")
        apps = [r["tree"][1]["app"] for r in big]
        print(f"  .app after page start, 10,000 requests: {fmt(apps)}")
        loads = [r["tree"][1]["app"] - r["tree"][1]["loading"] for r in empty if r["tree"][1]["loading"] is not None]
        if loads:
            print(f"  the same for the empty workspace: {fmt(loads)}")
        for label, runs in (("10,000 requests", big), ("empty workspace", empty)):
            spans = [x for x in (read_span(r["tree"][1], lambda a, b: b - a) for r in runs) if x]
            if not spans:
                continue
            print(f"  read -> in the store (stores-read-start to store-loaded), {label}: {fmt([x['whole'] for x in spans])}")
            print(f"    of it: the rest of the entry module's evaluation {fmt([x['entry'] for x in spans])}; "
                  f"then to 'Loading...' on screen {fmt([x['first render'] for x in spans])}; "
                  f"Loading to the store holding it {fmt([x['after'] for x in spans])}")
            if all("parse" in x for x in spans):
                print(f"    and in it the document's parse {fmt([x['parse'] for x in spans])}, then to the store "
                      f"holding it (checks, state) {fmt([x['checks'] for x in spans])}")
            cpus = [r["perf"]["ready"] for r in runs if r.get("perf") and r["perf"].get("ready")]
            if cpus:
                print(f"    page thread CPU in it (perf): {fmt([x['whole'] for x in cpus])}; of it the entry module "
                      f"{fmt([x['entry'] for x in cpus])}, to 'Loading...' {fmt([x['first render'] for x in cpus])}, "
                      f"Loading to the store holding it {fmt([x['after'] for x in cpus])}")
                if all("parse" in x for x in cpus):
                    print(f"    CPU in the parse {fmt([x['parse'] for x in cpus])}, then to the store holding it "
                          f"{fmt([x['checks'] for x in cpus])}")
        native = [r["native"][1]["ms"] for r in big if "native" in r]
        if native:
            print(f"  UI thread holding the inline text answer: {fmt(native)}")
        parses = [sum(r["tree"][1]["parses"]) for r in big]
        print(f"  large JSON.parse calls during the load: {fmt(parses)}")
        phases = {"page start to the workspace read sent": [], "read sent to its answer (native read, hand-over)": [],
                  "answer to the document's parse (fetch, inflate, hand to the page)": [],
                  "the document's parse": [], "parse to .app (checks, state, first render)": [],
                  ".app to the tree painted": []}
        for r in big:
            t = r["tree"][1]
            w = t["reads"].get("workspace", {})
            if "answered" not in w or not t["parseEnds"]:
                continue
            end = t["parseEnds"][-1]
            start = end - t["parses"][-1]
            for key, value in zip(phases, [w["sent"], w["answered"] - w["sent"], start - w["answered"],
                                           end - start, t["app"] - end, t["painted"] - t["app"]]):
                phases[key].append(value)
        for key, values in phases.items():
            if values:
                print(f"    {key}: {fmt(values)}")
        early = [r["tree"][1] for r in big if r["tree"][1].get("readStart") is not None and r["tree"][1]["loading"] is not None]
        if early:
            print(f"    the stores read from the entry module: started {fmt([t['readStart'] for t in early])} after page start")
            print(f"      read (all five documents, parses included): {fmt([t['readEnd'] - t['readStart'] for t in early])}")
            print(f"      Loading at: {fmt([t['loading'] for t in early])}; read ended after Loading by: "
                  f"{fmt([t['readEnd'] - t['loading'] for t in early])}")
            print(f"      read ended to .app (checks, state, first render): {fmt([t['app'] - t['readEnd'] for t in early])}")
        sent = [r["tree"][1]["reads"]["workspace"]["sent"] - r["tree"][1]["loading"] for r in big
                if r["tree"][1]["loading"] is not None and "workspace" in r["tree"][1]["reads"]]
        if sent:
            print(f"    of which before the store load: Loading to the workspace read sent: {fmt(sent)}")
        print(f"  scripts (name, start, end, bytes): {big[-1]['tree'][1].get('scripts')}")
        print(f"  answer of the workspace read: code {big[-1]['tree'][1]['reads'].get('workspace', {}).get('code')}, "
              f"{big[-1]['tree'][1]['reads'].get('workspace', {}).get('size')} characters inline")
        tasks = [r["tree"][1]["longTasks"] for r in big]
        print(f"  long tasks until the tree showed (start, ms): {tasks[-1]}")
        print(f"  longest task per run: {[max((d for _, d in t), default=0) if t and t[0] != 'unsupported' else None for t in tasks]}")
        reads = [x for r in big for x in r["read"][1]]
        print(f"workspace.json read again: native read and hand-over {fmt([x['answered'] for x in reads])}")
        print(f"  fetch and inflate of the handed-over text: {fmt([x['fetched'] for x in reads])}")
        print(f"  parse: {fmt([x['parsed'] for x in reads])}")
        split = [x for r in big if "split" in r for x in r["split"][1]]
        if split:
            print(f"  taken apart ({split[-1]['parts']} parts): the scheme's feeding alone {fmt([x['feed'] for x in split])}; "
                  f"inflate and decode alone {fmt([x['inflate'] for x in split])}")
        web = [r["web tree"] for r in big if r.get("web tree")]
        if web:
            print(f"web process at the tree painted: PSS {fmt([w['pss'] for w in web], 'MB')}; CPU so far, main thread "
                  f"{fmt([w['main'] for w in web])}, all threads {fmt([w['all'] for w in web])}")
        for n, r in enumerate(big):
            p = r.get("perf")
            if p and "parse" in p:
                handover = (f"first fetch to the parse {p['handover']['main']:.0f} ({p['handover']['faults']:.0f}); "
                            if "handover" in p else "")
                print(f"  perf, run {n + 1}: web main thread CPU (page faults) {handover}in the parse {p['parse']['main']:.0f} "
                      f"({p['parse']['faults']:.0f}), its other threads {p['parse']['others']:.0f}; parse to .app "
                      f"{p['after']['main']:.0f} ({p['after']['faults']:.0f}); Loading to .app "
                      f"{p['load']['main']:.0f} ({p['load']['faults']:.0f}); page start to .app {p['start']['main']:.0f} "
                      f"({p['start']['faults']:.0f}); .app to the tree painted {p['paint']['main']:.0f} "
                      f"({p['paint']['faults']:.0f}); re-read parses {[round(x) for x in p['reparses']]}")
        web = [r["web done"] for r in big if r.get("web done")]
        if web:
            print(f"web process at the end: PSS {fmt([w['pss'] for w in web], 'MB')}")
        if args.load_only:
            return
        keys = [k for r in big for k in r["filter"][1]["keys"]]
        print(f"filter keystroke to painted frame: {fmt(keys)}  (target <= 50 ms)")
        idle = [r["idle"][1] for r in big]
        print(f"idle page, frame gaps (the floor set by the machine): median {[round(i['median']) for i in idle]} ms, "
              f"longest {[round(i['max']) for i in idle]} ms")
        scroll = [r["scroll"][1] for r in big if "scroll" in r]
        if not scroll:
            print("scrolling the whole tree: not finished in time")
            return
        print(f"scrolling the whole tree: {scroll[-1]['frames']} frames, longest frame per run "
              f"{[round(s['max']) for s in scroll]} ms, median {[round(s['median']) for s in scroll]} ms, "
              f"frames over 50 ms {[s['over50'] for s in scroll]}, "
              f"last row {scroll[-1]['last']!r}")
    finally:
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    main()
