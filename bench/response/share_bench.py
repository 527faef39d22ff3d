#!/usr/bin/env python3
"""The share button on a large answer and on a small one, in the real WebKitGTK window. Run by
hand (see bench/response/README.md, "Sharing a large answer"):

    /usr/bin/python3 bench/response/share_bench.py [--sizes 51200,52428800] [--rounds 3] [--busy 8] [--settle 30]
        [--kind json|json-comma|json-blank|deep|ndjson|html|xml|form] [--raw]

For each size, one run of the test build with a fresh data folder holding one tab that asks a
loopback server for a body of that size with a bearer token (so the share masks), sent with
Ctrl+Enter. `--kind` picks the body: a JSON array of records (the default), the same with a
token that holds a comma or a blank (the layout writes both, so the share cannot count the
rest on the body's own text), JSON nested 100,000 deep around such an array, NDJSON, HTML, XML
or a form body. `--raw` opens the answer in the raw view (the settings' pretty print and HTML
preview off), so that what the viewer does with a large markup or deep body stays out of the
share's figures. Once the viewer shows the answer and `--settle` seconds more have passed (the viewer
goes on reading a long answer for a while: an idle span of 3 s, measured as a click is, shows
whether it still grows, and the heartbeat's longest gap in each of its seconds what the page's
thread does by itself under the machine's load), the share button is clicked with the pointer
(xdotool), `--rounds` times. For each click:

- total: from the button's pointerdown to the toast that says the copy is done (page clock);
- web process CPU: the CPU time (user and system) the web process took from just before the
  click to the toast read;
- longest block: the largest gap of a 4 ms heartbeat on the page thread over the same span;
- the machine's own stall: the largest gap of a 4 ms sleep in a process of its own beside the
  program over the same span (`procs.StallProbe`), which no page's heartbeat can beat;
- web process growth: the web process's peak resident size during the share (`VmHWM`, reset
  through `/proc/PID/clear_refs` just before the click) less its resident size before it;
- the X clipboard read back: its length, and whether the token stayed out of it.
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
from procs import StallProbe, descendants, is_web_process, reset_peak, status_kb  # noqa: E402
from big_body import make_body, tree_cpu  # noqa: E402
from one_tab import OneTab  # noqa: E402

TITLE = "Share bench \u2014 Zembra"
TOKEN = "bench-bearer-token-0123456789"

SCENARIO = r"""
if (window === window.top && globalThis.__ZEMBRA_WINDOW__ && __ZEMBRA_WINDOW__.label === 'main') {
  const say = (key, value) => console.log('BENCH ' + key + ' ' + JSON.stringify(value));
  let last = performance.now(), worst = 0, since = null, idle = 0;
  setInterval(() => { const now = performance.now(); worst = Math.max(worst, now - last); idle = Math.max(idle, now - last); last = now; }, 4);
  // Each second without a share, the longest gap of that second: the page's own, beside a share's.
  setInterval(() => { if (since === null) say('tick', { worstMs: idle }); idle = 0; }, 1000);
  document.addEventListener('pointerdown', (e) => {
    if (e.target.closest && e.target.closest('button[title^="Export formatted"]')) { since = performance.now(); worst = 0; last = since; }
  }, true);
  const seen = new WeakSet();
  new MutationObserver(() => {
    for (const toast of document.querySelectorAll('.toasts .toast')) {
      if (seen.has(toast)) continue;
      seen.add(toast);
      if (since === null) continue;
      const now = performance.now();
      worst = Math.max(worst, now - last);
      say('shared', { totalMs: now - since, blockMs: worst, toast: toast.textContent });
      since = null;
    }
  }).observe(document.body, { childList: true, subtree: true });
  const look = () => {
    const button = document.querySelector('.response button[title^="Export formatted"]');
    const pill = document.querySelector('.response .status-pill');
    const editor = document.querySelector('.response-editor');
    if (!button || button.disabled || !pill || !editor || editor.getAttribute('aria-busy') !== 'false') return setTimeout(look, 50);
    const r = button.getBoundingClientRect();
    say('ready', { x: Math.round((r.left + r.width / 2) * devicePixelRatio), y: Math.round((r.top + r.height / 2) * devicePixelRatio) });
  };
  look();
}
"""


def lines_body(size, head, line, tail, join="\n"):
    """`head`, then `line(n)` for n = 0, 1, ... joined by `join` while they fit in `size` bytes, then `tail`."""
    parts, total, n = [], len(head) + len(tail), 0
    while True:
        item = line(n)
        if total + len(item) + len(join) > size:
            break
        parts.append(item)
        total += len(item) + len(join)
        n += 1
    return (head + join.join(parts) + tail).encode()


DEPTH = 100000


def body_of(kind, size):
    """The body, its content type and the bearer token of a `--kind`."""
    record = lambda n: json.dumps({"id": n, "name": f"item {n}", "note": "lorem ipsum dolor sit amet"}, separators=(",", ":"))
    if kind in ("json", "json-comma", "json-blank"):
        token = {"json": TOKEN, "json-comma": "bench-bearer,token-0123456789", "json-blank": "bench-bearer token-0123456789"}[kind]
        return make_body(size), "application/json", token
    if kind == "deep":
        return (b'{"a":' * DEPTH) + make_body(size - 6 * DEPTH) + (b"}" * DEPTH), "application/json", TOKEN
    if kind == "ndjson":
        return lines_body(size, "", record, ""), "application/x-ndjson", TOKEN
    if kind == "html":
        return lines_body(size, "<!doctype html>\n<html><body>\n", lambda n: f'<div class="row"><span>item {n}</span> <b>lorem ipsum dolor sit amet</b></div>',
                          "\n</body></html>\n"), "text/html", TOKEN
    if kind == "xml":
        return lines_body(size, '<?xml version="1.0"?>\n<items>\n', lambda n: f'<item id="{n}"><name>item {n}</name><note>lorem ipsum dolor sit amet</note></item>',
                          "\n</items>\n"), "application/xml", TOKEN
    if kind == "form":
        return lines_body(size, "", lambda n: f"id={n}&name=item+{n}&note=lorem+ipsum+dolor+sit+amet", "", "&"), "application/x-www-form-urlencoded", TOKEN
    raise SystemExit("unknown kind " + kind)


def run(smoke, display, size, rounds, settle, kind="json", raw=False):
    body, content_type, token = body_of(kind, size)
    settings = {"prettyPrint": False, "previewHtml": False} if raw else None
    with OneTab(smoke, display, body, "Share bench", SCENARIO, token=token, content_type=content_type, settings=settings) as tab:
        for _ in range(600):
            if tab.xdo("search", "--name", "^" + TITLE + "$").stdout.split():
                break
            time.sleep(0.1)
        window = tab.xdo("search", "--name", "^" + TITLE + "$").stdout.split()[0]
        tab.xdo("windowfocus", "--sync", window)
        tab.xdo("key", "ctrl+Return")
        place = tab.wait("ready", 300)
        time.sleep(settle)  # the body's text settles in the editor
        web = [p for p in descendants(tab.proc.pid) if is_web_process(p)]
        # The same measure over an idle span, just before the first click: what the page does
        # on its own (the viewer still reading the answer) is not the share's.
        while not tab.lines.empty():
            tab.lines.get_nowait()
        rss = {p: reset_peak(p) for p in web}
        time.sleep(3)
        idle = max((status_kb(p, "VmHWM") or 0) - (rss[p] or 0) for p in web) / 1024
        ticks = [tab.wait("tick", 5)["worstMs"] for _ in range(3)]
        print("%10d B  idle 3 s before the first click: web process +%.1f MiB, longest gap of each second %s ms"
              % (size, idle, " / ".join("%.0f" % t for t in ticks)), flush=True)
        out = []
        for _ in range(rounds):
            load = os.getloadavg()[0]
            rss = {p: reset_peak(p) for p in web}
            cpu = sum(tree_cpu(p) for p in web)
            probe = StallProbe()
            tab.xdo("mousemove", "--window", window, str(place["x"]), str(place["y"]), "click", "1")
            shared = tab.wait("shared", 300)
            stall = probe.stop()
            cpu = sum(tree_cpu(p) for p in web) - cpu
            growth = max((status_kb(p, "VmHWM") or 0) - (rss[p] or 0) for p in web) / 1024
            clip = subprocess.run(["xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-o"],
                                  env=dict(os.environ, DISPLAY=display), capture_output=True, timeout=30).stdout.decode()
            out.append(dict(shared, cpuMs=cpu * 1000, growthMiB=growth, load=load, stall=stall, clipChars=len(clip), tokenOut=token not in clip and len(clip) > 0))
            time.sleep(1)
        return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--smoke", default=os.path.join(ROOT, "build", "tests", "zembra_smoke"))
    parser.add_argument("--sizes", default="51200,52428800", help="body sizes in bytes, comma-separated")
    parser.add_argument("--rounds", type=int, default=3, help="share clicks a size")
    parser.add_argument("--busy", type=int, default=0, help="keep this many busy loops on the CPUs meanwhile")
    parser.add_argument("--settle", type=float, default=30,
                        help="seconds to wait after the answer shows, before the idle span (the viewer reads a 50 MB answer for several)")
    parser.add_argument("--kind", default="json", help="the body: json, json-comma, json-blank, deep, ndjson, html, xml or form")
    parser.add_argument("--raw", action="store_true", help="open the answer in the raw view, pretty print and HTML preview off")
    args = parser.parse_args()
    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(args.busy)]
    xvfb, display = start_xvfb()
    try:
        for size in (int(s) for s in args.sizes.split(",")):
            got = run(args.smoke, display, size, args.rounds, args.settle, args.kind, args.raw)
            for r in got:
                print("%10d B  total %7.1f ms  web process CPU %7.1f ms  longest block %6.1f ms (the machine's own stall %.0f ms)  web process +%6.1f MiB  "
                      "clipboard %d chars, token %s  load %.1f  %s"
                      % (size, r["totalMs"], r["cpuMs"], r["blockMs"], r["stall"][0], r["growthMiB"], r["clipChars"],
                         "masked" if r["tokenOut"] else "SHOWN", r["load"], r["toast"]), flush=True)
            print("%10d B  median total %.1f ms, median CPU %.1f ms, longest block %.1f ms, web process +%.1f MiB" % (
                size, statistics.median(r["totalMs"] for r in got), statistics.median(r["cpuMs"] for r in got), max(r["blockMs"] for r in got),
                max(r["growthMiB"] for r in got)), flush=True)
    finally:
        xvfb.terminate()
        xvfb.wait()
        for b in busy:
            b.kill()
            b.wait()


if __name__ == "__main__":
    main()
