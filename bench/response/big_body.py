#!/usr/bin/env python3
"""Large response bodies in the response viewer of the real WebKitGTK window. Run by hand (see
bench/response/README.md):

    /usr/bin/python3 bench/response/big_body.py [--smoke build/tests/zembra_smoke] [--keys '$..id'] [--find '500000,'] [--repeat N]

Two runs of the test build, each with a fresh data folder holding one tab that asks a loopback
server for a JSON body, sent with Ctrl+Enter:

1. 50 MiB: the time from the response reaching the pane (it leaves "Sending…") to the first
   lines painted in the body editor, beside `JSON.parse` of a text of the same size and shape in
   the same page; the page's longest stall (the largest gap of a 4 ms heartbeat) from the key
   press until the whole pretty text is in the editor, and after the answer only; then scrolling
   to the end, and the find bar's count for each key of a query typed into it.
2. 5 MiB: the filter field is typed into key by key (xdotool, 400 ms apart); for each key, the
   time from the key to the filtered text's first lines painted, and to the whole text in the
   editor, with the longest stall meanwhile.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "smoke"))
from xvfb import start_xvfb  # noqa: E402

sys.path.insert(0, os.path.dirname(HERE))
from procs import descendants  # noqa: E402
from one_tab import OneTab  # noqa: E402

TITLE = "Big JSON \u2014 Zembra"

# The generator of the body, in the page too, so JSON.parse is timed on the same text.
RECORDS_JS = r"""
const makeBody = (size) => {
  const parts = []; let total = 2;
  for (let n = 0; ; n++) {
    const item = JSON.stringify({ id: n, name: 'item ' + n, tags: ['alpha', 'beta'], value: n * 1.5,
                                  active: n % 2 === 0, note: 'lorem ipsum dolor sit amet' });
    if (total + item.length + 1 > size) break;
    parts.push(item); total += item.length + 1;
  }
  return '[' + parts.join(',') + ']';
};
"""

SCENARIO = RECORDS_JS + r"""
if (window === window.top && globalThis.__ZEMBRA_WINDOW__ && __ZEMBRA_WINDOW__.label === 'main') {
  const say = (key, value) => console.log('BENCH ' + key + ' ' + JSON.stringify(value));
  // The formatter worker's messages, timed on the page: filters asked, replies received.
  const workerEvents = [];
  // What each filter's text begins and ends with, and its length, by the id it was asked with;
  // the texts answered by a word name the earlier text they are.
  const texts = new Map(), sameAs = new Map();
  let lastAsk = 0;
  const BaseWorker = window.Worker;
  window.Worker = class extends BaseWorker {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (e) => {
        const m = e.data;
        if (!m || typeof m !== 'object' || !('id' in m)) return;
        workerEvents.push(['same' in m ? 'same' : m.last ? 'last' : 'piece', performance.now()]);
        mark('answer');
        if ('same' in m) { sameAs.set(m.id, m.same); return; }
        const t = texts.get(m.id) ?? { start: '', end: '', length: m.length };
        if (t.start.length < 2000) t.start += m.piece.slice(0, 2000 - t.start.length);
        t.end = (t.end + m.piece.slice(-200)).slice(-200);
        texts.set(m.id, t);
      });
    }
    postMessage(m, ...rest) {
      if (m && m.type === 'format') { workerEvents.push(['ask', performance.now()]); lastAsk = m.id; mark('ask'); }
      return super.postMessage(m, ...rest);
    }
  };
  const editorView = () => document.querySelector('.response-editor .cm-content')?.cmTile?.root?.view;
  // The text the newest filter asked for, once the worker has answered it (null if not known).
  const askedText = () => { let id = lastAsk; while (sameAs.has(id)) id = sameAs.get(id); return texts.get(id) ?? null; };
  // The code editor holds the text's first lines (whole: all of it).
  const holds = (t, whole) => {
    const v = editorView(); if (!v || !t) return true;
    const d = v.state.doc;
    if (d.sliceString(0, Math.min(t.start.length, d.length)) !== t.start.slice(0, d.length)) return false;
    return whole ? d.length === t.length && d.sliceString(d.length - t.end.length) === t.end
                 : d.length >= Math.min(t.length, 200);
  };
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  // With --marks, each key's steps on one clock: the filter asked, the worker's replies, React's
  // commit of the answer (the view leaves "busy") and the next frame's start, the editor's new
  // state made and set on the view, its updates, each measure, and a message posted from the
  // measure (it runs after that frame's layout and paint, and after the tasks queued before it).
  const marks = [];
  const mark = (name) => marks.push([name, performance.now()]);
  let wrapped = !MARKS;
  const watchBusy = () => {
    const pane = document.querySelector('.response-editor');
    if (!MARKS || !pane || pane.busyWatched) return;
    pane.busyWatched = true;
    new MutationObserver(() => {
      if (busy()) return;
      mark('commit');
      requestAnimationFrame(() => mark('frame'));
    }).observe(pane, { attributes: true, attributeFilter: ['aria-busy'] });
  };
  const wrapEditor = () => {
    watchBusy();
    const v = editorView();
    if (wrapped || !v) return;
    wrapped = true;
    const State = v.state.constructor, View = Object.getPrototypeOf(v);
    const around = (obj, name, before, after) => {
      const fn = obj[name];
      obj[name] = function (...args) { mark(before); try { return fn.apply(this, args); } finally { mark(after); } };
    };
    around(State, 'create', 'create', 'created');
    around(View, 'setState', 'setState', 'stateSet');
    around(View, 'update', 'update', 'updated');
    const measure = View.measure;
    View.measure = function (...args) {
      mark('measure');
      try { return measure.apply(this, args); } finally {
        mark('measured');
        const c = new MessageChannel(); c.port1.onmessage = () => { c.port1.close(); mark('rendered'); }; c.port2.postMessage(null);
      }
    };
  };
  // Heartbeat: the largest gap between two ticks in the window measured.
  // Every gap over 100 ms after the answer is kept, with when it ended (ms after the answer).
  let last = performance.now(), worst = 0, worstAfterAnswer = 0, answered = false, answerAt = 0;
  const stalls = [];
  setInterval(() => {
    const now = performance.now(); const gap = now - last; last = now;
    if (gap > worst) worst = gap;
    if (answered && gap > worstAfterAnswer) worstAfterAnswer = gap;
    if (answered && gap > 100) stalls.push([Math.round(now - answerAt), Math.round(gap)]);
  }, 4);
  // Lines in the page: the code editor's, or the line window's for a long text.
  const lines = () => document.querySelectorAll('.response-editor .cm-line, .response-editor .line-window-line').length;
  const busy = () => document.querySelector('.response-editor')?.getAttribute('aria-busy') === 'true';
  const wait = (ok) => new Promise((r) => { const t = () => ok() ? r() : setTimeout(t, 2); t(); });
  // Resolves at the first frame after the one drawn once `ok` holds.
  const painted = (ok) => new Promise((r) => { const f = () => requestAnimationFrame(ok() ? () => r() : f); f(); });
  const ready = () => document.querySelector('.request-editor') ? say('ready', true) : setTimeout(ready, 50);
  ready();
  let keyAt = 0;
  document.addEventListener('keydown', async (e) => {
    if (e.key === 'Enter' && e.ctrlKey) {
      keyAt = performance.now(); worst = 0;
      // The answer: the response pane leaves "Sending…" for the response (the viewer itself, or
      // its place while the viewer's code loads).
      await wait(() => document.querySelector('.response'));
      answerAt = performance.now(); answered = true;
      await wait(() => lines() >= 3); await frames();
      const firstAt = performance.now();
      say('first', firstAt - keyAt);
      await wait(() => !busy()); await frames();
      // The editor has the whole text once its last piece is in: its last line is the array's end.
      const end = () => { const v = document.querySelector('.response-editor .cm-content')?.cmTile?.root?.view;
                          return v ? v.state.doc.line(v.state.doc.lines).text === ']' : true; };
      await wait(end);
      await new Promise((r) => setTimeout(r, 1500));
      const doneAt = performance.now();
      const text = makeBody(SIZE);
      const t0 = performance.now(); JSON.parse(text); const parseMs = performance.now() - t0;
      say('body', { answerAfterKeyMs: answerAt - keyAt, firstLinesMs: firstAt - answerAt, prettyDoneMs: doneAt - answerAt - 1500,
                    parseMs, ratio: (firstAt - answerAt) / parseMs, worstStallMs: worst, worstStallAfterAnswerMs: worstAfterAnswer,
                    lines: lines(), stalls: stalls.slice(0, 40) });
      // Scrolling to the end: the time to the last line painted, and the longest stall meanwhile.
      const view = document.querySelector('.response-editor .cm-content')?.cmTile?.root?.view;
      const scroller = view ? view.scrollDOM : document.querySelector('.response-editor .line-window');
      if (scroller) {
        // A tick of the heartbeat first, so its gap over the parse above is not counted.
        await new Promise((r) => setTimeout(r, 100));
        const s0 = performance.now(); worst = 0;
        scroller.scrollTop = scroller.scrollHeight;
        await frames(); await wait(() => [...document.querySelectorAll('.response-editor .cm-line, .response-editor .line-window-text')].some((l) => l.textContent === ']'));
        await frames();
        say('scroll', { ms: performance.now() - s0, worstStallMs: worst });
      }
      const input = document.querySelector('.json-filter input');
      if (input) { input.focus(); say('filter-ready', true); }
      return;
    }
    if (e.target instanceof HTMLInputElement && e.target.closest('.find-bar') && e.key.length === 1) {
      const at = performance.now(); worst = 0;
      // A long text is searched away from the page: the count is busy until it is done.
      await new Promise((r) => setTimeout(r, 0)); await frames();
      await wait(() => document.querySelector('.find-count')?.getAttribute('aria-busy') !== 'true'); await frames();
      say('find', { key: e.key, ms: performance.now() - at, worstStallMs: worst, value: e.target.value,
                    count: document.querySelector('.find-count')?.textContent ?? '' });
      return;
    }
    if (e.target instanceof HTMLInputElement && e.target.closest('.json-filter') && e.key.length === 1) {
      const at = performance.now(); worst = 0;
      wrapEditor(); marks.length = 0;
      await new Promise((r) => setTimeout(r, 0));
      await wait(() => !busy());
      const notBusy = performance.now();
      // The result's first lines painted (what the user sees), then the whole result in the
      // editor. A text in the line window is whole once the view is no longer busy.
      // Checked at each frame, before it is drawn: the next frame's start is after the paint.
      const text = askedText();
      await painted(() => holds(text, false));
      const firstAt = performance.now();
      // Whole by then (a text in one task, or in the line window): the same frame.
      const wholeAt = holds(text, true) ? firstAt : await painted(() => holds(text, true)).then(() => performance.now());
      // Pieces in a row are counted, not listed.
      const events = [];
      for (const [k, t] of workerEvents.filter(([, t]) => t >= at)) {
        const prev = events[events.length - 1];
        if (k === 'piece' && prev && prev[0].startsWith('piece')) { prev[0] = 'pieces'; prev[2] = (prev[2] || 1) + 1; }
        else events.push([k, Math.round(t - at)]);
      }
      const steps = marks.filter(([, t]) => t <= firstAt).sort((x, y) => x[1] - y[1]).map(([k, t]) => k + ' ' + Math.round(t - at)).join(', ');
      say('key', { key: e.key, ms: firstAt - at, wholeMs: wholeAt - at, value: e.target.value, notBusy: Math.round(notBusy - at),
                   worstStallMs: Math.round(worst), lines: editorView()?.state.doc.lines ?? null, events, steps });
      wrapEditor();
    }
  }, true);
}
"""


def make_body(size):
    """The same text as the page's makeBody(size)."""
    parts, total, n = [], 2, 0
    while True:
        item = json.dumps({"id": n, "name": f"item {n}", "tags": ["alpha", "beta"], "value": n * 1.5,
                           "active": n % 2 == 0, "note": "lorem ipsum dolor sit amet"}, separators=(",", ":"))
        if total + len(item) + 1 > size:
            break
        parts.append(item)
        total += len(item) + 1
        n += 1
    return ("[" + ",".join(parts) + "]").encode()


def tree_cpu(pid):
    """CPU seconds (user + system) of `pid` and every live process below it."""
    tick, total = os.sysconf("SC_CLK_TCK"), 0
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / tick
        except OSError:
            pass
    return total


def curl_transfer(url, rounds):
    """curl's transfer of the body from the same server, fresh process each round: the median
    wall time and the median CPU time (user + system), in ms."""
    walls, cpus = [], []
    for _ in range(rounds):
        t0 = time.monotonic()
        child = subprocess.Popen(["curl", "-s", "-o", "/dev/null", url])
        _, status, usage = os.wait4(child.pid, 0)
        walls.append((time.monotonic() - t0) * 1000)
        cpus.append((usage.ru_utime + usage.ru_stime) * 1000)
        if status != 0:
            raise SystemExit("curl failed")
    return statistics.median(walls), statistics.median(cpus)


def run(smoke, display, size, keys, find="", settle=0.0, repeat=0, log=None, marks=False, curl_rounds=0, stop_after_body=False):
    scenario = SCENARIO.replace("SIZE", str(size)).replace("MARKS", "true" if marks else "false")
    # The keys typed go into the log as "KEY" lines among what the program prints (its web
    # process's stderr too: JSC_logGC's collections).
    with OneTab(smoke, display, make_body(size), "Big JSON", scenario, log=log) as tab:
        found = {}
        tab.wait("ready")
        time.sleep(1)
        tab.xdo("search", "--name", "^" + TITLE + "$", "windowfocus", "--sync")
        if curl_rounds:
            found["curl"] = curl_transfer(tab.url, curl_rounds)
        cpu0 = tree_cpu(tab.proc.pid)
        tab.xdo("key", "ctrl+Return")
        found["first"] = tab.wait("first", 300)
        found["firstCpuMs"] = (tree_cpu(tab.proc.pid) - cpu0) * 1000
        found["body"] = tab.wait("body", 300)
        if stop_after_body:
            return found
        found["scroll"] = tab.wait("scroll", 120)
        if find:
            tab.xdo("key", "ctrl+f")
            time.sleep(0.5)
            found["find"] = []
            for ch in find:
                tab.xdo("type", ch)
                found["find"].append(tab.wait("find", 120))
                time.sleep(0.4)
        if keys:
            tab.wait("filter-ready")
            time.sleep(settle)
            found["keys"] = []
            for ch in keys:
                tab.note("KEY " + ch)
                tab.xdo("type", ch)
                found["keys"].append(tab.wait("key"))
                time.sleep(0.4)
            # The last key taken back and typed again.
            for _ in range(repeat):
                tab.note("KEY BackSpace")
                tab.xdo("key", "BackSpace")
                time.sleep(0.8)
                tab.note("KEY " + keys[-1])
                tab.xdo("type", keys[-1])
                found["keys"].append(tab.wait("key"))
                time.sleep(0.4)
        return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--smoke", default=os.path.join(ROOT, "build", "tests", "zembra_smoke"))
    parser.add_argument("--keys", default="$..id")
    parser.add_argument("--find", default="500000,", help="typed into the find bar over the 50 MiB body")
    parser.add_argument("--only-filter", action="store_true", help="the 5 MiB filter run only")
    parser.add_argument("--settle", type=float, default=0.0, help="seconds to wait before typing the filter")
    parser.add_argument("--repeat", type=int, default=0, help="then take the last key back and type it again, N times")
    parser.add_argument("--marks", action="store_true",
                        help="also list, per filter key, the editor's steps (ms after the key) up to the first lines painted")
    parser.add_argument("--log", help="write every line the program prints, with the ms it came, to this file")
    parser.add_argument("--curl", type=int, default=5, help="curl's transfer of the 50 MiB body, this many rounds (median)")
    parser.add_argument("--only-first", action="store_true",
                        help="the 50 MiB body's key to first lines against curl only (no scroll, find or filter run)")
    parser.add_argument("--busy", type=int, default=0, help="keep this many busy loops on the CPUs meanwhile")
    args = parser.parse_args()
    log = open(args.log, "w", buffering=1) if args.log else None
    loops = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(args.busy)]
    xvfb, display = start_xvfb()
    try:
        print("load average %.1f at the start, %d busy loops" % (os.getloadavg()[0], args.busy))
        if not args.only_filter:
            found = run(args.smoke, display, 50 << 20, "", "" if args.only_first else args.find, log=log,
                        curl_rounds=args.curl, stop_after_body=args.only_first)
            big = found["body"]
            print("50 MiB JSON:")
            if "curl" in found:
                curl_wall, curl_cpu = found["curl"]
                print("  key to first lines     %8.0f ms, CPU %.0f ms (all our processes)" % (found["first"], found["firstCpuMs"]))
                print("  curl's transfer        %8.0f ms, CPU %.0f ms (median of %d)" % (curl_wall, curl_cpu, args.curl))
                print("  ratio to curl          %8.2f wall, %.2f CPU   (target <= 5 wall)" %
                      (found["first"] / curl_wall, found["firstCpuMs"] / curl_cpu))
            if args.only_first:
                print("  whole pretty text      %8.0f ms after the answer" % big["prettyDoneMs"])
                print("  longest stall          %8.0f ms from the key, %.0f ms after the answer" %
                      (big["worstStallMs"], big["worstStallAfterAnswerMs"]))
                print("load average %.1f at the end" % os.getloadavg()[0])
                return
            print("  answer after key       %8.0f ms" % big["answerAfterKeyMs"])
            print("  first lines            %8.0f ms after the answer" % big["firstLinesMs"])
            print("  JSON.parse in the page %8.0f ms   (first lines / parse = %.2f; target <= 2)" % (big["parseMs"], big["ratio"]))
            print("  whole pretty text      %8.0f ms after the answer" % big["prettyDoneMs"])
            print("  longest stall          %8.0f ms from the key, %.0f ms after the answer" %
                  (big["worstStallMs"], big["worstStallAfterAnswerMs"]))
            print("  stalls over 100 ms after the answer (ended at ms, lasted ms): %s" % big["stalls"])
            print("  scroll to the end      %8.0f ms, longest stall %.0f ms" % (found["scroll"]["ms"], found["scroll"]["worstStallMs"]))
            for k in found.get("find", []):
                print("  find %-12s %6.0f ms to the count (%s), longest stall %.0f ms" % (k["value"], k["ms"], k["count"], k["worstStallMs"]))
        mid = run(args.smoke, display, 5 << 20, args.keys, settle=args.settle, repeat=args.repeat, log=log, marks=args.marks)
        print("5 MiB JSON, filter typed key by key:")
        print("  (ms after the key: first lines painted, whole text in the editor, view not busy, longest stall)")
        for k in mid["keys"]:
            print("  %-8s %6.0f  %6.0f  %6d  %6d ms   (%s lines; worker, ms after the key: %s)" %
                  (k["value"], k["ms"], k["wholeMs"], k["notBusy"], k["worstStallMs"], k["lines"], k["events"]))
            if args.marks:
                print("           steps: %s" % k["steps"])
        print("  median   %6.0f  %6.0f ms" % (statistics.median(k["ms"] for k in mid["keys"]),
                                            statistics.median(k["wholeMs"] for k in mid["keys"])))
        again = mid["keys"][len(args.keys) - 1:]
        if args.repeat:
            print("  %s typed %d times: median %.0f ms to the first lines, %.0f to the whole text, longest stall %.0f" %
                  (args.keys, len(again), statistics.median(k["ms"] for k in again),
                   statistics.median(k["wholeMs"] for k in again), statistics.median(k["worstStallMs"] for k in again)))
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()
        xvfb.terminate()
        xvfb.wait()
        if log:
            log.close()


if __name__ == "__main__":
    main()
