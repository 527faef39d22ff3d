#!/usr/bin/env python3
"""The response viewer on large answers of every kind it has a view for, in the real WebKitGTK
window. Run by hand (see bench/response/README.md, "Large answers of every kind"):

    /usr/bin/python3 bench/response/viewer_bench.py [--kinds html,xml,ndjson,json,deep,wide] [--rounds 1]
        [--busy 8] [--settle 5] [--limit 90] [--smoke path/to/zembra_smoke] [--before path/to/zembra_smoke]

For each kind, one run of the test build with a fresh data folder holding one tab that GETs the
body from a loopback server, sent with Ctrl+Enter through xdotool:

- html: `<!doctype html>` and 50 MB of `<div class="row"><span>item N</span> <b>lorem ipsum…</b></div>`
  lines, as text/html;
- xml: 50 MB of `<item id="N"><name>…</name><note>…</note></item>` lines in one root, application/xml;
- ndjson: 50 MB of one JSON record a line, application/x-ndjson;
- json: a 50 MB JSON array of small records (the text of `big_body.py`);
- deep: 10 MB of JSON nested 100,000 deep, each level an object with a few members before the
  next level;
- wide: 10 MB of JSON nested 1,000 deep the same way, each level's note some 10,000 characters:
  laid out indented, its lines in sight are each about that long.

Measured per run, from the key press until the viewer is done (the body's view no longer busy, or
a preview frame loaded) and `--settle` seconds more:

- time: from the key to the viewer done (page clock), and from the answer's status line to it;
- longest block: the largest gap of a 4 ms heartbeat on the page thread from the answer's status
  line on (the viewer's), and from the key on (the transport's part included);
- web process growth: its peak resident size (`VmHWM`, reset through `clear_refs` before the key)
  less its resident size before the key;
- CPU: the web process's CPU time (user and system) over the same span;
- the machine's own longest stall: the largest gap of a 4 ms sleep in a process of its own beside
  the program, from the key to the end of the span (`procs.StallProbe`), which no page's
  heartbeat can beat.

A run that is not done within `--limit` seconds, or whose web process passes `--max-rss` MiB, is
stopped, and its figures are up to then. `--before` runs the build before beside it, kind by kind.
`--raw` opens the answer in the raw view (settings with pretty print and the HTML preview off):
the answer's own cost (transport, store, the text shown as sent), beside which the layout's is read.
"""

import argparse
import http.server
import json
import os
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "smoke"))
from xvfb import start_xvfb  # noqa: E402

sys.path.insert(0, os.path.dirname(HERE))
from procs import StallProbe, descendants, is_web_process, reset_peak, status_kb  # noqa: E402
from big_body import make_body, tree_cpu  # noqa: E402
import one_tab  # noqa: E402

TITLE = "Viewer bench \u2014 Zembra"
MB = 1024 * 1024


def html_body(size):
    out, n, total = ["<!doctype html>\n"], 0, 16
    while total < size:
        line = '<div class="row"><span>item %d</span> <b>lorem ipsum dolor sit amet, consectetur adipiscing</b></div>\n' % n
        out.append(line)
        total += len(line)
        n += 1
    return "".join(out).encode()


def xml_body(size):
    out, n, total = ['<?xml version="1.0"?>\n<items>\n'], 0, 40
    while total < size:
        line = '<item id="%d"><name>item %d</name><note>lorem ipsum dolor sit amet</note></item>\n' % (n, n)
        out.append(line)
        total += len(line)
        n += 1
    out.append("</items>\n")
    return "".join(out).encode()


def ndjson_body(size):
    out, n, total = [], 0, 0
    while total < size:
        line = json.dumps({"id": n, "name": "item %d" % n, "note": "lorem ipsum dolor sit amet"}) + "\n"
        out.append(line)
        total += len(line)
        n += 1
    return "".join(out).encode()


def deep_body(size, depth):
    """JSON nested `depth` deep, about `size` bytes: each level a few members, then the next."""
    pad = "x" * max(0, size // depth - 40)
    opening = '{"level":%d,"note":"' + pad + '","next":'
    return ("".join(opening % i for i in range(depth)) + "null" + "}" * depth).encode()


KINDS = {
    "html": ("text/html; charset=utf-8", lambda: html_body(50 * 1000 * 1000)),
    "xml": ("application/xml", lambda: xml_body(50 * 1000 * 1000)),
    "ndjson": ("application/x-ndjson", lambda: ndjson_body(50 * 1000 * 1000)),
    "json": ("application/json", lambda: make_body(50 * 1000 * 1000)),
    "deep": ("application/json", lambda: deep_body(10 * 1000 * 1000, 100000)),
    "wide": ("application/json", lambda: deep_body(10 * 1000 * 1000, 1000)),
}

SCENARIO = r"""
if (window === window.top && globalThis.__ZEMBRA_WINDOW__ && __ZEMBRA_WINDOW__.label === 'main') {
  const say = (key, value) => console.log('BENCH ' + key + ' ' + JSON.stringify(value));
  let last = performance.now(), fromKey = 0, fromAnswer = 0, key = null, answer = null, done = null;
  setInterval(() => {
    const now = performance.now();
    if (key !== null) fromKey = Math.max(fromKey, now - last);
    if (answer !== null) fromAnswer = Math.max(fromAnswer, now - last);
    last = now;
  }, 4);
  document.addEventListener('keydown', (e) => { if (e.key === 'Enter' && e.ctrlKey && key === null) { key = performance.now(); say('key', {}); } }, true);
  const loaded = new WeakSet();
  const look = () => {
    const now = performance.now();
    if (key !== null && answer === null && document.querySelector('.response .status-pill')) answer = now;
    const editor = document.querySelector('.response-editor');
    const frame = document.querySelector('.response iframe.preview');
    if (frame && !loaded.has(frame)) { loaded.add(frame); frame.addEventListener('load', () => { frame.dataset.loaded = '1'; }); }
    const shown = (editor && editor.getAttribute('aria-busy') === 'false') || (frame && frame.dataset.loaded === '1');
    if (answer !== null && done === null && shown) {
      done = now;
      const note = document.querySelector('.response .body-note');
      say('done', { keyMs: done - key, answerMs: done - answer, note: note ? note.textContent : null, frame: !!frame });
    }
    setTimeout(look, 20);
  };
  look();
  document.addEventListener('keydown', (e) => {
    if (e.key === 'F8') say('blocks', { fromKeyMs: fromKey, fromAnswerMs: fromAnswer, answered: answer !== null, keyToNowMs: key === null ? null : performance.now() - key });
  }, true);
}
"""


def run(smoke, display, kind, settle, limit, max_rss, raw=False):
    content_type, make = KINDS[kind]
    body = make()

    class Handler(one_tab.Handler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(self.body)))
            self.end_headers()
            self.wfile.write(self.body)

    saved = one_tab.Handler
    one_tab.Handler = Handler
    try:
        settings = {"prettyPrint": False, "previewHtml": False} if raw else None
        tab = one_tab.OneTab(smoke, display, body, "Viewer bench", SCENARIO, settings=settings)
    finally:
        one_tab.Handler = saved
    with tab:
        for _ in range(600):
            if tab.xdo("search", "--name", "^" + TITLE + "$").stdout.split():
                break
            time.sleep(0.1)
        window = tab.xdo("search", "--name", "^" + TITLE + "$").stdout.split()[0]
        tab.xdo("windowfocus", "--sync", window)
        time.sleep(2)
        web = [p for p in descendants(tab.proc.pid) if is_web_process(p)]
        rss = {p: reset_peak(p) for p in web}
        cpu = sum(tree_cpu(p) for p in web)
        load = os.getloadavg()[0]
        probe = StallProbe()
        started = time.monotonic()
        tab.xdo("key", "ctrl+Return")
        tab.wait("key", 30)
        done, peak = None, 0
        while time.monotonic() - started < limit:
            try:
                line = tab.lines.get(timeout=0.2)
            except Exception:
                line = None
            if line and "BENCH done " in line:
                done = json.loads(line.split("BENCH done ", 1)[1])
                break
            now = max((status_kb(p, "VmRSS") or 0) for p in web) / 1024
            peak = max(peak, now)
            if now > max_rss:
                break
        if done is not None:
            time.sleep(settle)
        stall = probe.stop()
        tab.xdo("key", "F8")
        blocks = tab.wait("blocks", 60)
        growth = max((status_kb(p, "VmHWM") or 0) - (rss[p] or 0) for p in web) / 1024
        cpu = sum(tree_cpu(p) for p in web) - cpu
        wall = time.monotonic() - started
        return dict(kind=kind, size=len(body), done=done, blocks=blocks, growthMiB=growth, cpuS=cpu, wallS=wall, load=load,
                    loadAfter=os.getloadavg()[0], stall=stall)


def show(build, r):
    d, b = r["done"], r["blocks"]
    when = ("done %.0f ms after the key, %.0f after the answer" % (d["keyMs"], d["answerMs"])) if d else \
        "NOT DONE after %.0f s (%s)" % (r["wallS"], "answer shown" if b["answered"] else "no answer shown")
    note = (" note: %s" % d["note"]) if d and d.get("note") else ""
    print("%-7s %-6s %5.1f MB  %s; longest block %.0f ms after the answer (%.0f from the key); web process +%.0f MiB (%.1f x the body); "
          "CPU %.1f s over %.1f s; load %.1f-%.1f; the machine's own longest stall %.0f ms (%d over 50)%s" % (
              build, r["kind"], r["size"] / 1e6, when, b["fromAnswerMs"], b["fromKeyMs"], r["growthMiB"],
              r["growthMiB"] * MB / r["size"], r["cpuS"], r["wallS"], r["load"], r["loadAfter"], r["stall"][0], r["stall"][1], note), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--smoke", default=os.path.join(ROOT, "build", "tests", "zembra_smoke"))
    parser.add_argument("--before", default=None, help="the build before's zembra_smoke, run beside it")
    parser.add_argument("--kinds", default=",".join(KINDS))
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--busy", type=int, default=0, help="keep this many busy loops on the CPUs meanwhile")
    parser.add_argument("--settle", type=float, default=5, help="seconds measured after the viewer is done")
    parser.add_argument("--limit", type=float, default=90, help="seconds a run may take before it is stopped")
    parser.add_argument("--max-rss", type=float, default=4096, help="MiB of web process at which a run is stopped")
    parser.add_argument("--raw", action="store_true", help="open the answer in the raw view (pretty print and HTML preview off): "
                        "what the answer costs before the viewer lays it out")
    args = parser.parse_args()
    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(args.busy)]
    xvfb, display = start_xvfb()
    try:
        for _ in range(args.rounds):
            for kind in args.kinds.split(","):
                builds = [("this", args.smoke)] + ([("before", args.before)] if args.before else [])
                for name, smoke in builds:
                    show(name, run(smoke, display, kind, args.settle, args.limit, args.max_rss, args.raw))
    finally:
        xvfb.terminate()
        xvfb.wait()
        for b in busy:
            b.kill()
            b.wait()


if __name__ == "__main__":
    main()
