#!/usr/bin/env python3
"""A 50 MiB JSON (or, with --type binary, application/octet-stream) body in the real WebKitGTK window: through `send_request` until the answer is a
parsed value in the page, beside the same webview fetching the same bytes from the loopback
server itself. Run by hand (see bench/README.md):

    /usr/bin/python3 bench/send/big_send.py [--runs N] [--type json|binary] [--smoke build/tests/zembra_smoke]
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import shutil
import signal
import socketserver
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "smoke"))
from xvfb import start_xvfb  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from procs import reset_peak, status_kb  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SIZE = 50 << 20


def make_body():
    """About 50 MiB of JSON (an array of small records), padded with spaces to exactly SIZE."""
    parts, n, total = [], 0, 2
    while True:
        item = json.dumps({"id": n, "name": f"item {n}", "tags": ["alpha", "beta"], "value": n * 1.5,
                           "active": n % 2 == 0, "note": "lorem ipsum dolor sit amet"},
                          separators=(",", ":"))
        if total + len(item) + 1 > SIZE - 16:
            break
        parts.append(item)
        total += len(item) + 1
        n += 1
    text = ("[" + ",".join(parts) + "]").encode()
    return text + b" " * (SIZE - len(text)), n


def make_binary_body():
    """Exactly SIZE bytes that are not UTF-8 text (every byte value), the same on every run."""
    block = bytes(range(256)) * 4096
    return (block * (SIZE // len(block) + 1))[:SIZE], 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    body = b""
    content_type = "application/json"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.headers.get("Upgrade", "").lower() == "websocket":
            # The same bytes as one WebSocket text message (for a page whose policy allows
            # ws://localhost:* but not http://127.0.0.1).
            key = self.headers["Sec-WebSocket-Key"]
            accept = base64.b64encode(hashlib.sha1(
                (key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
            self.send_response(101, "Switching Protocols")
            self.send_header("Upgrade", "websocket")
            self.send_header("Connection", "Upgrade")
            self.send_header("Sec-WebSocket-Accept", accept)
            self.end_headers()
            self.wfile.write(b"\x81\x7f" + len(self.body).to_bytes(8, "big"))
            self.wfile.write(self.body)
            self.wfile.write(b"\x88\x02\x03\xe8")
            self.wfile.flush()
            self.close_connection = True
            return
        self.send_response(200)
        self.send_header("Content-Type", self.content_type)
        self.send_header("Content-Length", str(len(self.body)))
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(self.body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


PROBE = r"""
(() => {
  if (window !== window.top || location.origin !== 'zembra://localhost') return;
  const out = (key, value) => console.log('BENCH ' + key + ' ' + JSON.stringify(value));
  const PORT = __PORT__, RUNS = __RUNS__, TYPE = '__TYPE__';
  let MODE = '__MODE__';
  const violations = [];
  document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective + ' ' + e.blockedURI));
  // The page bridge protocol, as the page's own transport speaks it (own id space).
  let nextId = 1;
  const pending = new Map();
  document.addEventListener('zembra:answer', (event) => {
    const d = event.detail;
    const a = d.indexOf(' '), b = d.indexOf(' ', a + 1);
    const waiter = pending.get(d.slice(0, a));
    if (!waiter) return;
    pending.delete(d.slice(0, a));
    waiter(d.slice(a + 1, b), d.slice(b + 1));
  });
  const raw = (cmd, args) => new Promise((resolve) => {
    const id = 'bench-' + nextId++;
    pending.set(id, (code, rest) => resolve({ code, rest, at: performance.now() }));
    document.dispatchEvent(new CustomEvent('zembra:invoke', { detail: id + ' ' + JSON.stringify({ cmd, args }) }));
  });

  // Main-thread stalls: the largest gap between setInterval(16) ticks and between animation frames.
  const watch = { on: false, tick: 0, frame: 0, maxTick: 0, maxFrame: 0 };
  setInterval(() => {
    const t = performance.now();
    if (watch.on && watch.tick) watch.maxTick = Math.max(watch.maxTick, t - watch.tick);
    watch.tick = t;
  }, 16);
  const frame = (t) => {
    const now = performance.now();
    if (watch.on && watch.frame) watch.maxFrame = Math.max(watch.maxFrame, now - watch.frame);
    watch.frame = now;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const begin = () => { watch.on = true; watch.maxTick = 0; watch.maxFrame = 0; watch.tick = performance.now(); watch.frame = performance.now(); };
  const end = () => { watch.on = false; return { tick: Math.round(watch.maxTick), frame: Math.round(watch.maxFrame) }; };
  const idle = (ms) => new Promise((r) => setTimeout(r, ms));

  let workerUrl = null;
  const findWorker = async () => {
    for (const s of document.scripts) {
      if (!s.src) continue;
      const text = await (await fetch(s.src)).text();
      const m = /answer\.worker-[\w-]+\.js/.exec(text);
      if (m) return new URL('/assets/' + m[0], location.href).href;
    }
    return null;
  };
  let workerFailed = null;
  const inWorker = (token) => new Promise((resolve, reject) => {
    let worker;
    try { worker = new Worker(workerUrl, { type: 'module' }); }
    catch (e) { workerFailed = String(e); return reject(e); }
    worker.onmessage = (e) => { worker.terminate(); e.data.ok ? resolve(e.data.value) : reject(new Error(e.data.error)); };
    worker.onerror = (e) => { worker.terminate(); workerFailed = 'worker error: ' + (e.message || e.type); reject(new Error(workerFailed)); };
    worker.postMessage({ url: new URL('/__answer/' + token, location.href).href });
  });
  const onPageThread = async (token) => {
    const r = await fetch('/__answer/' + token, { cache: 'no-store' });
    return JSON.parse(await new Response(r.body.pipeThrough(new DecompressionStream('deflate-raw'))).text());
  };

  const options = { timeoutMs: 120000, followRedirects: true, maxRedirects: 5, verifyTls: true, proxy: null,
    noProxy: null, useCookies: false, maxBodyBytes: 0, httpVersion: 'auto', userAgent: null };
  const viaSend = async (n) => {
    // The driver resets the program's peak memory on this line and reads it after the send.
    out('before-send', n);
    await idle(300);
    begin();
    const t0 = performance.now();
    const req = { id: 'big-' + n, method: 'get', url: 'http://127.0.0.1:' + PORT + '/big.json', headers: [],
                  body: { type: 'none' }, options };
    const a = await raw('send_request', { req });
    const tAnswer = a.at - t0;
    let value, how;
    if (a.code === '2') {
      if (MODE === 'page') { value = await onPageThread(a.rest); how = 'page thread'; }
      else try { value = await inWorker(a.rest); how = 'worker'; }
      catch (e) { out('worker-failed', String(e)); throw e; }
    } else if (a.code === '1') { value = JSON.parse(a.rest); how = 'inline'; }
    else throw new Error(a.rest);
    const total = performance.now() - t0;
    const stall = end();
    return { total: Math.round(total), answer: Math.round(tAnswer), how, status: value.status,
             length: (value.bodyText ?? value.bodyBase64).length, engineMs: value.timeMs, stall };
  };
  // A send whose answer could not be read in a worker is sent again and read on the page thread.
  let workerFailures = 0;
  const send = async (n) => {
    if (MODE === 'page') return viaSend(n);
    try { return await viaSend(n); }
    catch (e) { workerFailures++; MODE = 'page'; await idle(500); const v = await viaSend(n); MODE = 'worker'; return v; }
  };
  let compared = null;
  const viaFetch = async () => {
    begin();
    const t0 = performance.now();
    let value, text;
    try {
      const r = await fetch('http://127.0.0.1:' + PORT + '/big.json', { cache: 'no-store' });
      text = await r.text();
      compared = 'fetch http://127.0.0.1';
    } catch (e) {
      // The page's policy blocks it: the same bytes over ws://localhost, which it allows.
      try {
        text = await new Promise((resolve, reject) => {
          const ws = new WebSocket('ws://localhost:' + PORT + '/big.json');
          ws.onmessage = (m) => resolve(m.data);
          ws.onerror = () => reject(new Error('websocket failed'));
        });
      } catch (e2) {
        // The policy now admits no other origin at all: only the sends are measured.
        end();
        return { skipped: 'fetch and WebSocket both refused by the page policy' };
      }
      compared = 'WebSocket ws://localhost (fetch blocked: ' + e + ')';
    }
    const tText = performance.now() - t0;
    value = TYPE === 'json' ? JSON.parse(text) : text;
    const total = performance.now() - t0;
    const stall = end();
    return { total: Math.round(total), text: Math.round(tText), items: value.length, stall, compared };
  };

  (async () => {
    try {
      for (let i = 0; i < 100 && !document.getElementById('root')?.textContent; i++) await idle(100);
      await idle(1000);
      workerUrl = await findWorker();
      out('worker', workerUrl);
      await send(0); await idle(500); await viaFetch(); await idle(1000);  // warm-up
      for (let r = 1; r <= RUNS; r++) {
        const order = r % 2 ? ['send', 'fetch'] : ['fetch', 'send'];
        for (const which of order) {
          out(which, which === 'send' ? await send(r) : await viaFetch());
          await idle(1000);
        }
      }
      out('idle-stall', await (async () => { begin(); await idle(2000); return end(); })());
      out('done', { workerFailures, workerFailed, violations });
    } catch (e) {
      out('failed', String(e && e.stack || e));
    }
  })();
})();
"""


def peak_kb(pid):
    return status_kb(pid, "VmHWM")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--mib", type=int, default=50, help="size of the JSON body")
    parser.add_argument("--parse", choices=["worker", "page"], default="worker",
                        help="where a handed-over answer is fetched and parsed")
    parser.add_argument("--type", choices=["json", "binary"], default="json",
                        help="the body: JSON text, or bytes served as application/octet-stream (answered as base64)")
    parser.add_argument("--verbose", action="store_true", help="print the program's other output")
    parser.add_argument("--smoke", default=os.path.join(ROOT, "build/tests/zembra_smoke"))
    args = parser.parse_args()

    global SIZE
    SIZE = args.mib << 20
    if args.type == "binary":
        Handler.body, items = make_binary_body()
        Handler.content_type = "application/octet-stream"
    else:
        Handler.body, items = make_body()
    server = Server(("127.0.0.1", 0), Handler)
    port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    xvfb, display = start_xvfb()
    home = tempfile.mkdtemp(prefix="zembra-bench-")
    proc = None
    try:
        script = os.path.join(home, "probe.js")
        with open(script, "w") as f:
            f.write(PROBE.replace("__PORT__", str(port)).replace("__RUNS__", str(args.runs)).replace("__MODE__", args.parse).replace("__TYPE__", args.type))
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), DISPLAY=display,
                   WEBKIT_DISABLE_DMABUF_RENDERER="1", ZEMBRA_TEST_SCRIPT=script)
        what = f"JSON, {items} records" if args.type == "json" else "application/octet-stream"
        print(f"body: {len(Handler.body)} bytes of {what}; server 127.0.0.1:{port}")
        proc = subprocess.Popen([args.smoke], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, start_new_session=True)
        sends, fetches, stalls = [], [], None
        memory_before = None
        deadline = time.monotonic() + 60 + 30 * args.runs
        for line in proc.stdout:
            if time.monotonic() > deadline:
                print("timed out")
                break
            i = line.find("BENCH ")
            if i < 0:
                if args.verbose:
                    print(line.rstrip())
                continue
            key, _, value = line[i + 6:].strip().partition(" ")
            value = json.loads(value)
            print(key, json.dumps(value))
            if key == "before-send":
                memory_before = reset_peak(proc.pid)
            elif key == "send":
                if memory_before is not None:
                    value["peakGrowth"] = round((peak_kb(proc.pid) - memory_before) * 1024 / SIZE, 2)
                    # What is still held once the page has its value: the answer's text must
                    # have been let go of.
                    value["heldAfter"] = round((status_kb(proc.pid, "VmRSS") - memory_before) * 1024 / SIZE, 2)
                    memory_before = None
                sends.append(value)
            elif key == "fetch" and "skipped" not in value:
                fetches.append(value)
            elif key in ("done", "failed"):
                break
        growth = [x["peakGrowth"] for x in sends if "peakGrowth" in x]
        if growth:
            print(f"program's peak memory above its level before a send, as a multiple of the body: "
                  f"median {statistics.median(growth)} (min {min(growth)}, max {max(growth)})")
            held = [x["heldAfter"] for x in sends if "heldAfter" in x]
            print(f"still held when the page has the value, as a multiple of the body: "
                  f"median {statistics.median(held)} (min {min(held)}, max {max(held)})")
        if sends and not fetches:
            print(f"send_request to a parsed value: median {statistics.median(x['total'] for x in sends)} ms")
        if sends and fetches:
            def summary(xs, name):
                return f"median {statistics.median(x[name] for x in xs)} ms (min {min(x[name] for x in xs)}, max {max(x[name] for x in xs)})"
            ms = statistics.median(x["total"] for x in sends)
            mf = statistics.median(x["total"] for x in fetches)
            print(f"send_request to a parsed value: {summary(sends, 'total')}; answer arrives {summary(sends, 'answer')}")
            print(f"webview's own ({fetches[0]['compared']}) + JSON.parse: {summary(fetches, 'total')}; bytes in {summary(fetches, 'text')}")
            print(f"ratio of medians: {ms / mf:.2f}")
            print("longest stall during a send: interval %d ms, frame %d ms" % (
                max(x["stall"]["tick"] for x in sends), max(x["stall"]["frame"] for x in sends)))
            print("longest stall during the webview's own: interval %d ms, frame %d ms" % (
                max(x["stall"]["tick"] for x in fetches), max(x["stall"]["frame"] for x in fetches)))
    finally:
        if proc is not None:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGTERM)
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()
            proc.stdout.close()
        xvfb.terminate()
        xvfb.wait()
        server.shutdown()
        server.server_close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
