#!/usr/bin/env python3
"""The share button on a large answer and on a small one, in the real WebKitGTK window. Run by
hand (see bench/response/README.md, "Sharing a large answer"):

    /usr/bin/python3 bench/response/share_bench.py [--sizes 51200,52428800] [--rounds 3] [--busy 8]

For each size, one run of the test build with a fresh data folder holding one tab that asks a
loopback server for a JSON body of that size with a bearer token (so the share masks, and reads
the cookie jar), sent with Ctrl+Enter. Once the viewer shows the answer, the share button is
clicked with the pointer (xdotool), `--rounds` times. For each click:

- total: from the button's pointerdown to the toast that says the copy is done (page clock);
- longest block: the largest gap of a 4 ms heartbeat on the page thread over the same span;
- web process growth: the web process's peak resident size during the share (`VmHWM`, reset
  through `/proc/PID/clear_refs` just before the click) less its resident size before it;
- the X clipboard read back: its length, and whether the token stayed out of it.
"""

import argparse
import json
import os
import queue
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import http.server

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "smoke"))
from xvfb import start_xvfb  # noqa: E402

sys.path.insert(0, os.path.dirname(HERE))
from procs import descendants, is_web_process  # noqa: E402
from big_body import make_body  # noqa: E402

TITLE = "Share bench \u2014 Zembra"
TOKEN = "bench-bearer-token-0123456789"

SCENARIO = r"""
if (window === window.top && globalThis.__ZEMBRA_WINDOW__ && __ZEMBRA_WINDOW__.label === 'main') {
  const say = (key, value) => console.log('BENCH ' + key + ' ' + JSON.stringify(value));
  let last = performance.now(), worst = 0, since = null;
  setInterval(() => { const now = performance.now(); worst = Math.max(worst, now - last); last = now; }, 4);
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


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    body = b""

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(self.body)))
        self.end_headers()
        self.wfile.write(self.body)


def status_kb(pid, key):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def loadavg():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def run(smoke, display, size, rounds):
    Handler.body = make_body(size)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/big" % server.server_address[1]
    home = tempfile.mkdtemp(prefix="zembra-bench-")
    data = os.path.join(home, "data", "com.kestrov.zembra")
    os.makedirs(data, mode=0o700)
    draft = {"id": "bench-request", "kind": "request", "name": "Share bench", "method": "GET",
             "url": url, "params": [], "headers": [],
             "auth": {"type": "bearer", "username": "", "password": "", "token": TOKEN, "prefix": "Bearer", "key": "",
                      "value": "", "addTo": "header"},
             "description": "", "body": {"mode": "none", "raw": "", "form": [], "multipart": [],
                                         "graphql": {"query": "", "variables": ""}, "binaryPath": ""}}
    with open(os.path.join(data, "session.json"), "w") as f:
        json.dump({"tabs": [{"id": "bench-tab", "draft": draft}], "activeTabId": "bench-tab"}, f)
    with open(os.path.join(home, "bench.js"), "w") as f:
        f.write(SCENARIO)
    env = {k: v for k, v in os.environ.items() if k != "WAYLAND_DISPLAY"}
    env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), DISPLAY=display,
               WEBKIT_DISABLE_DMABUF_RENDERER="1", ZEMBRA_TEST_SCRIPT=os.path.join(home, "bench.js"))
    proc = subprocess.Popen([smoke], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    lines = queue.Queue()
    seen = []

    def read():
        for line in proc.stdout:
            seen.append(line)
            lines.put(line)
        lines.put("")

    threading.Thread(target=read, daemon=True).start()

    def wait(key, timeout=300):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                break
            if not line:
                break
            if "BENCH " + key + " " in line:
                return json.loads(line.split("BENCH " + key + " ", 1)[1])
        raise SystemExit("no BENCH " + key + "; the program's last lines:\n" + "".join(seen[-30:]))

    def xdo(*args):
        return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display), capture_output=True,
                              text=True, timeout=30)

    out = []
    try:
        for _ in range(600):
            if xdo("search", "--name", "^" + TITLE + "$").stdout.split():
                break
            time.sleep(0.1)
        window = xdo("search", "--name", "^" + TITLE + "$").stdout.split()[0]
        xdo("windowfocus", "--sync", window)
        xdo("key", "ctrl+Return")
        place = wait("ready")
        time.sleep(2)  # the body's text settles in the editor
        web = [p for p in descendants(proc.pid) if is_web_process(p)]
        for _ in range(rounds):
            load = loadavg()
            rss = {p: status_kb(p, "VmRSS") for p in web}
            for p in web:
                with open(f"/proc/{p}/clear_refs", "w") as f:
                    f.write("5")
            xdo("mousemove", "--window", window, str(place["x"]), str(place["y"]), "click", "1")
            shared = wait("shared")
            growth = max((status_kb(p, "VmHWM") or 0) - (rss[p] or 0) for p in web) / 1024
            clip = subprocess.run(["xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-o"],
                                  env=dict(os.environ, DISPLAY=display), capture_output=True, timeout=30).stdout.decode()
            out.append(dict(shared, growthMiB=growth, load=load, clipChars=len(clip), tokenOut=TOKEN not in clip and len(clip) > 0))
            time.sleep(1)
        return out
    finally:
        proc.terminate()
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        server.shutdown()
        server.server_close()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--smoke", default=os.path.join(ROOT, "build", "tests", "zembra_smoke"))
    parser.add_argument("--sizes", default="51200,52428800", help="body sizes in bytes, comma-separated")
    parser.add_argument("--rounds", type=int, default=3, help="share clicks a size")
    parser.add_argument("--busy", type=int, default=0, help="keep this many busy loops on the CPUs meanwhile")
    args = parser.parse_args()
    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(args.busy)]
    xvfb, display = start_xvfb()
    try:
        for size in (int(s) for s in args.sizes.split(",")):
            got = run(args.smoke, display, size, args.rounds)
            for r in got:
                print("%10d B  total %7.1f ms  longest block %6.1f ms  web process +%6.1f MiB  clipboard %d chars, token %s  load %.1f  %s"
                      % (size, r["totalMs"], r["blockMs"], r["growthMiB"], r["clipChars"],
                         "masked" if r["tokenOut"] else "SHOWN", r["load"], r["toast"]), flush=True)
            print("%10d B  median total %.1f ms, longest block %.1f ms, web process +%.1f MiB" % (
                size, statistics.median(r["totalMs"] for r in got), max(r["blockMs"] for r in got),
                max(r["growthMiB"] for r in got)), flush=True)
    finally:
        xvfb.terminate()
        xvfb.wait()
        for b in busy:
            b.kill()
            b.wait()


if __name__ == "__main__":
    main()
