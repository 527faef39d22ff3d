#!/usr/bin/env python3
"""Real-window smoke tests: the program under Xvfb, observed through its window and the
console of its pages (the test build injects a script and prints the console)."""

import argparse
import base64
import contextlib
import functools
import http.server
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

from xvfb import start_xvfb

SKIP = 77  # CTest's skip code, only used off CI
# The main window's titles: "Zembra" while it loads, then the open tab's name before it. A first
# start opens the sample's first request; a new tab is "New Request".
MAIN = "Zembra|Get with query \u2014 Zembra|New Request \u2014 Zembra"
ARGS = None
DISPLAY = None
# Where the tests leave files for people to look at (the screenshots): build/test-output.
OUTPUT = None


def xclip_out(target):
    """The X clipboard's content of type `target`, or None when it holds none."""
    env = dict(os.environ, DISPLAY=DISPLAY)
    got = subprocess.run(["xclip", "-selection", "clipboard", "-t", target, "-o"], env=env,
                         capture_output=True, timeout=30)
    return got.stdout.decode("utf-8") if got.returncode == 0 else None


def need_xclip(test):
    """Fails in CI, and skips elsewhere, when xclip (installed by scripts/setup) is missing."""
    if shutil.which("xclip") is None:
        if os.environ.get("CI"):
            test.fail("xclip is not installed (run scripts/setup)")
        test.skipTest("xclip is not installed (run scripts/setup)")


class Program:
    """One run of a program with a fresh data folder; its output is collected line by line."""

    def __init__(self, binary, script=None, display=True, data=None, env=None, home=None):
        """`data` maps store file names ("session.json", …) to the texts the data folder holds
        before the start; `env` adds to the program's environment; `home` is a home folder of
        the caller's to start in (kept when the program ends), in place of a fresh one."""
        self.own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="zembra-smoke-")
        if data:
            folder = os.path.join(self.home, "data", "com.kestrov.zembra")
            os.makedirs(folder, mode=0o700)
            for name, text in data.items():
                with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                    f.write(text)
        extra = env or {}
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(extra)
        env.update(HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"),
                   WEBKIT_DISABLE_DMABUF_RENDERER="1")
        if display:
            env["DISPLAY"] = DISPLAY
        if script is not None:
            path = os.path.join(self.home, "test-script.js")
            with open(path, "w") as f:
                f.write(script)
            env["ZEMBRA_TEST_SCRIPT"] = path
        self.lines = []
        self.eof = False
        self.cond = threading.Condition()
        self.proc = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self.eof = True
            self.cond.notify_all()

    def wait_line(self, prefix, timeout=30):
        """The first output line holding `prefix`, from the part after it."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines:
                    i = line.find(prefix)
                    if i >= 0:
                        return line[i + len(prefix):]
                left = deadline - time.monotonic()
                if left <= 0 or self.eof:
                    raise AssertionError(f"no line with {prefix!r}; output:\n" + "\n".join(self.lines))
                self.cond.wait(min(left, 0.2))

    def finish(self, timeout=20):
        try:
            return self.proc.wait(timeout)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            self.proc.stdout.close()
            if self.own_home:
                shutil.rmtree(self.home, ignore_errors=True)


def xclose(*args, timeout=30):
    env = dict(os.environ, DISPLAY=DISPLAY)
    return subprocess.run([ARGS.xclose, *args], env=env, capture_output=True, text=True,
                          timeout=timeout)


PAGE_PROBE = r"""
(function () {
  let violations = 0;
  document.addEventListener('securitypolicyviolation', () => violations++);
  const inline = document.createElement('script');
  inline.textContent = 'window.__inlineRan = true';
  document.head.appendChild(inline);
  let tries = 0;
  const report = () => {
    const root = document.getElementById('root')?.textContent ?? '';
    if (!root && tries++ < 100) return setTimeout(report, 100);
    console.log('SMOKE-PAGE ' + JSON.stringify({
      root, violations, inlineRan: window.__inlineRan === true,
      url: location.href, secure: window.isSecureContext,
      scripts: [...document.scripts].filter(s => s.src).map(s => s.src),
    }));
  };
  report();
  FLUSH
})();
"""


def xdotool(*args):
    env = dict(os.environ, DISPLAY=DISPLAY)
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=30)


# The window takes a shortcut pressed again within 250 ms of its last run as the same press (a key
# held down, a double press). A test that means a second press leaves more than that between the
# two, as a user does: on a quiet machine an answer, a click and its notice can all come sooner.
SHORTCUT_REPEAT_S = 0.35
last_shortcut = {}


def shortcut(keys):
    """Presses the shortcut `keys` as a press of its own: when it was pressed less than the
    window's repeat guard ago, first waits for the rest of that time."""
    last = last_shortcut.get(keys)
    if last is not None and time.monotonic() - last < SHORTCUT_REPEAT_S:
        time.sleep(SHORTCUT_REPEAT_S - (time.monotonic() - last))
    xdotool("key", keys)
    # After the press is made: the window's clock stamped it before this.
    last_shortcut[keys] = time.monotonic()


def focus_window(titles):
    """Focuses the window whose title is one of `titles` (alternatives, "|" between them) and
    answers its id."""
    window = xdotool("search", "--name", "^(" + titles + ")$").stdout.split()[0]
    xdotool("windowfocus", "--sync", window)
    return window


def at(place):
    """A place the page reported (CSS pixels and the page's scale) in the window's own pixels."""
    return [str(round(place[k] * place["scale"])) for k in ("x", "y")]


def click_at(window, place):
    """Moves the pointer onto a place the page reported and clicks there, as a user does."""
    xdotool("mousemove", "--window", window, *at(place), "click", "1")


def wheel_down_at(window, place, steps):
    """Moves the pointer onto a place the page reported and turns the wheel down `steps` notches."""
    xdotool("mousemove", "--window", window, *at(place), "click", "--repeat", str(steps), "5")


def one_tab(name, url, token=""):
    """A session (its `session.json`) with one open tab, not saved, that GETs `url`; with a
    bearer `token` when one is given."""
    draft = {"id": "smoke-request", "kind": "request", "name": name, "method": "GET", "url": url,
             "params": [], "headers": [], "description": "",
             "auth": {"type": "bearer" if token else "none", "username": "", "password": "", "token": token,
                      "prefix": "Bearer", "key": "", "value": "", "addTo": "header"},
             "body": {"mode": "none", "raw": "", "form": [], "multipart": [],
                      "graphql": {"query": "", "variables": ""}, "binaryPath": ""}}
    return json.dumps({"tabs": [{"id": "smoke-tab", "requestId": None, "collectionId": None, "dirty": False,
                                 "draft": draft}], "activeTabId": "smoke-tab"})


def shot(title, name):
    """Writes the picture of the window titled `title` as `name`.png in the test output folder;
    answers its path and its pixels."""
    os.makedirs(OUTPUT, exist_ok=True)
    ppm = os.path.join(OUTPUT, name + ".ppm")
    if xclose("shot", title, ppm).returncode != 0:
        raise AssertionError("no picture of " + title)
    path = os.path.join(OUTPUT, name + ".png")
    with open(ppm, "rb") as f:
        width, height, pixels = read_ppm(f.read())
    os.unlink(ppm)
    with open(path, "wb") as f:
        f.write(png(width, height, pixels))
    return path, pixels


def before_close(promise):
    """A close hook that runs the application's own hook, then `promise`, whichever order the
    page and this script install theirs in."""
    return ("let appHook = null; Object.defineProperty(globalThis, '__zembraBeforeClose', {"
            " configurable: true, set: (f) => { appHook = f },"
            " get: () => async () => { if (appHook) await appHook(); await " + promise + "; } });")


def probe(flush):
    return PAGE_PROBE.replace("FLUSH", flush)


def bridge_script(body):
    """The bridge protocol helpers followed by `body`, one script for every frame."""
    with open(os.path.join(os.path.dirname(__file__), "bridge_probe.js")) as f:
        return "(() => {\n" + f.read() + "\n" + body + "\n})();"


BRIDGE_SCENARIO = r"""
if (window !== window.top) {
  (async () => {
    report('frame', {
      handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zembra),
      answer: await Promise.race([outcome(invoke('updates_enabled')),
                                  new Promise((r) => setTimeout(() => r('none'), 1500))]),
    });
    try { parent.document.dispatchEvent(new CustomEvent('zembra:invoke', { detail: '99 {}' })); report('parent', 'reachable'); }
    catch (e) { report('parent', 'blocked'); }
  })();
} else if (label === 'main') {
  document.addEventListener('zembra:event', async (event) => {
    const e = JSON.parse(event.detail);
    // The console window's own page greets the main window too: answer the first greeting only.
    if (e.event === 'console-hello' && !globalThis.__orderSent) {
      globalThis.__orderSent = true;
      for (const n of [1, 2, 3]) await invoke('plugin:event|emit', { event: 'order', payload: n });
    }
    if (e.event === 'window-destroyed' && e.payload.label === 'console')
      report('after-console', await outcome(invoke('updates_enabled')));
  });
  (async () => {
    report('value', await outcome(invoke('updates_enabled')));
    report('error', await outcome(invoke('store_write', { name: 'settings' })));
    report('unknown', await outcome(invoke('Updates_enabled')));
    report('refused', await outcome(invoke('plugin:window|minimize')));
    const frame = document.createElement('iframe');
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.srcdoc = '<p>frame</p>';
    document.body.appendChild(frame);
    report('console-open', await outcome(invoke('plugin:webview|create_webview_window', { options: {
      label: 'console', url: 'index.html', title: 'Zembra Console',
      width: 960, height: 620, minWidth: 560, minHeight: 280 } })));
  })();
} else if (label === 'console') {
  (async () => {
    report('value', await outcome(invoke('updates_enabled')));
    await invoke('plugin:event|emit', { event: 'console-hello', payload: null });
  })();
}
"""


class Bridge(unittest.TestCase):
    def test_commands_events_windows_and_frames(self):
        p = Program(ARGS.smoke, bridge_script(BRIDGE_SCENARIO))
        try:
            smoke = lambda key, who="main": json.loads(p.wait_line(f"SMOKE {who} {key} "))
            self.assertEqual(smoke("value"), {"ok": True})
            self.assertEqual(smoke("error"), {"err": 'Invalid argument "contents" for command '
                                                    'store_write: the key is missing', "kind": "failed"})
            self.assertEqual(smoke("unknown"), {"err": "Command Updates_enabled not found", "kind": "failed"})
            refused = smoke("refused")
            self.assertIn("not allowed", refused["err"])
            self.assertEqual(refused["kind"], "refused")

            # A frame inside the page cannot reach the commands, however it tries.
            self.assertEqual(smoke("frame", "(frame)"), {"handler": False, "answer": "none"})
            self.assertEqual(smoke("parent", "(frame)"), "blocked")

            self.assertEqual(smoke("console-open"), {"ok": None})
            self.assertEqual(xclose("wait", "Zembra Console", "30").stdout.strip(), "960x620")
            self.assertEqual(smoke("value", "console"), {"ok": True})

            # Events reach both windows, in the order they were sent.
            p.wait_line("SMOKE console event " + json.dumps({"event": "order", "payload": 3}, separators=(",", ":")))
            p.wait_line("SMOKE main event " + json.dumps({"event": "order", "payload": 3}, separators=(",", ":")))
            for who in ("main", "console"):
                order = [json.loads(l.split(f"SMOKE {who} event ", 1)[1])["payload"] for l in p.lines
                         if f"SMOKE {who} event " in l and '"event":"order"' in l]
                self.assertEqual(order, [1, 2, 3], who)

            # Closing the console window alone keeps the program running.
            self.assertEqual(xclose("close", "Zembra Console").returncode, 0)
            self.assertEqual(smoke("after-console"), {"ok": True})
            self.assertIsNone(p.proc.poll())
            self.assertEqual(xclose("count", MAIN).stdout.strip(), "1")
            self.assertEqual(xclose("close", MAIN).returncode, 0)
        finally:
            self.assertEqual(p.finish(), 0, p.lines)


class StartUp(unittest.TestCase):
    def test_without_a_display_start_up_fails_with_101(self):
        p = Program(ARGS.zembra, display=False)
        self.assertEqual(p.finish(), 101)
        self.assertTrue(any(l.startswith("error while building Zembra: ") for l in p.lines), p.lines)

    def test_the_program_opens_its_main_window_and_closing_it_exits_0(self):
        p = Program(ARGS.zembra)
        try:
            size = xclose("wait", MAIN, "30")
            self.assertEqual(size.returncode, 0, "the main window never appeared")
            self.assertEqual(size.stdout.strip(), "1400x880")
            time.sleep(0.5)
            self.assertEqual(xclose("close", MAIN).returncode, 0)
        finally:
            self.assertEqual(p.finish(), 0, p.lines)


def web_processes(pid):
    """The WebKit web processes below `pid`."""
    children = {}
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, ValueError, IndexError):
            pass
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        todo.extend(children.get(p, []))
        try:
            with open(f"/proc/{p}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    found.append(p)
        except OSError:
            pass
    return found


def read_exported(pid, library, names):
    """The 8 raw bytes of each exported variable `names` of `library` (a path) as the live
    process `pid` holds them; None for a name the library does not export."""
    with open(f"/proc/{pid}/maps") as f:
        base = next(int(line.split("-")[0], 16) for line in f
                    if line.rstrip().endswith(library) and line.split()[2] == "00000000")
    symbols = subprocess.run(["nm", "-D", "--defined-only", library], capture_output=True,
                             text=True, check=True).stdout.split("\n")
    offsets = {parts[2]: int(parts[0], 16) for parts in (l.split() for l in symbols) if len(parts) == 3}
    out = {}
    with open(f"/proc/{pid}/mem", "rb") as mem:
        for name in names:
            if name not in offsets:
                out[name] = None
                continue
            mem.seek(base + offsets[name])
            out[name] = mem.read(8)
    return out


class WebProcessMemory(unittest.TestCase):
    def test_the_web_process_takes_the_allocator_pace_of_the_configuration(self):
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "config", "app.json")) as f:
            memory = json.load(f)["app"]["webProcessMemory"]
        # The program itself, so that the extension is found from its own location.
        p = Program(ARGS.zembra)
        try:
            self.assertEqual(xclose("wait", MAIN, "30").returncode, 0, "the main window never appeared")
            # The page's web process loads the extension as it starts, maybe after the window shows.
            pid, maps = None, []
            for _ in range(100):
                for pid in web_processes(p.proc.pid):
                    with open(f"/proc/{pid}/maps") as f:
                        maps = [line.split()[-1] for line in f if len(line.split()) >= 6]
                    if any(m.endswith("/web-extensions/libzembra_web_extension.so") for m in maps):
                        break
                else:
                    time.sleep(0.1)
                    continue
                break
            else:
                self.fail("no web process loaded the extension")
            library = next(m for m in maps if "libjavascriptcoregtk" in m)
            values = read_exported(pid, library, ["pas_scavenger_period_in_milliseconds",
                                                      "pas_scavenger_max_epoch_delta"])
            if None not in values.values():
                period = struct.unpack("<d", values["pas_scavenger_period_in_milliseconds"])[0]
                after_ns = struct.unpack("<Q", values["pas_scavenger_max_epoch_delta"])[0]
                self.assertEqual(period, memory["scavengePeriodMs"])
                self.assertEqual(after_ns, memory["returnFreedAfterMs"] * 1_000_000)
            else:
                # A WebKit without these variables: the extension leaves it alone.
                print("this WebKit has no scavenger settings; only the load was checked")
            self.assertEqual(xclose("close", MAIN).returncode, 0)
        finally:
            self.assertEqual(p.finish(), 0, p.lines)


    def test_the_page_has_its_web_process_hand_back_free_memory_through_the_program(self):
        # The page asks the program, the program its web process's extension, which answers.
        p = Program(ARGS.smoke, bridge_script(
            "if (label === 'main') (async () => report('released', await outcome(invoke('release_free_memory'))))();"))
        try:
            answer = json.loads(p.wait_line("SMOKE main released "))
            pid = web_processes(p.proc.pid)[0]
            with open(f"/proc/{pid}/maps") as f:
                library = next(line.split()[-1] for line in f if "libjavascriptcoregtk" in line)
            symbols = subprocess.run(["nm", "-D", "--defined-only", library], capture_output=True,
                                     text=True, check=True).stdout.split()
            # A WebKit without the allocator's call answers false, through the extension all the same.
            self.assertEqual(answer, {"ok": "pas_scavenger_run_synchronously_now" in symbols})
            self.assertEqual(xclose("close", MAIN).returncode, 0)
        finally:
            self.assertEqual(p.finish(), 0, p.lines)


class Page(unittest.TestCase):
    def test_the_page_loads_from_the_embedded_table_under_its_policy(self):
        flush = before_close("new Promise(r => setTimeout(() => { console.log('SMOKE-FLUSHED'); r() }, 50))")
        p = Program(ARGS.smoke, probe(flush))
        try:
            page = json.loads(p.wait_line("SMOKE-PAGE "))
            self.assertTrue(page["root"], "the page rendered nothing")
            self.assertEqual(page["url"], "zembra://localhost/index.html")
            self.assertTrue(page["secure"])
            self.assertFalse(page["inlineRan"], "an inline script without a hash ran")
            self.assertGreaterEqual(page["violations"], 1)
            self.assertTrue(page["scripts"])
            self.assertTrue(all(s.startswith("zembra://localhost/assets/") for s in page["scripts"]),
                            page["scripts"])
            self.assertEqual(xclose("close", MAIN).returncode, 0)
            # The page is given its chance to store what it holds before the window goes.
            p.wait_line("SMOKE-FLUSHED")
        finally:
            self.assertEqual(p.finish(), 0, p.lines)

    def test_a_flush_that_goes_on_is_waited_for_past_ten_seconds(self):
        steps = ("let steps = 0; Object.defineProperty(globalThis, '__zembraCloseProgress',"
                 " { configurable: true, set: () => {}, get: () => () => steps });")
        flush = before_close("new Promise(r => { const began = Date.now(); const step = () => {"
                             " steps++; if (Date.now() - began < 14000) return setTimeout(step, 200);"
                             " console.log('SMOKE-FLUSHED'); r(); }; step(); })")
        p = Program(ARGS.smoke, probe(steps + flush))
        try:
            p.wait_line("SMOKE-PAGE ")
            self.assertEqual(xclose("close", MAIN).returncode, 0)
            p.wait_line("SMOKE-FLUSHED", timeout=60)
        finally:
            self.assertEqual(p.finish(timeout=60), 0, p.lines)

    def test_a_page_that_never_finishes_flushing_does_not_keep_the_program_alive(self):
        # Held from the page, so the engine cannot collect the promise that never settles. The
        # page's own writes have all landed: the exit is a clean one.
        flush = before_close("(globalThis.__stuck = new Promise(() => {}))")
        p = Program(ARGS.smoke, probe(flush))
        try:
            p.wait_line("SMOKE-PAGE ")
            self.assertEqual(xclose("close", MAIN).returncode, 0)
        finally:
            self.assertEqual(p.finish(timeout=40), 0, p.lines)


    def test_a_close_that_gives_up_with_a_store_unwritten_names_it_and_fails(self):
        # The page's writes stop while it still holds a change of the workspace.
        unsaved = ("Object.defineProperty(globalThis, '__zembraCloseProgress', { configurable: true,"
                   " set: () => {}, get: () => () => ({ steps: 0, unsaved: ['workspace'] }) });")
        # Held from the page, so the engine cannot collect the promise that never settles.
        flush = before_close("(globalThis.__stuck = new Promise(() => {}))")
        p = Program(ARGS.smoke, probe(unsaved + flush))
        try:
            p.wait_line("SMOKE-PAGE ")
            self.assertEqual(xclose("close", MAIN).returncode, 0)
            self.assertEqual(p.proc.wait(60), 3, p.lines)
            p.wait_line("zembra: closed before the page had written: workspace")
        finally:
            p.finish()

LOOPBACK_SCENARIO = r"""
if (window === window.top && label === 'main') {
  const violations = [];
  document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
  const tries = {
    fetch: (url) => fetch(url, { mode: 'no-cors' }).then(() => 'sent', () => 'refused'),
    socket: (url) => new Promise((resolve) => {
      try {
        const ws = new WebSocket(url);
        ws.onopen = () => resolve('open');
        ws.onerror = () => resolve('refused');
      } catch (e) { resolve('refused'); }
    }),
  };
  (async () => {
    const got = {};
    for (const [name, kind, url] of [['localhost', 'fetch', 'http://localhost:PORT/fetch'],
                                     ['loopback', 'fetch', 'http://127.0.0.1:PORT/fetch'],
                                     ['socket', 'socket', 'ws://localhost:PORT/socket']])
      got[name] = await tries[kind](url);
    got.own = await fetch('/index.html').then((r) => r.ok ? 'read' : 'status ' + r.status, () => 'refused');
    await new Promise((r) => setTimeout(r, 200));
    got.violations = [...new Set(violations)];
    report('loopback', got);
  })();
}
"""


class LoopbackPorts(http.server.BaseHTTPRequestHandler):
    seen = []

    def log_message(self, *args):
        pass

    def do_GET(self):
        LoopbackPorts.seen.append(self.path)
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()
        self.wfile.write(b"{}")


class HtmlPages(LoopbackPorts):
    """Answers every request with a small HTML page."""

    def do_GET(self):
        LoopbackPorts.seen.append(self.path)
        page = b"<!doctype html><title>page</title>" + b"<p>line</p>" * 200
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        self.wfile.write(page)


@contextlib.contextmanager
def counting_loopback_server(handler=LoopbackPorts):
    """A loopback HTTP server that records the path of every request in `LoopbackPorts.seen`;
    yields its port."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    LoopbackPorts.seen = []
    try:
        yield server.server_address[1]
    finally:
        server.shutdown()
        server.server_close()


def wait_seen(count, timeout=30):
    """Waits, `timeout` seconds at most, for the loopback server to have seen `count` requests."""
    deadline = time.monotonic() + timeout
    while len(LoopbackPorts.seen) < count and time.monotonic() < deadline:
        time.sleep(0.05)


class Policy(unittest.TestCase):
    def test_the_page_reaches_no_other_port_on_this_machine(self):
        # Something listening on loopback, as a local service or a developer's server would.
        with counting_loopback_server() as port:
            p = Program(ARGS.smoke, bridge_script(LOOPBACK_SCENARIO.replace("PORT", str(port))))
            try:
                got = json.loads(p.wait_line("SMOKE main loopback "))
                self.assertEqual(got, {"localhost": "refused", "loopback": "refused", "socket": "refused",
                                       "own": "read", "violations": ["connect-src"]})
                self.assertEqual(LoopbackPorts.seen, [])
                self.assertEqual(xclose("close", MAIN).returncode, 0)
            finally:
                self.assertEqual(p.finish(), 0, p.lines)


SANDBOX_SCENARIO = r"""
if (window === window.top && label === 'main') {
  PROBE
  sandboxEscapeProbe(TARGET).then((got) => report('sandbox', got), (e) => report('sandbox', { error: String(e) }));
}
"""


class Sandbox(unittest.TestCase):
    def test_no_script_escapes_the_sandbox_and_scripts_still_compile(self):
        # The same probe the browser tier runs in Chromium, here in the real WebKitGTK window.
        with open(os.path.join(os.path.dirname(__file__), "..", "e2e", "sandbox-probe.js")) as f:
            probe_js = f.read()
        with counting_loopback_server() as port:
            target = "http://127.0.0.1:%d" % port
            scenario = SANDBOX_SCENARIO.replace("PROBE", probe_js).replace("TARGET", json.dumps(target))
            p = Program(ARGS.smoke, bridge_script(scenario))
            try:
                got = json.loads(p.wait_line("SMOKE main sandbox ", timeout=90))
                self.assertNotIn("error", got, got)
                result = got["result"]
                self.assertNotIn("error", result, result)
                report = json.loads(result["logs"][0]["text"])
                self.assertEqual(report["eval"], "eval ok")
                # The libraries load from the program's scheme on their first use.
                self.assertEqual(report["libraries"], [2, "ba7816bf"])
                through = {k: v for k, v in report["outcome"].items() if not v.startswith("blocked: ")}
                self.assertEqual(through, {}, report["outcome"])
                self.assertEqual(len(report["outcome"]), 19)
                self.assertEqual(got["sends"], [])
                # Scripts that freeze the global, define the libraries' hand-over first or
                # replace the built-ins a library's loading could go through still get the real
                # libraries, and hand the loader to none of their functions.
                for name, answer in got["libraries"].items():
                    self.assertNotIn("error", answer, name)
                    self.assertNotIn("error", answer["result"], name)
                    self.assertEqual(answer["sends"], [], name)
                    logs = [line["text"] for line in answer["result"]["logs"]]
                    self.assertEqual(len(logs), 1, (name, logs))
                    checked = json.loads(logs[0])
                    self.assertEqual(checked["libraries"], {"lodash": True, "crypto-js": True, "chai": True}, name)
                    self.assertEqual(checked["caught"], [], name)
                    if "replaced" in name:
                        self.assertGreater(checked["calls"], 0, name)
                self.assertEqual(len(got["libraries"]), 5, list(got["libraries"]))
                time.sleep(0.5)  # anything that slipped out gets a moment to arrive
                self.assertEqual(LoopbackPorts.seen, [])
                self.assertEqual(xclose("close", MAIN).returncode, 0)
            finally:
                self.assertEqual(p.finish(), 0, p.lines)


TAB_SCENARIO = r"""
if (window === window.top && label === 'main') {
  const activeIndex = () => [...document.querySelectorAll('.tab')].findIndex((t) => t.classList.contains('active'))
  const waitApp = () => document.querySelector('.app') ? ready() : setTimeout(waitApp, 50)
  const ready = () => {
    // Registered after the application's own handler, so it sees what that handler did.
    // Reported once another tab is the active one (waited for, bounded).
    window.addEventListener('keydown', (e) => {
      if (!(e.ctrlKey && e.shiftKey && e.code === 'Tab')) return
      const before = activeIndex(), key = e.key, prevented = e.defaultPrevented
      let tries = 0
      const poll = () => {
        if (activeIndex() !== before || tries++ >= 200) return report('prev-tab', { key, prevented, active: activeIndex() })
        setTimeout(poll, 50)
      }
      poll()
    })
    report('app', true)
  }
  waitApp()
  // Reported once one more tab is drawn (waited for, bounded).
  const tabCount = () => document.querySelectorAll('.tab').length
  window.addEventListener('keydown', (e) => {
    if (!(e.ctrlKey && e.key === 'n')) return
    const before = tabCount()
    let tries = 0
    const poll = () => {
      if (tabCount() > before || tries++ >= 200) return report('tabs', { count: tabCount(), active: activeIndex() })
      setTimeout(poll, 50)
    }
    poll()
  })
  // Mod+Shift+N: the collections before the key, and once one more is drawn, whether it is being renamed.
  const collections = () => document.querySelectorAll('.tree-row.collection').length
  window.addEventListener('keydown', (e) => {
    if (!(e.ctrlKey && e.shiftKey && e.code === 'KeyN')) return
    const before = collections()
    let tries = 0
    const poll = () => {
      if (collections() > before || tries++ >= 200)
        return report('new-collection', { before, after: collections(), renaming: !!document.querySelector('.tree-row.collection input') })
      setTimeout(poll, 50)
    }
    poll()
  })
}
"""


SHELL_SCENARIO = r"""
if (window === window.top && label === 'main') {
  const problems = [];
  document.addEventListener('securitypolicyviolation', (e) => problems.push('refused ' + e.blockedURI + ' (' + e.effectiveDirective + ')'));
  window.addEventListener('error', (e) => {
    const el = e.target;
    problems.push(el && el !== window ? 'could not load ' + (el.src || el.href || el.tagName) : 'error ' + e.message);
  }, true);
  window.addEventListener('unhandledrejection', (e) => problems.push('unhandled rejection ' + e.reason));
  const logError = console.error.bind(console);
  console.error = (...args) => { problems.push('console.error ' + args.join(' ')); logError(...args); };
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const look = (theme) => {
    const css = getComputedStyle(document.documentElement);
    const bar = document.querySelector('.statusbar').getBoundingClientRect();
    return { theme, problems, bg: css.getPropertyValue('--bg').trim(), statusBottom: Math.round(bar.bottom),
             height: innerHeight, tabs: [...document.querySelectorAll('.tab .tab-name')].map((n) => n.textContent),
             buttons: [...document.querySelectorAll('.topbar button[title]')].map((b) => b.title) };
  };
  const show = async (theme) => {
    document.documentElement.setAttribute('data-theme', theme);
    await frames();
    // Fonts and layout settle before the picture is taken.
    await document.fonts.ready;
    await frames();
    report('look-' + theme, look(theme));
  };
  // The test presses F9 once the light picture is taken.
  window.addEventListener('keydown', (e) => { if (e.key === 'F9') show('dark'); });
  const wait = () => document.querySelector('.app .tab.active') ? show('light') : setTimeout(wait, 50);
  wait();
}
"""


class Shell(unittest.TestCase):
    def test_the_shell_renders_cleanly_in_light_and_dark(self):
        p = Program(ARGS.smoke, bridge_script(SHELL_SCENARIO))
        try:
            light = json.loads(p.wait_line("SMOKE main look-light "))
            self.assertEqual(light["problems"], [])
            self.assertEqual(light["bg"], "#ffffff")
            self.assertEqual(light["tabs"], ["Get with query"])
            self.assertEqual(light["statusBottom"], light["height"])
            self.assertIn("Settings (Ctrl+,)", light["buttons"])
            title = "Get with query \u2014 Zembra"
            self.assertEqual(xclose("wait", title, "10").returncode, 0, "the title did not follow the tab")
            _, light_pixels = shot(title, "shell-light")

            xdotool("search", "--name", "^" + title + "$", "windowfocus", "--sync")
            xdotool("key", "F9")
            dark = json.loads(p.wait_line("SMOKE main look-dark "))
            self.assertEqual(dark["problems"], [])
            self.assertEqual(dark["bg"], "#18171a")
            _, dark_pixels = shot(title, "shell-dark")
            self.assertNotEqual(light_pixels, dark_pixels)
            # The window's pixels are mostly the page's background: white, then near black.
            self.assertGreater(light_pixels.count(b"\xff\xff\xff"), 0)
            self.assertGreater(dark_pixels.count(b"\x18\x17\x1a"), 0)

            # Nothing went wrong in any page on the way: no error, nothing refused.
            # WebKit prints them as "…CONSOLE ERROR …" and "CONSOLE SECURITY ERROR Refused to load …".
            bad = [l for l in p.lines if "CONSOLE" in l and ("ERROR" in l or "Refused" in l)]
            self.assertEqual(bad, [])
            self.assertEqual(xclose("close", MAIN).returncode, 0)
        finally:
            self.assertEqual(p.finish(), 0, p.lines)


def read_ppm(data):
    """Width, height and the RGB bytes of a binary PPM as xclose writes it."""
    magic, size, maxval, pixels = data.split(b"\n", 3)
    width, height = size.split()
    if magic != b"P6" or maxval != b"255":
        raise ValueError("not a binary PPM with 8-bit channels")
    return int(width), int(height), pixels


def png(width, height, rgb):
    """An 8-bit RGB PNG of the pixels (no filter), written with the standard library."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    stride = width * 3
    raw = b"".join(b"\x00" + rgb[y * stride:(y + 1) * stride] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


class Keys(unittest.TestCase):
    def test_control_shift_tab_runs_the_previous_tab_action(self):
        p = Program(ARGS.smoke, bridge_script(TAB_SCENARIO))
        try:
            p.wait_line("SMOKE main app ")
            xdotool("search", "--name", "^Zembra$|^Get with query — Zembra$", "windowfocus", "--sync")
            shortcut("ctrl+n")
            p.wait_line("SMOKE main tabs ")
            shortcut("ctrl+n")
            deadline = time.monotonic() + 10
            tabs = []
            while time.monotonic() < deadline:
                tabs = [json.loads(l.split("SMOKE main tabs ", 1)[1]) for l in p.lines if "SMOKE main tabs " in l]
                if len(tabs) == 2:
                    break
                time.sleep(0.1)
            # The second new tab is the last one and the active one (a first start may open more).
            self.assertEqual(len(tabs), 2, p.lines)
            count = tabs[-1]["count"]
            self.assertEqual(tabs[-1]["active"], count - 1)
            xdotool("key", "ctrl+shift+Tab")
            got = json.loads(p.wait_line("SMOKE main prev-tab "))
            self.assertEqual(got, {"key": "Unidentified", "prevented": True, "active": count - 2})
            xdotool("key", "ctrl+shift+n")
            made = json.loads(p.wait_line("SMOKE main new-collection "))
            self.assertEqual(made["after"], made["before"] + 1, p.lines)
            self.assertTrue(made["renaming"], made)
            shot(MAIN, "keys-new-collection")
            self.assertEqual(xclose("close", MAIN).returncode, 0)
        finally:
            self.assertEqual(p.finish(), 0, p.lines)


LARGE_SCENARIO = r"""
if (window === window.top && label === 'main') {
  // The page's own answer worker, as its transport creates it.
  const findWorker = async () => {
    for (const s of document.scripts) {
      if (!s.src) continue;
      const m = /answer\.worker-[\w-]+\.js/.exec(await (await fetch(s.src)).text());
      if (m) return new URL('/assets/' + m[0], location.href).href;
    }
  };
  const inWorker = (job) => findWorker().then((src) => new Promise((resolve, reject) => {
    const worker = new Worker(src, { type: 'module' });
    worker.onmessage = (e) => { worker.terminate(); e.data.ok ? resolve(e.data.value) : reject(new Error(e.data.error)); };
    worker.onerror = (e) => { worker.terminate(); reject(new Error('worker: ' + e.message)); };
    worker.postMessage(job);
  }));
  // Read again on the page thread, as the transport does when its worker failed or when a
  // text is wanted in its parts.
  const onPage = async (url) => {
    const again = await fetch(url, { cache: 'no-store' });
    return [again, await new Response(again.body.pipeThrough(new DecompressionStream('deflate-raw'))).text()];
  };
  const checksum = (text) => { let h = 0; for (let i = 0; i < text.length; i++) h = (h * 31 + text.charCodeAt(i)) >>> 0; return h; };
  const call = (id, cmd, args, read) => {
    document.addEventListener('zembra:answer', async (e) => {
      const d = e.detail;
      if (!d.startsWith(id + ' ')) return;
      const code = d.slice(id.length + 1, id.length + 2);
      const rest = d.slice(id.length + 3);
      try {
        report(id, { code, ...(await read(code, rest.split(' ').map((t) => new URL('/__answer/' + t, location.href).href))) });
      } catch (err) {
        report(id, { code, error: String(err) });
      }
    });
    document.dispatchEvent(new CustomEvent('zembra:invoke', { detail: id + ' ' + JSON.stringify({ cmd, args }) }));
  };
  // A large text comes in parts, each inflated and decoded on its own.
  call('large-text', 'read_text_file', { path: PATH }, async (code, urls) => {
    if (code !== '4') return {};
    const value = (await inWorker({ parts: urls })).join('');
    let again = '', cache = null;
    for (const url of urls) {
      const [response, text] = await onPage(url);
      again += text;
      cache = response.headers.get('cache-control');
    }
    return { parts: urls.length, length: value.length, checksum: checksum(value), cache, again: again === value };
  });
  // A large JSON answer comes whole, parsed in the worker.
  call('large-json', 'read_file_base64', { path: PATH }, async (code, urls) => {
    if (code !== '2') return {};
    const value = await inWorker({ url: urls[0] });
    const [, text] = await onPage(urls[0]);
    return { length: value.length, checksum: checksum(value), again: JSON.parse(text) === value };
  });
}
"""


class LargeAnswers(unittest.TestCase):
    def test_a_large_answer_is_fetched_from_the_scheme_and_read_in_the_worker(self):
        # Several compressed pieces, characters of two to four bytes across their edges, quotes.
        line = 'row "%d" \u00e9t\u00e9 \u65e5\u672c \U0001F600 \\ end\n'
        text = "".join(line % i for i in range(260000))
        self.assertGreater(len(text.encode()), 9 * 1024 * 1024)
        with tempfile.NamedTemporaryFile("w", suffix=".txt", encoding="utf-8", delete=False) as f:
            f.write(text)
            path = f.name
        checksum = lambda units: functools.reduce(lambda h, u: (h * 31 + u) & 0xFFFFFFFF, units, 0)
        utf16 = text.encode("utf-16-le")
        b64 = base64.b64encode(text.encode())
        p = Program(ARGS.smoke, bridge_script(LARGE_SCENARIO.replace("PATH", json.dumps(path))))
        try:
            got = json.loads(p.wait_line("SMOKE main large-text ", timeout=60))
            self.assertEqual(got.get("code"), "4", got)
            self.assertNotIn("error", got)
            self.assertGreater(got["parts"], 1)
            self.assertEqual(got["length"], len(utf16) // 2)
            self.assertEqual(got["checksum"], checksum(struct.unpack("<%dH" % (len(utf16) // 2), utf16)))
            self.assertEqual(got["cache"], "no-store")
            self.assertTrue(got["again"], "a second read soon after the first is allowed")
            got = json.loads(p.wait_line("SMOKE main large-json ", timeout=60))
            self.assertEqual(got.get("code"), "2", got)
            self.assertNotIn("error", got)
            self.assertEqual(got["length"], len(b64))
            self.assertEqual(got["checksum"], checksum(b64))
            self.assertTrue(got["again"])
            self.assertEqual(xclose("close", MAIN).returncode, 0)
        finally:
            os.unlink(path)
            self.assertEqual(p.finish(), 0, p.lines)


SIGN_IN_SCENARIO = r"""
if (window === window.top && label === 'main') {
  (async () => {
    report('sign-in', await outcome(invoke('oauth_authorize', { authUrl: BASE + '/authorize?state=s1', redirectUri: BASE + '/cb' })));
    const closed = invoke('oauth_authorize', { authUrl: BASE + '/wait', redirectUri: BASE + '/cb' });
    report('closed', await outcome(closed));
    report('ftp', await outcome(invoke('oauth_authorize', { authUrl: 'ftp://127.0.0.1/x', redirectUri: BASE + '/cb' })));
  })();
}
"""


ADDRESS_SCENARIO = r"""
if (window === window.top && label === 'main') {
  (async () => {
    report('address', await outcome(invoke('oauth_authorize', { authUrl: BASE + '/hop?client_id=app&state=s3', redirectUri: BASE + '/cb' })));
  })();
}
"""


FRAMES_SCENARIO = r"""
if (window === window.top && label === 'main') {
  (async () => {
    report('sign-in', await outcome(invoke('oauth_authorize', { authUrl: BASE + '/framed', redirectUri: BASE + '/cb' })));
  })();
}
"""

# A page whose frames go to the redirect URI with codes of their own, each way a frame can:
# its parent changes its address, its own script moves it, its server redirects it. Only then
# does the page itself go there.
FRAMED_PAGE = b"""<!doctype html><title>Provider</title>
<iframe id="moved" src="/frame-script"></iframe><iframe src="/frame-hop"></iframe>
<iframe name="named" src="/frame-script"></iframe>
<script>
setTimeout(() => { document.getElementById('moved').src = '/cb?code=parent-set&state=s2' }, 300);
setTimeout(() => { location.href = '/cb?code=top&state=s2' }, 2000);
</script>"""


class SignInProvider(http.server.BaseHTTPRequestHandler):
    """A provider's sign-in pages: /authorize redirects to the redirect URI, /wait stays,
    /framed holds frames that try to end the sign-in themselves."""
    seen = []

    def log_message(self, *args):
        pass

    def do_GET(self):
        SignInProvider.seen.append(self.path)
        if self.path.startswith("/authorize") or self.path.startswith("/frame-hop"):
            port = self.server.server_address[1]
            code = "abc&state=s1" if self.path.startswith("/authorize") else "frame-hop&state=s2"
            self.send_response(302)
            self.send_header("Location", f"http://127.0.0.1:{port}/cb/?code={code}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = b"<!doctype html><title>Provider</title><p>Sign in here</p>"
        if self.path.startswith("/framed"):
            body = FRAMED_PAGE
        elif self.path.startswith("/hop"):
            # The provider moves on to a page of its own, as a sign-in's steps do.
            body = b"<!doctype html><title>Provider</title><script>setTimeout(() => { location.href = '/wait?step=2' }, 300)</script>"
        elif self.path.startswith("/frame-script"):
            body = b"<script>location.href = '/cb?code=frame-script&state=s2'</script>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class SignIn(unittest.TestCase):
    def test_the_sign_in_window_catches_the_redirect_and_reports_its_closing(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SignInProvider)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        base = f"http://127.0.0.1:{server.server_address[1]}"
        SignInProvider.seen = []
        p = Program(ARGS.smoke, bridge_script(SIGN_IN_SCENARIO.replace("BASE", json.dumps(base))))
        try:
            got = json.loads(p.wait_line("SMOKE main sign-in ", timeout=60))
            self.assertEqual(got, {"ok": f"{base}/cb/?code=abc&state=s1"})
            # The second sign-in's window shows the provider's page until the user closes it.
            deadline = time.monotonic() + 30
            while "/wait" not in SignInProvider.seen and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertIn("/wait", SignInProvider.seen)
            self.assertEqual(xclose("wait", "Sign in \u2014 Zembra", "20").stdout.strip(), "560x760")
            self.assertEqual(xclose("close", "Sign in \u2014 Zembra").returncode, 0)
            self.assertEqual(json.loads(p.wait_line("SMOKE main closed ")), {"err": "Sign-in window was closed", "kind": "failed"})
            self.assertEqual(json.loads(p.wait_line("SMOKE main ftp ")),
                             {"err": "The authorization URL must start with http:// or https://", "kind": "failed"})
            # The redirect URI itself was never loaded.
            self.assertEqual([path for path in SignInProvider.seen if path.startswith("/cb")], [])
            self.assertEqual(xclose("close", MAIN).returncode, 0)
        finally:
            server.shutdown()
            server.server_close()
            self.assertEqual(p.finish(), 0, p.lines)

    def test_the_sign_in_window_shows_the_address_of_the_page_it_is_on(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SignInProvider)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        base = f"http://127.0.0.1:{server.server_address[1]}"
        SignInProvider.seen = []
        p = Program(ARGS.smoke, bridge_script(ADDRESS_SCENARIO.replace("BASE", json.dumps(base))))

        def shown(rest):
            return "SIGN-IN ADDRESS " + json.dumps({"origin": base, "rest": rest}, separators=(",", ":"))

        try:
            # The address it opens at, then the page the provider moved on to.
            p.wait_line(shown("/hop?client_id=app&state=s3"), timeout=60)
            p.wait_line(shown("/wait?step=2"), timeout=60)
            self.assertEqual(xclose("wait", "Sign in \u2014 Zembra", "20").stdout.strip(), "560x760")
            path, _ = shot("Sign in \u2014 Zembra", "sign-in-address")
            self.assertTrue(os.path.exists(path))
            self.assertEqual(xclose("close", "Sign in \u2014 Zembra").returncode, 0)
            self.assertEqual(json.loads(p.wait_line("SMOKE main address ")), {"err": "Sign-in window was closed", "kind": "failed"})
            self.assertEqual(xclose("close", MAIN).returncode, 0)
        finally:
            server.shutdown()
            server.server_close()
            self.assertEqual(p.finish(), 0, p.lines)

    def test_only_the_top_frame_reaching_the_redirect_uri_ends_the_sign_in(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SignInProvider)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        base = f"http://127.0.0.1:{server.server_address[1]}"
        SignInProvider.seen = []
        p = Program(ARGS.smoke, bridge_script(FRAMES_SCENARIO.replace("BASE", json.dumps(base))))
        try:
            got = json.loads(p.wait_line("SMOKE main sign-in ", timeout=60))
            self.assertEqual(got, {"ok": f"{base}/cb?code=top&state=s2"})
            # The frames did try, and none of them loaded the redirect URI.
            self.assertIn("/frame-hop", SignInProvider.seen)
            self.assertIn("/frame-script", SignInProvider.seen)
            self.assertEqual([path for path in SignInProvider.seen if path.startswith("/cb")], [])
            self.assertEqual(xclose("close", MAIN).returncode, 0)
        finally:
            server.shutdown()
            server.server_close()
            self.assertEqual(p.finish(), 0, p.lines)


COPY_SCENARIO = r"""
if (window === window.top && label === 'main') {
  const copy = COPY;
  // The key comes from the display, so the copy runs inside a real user gesture, as a click on
  // the export button does.
  window.addEventListener('keydown', (e) => {
    if (e.key !== 'F9') return;
    globalThis.__zembraCopyRich(copy.markdown, copy.html).then(() => report('copied', 'ok'), (err) => report('copied', String(err)));
  });
  // Without a gesture the page may not write the clipboard: the copy fails, and says so.
  const unasked = () => globalThis.__zembraCopyRich('unasked', '<b>unasked</b>')
    .then(() => report('unasked', 'copied'), (err) => report('unasked', String(err)));
  const wait = () => document.querySelector('.app') && globalThis.__zembraCopyRich ? unasked().then(() => report('copy-ready', true)) : setTimeout(wait, 50);
  wait();
}
"""


class RichCopy(unittest.TestCase):
    """The export's clipboard copy in the real window, read back from the X clipboard."""

    MARKDOWN = "**GET** `http://127.0.0.1/users?key=\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022`\n\n### Response\n\n**Body**\n```\n\u20ac\u20ac \u65e5\u672c\n```\n"
    HTML = ("<div><b>GET</b> <code>http://127.0.0.1/users?key=\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022</code></div>\n"
            "<h3>Response</h3>\n<div><b>Body</b><pre><code>\u20ac\u20ac \u65e5\u672c &amp; &lt;tag&gt;</code></pre></div>")

    def xclip_out(self, target):
        env = dict(os.environ, DISPLAY=DISPLAY)
        got = subprocess.run(["xclip", "-selection", "clipboard", "-t", target, "-o"], env=env,
                             capture_output=True, timeout=30)
        self.assertEqual(got.returncode, 0, got.stderr)
        return got.stdout.decode("utf-8")

    def test_a_rich_copy_offers_html_and_markdown_on_the_clipboard(self):
        need_xclip(self)
        scenario = COPY_SCENARIO.replace("COPY", json.dumps({"markdown": self.MARKDOWN, "html": self.HTML}))
        p = Program(ARGS.smoke, bridge_script(scenario))
        try:
            p.wait_line("SMOKE main copy-ready ")
            self.assertIn("NotAllowedError", json.loads(p.wait_line("SMOKE main unasked ")))
            env = dict(os.environ, DISPLAY=DISPLAY)
            subprocess.run(["xdotool", "search", "--name", "^Zembra$|^Get with query \u2014 Zembra$", "windowfocus", "--sync"],
                           env=env, capture_output=True, timeout=30)
            subprocess.run(["xdotool", "key", "F9"], env=env, capture_output=True, timeout=30)
            self.assertEqual(json.loads(p.wait_line("SMOKE main copied ")), "ok")

            targets = self.xclip_out("TARGETS").split()
            for target in ("text/html", "text/plain", "text/plain;charset=utf-8", "UTF8_STRING"):
                self.assertIn(target, targets)
            # Plain-text targets get the Markdown. GTK hands the "text/plain" ones out with
            # CR LF line ends, and the bare "text/plain" in ASCII with escapes, as it names no
            # character set.
            self.assertEqual(self.xclip_out("UTF8_STRING"), self.MARKDOWN)
            self.assertEqual(self.xclip_out("text/plain;charset=utf-8"), self.MARKDOWN.replace("\n", "\r\n"))
            # WebKit writes the HTML again with the computed styles inlined: the elements and
            # their text stay.
            html = self.xclip_out("text/html")
            for part in (">GET</b>", "<h3", ">Response</h3>", "<pre", "\u20ac\u20ac \u65e5\u672c &amp; &lt;tag&gt;</code>",
                         "users?key=\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022</code>"):
                self.assertIn(part, html)
            self.assertEqual(xclose("close", MAIN).returncode, 0)
        finally:
            self.assertEqual(p.finish(), 0, p.lines)


SHARE_SCENARIO = r"""
if (window === window.top && label === 'main') {
  // Each round's answer, once shown: the place of the share button, in window pixels. The toasts
  // are reported as they come.
  let round = 1;
  const look = () => {
    const shown = [...document.querySelectorAll('.response-editor .cm-line')].some((l) => l.textContent.includes('"round": ' + round));
    const button = document.querySelector('.response button[title^="Export formatted"]');
    if (shown && button && !button.disabled) {
      const r = button.getBoundingClientRect();
      report('share-' + round, { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), scale: window.devicePixelRatio });
      round++;
    }
    if (round <= ROUNDS) setTimeout(look, 50);
  };
  look();
  // Each toast once, counted as it comes: earlier ones may be gone by then.
  let toasts = 0;
  const seen = new WeakSet();
  new MutationObserver(() => {
    for (const toast of document.querySelectorAll('.toasts .toast'))
      if (!seen.has(toast)) {
        seen.add(toast);
        report('toast-' + toasts++, { kind: toast.className, text: toast.textContent });
      }
  }).observe(document.body, { childList: true, subtree: true });
}
"""


def share_scenario(rounds):
    """The share scenario for this many rounds."""
    return SHARE_SCENARIO.replace("ROUNDS", str(rounds))


class EchoServer(http.server.BaseHTTPRequestHandler):
    """Answers every request with JSON that gives back its Authorization and Cookie headers, its
    round (1, 2, …) and a member named as a secret; the first answer sets a cookie."""
    rounds = 0

    def log_message(self, *args):
        pass

    def do_GET(self):
        EchoServer.rounds += 1
        body = json.dumps({"round": EchoServer.rounds, "auth": self.headers.get("Authorization", ""),
                           "cookie": self.headers.get("Cookie", ""), "access_token": "answer-token-4711"}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        if EchoServer.rounds == 1:
            self.send_header("Set-Cookie", "sid=jar-cookie-0815; Path=/")
        self.end_headers()
        self.wfile.write(body)


class ShareButton(unittest.TestCase):
    """A pointer click on the share button puts the exchange, secrets masked, on the X clipboard:
    the copy runs inside the click, whatever the share reads of the native side."""

    SECRET = "bearer-secret-7f3a9c"

    def test_a_click_on_share_copies_the_masked_exchange_each_time(self):
        need_xclip(self)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), EchoServer)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        EchoServer.rounds = 0
        url = "http://127.0.0.1:%d/echo" % server.server_address[1]
        p = Program(ARGS.smoke, bridge_script(share_scenario(3)), data={"session.json": one_tab("Share", url, self.SECRET)})
        try:
            title = "Share \u2014 Zembra"
            self.assertEqual(xclose("wait", title, "20").returncode, 0, "the tab did not open")
            for round in (1, 2, 3):
                window = focus_window(title)
                shortcut("ctrl+Return")
                share = json.loads(p.wait_line("SMOKE main share-%d " % round, timeout=60))
                click_at(window, share)
                toast = json.loads(p.wait_line("SMOKE main toast-%d " % (round - 1), timeout=60))
                self.assertEqual(toast["text"], "Copied the request and response, secrets masked. Paste it into a chat.", p.lines)
                # The clipboard is the display's: its owner hands the text out as it is asked.
                deadline = time.monotonic() + 30
                copied = xclip_out("UTF8_STRING")
                while (copied is None or '"round": %d' % round not in copied) and time.monotonic() < deadline:
                    time.sleep(0.1)
                    copied = xclip_out("UTF8_STRING")
                self.assertIsNotNone(copied)
                self.assertIn('"round": %d' % round, copied)
                self.assertIn("**GET** `%s`" % url, copied)
                self.assertIn("authorization: Bearer \u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022", copied)
                self.assertIn('"access_token": "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"', copied)
                for secret in (self.SECRET, "answer-token-4711", "jar-cookie-0815"):
                    self.assertNotIn(secret, copied)
                self.assertIn("text/html", xclip_out("TARGETS").split())
            shot(title, "share-copied")
            self.assertEqual(xclose("close", title).returncode, 0)
        finally:
            server.shutdown()
            server.server_close()
            self.assertEqual(p.finish(), 0, p.lines)


HUGE_ANSWERS_SCENARIO = r"""
if (window === window.top && label === 'main') {
  // Each answer once the viewer has shown it whole (each send has a viewer of its own): the notes
  // over its text, and for the last, small one the place of the share button. The toasts are
  // reported as they come.
  const shown = new WeakSet();
  const look = () => {
    const editor = document.querySelector('.response-editor');
    const pill = document.querySelector('.response .status-pill');
    const notes = [...document.querySelectorAll('.response .body-note')].map((n) => n.textContent);
    const lines = [...document.querySelectorAll('.response-editor .cm-line, .response-editor .line-window-text')].map((l) => l.textContent).join('\n');
    const undrawn = [...document.querySelectorAll('.response-editor .line-window-undrawn')].map((n) => n.textContent);
    const round = /"round": (\d+)/.exec(lines)?.[1] ?? (notes.length > 0 ? notes.join('|') : undrawn.length > 0 ? undrawn.join('|') : null);
    const button = document.querySelector('.response button[title^="Export formatted"]');
    const view = document.querySelector('.response');
    if (pill && editor && editor.getAttribute('aria-busy') === 'false' && round !== null && !shown.has(view) && button && !button.disabled) {
      shown.add(view);
      const r = button.getBoundingClientRect();
      const w = document.querySelector('.response-editor .line-window')?.getBoundingClientRect();
      const lines = w ? { x: Math.round(w.left + w.width / 2), y: Math.round(w.top + w.height / 2), scale: window.devicePixelRatio } : null;
      report('shown', { round, notes, undrawn, lines, x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), scale: window.devicePixelRatio });
    }
    setTimeout(look, 50);
  };
  look();
  // Once the line window is scrolled down from its first line: its lines in sight when none of
  // them is drawn in part any more.
  let whole = false;
  const lookWhole = () => {
    const numbers = [...document.querySelectorAll('.response-editor .line-window-number')].map((n) => Number(n.textContent));
    const lengths = [...document.querySelectorAll('.response-editor .line-window-text')].map((t) => t.textContent.length);
    if (!whole && numbers.length > 0 && numbers[0] > 1 && document.querySelectorAll('.response-editor .line-window-undrawn').length === 0) {
      whole = true;
      report('whole', { first: numbers[0], count: numbers.length, longest: Math.max(...lengths) });
    }
    setTimeout(lookWhole, 50);
  };
  lookWhole();
  let toasts = 0;
  const seen = new WeakSet();
  new MutationObserver(() => {
    for (const toast of document.querySelectorAll('.toasts .toast'))
      if (!seen.has(toast)) {
        seen.add(toast);
        report('toast-' + toasts++, { kind: toast.className, text: toast.textContent });
      }
  }).observe(document.body, { childList: true, subtree: true });
}
"""


class HugeAnswersServer(http.server.BaseHTTPRequestHandler):
    """Answers its first request with 10 MB of JSON nested 100,000 deep, the second with 50 MB of
    HTML, the third with a 20 MB form on one line, the fourth with 5 MB of JSON nested 1,000 deep
    whose levels' notes are 5,000 characters long, every later one with a small JSON that gives
    its round."""
    protocol_version = "HTTP/1.1"
    rounds = 0
    deep = ("".join('{"level":%d,"note":"%s","next":' % (i, "n" * 60) for i in range(100000)) + "null" + "}" * 100000).encode()
    page = ("<!doctype html>\n" + "".join('<div class="row"><span>item %d</span> <b>lorem ipsum dolor sit amet</b></div>\n' % i
                                            for i in range(600000))).encode()
    form = "&".join("field%d=value%d" % (i, i) for i in range(1000000)).encode()
    wide = ('{"round":4,"next":' + "".join('{"level":%d,"note":"%s","next":' % (i, "w" * 5000) for i in range(1000)) + "null" + "}" * 1001).encode()

    def log_message(self, *args):
        pass

    def do_GET(self):
        HugeAnswersServer.rounds += 1
        if self.rounds == 1:
            kind, body = "application/json", self.deep
        elif self.rounds == 2:
            kind, body = "text/html; charset=utf-8", self.page
        elif self.rounds == 3:
            kind, body = "application/x-www-form-urlencoded", self.form
        elif self.rounds == 4:
            kind, body = "application/json", self.wide
        else:
            kind, body = "application/json", json.dumps({"round": self.rounds, "auth": self.headers.get("Authorization", "")}).encode()
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class HugeAnswersThenShare(unittest.TestCase):
    """A JSON answer nested 100,000 deep laid out without indentation, a 50 MB HTML page shown as
    sent, not previewed nor laid out, and a 20 MB form on one line drawn in part, each with lines
    that say so; JSON whose lines are thousands of characters long, scrolled with the wheel, drawn
    whole; then a small answer in the same window is sent, shown and shared by a pointer click, and
    the X clipboard holds it."""

    SECRET = "huge-answers-bearer-5c1d"

    def test_deep_json_and_a_huge_page_leave_the_window_answering_and_sharing(self):
        need_xclip(self)
        self.assertGreater(len(HugeAnswersServer.deep), 9 * 1000 * 1000)
        self.assertGreater(len(HugeAnswersServer.page), 45 * 1000 * 1000)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), HugeAnswersServer)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        HugeAnswersServer.rounds = 0
        url = "http://127.0.0.1:%d/huge" % server.server_address[1]
        p = Program(ARGS.smoke, bridge_script(HUGE_ANSWERS_SCENARIO), data={"session.json": one_tab("Huge", url, self.SECRET)})
        try:
            title = "Huge \u2014 Zembra"
            self.assertEqual(xclose("wait", title, "30").returncode, 0, "the tab did not open")
            window = focus_window(title)
            shortcut("ctrl+Return")
            deep = self._next_shown(p, None, 240)
            self.assertEqual(deep["notes"], ["Nested too deeply to indent: laid out without indentation."], p.lines[-20:])
            shot(title, "huge-deep-json")
            focus_window(title)
            shortcut("ctrl+Return")
            page = self._next_shown(p, deep, 240)
            self.assertEqual(len(page["notes"]), 2, page)
            self.assertRegex(page["notes"][0], r"^Too large to preview \([\d.]+ MB\): shown as text\.$")
            self.assertEqual(page["notes"][1], "Too large to lay out: shown as sent.")
            shot(title, "huge-html")
            focus_window(title)
            shortcut("ctrl+Return")
            form = self._next_shown(p, page, 240)
            self.assertEqual(form["notes"], [], form)
            self.assertEqual(len(form["undrawn"]), 1, form)
            self.assertRegex(form["undrawn"][0], r"^ \u2026 [\d,]+ more characters on this line$")
            shot(title, "huge-one-line-form")
            focus_window(title)
            shortcut("ctrl+Return")
            wide = self._next_shown(p, form, 240)
            self.assertEqual(wide["round"], "4", wide)
            self.assertIsNotNone(wide["lines"], wide)
            wheel_down_at(window, wide["lines"], 10)
            whole = json.loads(p.wait_line("SMOKE main whole ", timeout=120))
            self.assertGreater(whole["first"], 1, whole)
            self.assertGreater(whole["count"], 5, whole)
            self.assertGreater(whole["longest"], 5000, whole)
            shot(title, "huge-long-lines")
            focus_window(title)
            shortcut("ctrl+Return")
            small = self._next_shown(p, wide, 240)
            self.assertEqual(small["round"], "5", small)
            self.assertEqual(small["notes"], [])
            click_at(window, small)
            toast = json.loads(p.wait_line("SMOKE main toast-0 ", timeout=120))
            self.assertEqual(toast["text"], "Copied the request and response, secrets masked. Paste it into a chat.", p.lines[-20:])
            deadline = time.monotonic() + 30
            copied = xclip_out("UTF8_STRING")
            while (copied is None or '"round": 5' not in copied) and time.monotonic() < deadline:
                time.sleep(0.1)
                copied = xclip_out("UTF8_STRING")
            self.assertIsNotNone(copied)
            self.assertIn('"round": 5', copied)
            self.assertIn("**GET** `%s`" % url, copied)
            self.assertNotIn(self.SECRET, copied)
            shot(title, "huge-then-shared")
            self.assertEqual(xclose("close", title).returncode, 0)
        finally:
            server.shutdown()
            server.server_close()
            self.assertEqual(p.finish(), 0, p.lines[-40:])

    @staticmethod
    def _next_shown(p, before, timeout):
        """The next "shown" report after `before`."""
        deadline = time.monotonic() + timeout
        while True:
            got = [json.loads(line.split("SMOKE main shown ", 1)[1]) for line in list(p.lines) if "SMOKE main shown " in line]
            at = got.index(before) if before in got else -1
            if at + 1 < len(got):
                return got[at + 1]
            if time.monotonic() > deadline:
                raise AssertionError("no answer shown after %r; last lines: %r" % (before, p.lines[-20:]))
            time.sleep(0.1)


class RotatingServer(http.server.BaseHTTPRequestHandler):
    """Answers every request with JSON that gives back the Cookie header it received and its round,
    and sets a new session cookie each time, replacing the one the request carried."""
    rounds = 0
    issued = []

    def log_message(self, *args):
        pass

    def do_GET(self):
        RotatingServer.rounds += 1
        fresh = "rot-%d-%s" % (RotatingServer.rounds, os.urandom(6).hex())
        RotatingServer.issued.append(fresh)
        body = json.dumps({"round": RotatingServer.rounds, "cookie": self.headers.get("Cookie", ""),
                           "next": "the session is now " + fresh}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Set-Cookie", "sid=%s; Path=/" % fresh)
        self.end_headers()
        self.wfile.write(body)


class ShareRotatingSession(unittest.TestCase):
    """A server that rotates its session cookie on every answer: each share masks the cookie the
    request carried, which the answer has already replaced in the jar, and the new one."""

    ROUNDS = 6

    def test_each_share_masks_the_old_and_the_new_session_cookie(self):
        need_xclip(self)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), RotatingServer)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        RotatingServer.rounds = 0
        RotatingServer.issued = []
        url = "http://127.0.0.1:%d/rotate" % server.server_address[1]
        p = Program(ARGS.smoke, bridge_script(share_scenario(self.ROUNDS)), data={"session.json": one_tab("Rotate", url, "")})
        try:
            title = "Rotate \u2014 Zembra"
            self.assertEqual(xclose("wait", title, "20").returncode, 0, "the tab did not open")
            for round in range(1, self.ROUNDS + 1):
                window = focus_window(title)
                shortcut("ctrl+Return")
                share = json.loads(p.wait_line("SMOKE main share-%d " % round, timeout=60))
                click_at(window, share)
                toast = json.loads(p.wait_line("SMOKE main toast-%d " % (round - 1), timeout=60))
                self.assertEqual(toast["text"], "Copied the request and response, secrets masked. Paste it into a chat.", p.lines)
                deadline = time.monotonic() + 30
                copied = xclip_out("UTF8_STRING")
                while (copied is None or '"round": %d' % round not in copied) and time.monotonic() < deadline:
                    time.sleep(0.1)
                    copied = xclip_out("UTF8_STRING")
                self.assertIsNotNone(copied)
                self.assertIn('"round": %d' % round, copied)
                self.assertEqual(len(RotatingServer.issued), round)
                # The cookie this request carried (issued by the answer before) and the new one.
                for value in RotatingServer.issued[-2:]:
                    self.assertNotIn(value, copied, "round %d" % round)
                self.assertIn("set-cookie: sid=\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022; Path=/", copied)
                if round > 1:
                    self.assertIn('"cookie": "sid=\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"', copied)
            shot(title, "share-rotating-session")
            self.assertEqual(xclose("close", title).returncode, 0)
        finally:
            server.shutdown()
            server.server_close()
            self.assertEqual(p.finish(), 0, p.lines)


EXAMPLE_SHARE_SCENARIO = r"""
if (window === window.top && label === 'main') {
  // Places of controls in window pixels, each reported once when it can be clicked: after round N's
  // live answer "answer-N" (its "Save as example" button), the Examples sub-tab, the saved
  // example's row, and, with the example open, its share button. The toasts as they come.
  const place = (el) => {
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), scale: window.devicePixelRatio };
  };
  const sent = new Set();
  const once = (key, el) => {
    if (el && !el.disabled && !sent.has(key)) {
      sent.add(key);
      report(key, place(el));
    }
  };
  const look = () => {
    const banner = document.querySelector('.example-banner');
    const lines = [...document.querySelectorAll('.response-editor .cm-line')].map((l) => l.textContent).join('\n');
    const round = /"round": (\d+)/.exec(lines);
    const save = [...document.querySelectorAll('.response button')].find((b) => b.textContent.trim() === 'Save as example');
    if (round && !banner) once('answer-' + round[1], save);
    if (sent.has('answer-3'))
      once('examples-tab', [...document.querySelectorAll('.subtabs button[role="tab"]')].find((b) => b.textContent.startsWith('Examples')));
    once('example-row', document.querySelector('.example-row'));
    if (banner && round) once('example-share-' + round[1], document.querySelector('.response button[title^="Export formatted"]'));
    if (!sent.has('example-share-2')) setTimeout(look, 50);
  };
  look();
  let toasts = 0;
  const seen = new WeakSet();
  new MutationObserver(() => {
    for (const toast of document.querySelectorAll('.toasts .toast'))
      if (!seen.has(toast)) {
        seen.add(toast);
        report('toast-' + toasts++, { kind: toast.className, text: toast.textContent });
      }
  }).observe(document.body, { childList: true, subtree: true });
}
"""


class ShareSavedExample(unittest.TestCase):
    """A saved example keeps the cookie its request carried: shared after the server has rotated
    the session twice more, it shows neither that cookie nor the one its answer set."""

    def test_the_share_of_a_saved_example_masks_the_cookies_of_its_own_send(self):
        need_xclip(self)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), RotatingServer)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        RotatingServer.rounds = 0
        RotatingServer.issued = []
        url = "http://127.0.0.1:%d/rotate" % server.server_address[1]
        p = Program(ARGS.smoke, bridge_script(EXAMPLE_SHARE_SCENARIO), data={"session.json": one_tab("Rotate", url, "")})
        toasts = iter(range(100))

        def toast():
            return json.loads(p.wait_line("SMOKE main toast-%d " % next(toasts), timeout=60))

        try:
            title = "Rotate \u2014 Zembra"
            # Once the example is saved, the tab holds an unsaved change.
            changed = "Rotate \u2022 \u2014 Zembra"
            self.assertEqual(xclose("wait", title, "20").returncode, 0, "the tab did not open")
            # Round 1 sets the session cookie; round 2 carries it and is saved; round 3 carries
            # the cookie round 2 set, and sets a third.
            for round in (1, 2, 3):
                window = focus_window(title + "|" + changed)
                shortcut("ctrl+Return")
                save = json.loads(p.wait_line("SMOKE main answer-%d " % round, timeout=60))
                if round == 2:
                    click_at(window, save)
                    self.assertTrue(toast()["text"].startswith("Saved example"), p.lines)
            self.assertEqual(len(RotatingServer.issued), 3)
            window = focus_window(changed)
            click_at(window, json.loads(p.wait_line("SMOKE main examples-tab ", timeout=60)))
            click_at(window, json.loads(p.wait_line("SMOKE main example-row ", timeout=60)))
            share = json.loads(p.wait_line("SMOKE main example-share-2 ", timeout=60))
            click_at(window, share)
            self.assertEqual(toast()["text"], "Copied the request and response, secrets masked. Paste it into a chat.", p.lines)
            deadline = time.monotonic() + 30
            copied = xclip_out("UTF8_STRING")
            while (copied is None or '"round": 2' not in copied) and time.monotonic() < deadline:
                time.sleep(0.1)
                copied = xclip_out("UTF8_STRING")
            self.assertIsNotNone(copied)
            self.assertIn('"round": 2', copied)
            self.assertIn('"cookie": "sid=\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"', copied)
            for value in RotatingServer.issued:
                self.assertNotIn(value, copied)
            shot(changed, "share-saved-example")
            self.assertEqual(xclose("close", changed).returncode, 0)
        finally:
            server.shutdown()
            server.server_close()
            self.assertEqual(p.finish(), 0, p.lines)


class EnvironmentMenu(unittest.TestCase):
    SCENARIO = r"""
if (window === window.top && label === 'main') {
  const wait = (selector, then) => {
    const el = document.querySelector(selector);
    el ? then(el) : setTimeout(() => wait(selector, then), 50);
  };
  const labelText = () => document.querySelector('.env-button .env-label').textContent;
  wait('.app .tab.active', (tab) => {
    const before = labelText();
    document.querySelector('.env-button').click();
    wait('.env-menu', (menu) => {
      const entries = [...menu.querySelectorAll('button .label')].map((l) => l.textContent);
      [...menu.querySelectorAll('button')].find((b) => b.textContent === 'Production').click();
      // Reported once the menu has closed and the label changed (waited for, bounded).
      let tries = 0;
      const chosen = () => {
        const open = !!document.querySelector('.env-menu');
        if ((open || labelText() === before) && tries++ < 200) return setTimeout(chosen, 50);
        report('env-menu', { before, entries, after: labelText(), open });
      };
      chosen();
    });
  });
}
"""

    def active_environment(self, home):
        """The name of the active global environment in the stored workspace, or None."""
        path = os.path.join(home, "data", "com.kestrov.zembra", "workspace.json")
        try:
            with open(path) as f:
                ws = json.load(f)
        except (OSError, ValueError):
            return None
        return next((e["name"] for e in ws["environments"] if e["id"] == ws.get("activeEnvironmentId")), None)

    def test_the_environment_menu_opens_and_an_environment_is_chosen(self):
        p = Program(ARGS.smoke, bridge_script(self.SCENARIO))
        try:
            got = json.loads(p.wait_line("SMOKE main env-menu "))
            self.assertEqual(got["before"], "Development")
            self.assertEqual(got["entries"], [
                "Base only", "None", "Development", "Production", "New Sample API environment\u2026",
                "New global environment\u2026", "Manage Sample API environments\u2026", "Manage global environments\u2026"])
            self.assertEqual(got["after"], "Production")
            self.assertFalse(got["open"])
            deadline = time.monotonic() + 10
            while self.active_environment(p.home) != "Production" and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertEqual(self.active_environment(p.home), "Production")
            self.assertEqual(xclose("close", MAIN).returncode, 0)
        finally:
            self.assertEqual(p.finish(), 0, p.lines)


REQUEST_EDITOR_SCENARIO = r"""
if (window === window.top && label === 'main') {
  // Where the URL field of the open tab is, in window pixels (its editor loads on first use).
  const urlField = () => {
    const el = document.querySelector('.request-editor .url-bar .url-editor');
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.left + 20), y: Math.round(r.top + r.height / 2), text: el.innerText.trim(),
             scale: window.devicePixelRatio, editor: !!el.querySelector('.cm-content') };
  };
  const waitField = (key, tries) => {
    const at = urlField();
    if (at || tries <= 0) return report(key, at);
    setTimeout(() => waitField(key, tries - 1), 100);
  };
  waitField('url-field', 100);
  // F8 from the driver: what the open tab's field holds and whether its editor has the caret.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'F8') return;
    const content = document.querySelector('.request-editor .url-bar .url-editor .cm-content');
    report('url-typed', { text: content ? content.textContent : null,
                          focused: !!content && content.contains(document.activeElement) });
  }, true);
  // At the send shortcut: whether the caret at the end of a URL longer than the field shows,
  // and how far the field's line is scrolled.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || !e.ctrlKey) return;
    const scroller = document.querySelector('.request-editor .url-bar .url-editor .cm-scroller');
    const range = window.getSelection().rangeCount ? window.getSelection().getRangeAt(0) : null;
    const caret = range && (range.getClientRects()[0] || range.getBoundingClientRect());
    const box = scroller && scroller.getBoundingClientRect();
    report('caret', scroller && caret ? {
      inView: caret.left >= box.left - 1 && caret.right <= box.left + scroller.clientWidth + 1,
      scrolled: scroller.scrollLeft,
    } : null);
  }, true);
}
"""


class RequestEditorWindow(unittest.TestCase):
    """The request editor in the real window, driven with the keyboard and the mouse."""

    def test_a_typed_url_goes_out_on_the_send_shortcut(self):
        with counting_loopback_server() as port:
            p = Program(ARGS.smoke, bridge_script(REQUEST_EDITOR_SCENARIO))
            try:
                field = json.loads(p.wait_line("SMOKE main url-field "))
                self.assertIsNotNone(field, "the URL field never showed")
                # The open tab's field draws its text until it is first used; its editor loads
                # then and takes over what is typed at once after the click.
                self.assertFalse(field["editor"])
                window = focus_window(MAIN)
                click_at(window, field)
                xdotool("key", "End")
                xdotool("type", "--delay", "20", "&clicked=1")
                time.sleep(0.5)
                xdotool("key", "F8")
                typed = json.loads(p.wait_line("SMOKE main url-typed "))
                self.assertEqual(typed, {"text": field["text"] + "&clicked=1", "focused": True}, p.lines)
                shot(xdotool("getwindowname", window).stdout.strip(), "request-editor-url-clicked")
                # A new tab takes the caret into its URL field: the user types at once, no click.
                xdotool("key", "ctrl+t")
                # Longer than the field: its line scrolls with the caret.
                path = "/typed-in-window?n=1&pad=" + "a" * 160
                xdotool("type", "--delay", "20", "http://127.0.0.1:%d%s" % (port, path))
                xdotool("key", "ctrl+Return")
                caret = json.loads(p.wait_line("SMOKE main caret "))
                self.assertTrue(caret and caret["inView"], caret)
                self.assertGreater(caret["scrolled"], 0, caret)
                wait_seen(1, 20)
                self.assertEqual(LoopbackPorts.seen, [path])
                time.sleep(0.5)  # the answer drawn in the response pane
                shot("New Request \u2022 \u2014 Zembra", "request-editor-sent")
                self.assertEqual(xclose("close", "New Request \u2022 \u2014 Zembra").returncode, 0)
            finally:
                # Closing a dirty scratch tab's window still exits 0.
                self.assertEqual(p.finish(), 0, p.lines)


# A page that falls behind: each key the page's document takes keeps it busy `ms` first, so
# keys typed at a typing tool's pace queue up in the engine whatever the machine's load. (The
# shell's own fence key never reaches this listener.)
def slow_keys(ms):
    return ("window.addEventListener('keydown', (e) => { if (e.key === 'F8') return;"
            " const end = performance.now() + %d; while (performance.now() < end); }, true);\n" % ms)


# A page that is busy when the pointer moves: each movement keeps it busy `ms`, so the engine
# hands it a press that follows only after that, while keys typed after the press are on their way
# at once.
def slow_moves(ms):
    return ("window.addEventListener('mousemove', () => {"
            " const end = performance.now() + %d; while (performance.now() < end); }, true);\n" % ms)


# `toasts(tries)` reports the first toast's text as "toast", looking every 100 ms, `tries` times.
TOAST_REPORTER = ("const toasts = (tries) => { const t = document.querySelector('.toasts')?.textContent;"
                  " if (t) report('toast', t); else if (tries > 0) setTimeout(() => toasts(tries - 1), 100); };\n")

SEND_AT_ONCE_SCENARIO = r"""
if (window === window.top && label === 'main') {
  place('send-button', () => document.querySelector('.request-editor .url-bar .send'));
  // Each new tab's URL field once it has the caret, and how many keys typed before a press on
  // Send reached the page after it (the engine gives every event the time it happened).
  let tabs = 0;
  let focused = 0;
  document.addEventListener('focusin', (e) => {
    if (focused < tabs && e.target.closest && e.target.closest('.request-editor .url-bar .url-editor'))
      report('url-focused-' + (focused = tabs), true);
  }, true);
  let pressedAt = null;
  let overtaken = 0;
  document.addEventListener('mousedown', (e) => { if (e.target.closest('.url-bar .send')) pressedAt = e.timeStamp; }, true);
  document.addEventListener('keydown', (e) => {
    if (e.ctrlKey && e.key === 't') tabs++;
    if (e.key !== 'F8') return void (pressedAt !== null && e.timeStamp < pressedAt && overtaken++);
    const content = document.querySelector('.request-editor .url-bar .url-editor .cm-content');
    report('sent-' + tabs, { field: content ? content.textContent : null, overtaken });
    pressedAt = null;
    overtaken = 0;
  }, true);
}
"""


SAVE_KEYS_SCENARIO = r"""
if (window === window.top && label === 'main') {
  const ready = (tries) => document.querySelector('.request-editor .url-bar .url-editor') ? report('save-ready', true)
    : tries > 0 ? setTimeout(() => ready(tries - 1), 100) : report('save-ready', null);
  ready(300);
  // F8 from the driver, after the shortcut and the name: what the Save dialog's name field
  // holds, whether it has the caret, and what the open tab's URL field holds.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'F8') return;
    let waits = 0;
    const look = () => {
      const name = document.querySelector('.modal input[aria-label="Name"]');
      if (!name && waits++ < 600) return setTimeout(look, 50);
      const url = document.querySelector('.request-editor .url-bar .url-editor');
      report('save-typed', { name: name ? name.value : null, focused: !!name && name === document.activeElement,
                             url: url ? url.innerText.trim() : null });
    };
    look();
  }, true);
}
"""


class ClickAfterTyping(unittest.TestCase):
    """A click right after typing acts on everything typed before it, however far behind the page
    is in taking the keys."""

    def new_tab(self, p):
        """In the main window of `p`: waits for the Send button, opens a new tab and waits for
        its URL field to take the caret. Answers the window and the Send button's place in it."""
        send = json.loads(p.wait_line("SMOKE main send-button "))
        self.assertIsNotNone(send, "the Send button never showed")
        window = focus_window(MAIN)
        xdotool("key", "ctrl+t")
        p.wait_line("SMOKE main url-focused-1 ")
        return window, at(send)

    def test_send_clicked_at_once_after_typing_sends_the_whole_url(self):
        with counting_loopback_server() as port:
            p = Program(ARGS.smoke, bridge_script(slow_keys(25) + SEND_AT_ONCE_SCENARIO))
            try:
                window, (x, y) = self.new_tab(p)
                for n in range(1, 4):
                    LoopbackPorts.seen = []
                    if n > 1:
                        xdotool("key", "ctrl+t")
                        p.wait_line("SMOKE main url-focused-%d " % n)
                    path = "/order-%d-alpha-bravo-charlie-delta-echo-foxtrot" % n
                    # Typed at 10 ms a key against the page's 25: the click comes while most of
                    # the keys are still on their way to the page.
                    xdotool("type", "--delay", "10", "http://127.0.0.1:%d%s" % (port, path))
                    xdotool("mousemove", "--window", window, x, y, "click", "1")
                    xdotool("key", "F8")
                    sent = json.loads(p.wait_line("SMOKE main sent-%d " % n, timeout=60))
                    print("Send, round %d: %d typed keys reached the page after the click" % (n, sent["overtaken"]))
                    wait_seen(1)
                    self.assertEqual(LoopbackPorts.seen, [path], p.lines[-20:])
                    self.assertEqual(sent["field"], "http://127.0.0.1:%d%s" % (port, path))
                    self.assertEqual(sent["overtaken"], 0)
                title = xdotool("getwindowname", window).stdout.strip()
                path, _ = shot(title, "send-clicked-after-typing")
                print("Send after typing picture: " + path)
                self.assertEqual(xclose("close", title).returncode, 0)
            finally:
                self.assertEqual(p.finish(), 0, p.lines)


    def test_a_click_after_keys_typed_into_a_preview_acts_at_once(self):
        # The keys go to the preview's frame, which runs no script: the shell's fence key goes
        # there too, and the click must not wait for it.
        preview = ("const placePreview = (tries) => { const f = document.querySelector('iframe.preview');"
                   " if (!f) return tries > 0 ? setTimeout(() => placePreview(tries - 1), 50) : report('preview', null);"
                   " const r = f.getBoundingClientRect();"
                   " report('preview', { x: Math.round(r.left + 40), y: Math.round(r.top + 40), scale: window.devicePixelRatio }); };\n"
                   "window.addEventListener('keydown', (e) => { if (e.ctrlKey && e.key === 'Enter') placePreview(600); }, true);\n")
        with counting_loopback_server(HtmlPages) as port:
            p = Program(ARGS.smoke, bridge_script(slow_keys(25) + preview + SEND_AT_ONCE_SCENARIO))
            try:
                window, send = self.new_tab(p)
                xdotool("type", "--delay", "10", "http://127.0.0.1:%d/page.html" % port)
                xdotool("key", "ctrl+Return")
                frame = json.loads(p.wait_line("SMOKE main preview ", timeout=60))
                self.assertIsNotNone(frame, "the HTML preview never showed")
                click_at(window, frame)
                xdotool("type", "--delay", "10", "jjjjkkkk")
                xdotool("key", "Down", "Down", "Up")
                xdotool("mousemove", "--window", window, *send, "click", "1")
                wait_seen(2)
                self.assertEqual(LoopbackPorts.seen, ["/page.html", "/page.html"])
                self.assertFalse([l for l in p.lines if "did not reach Zembra" in l])
                title = xdotool("getwindowname", window).stdout.strip()
                shot(title, "click-after-keys-in-a-preview")
                self.assertEqual(xclose("close", title).returncode, 0)
            finally:
                self.assertEqual(p.finish(), 0, p.lines)

    def test_a_click_is_dropped_and_said_when_the_page_stops_taking_keys(self):
        # F7 holds the page for longer than the shell waits without a sign from it.
        hang = ("window.addEventListener('keydown', (e) => { if (e.key !== 'F7') return;"
                " const end = performance.now() + 14000; while (performance.now() < end); }, true);\n"
                + TOAST_REPORTER +
                "document.addEventListener('keydown', (e) => { if (e.key === 'F7') setTimeout(() => toasts(600)); }, true);\n")
        with counting_loopback_server() as port:
            p = Program(ARGS.smoke, bridge_script(hang + SEND_AT_ONCE_SCENARIO))
            try:
                window, (x, y) = self.new_tab(p)
                xdotool("type", "--delay", "10", "http://127.0.0.1:%d/stalled" % port)
                # End waits behind F7: the page has not taken it when it stops.
                xdotool("key", "F7", "End")
                xdotool("mousemove", "--window", window, x, y, "click", "1")
                # Typed after the click: they go its way (Shift is no key of their count), and so
                # does a key typed once the shell has begun to drop what the page does not take.
                xdotool("type", "--delay", "10", "Abc")
                p.wait_line("INPUT STALLED main", timeout=60)
                xdotool("key", "ctrl+Return")
                toast = json.loads(p.wait_line("SMOKE main toast ", timeout=60))
                self.assertEqual(toast, "A click and the 4 keys typed after it did not reach Zembra: the window was not "
                                 "taking the keys typed before it. Check the fields, then try again.")
                self.assertEqual(LoopbackPorts.seen, [])
                # The page takes keys again: the next click acts, on the whole URL.
                xdotool("mousemove", "--window", window, x, y, "click", "1")
                wait_seen(1)
                self.assertEqual(LoopbackPorts.seen, ["/stalled"])
                title = xdotool("getwindowname", window).stdout.strip()
                shot(title, "click-dropped-after-a-stall")
                self.assertEqual(xclose("close", title).returncode, 0)
            finally:
                self.assertEqual(p.finish(), 0, p.lines)


    def test_a_click_dropped_after_keys_the_page_had_taken_does_not_blame_them(self):
        # End reaches the page; a moment later, with no key on its way, the page stops for
        # longer than the shell waits.
        hang = ("window.addEventListener('keydown', (e) => { if (!e.isTrusted || e.key !== 'End') return;"
                " setTimeout(() => { report('hanging', true); const end = performance.now() + 14000;"
                " while (performance.now() < end); setTimeout(() => toasts(600)); }, 500); }, true);\n"
                + TOAST_REPORTER)
        with counting_loopback_server() as port:
            p = Program(ARGS.smoke, bridge_script(hang + SEND_AT_ONCE_SCENARIO))
            try:
                window, (x, y) = self.new_tab(p)
                xdotool("type", "--delay", "10", "http://127.0.0.1:%d/taken" % port)
                xdotool("key", "End")
                p.wait_line("SMOKE main hanging ", timeout=60)
                xdotool("mousemove", "--window", window, x, y, "click", "1")
                xdotool("type", "--delay", "10", "Abc")
                p.wait_line("INPUT STALLED main", timeout=60)
                xdotool("key", "ctrl+Return")
                toast = json.loads(p.wait_line("SMOKE main toast ", timeout=60))
                self.assertEqual(toast, "A click and the 4 keys typed after it did not reach Zembra: the window stopped "
                                 "taking input. Check the fields, then try again.")
                self.assertEqual(LoopbackPorts.seen, [])
                xdotool("mousemove", "--window", window, x, y, "click", "1")
                wait_seen(1)
                self.assertEqual(LoopbackPorts.seen, ["/taken"])
                title = xdotool("getwindowname", window).stdout.strip()
                shot(title, "click-dropped-after-taken-keys")
                self.assertEqual(xclose("close", title).returncode, 0)
            finally:
                self.assertEqual(p.finish(), 0, p.lines)

    def test_keys_typed_after_a_click_the_page_has_not_taken_are_dropped_and_said(self):
        # No key typed before: the click goes to the page at once, which is busy with the
        # pointer's movement to it for longer than the shell waits, and the keys after it wait.
        hang = ("let armed = false;\n"
                "window.addEventListener('mousemove', () => { if (!armed) return; armed = false;"
                " const end = performance.now() + 14000; while (performance.now() < end); }, true);\n"
                + TOAST_REPORTER +
                "place('field', () => document.querySelector('.request-editor .url-bar .url-editor'), { start: true });\n"
                "const arm = (tries) => document.querySelector('.request-editor .url-bar .url-editor')"
                " ? (armed = true, report('armed', true), toasts(900)) : tries > 0 && setTimeout(() => arm(tries - 1), 50);\n"
                "arm(1200);\n")
        with counting_loopback_server() as port:
            p = Program(ARGS.smoke, bridge_script(hang), data={"session.json": one_tab("Stored", "http://127.0.0.1:%d/stored" % port)})
            try:
                field = json.loads(p.wait_line("SMOKE main field ", timeout=60))
                self.assertIsNotNone(field, "the URL field never showed")
                p.wait_line("SMOKE main armed ")
                window = focus_window("Stored \u2014 Zembra")
                click_at(window, field)
                xdotool("type", "--delay", "10", "Abc")
                # Once the shell drops what the page does not take, a Ctrl+Enter typed then goes
                # the same way: it must not send the stored URL the keys before it did not change.
                p.wait_line("INPUT STALLED main", timeout=60)
                xdotool("key", "ctrl+Return")
                toast = json.loads(p.wait_line("SMOKE main toast ", timeout=90))
                self.assertEqual(toast, "The 4 keys typed after a click did not reach Zembra: the window stopped "
                                 "taking input after that click. Check the fields, then try again.")
                title = xdotool("getwindowname", window).stdout.strip()
                shot(title, "keys-dropped-after-a-click")
                # The page takes input again, and the click had put the caret in the field: a URL
                # typed and sent now is the first request, with nothing before it.
                xdotool("key", "ctrl+a")
                xdotool("type", "--delay", "10", "http://127.0.0.1:%d/afterwards" % port)
                xdotool("key", "ctrl+Return")
                wait_until(lambda: "/afterwards" in LoopbackPorts.seen)
                self.assertEqual(LoopbackPorts.seen, ["/afterwards"], p.lines[-20:])
                self.assertEqual(xclose("close", xdotool("getwindowname", window).stdout.strip()).returncode, 0)
            finally:
                self.assertEqual(p.finish(), 0, p.lines)


URL_STAND_IN_SCENARIO = r"""
if (window === window.top && label === 'main') {
  place('send-button', () => document.querySelector('.request-editor .url-bar .send'));
  place('stand-in', () => document.querySelector('.request-editor .url-bar .url-preview input'), { start: true });
  // The editor's code is held back until the sixth key after Ctrl+A has reached the page: it
  // comes while the rest of the URL is still being typed.
  let keys = -1;
  let pressedAt = null;
  let overtaken = 0;
  document.addEventListener('mousedown', (e) => { if (e.target.closest('.url-bar .send')) pressedAt = e.timeStamp; }, true);
  document.addEventListener('keydown', (e) => {
    if (e.ctrlKey && e.key === 'a') keys = 0;
    else if (keys >= 0 && ++keys === 6) fetch('/__release-held', { cache: 'no-store' }).then(() => report('released', true));
    if (e.key !== 'F8') return void (pressedAt !== null && e.timeStamp < pressedAt && overtaken++);
    let waits = 0;
    const look = () => {
      const content = document.querySelector('.request-editor .url-bar .url-editor .cm-content');
      if (!content && waits++ < 600) return setTimeout(look, 50);
      report('sent', { field: content ? content.textContent : null, standIns: document.querySelectorAll('.url-bar .url-preview').length, overtaken });
    };
    look();
  }, true);
}
"""


class UrlFieldBeforeItsEditor(unittest.TestCase):
    """The URL field drawn before its editor's code has come keeps all that is done to it while
    the editor takes its place."""

    def test_select_all_and_a_url_typed_while_the_editor_comes_are_sent_whole(self):
        with counting_loopback_server() as port:
            old = "http://127.0.0.1:%d/old-address" % port
            # The page also takes each key late, so keys are still on their way when Send is
            # clicked, and each movement of the pointer late, so that Ctrl+A is on its way before
            # the click on the field has reached the page.
            p = Program(ARGS.smoke, bridge_script(slow_keys(25) + slow_moves(600) + URL_STAND_IN_SCENARIO),
                        data={"session.json": one_tab("Stand-in", old)}, env={"ZEMBRA_TEST_HELD_ASSET": "UrlEditorView-"})
            try:
                send = json.loads(p.wait_line("SMOKE main send-button "))
                field = json.loads(p.wait_line("SMOKE main stand-in "))
                self.assertIsNotNone(field, "the URL field never showed")
                title = "Stand-in \u2014 Zembra"
                self.assertEqual(xclose("wait", title, "10").returncode, 0)
                window = focus_window(title)
                click_at(window, field)
                xdotool("key", "ctrl+a")
                path = "/next-alpha-bravo-charlie-delta-echo-foxtrot"
                xdotool("type", "--delay", "10", "http://127.0.0.1:%d%s" % (port, path))
                click_at(window, send)
                xdotool("key", "F8")
                sent = json.loads(p.wait_line("SMOKE main sent ", timeout=60))
                p.wait_line("SMOKE main released ")
                wait_seen(1)
                # The tab's title now marks it changed.
                title = xdotool("getwindowname", window).stdout.strip()
                shot(title, "url-field-before-its-editor")
                self.assertEqual(LoopbackPorts.seen, [path], p.lines[-20:])
                self.assertEqual(sent, {"field": "http://127.0.0.1:%d%s" % (port, path), "standIns": 0, "overtaken": 0})
                self.assertEqual(xclose("close", title).returncode, 0)
            finally:
                self.assertEqual(p.finish(), 0, p.lines)


class HeldAnswers(LoopbackPorts):
    """Answers each request once `release` is set (60 s at most)."""

    release = threading.Event()

    def do_GET(self):
        LoopbackPorts.seen.append(self.path)
        HeldAnswers.release.wait(60)
        LoopbackPorts.do_GET(self)


def wait_tooltip(p, since, text, timeout=60):
    """Waits for the window to show the tooltip `text` in an output line of `p` after line
    `since`; answers the tooltips shown from there up to it."""
    want = "TOOLTIP " + json.dumps(text)
    deadline = time.monotonic() + timeout
    with p.cond:
        while True:
            shown = [l[len("TOOLTIP "):] for l in p.lines[since:] if l.startswith("TOOLTIP ")]
            if want in p.lines[since:]:
                return [json.loads(t) for t in shown[:shown.index(json.dumps(text)) + 1]]
            left = deadline - time.monotonic()
            if left <= 0 or p.eof:
                raise AssertionError("the tooltip %r never showed; shown: %r" % (text, [json.loads(t) for t in shown]))
            p.cond.wait(min(left, 0.2))


class TooltipsUnderStillPointer(unittest.TestCase):
    """A button whose title changes under a pointer at rest shows its new title as tooltip,
    also when the pointer came onto it and clicked at once, before any tooltip showed."""

    def test_send_clicked_at_once_shows_cancel_then_send_again(self):
        HeldAnswers.release.clear()
        with counting_loopback_server(HeldAnswers) as port:
            p = Program(ARGS.smoke, bridge_script(SEND_AT_ONCE_SCENARIO))
            try:
                window, (x, y) = ClickAfterTyping.new_tab(self, p)
                xdotool("type", "--delay", "10", "http://127.0.0.1:%d/held" % port)
                # From the URL field onto Send, and the click at once.
                xdotool("mousemove", "--window", window, str(int(x) - 300), y)
                since = len(p.lines)
                xdotool("mousemove", "--window", window, x, y, "click", "1")
                shown = wait_tooltip(p, since, "Cancel request")
                print("Send clicked at once, tooltips shown: %r" % shown)
                self.assertNotIn("Send (Ctrl+Enter)", shown)
                wait_seen(1)
                self.assertEqual(LoopbackPorts.seen, ["/held"])
                title = xdotool("getwindowname", window).stdout.strip()
                shot(title, "tooltip-cancel-under-still-pointer")
                # The answer comes under the same still pointer: Send's own tooltip again.
                since = len(p.lines)
                HeldAnswers.release.set()
                wait_tooltip(p, since, "Send (Ctrl+Enter)")
                shot(xdotool("getwindowname", window).stdout.strip(), "tooltip-send-after-the-answer")
                self.assertEqual(xclose("close", xdotool("getwindowname", window).stdout.strip()).returncode, 0)
            finally:
                HeldAnswers.release.set()
                self.assertEqual(p.finish(), 0, p.lines)

    def test_connect_clicked_at_once_shows_disconnect_then_connect_again(self):
        p = Program(ARGS.smoke, bridge_script(MCP_EDITOR_SCENARIO), data=McpEditorWindow.mcp_stores())
        try:
            button = json.loads(p.wait_line("SMOKE main mcp-connect "))
            self.assertIsNotNone(button, "the MCP editor never showed")
            title = "Everything \u2014 Zembra"
            self.assertEqual(xclose("wait", title, "10").returncode, 0)
            window = focus_window(title)
            x, y = at(button)
            xdotool("mousemove", "--window", window, str(int(x) - 300), y)
            since = len(p.lines)
            xdotool("mousemove", "--window", window, x, y, "click", "1")
            # The page starts connecting once it has built the session's settings: until then
            # Connect's tooltip is still true, and may show. Disconnect's must follow, under the
            # pointer that has not moved.
            shown = wait_tooltip(p, since, "Disconnect (Ctrl+Enter)")
            print("Connect clicked at once, tooltips shown: %r" % shown)
            shot(title, "tooltip-disconnect-under-still-pointer")
            # Disconnect clicked where the pointer rests: Connect's tooltip, once the session
            # has ended (until then Disconnect's is still true).
            since = len(p.lines)
            xdotool("click", "1")
            wait_tooltip(p, since, "Connect (Ctrl+Enter)")
            self.assertEqual(xclose("close", title).returncode, 0)
        finally:
            self.assertEqual(p.finish(), 0, p.lines)


class BigAnswer(LoopbackPorts):
    """Answers /big with about 2.5 MB of JSON, a part every 20 ms; anything else with "{}"."""

    body = json.dumps({"items": [{"id": i, "name": "item number %d" % i} for i in range(60000)]}).encode()

    def do_GET(self):
        if self.path != "/big":
            return LoopbackPorts.do_GET(self)
        LoopbackPorts.seen.append(self.path)
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(self.body)))
        self.end_headers()
        step = len(self.body) // 20 + 1
        for at in range(0, len(self.body), step):
            self.wfile.write(self.body[at:at + step])
            time.sleep(0.02)


SEND_UNDER_LOAD_SCENARIO = r"""
if (window === window.top && label === 'main') {
  place('send-button', () => document.querySelector('.request-editor .url-bar .send'));
  place('url-field', () => document.querySelector('.request-editor .url-bar .url-input'), { start: true });
  // The rest of a long answer is read by a worker the page starts for it: its job waits for F9,
  // so the answer stays half taken in, and meanwhile the page is kept busy in long tasks, as a
  // JSONPath filter over a large body keeps it.
  const Real = window.Worker;
  const held = [];
  let holding = true;
  const keepBusy = () => {
    if (!holding) return;
    const end = performance.now() + 150;
    while (performance.now() < end);
    setTimeout(keepBusy, 0);
  };
  window.Worker = class extends Real {
    postMessage(job, ...rest) {
      if (!(holding && job && typeof job === 'object' && 'start' in job)) return super.postMessage(job, ...rest);
      held.push(() => super.postMessage(job, ...rest));
      report('rest-held', true);
      keepBusy();
    }
  };
  document.addEventListener('keydown', (e) => {
    if (e.key === 'F9') {
      holding = false;
      for (const pass of held.splice(0)) pass();
    }
    // F8 from the driver: what the response pane and the URL bar show once the press was taken.
    if (e.key !== 'F8') return;
    let waits = 0;
    const look = () => {
      const title = document.querySelector('.response-pane .error-title');
      if (!title && waits++ < 600) return setTimeout(look, 50);
      report('after-press', {
        title: title ? title.textContent : null,
        button: document.querySelector('.request-editor .url-bar .send').textContent.trim(),
        field: document.querySelector('.request-editor .url-bar .url-editor .cm-content').textContent,
      });
    };
    look();
  }, true);
}
"""


class SendButtonUnderLoad(unittest.TestCase):
    """Cancel pressed while a long answer is still being taken in on a busy page cancels that
    send where the window shows it; the next press sends the URL typed before it."""

    def test_cancel_pressed_while_the_answer_comes_in_cancels_it_then_send_sends_the_new_url(self):
        with counting_loopback_server(BigAnswer) as port:
            title = "Big answer \u2014 Zembra"
            p = Program(ARGS.smoke, bridge_script(SEND_UNDER_LOAD_SCENARIO),
                        data={"session.json": one_tab("Big answer", "http://127.0.0.1:%d/big" % port)})
            try:
                # A loaded machine may take a while to show the window.
                send = json.loads(p.wait_line("SMOKE main send-button ", timeout=90))
                field = json.loads(p.wait_line("SMOKE main url-field ", timeout=90))
                self.assertIsNotNone(send, "the Send button never showed")
                self.assertIsNotNone(field, "the URL field never showed")
                self.assertEqual(xclose("wait", title, "10").returncode, 0)
                window = focus_window(title)
                click_at(window, send)
                p.wait_line("SMOKE main rest-held ", timeout=90)
                self.assertEqual(LoopbackPorts.seen, ["/big"])
                # A new URL typed and the button pressed at once, while it shows Cancel.
                click_at(window, field)
                xdotool("key", "ctrl+a")
                new = "http://127.0.0.1:%d/next" % port
                xdotool("type", "--delay", "10", new)
                click_at(window, send)
                xdotool("key", "F8")
                got = json.loads(p.wait_line("SMOKE main after-press ", timeout=120))
                shot(xdotool("getwindowname", window).stdout.strip(), "send-button-cancel-while-the-answer-comes-in")
                self.assertEqual(got, {"title": "Request cancelled", "button": "Send", "field": new})
                self.assertEqual(LoopbackPorts.seen, ["/big"])
                # The held rest comes late and changes nothing; Send now sends the URL as typed.
                xdotool("key", "F9")
                click_at(window, send)
                wait_seen(2, timeout=90)
                self.assertEqual(LoopbackPorts.seen, ["/big", "/next"])
                self.assertEqual(xclose("close", xdotool("getwindowname", window).stdout.strip()).returncode, 0)
            finally:
                self.assertEqual(p.finish(), 0, p.lines)


class SaveDialogKeys(unittest.TestCase):
    """Keys typed right after the shortcut that opens the Save dialog, in the real window."""

    def test_a_name_typed_with_no_gap_after_ctrl_s_goes_whole_into_the_dialog(self):
        p = Program(ARGS.smoke, bridge_script(SAVE_KEYS_SCENARIO))
        try:
            self.assertTrue(json.loads(p.wait_line("SMOKE main save-ready ")), "the request editor never showed")
            window = focus_window(MAIN)
            # A new tab (its URL field takes the caret) has no saved request: the shortcut opens
            # the dialog, whose code loads now, the first time; the name follows at once.
            xdotool("key", "ctrl+t")
            xdotool("key", "ctrl+s")
            xdotool("type", "--delay", "10", "typed at once")
            xdotool("key", "F8")
            typed = json.loads(p.wait_line("SMOKE main save-typed "))
            shot("New Request \u2014 Zembra", "save-dialog-typed-at-once")
            self.assertEqual(typed["name"], "typed at once", typed)
            self.assertTrue(typed["focused"], typed)
            self.assertIn(typed["url"], ("", "Enter a URL, or paste a cURL command"), typed)
            xdotool("key", "Return")
            self.assertEqual(xclose("wait", "typed at once \u2014 Zembra", "20").returncode, 0, p.lines)
            self.assertEqual(xclose("close", "typed at once \u2014 Zembra").returncode, 0)
        finally:
            self.assertEqual(p.finish(), 0, p.lines)


NEW_TAB_KEYS_SCENARIO = r"""
if (window === window.top && label === 'main') {
  const ready = (tries) => document.querySelector('.request-editor .url-bar .url-editor') ? report('tabs-ready', true)
    : tries > 0 ? setTimeout(() => ready(tries - 1), 100) : report('tabs-ready', null);
  ready(300);
  // F9 from the driver: the page stops for 6 s.
  window.addEventListener('keydown', (e) => {
    if (e.key !== 'F9') return;
    const end = performance.now() + 6000;
    while (performance.now() < end);
  }, true);
  // F8 from the driver, once the page has had every key before it: the tabs drawn.
  document.addEventListener('keydown', (e) => {
    if (e.key === 'F8') report('tab-count', document.querySelectorAll('.tabbar .tab').length);
  }, true);
}
"""


class NewTabKeys(unittest.TestCase):
    """Keys typed right after the shortcut that opens a tab, in the real window."""

    def test_a_url_typed_with_no_gap_after_ctrl_t_goes_whole_into_each_new_tab(self):
        rounds = 20
        with counting_loopback_server() as port:
            p = Program(ARGS.smoke, bridge_script(NEW_TAB_KEYS_SCENARIO))
            try:
                self.assertTrue(json.loads(p.wait_line("SMOKE main tabs-ready ", timeout=60)), "the request editor never showed")
                window = focus_window(MAIN)
                paths = ["/tab-%02d-alpha-bravo" % n for n in range(1, rounds + 1)]
                # The page stops for a while, as a loaded machine stops it: what is typed meanwhile
                # waits in the engine, and the page takes it late, one key after the other at its
                # own pace, each shortcut's tab drawn while the keys after it wait. No pause
                # anywhere in the typing.
                xdotool("key", "F9")
                for path in paths:
                    xdotool("key", "ctrl+t")
                    xdotool("type", "--delay", "10", "http://127.0.0.1:%d%s" % (port, path))
                    xdotool("key", "ctrl+Return")
                xdotool("key", "F8")
                self.assertEqual(json.loads(p.wait_line("SMOKE main tab-count ", timeout=180)), rounds + 1, p.lines[-20:])
                wait_seen(rounds, 60)
                self.assertEqual(LoopbackPorts.seen, paths)
                title = xdotool("getwindowname", window).stdout.strip()
                path, _ = shot(title, "new-tabs-typed-at-once")
                print("New tabs typed at once picture: " + path)
                self.assertEqual(xclose("close", title).returncode, 0)
                self.assertEqual(p.proc.wait(60), 0, p.lines[-20:])
                folder = os.path.join(p.home, "data", "com.kestrov.zembra")
                with open(os.path.join(folder, "session.json"), encoding="utf-8") as f:
                    tabs = json.load(f)["tabs"]
            finally:
                p.finish()
        # The sample's request open before them is as it was; each new tab has its own whole URL.
        self.assertEqual((tabs[0]["draft"]["name"], tabs[0]["draft"]["url"]), ("Get with query", "{{baseUrl}}/get?hello=world"))
        self.assertEqual([t["draft"]["url"] for t in tabs[1:]], ["http://127.0.0.1:%d%s" % (port, p) for p in paths])


EARLY_INPUT_SCENARIO = r"""
if (window === window.top && label === 'main') {
  // Once the loading screen is drawn the page stops for 4 s, as a loaded machine stops it at
  // start-up: what the driver types or clicks meanwhile reaches it while the window still loads.
  const watch = new MutationObserver(() => {
    if (!document.querySelector('#root .loading')) return;
    watch.disconnect();
    report('loading', true);
    const end = performance.now() + 4000;
    while (performance.now() < end);
  });
  watch.observe(document, { childList: true, subtree: true });
  // The first notice shown, with the tabs' count.
  const notices = new MutationObserver(() => {
    const text = document.querySelector('.toasts')?.textContent;
    if (!text) return;
    notices.disconnect();
    report('notice', { tabs: document.querySelectorAll('.tabbar .tab').length, text });
  });
  notices.observe(document, { childList: true, subtree: true, characterData: true });
  // F8 from the driver, once the page has had every key before it: the tabs' count.
  document.addEventListener('keydown', (e) => {
    if (e.key === 'F8') report('early', { tabs: document.querySelectorAll('.tabbar .tab').length });
  }, true);
}
"""


class EarlyInput(unittest.TestCase):
    """Input that comes while the main window is still loading, in the real window."""

    def start(self):
        p = Program(ARGS.smoke, bridge_script(EARLY_INPUT_SCENARIO))
        p.wait_line("SMOKE main loading ", timeout=60)
        window = focus_window(MAIN)
        return p, window

    def test_a_shortcut_and_keys_typed_while_loading_act_in_order_once_it_is_ready(self):
        with counting_loopback_server() as port:
            p, window = self.start()
            try:
                xdotool("key", "ctrl+t")
                xdotool("type", "--delay", "10", "http://127.0.0.1:%d/typed-while-loading" % port)
                xdotool("key", "ctrl+Return", "F8")
                early = json.loads(p.wait_line("SMOKE main early ", timeout=60))
                self.assertEqual(early["tabs"], 2, early)
                wait_seen(1)
                self.assertEqual(LoopbackPorts.seen, ["/typed-while-loading"])
                title = xdotool("getwindowname", window).stdout.strip()
                shot(title, "keys-typed-while-loading")
                self.assertEqual(xclose("close", title).returncode, 0)
            finally:
                self.assertEqual(p.finish(), 0, p.lines)

    def test_a_click_while_loading_is_not_taken_nor_the_keys_after_it_and_the_window_says_so(self):
        with counting_loopback_server():
            p, window = self.start()
            try:
                # On the loading screen, near where the tab strip will be.
                xdotool("mousemove", "--window", window, "400", "60", "click", "1")
                xdotool("type", "--delay", "10", "abc")
                xdotool("key", "ctrl+Return")
                notice = json.loads(p.wait_line("SMOKE main notice ", timeout=60))
                self.assertEqual(notice["tabs"], 1, notice)
                # The keys typed before the window was ready; the engine may hand the last of
                # them over only once it is, late enough to be counted apart.
                self.assertRegex(notice["text"], r"^A click and (the key|the [234] keys) typed after it did not reach Zembra: the window was still loading\. Try again\.$")
                title = xdotool("getwindowname", window).stdout.strip()
                shot(title, "click-while-loading")
                self.assertEqual(LoopbackPorts.seen, [])
                self.assertEqual(xclose("close", title).returncode, 0)
            finally:
                self.assertEqual(p.finish(), 0, p.lines)


FIRST_SCRIPT_HELD_SCENARIO = r"""
if (window === window.top && label === 'main') {
  place('url-field', () => document.querySelector('.request-editor .url-bar .url-editor, .request-editor .url-bar .url-preview input'), { start: true, tries: 2400 });
  // Every key and press the page got, in the order it got them (said with the notice).
  const got = [];
  window.addEventListener('keydown', (e) => { if (e.isTrusted) got.push([e.key, Math.round(e.timeStamp), e.repeat]); }, true);
  window.addEventListener('pointerdown', (e) => { if (e.isTrusted) got.push(['press', Math.round(e.timeStamp)]); }, true);
  // The first notice shown, with the tabs' count.
  const notices = new MutationObserver(() => {
    const text = document.querySelector('.toasts')?.textContent;
    if (!text) return;
    notices.disconnect();
    report('notice', { tabs: document.querySelectorAll('.tabbar .tab').length, text, got });
  });
  notices.observe(document, { childList: true, subtree: true, characterData: true });
}
"""


def wait_until(check, timeout=60):
    """Waits, `timeout` seconds at most, for `check()` to answer something true; answers it."""
    deadline = time.monotonic() + timeout
    while True:
        got = check()
        if got or time.monotonic() >= deadline:
            return got
        time.sleep(0.05)


class InputBeforeTheFirstScript(unittest.TestCase):
    """What the user does in the main window before the page's first script has run (a blank
    window) is acted on in order once the page takes it, or named as not taken: never half, so a
    Ctrl+Enter never sends the stored request when the click and the URL typed before it went
    nowhere."""

    def field_place(self, data):
        """Where the open tab's URL field is drawn, from a start with nothing held back."""
        p = Program(ARGS.smoke, bridge_script(FIRST_SCRIPT_HELD_SCENARIO), data=data)
        try:
            field = json.loads(p.wait_line("SMOKE main url-field ", timeout=120))
            self.assertIsNotNone(field, "the URL field never showed")
            # The title names the open tab a moment after the field shows.
            self.assertEqual(xclose("wait", "Stored \u2014 Zembra", "60").returncode, 0)
            self.assertEqual(xclose("close", "Stored \u2014 Zembra").returncode, 0)
        finally:
            self.assertEqual(p.finish(), 0, p.lines)
        return field

    def type_before_the_first_script(self, new_tab_first):
        with counting_loopback_server() as port:
            data = {"session.json": one_tab("Stored", "http://127.0.0.1:%d/stored" % port)}
            field = self.field_place(data)
            LoopbackPorts.seen = []
            # Every asset named "index-…", the page's first script and its stylesheet among them,
            # waits for the signal: the window shows blank meanwhile.
            p = Program(ARGS.smoke, bridge_script(FIRST_SCRIPT_HELD_SCENARIO), data=data,
                        env={"ZEMBRA_TEST_HELD_ASSET": "index-"})
            try:
                self.assertEqual(xclose("wait", "Zembra", "30").returncode, 0)
                window = focus_window("Zembra")
                if new_tab_first:
                    xdotool("key", "ctrl+t")
                click_at(window, field)
                xdotool("key", "ctrl+a")
                path = "/typed-before-the-first-script"
                xdotool("type", "--delay", "10", "http://127.0.0.1:%d%s" % (port, path))
                xdotool("key", "ctrl+Return")
                p.proc.send_signal(signal.SIGUSR1)
                notice = lambda: [l for l in p.lines if "SMOKE main notice " in l]
                wait_until(lambda: LoopbackPorts.seen or notice(), timeout=180)
                if not LoopbackPorts.seen:
                    # Nothing went out: the notice names the click and every key typed after it
                    # (Ctrl+A, the URL, Ctrl+Enter), and the tabs are what the keys before it made.
                    got = json.loads(p.wait_line("SMOKE main notice ", timeout=10))
                    keys = len("http://127.0.0.1:%d%s" % (port, path)) + 2
                    self.assertEqual(got["text"], "A click and the %d keys typed after it did not reach Zembra: "
                                     "the window was still loading. Try again." % keys, got["got"])
                    self.assertEqual(got["tabs"], 2 if new_tab_first else 1)
                title = xdotool("getwindowname", window).stdout.strip()
                shot(title, "input-before-the-first-script" + ("-after-ctrl-t" if new_tab_first else ""))
                # A request sent now, from the page that takes input, comes after any send the
                # keys above made: once it is in, nothing else is on its way.
                click_at(window, field)
                xdotool("key", "ctrl+a")
                xdotool("type", "--delay", "10", "http://127.0.0.1:%d/afterwards" % port)
                xdotool("key", "ctrl+Return")
                wait_until(lambda: "/afterwards" in LoopbackPorts.seen, timeout=120)
                self.assertIn(LoopbackPorts.seen, (["/afterwards"], [path, "/afterwards"]), p.lines[-20:])
                print("Input before the first script%s: %s" % (" after Ctrl+T" if new_tab_first else "",
                                                             "sent" if path in LoopbackPorts.seen else "named as not taken"))
                self.assertEqual(xclose("close", xdotool("getwindowname", window).stdout.strip()).returncode, 0)
            finally:
                self.assertEqual(p.finish(), 0, p.lines)

    def test_a_click_select_all_a_url_and_send_on_a_blank_window(self):
        self.type_before_the_first_script(new_tab_first=False)

    def test_the_same_after_ctrl_t(self):
        self.type_before_the_first_script(new_tab_first=True)


THROUGH_READY_SCENARIO = r"""
if (window === window.top && label === 'main') {
  place('url-field', () => document.querySelector('.request-editor .url-bar .url-editor, .request-editor .url-bar .url-preview input'), { start: true, tries: 2400 });
  place('new-tab', () => document.querySelector('.tabbar .tab-new'), { tries: 2400 });
  // The moment the window is first drawn with its tabs: it takes input a frame later.
  let drawnAt = null;
  const drawn = new MutationObserver(() => {
    if (!document.querySelector('.tabbar .tab')) return;
    drawn.disconnect();
    drawnAt = performance.now();
    report('drawn', true);
  });
  drawn.observe(document, { childList: true, subtree: true });
  // The keys the page got, typed before that moment and after it, and the longest time between
  // two of those typed after Ctrl+A (ms); said at Ctrl+Enter.
  const keys = { before: 0, after: 0, gap: 0 };
  let last = null;
  window.addEventListener('keydown', (e) => {
    if (!e.isTrusted || ['Control', 'Shift'].includes(e.key)) return;
    if (drawnAt === null || e.timeStamp < drawnAt) keys.before++;
    else keys.after++;
    // From Ctrl+A on: the URL and Ctrl+Enter are typed in one go.
    if (e.ctrlKey && e.key === 'a') last = null;
    else if (last !== null) keys.gap = Math.max(keys.gap, Math.round(e.timeStamp - last));
    last = e.timeStamp;
    if (e.ctrlKey && e.key === 'Enter') report('keys', keys);
  }, true);
  // Every request the page asks the shell to send, and every write of its history done.
  const writes = new Set();
  document.addEventListener('zembra:invoke', (e) => {
    const call = JSON.parse(e.detail.slice(e.detail.indexOf(' ') + 1));
    if (call.cmd === 'send_request') report('send', call.args.req.url);
    if (call.cmd === 'store_write' && call.args.name === 'history') writes.add(e.detail.slice(0, e.detail.indexOf(' ')));
  });
  document.addEventListener('zembra:answer', (e) => {
    const id = e.detail.slice(0, e.detail.indexOf(' '));
    if (writes.delete(id)) report('history-written', true);
  });
  // Every notice shown, with the tabs' count.
  let shown = 0;
  const notices = new MutationObserver(() => {
    const all = [...document.querySelectorAll('.toasts .toast')];
    for (const toast of all.slice(shown)) report('notice', { tabs: document.querySelectorAll('.tabbar .tab').length, text: toast.textContent });
    shown = Math.max(shown, all.length);
  });
  notices.observe(document, { childList: true, subtree: true, characterData: true });
}
"""


class TypingThroughTheReadyMoment(unittest.TestCase):
    """A click and a URL typed without a pause while the main window gets ready: the page's first
    script comes while the keys are being typed, and the window becomes ready in the middle of
    them. The typing is sent whole, or none of it is acted on and the notice names every click
    and key: never the stored request, never a URL joined from what the tab held and the tail of
    the typing."""

    # Starts each way per run; more by hand with ZEMBRA_SMOKE_READY_ROUNDS.
    ROUNDS = int(os.environ.get("ZEMBRA_SMOKE_READY_ROUNDS", "1"))
    # The typed URL's length: long enough that the window gets ready while it is being typed.
    LENGTH = 250
    # Nothing leaves the machine: a request to any other host goes to a closed loopback port.
    SETTINGS = json.dumps({"proxyEnabled": True, "proxyUrl": "http://127.0.0.1:9", "noProxy": "127.0.0.1"})

    def places(self, data, title):
        """Where the open tab's URL field and the "+" button are drawn, from a start with nothing
        held back."""
        p = Program(ARGS.smoke, bridge_script(THROUGH_READY_SCENARIO), data=data)
        try:
            field = json.loads(p.wait_line("SMOKE main url-field ", timeout=120))
            plus = json.loads(p.wait_line("SMOKE main new-tab ", timeout=60))
            self.assertIsNotNone(field, "the URL field never showed")
            self.assertIsNotNone(plus, "the new tab button never showed")
            self.assertEqual(xclose("wait", title, "60").returncode, 0)
            self.assertEqual(xclose("close", title).returncode, 0)
        finally:
            self.assertEqual(p.finish(), 0, p.lines)
        return field, plus

    def one_start(self, port, data, places, plus_first, round_number):
        field, plus = places
        LoopbackPorts.seen = []
        p = Program(ARGS.smoke, bridge_script(THROUGH_READY_SCENARIO), data=data,
                    env={"ZEMBRA_TEST_HELD_ASSET": "index-"})
        try:
            self.assertEqual(xclose("wait", "Zembra", "30").returncode, 0)
            window = focus_window("Zembra")
            if plus_first:
                click_at(window, plus)
            click_at(window, field)
            xdotool("key", "ctrl+a")
            # One typing tool types the whole URL and Ctrl+Enter at 40 ms a key, with no pause
            # (a tool started for each part can take a second to start on a busy machine, and a
            # second without a key is a pause the window rightly takes as the end of what the
            # user did). The page's first script is let go once the typing has begun: the window
            # gets ready while it goes on.
            url = "http://127.0.0.1:%d/through-ready-" % port
            url += "".join(chr(ord("a") + n % 26) for n in range(self.LENGTH - len(url)))
            script = os.path.join(p.home, "typing.xdo")
            with open(script, "w") as f:
                f.write("type --delay 40 %s\nkey ctrl+Return\n" % url)
            typing = subprocess.Popen(["xdotool", script], env=dict(os.environ, DISPLAY=DISPLAY),
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                p.proc.send_signal(signal.SIGUSR1)
                self.assertEqual(typing.wait(180), 0)
            finally:
                if typing.poll() is None:
                    typing.kill()
                    typing.wait()
            keys = json.loads(p.wait_line("SMOKE main keys ", timeout=120))
            if keys["gap"] >= 1000:
                # The typing tool stopped for a second (the machine was busy): that is a pause,
                # and what came after it is rightly acted on. This start shows nothing.
                print("The typing paused for %d ms: start not counted" % keys["gap"])
                self.assertEqual(xclose("close", xdotool("getwindowname", window).stdout.strip()).returncode, 0)
                return None
            sends = lambda: [json.loads(l.split("SMOKE main send ", 1)[1]) for l in p.lines if "SMOKE main send " in l]
            notices = lambda: [json.loads(l.split("SMOKE main notice ", 1)[1])["text"] for l in p.lines if "SMOKE main notice " in l]
            self.assertTrue(wait_until(lambda: sends() or notices(), timeout=120), p.lines[-30:])
            clicks = 2 if plus_first else 1
            if sends():
                self.assertEqual(sends(), [url])
                self.assertEqual(notices(), [])
            else:
                # Ctrl+A, the URL, Ctrl+Enter.
                typed = len(url) + 2
                self.assertEqual(notices(), ["%s and the %d keys typed after %s did not reach Zembra: the window was "
                                             "still loading. Try again." % ("A click" if clicks == 1 else "%d clicks" % clicks,
                                                                             typed, "it" if clicks == 1 else "the first")])
            name = "typed-through-ready" + ("-after-plus" if plus_first else "") + ("-kept" if "session.json" in data else "")
            if round_number == 0:
                shot(xdotool("getwindowname", window).stdout.strip(), name)
            # A request sent now from the field comes after anything the typing above sent:
            # once it is in, nothing else went out.
            written = lambda: sum("SMOKE main history-written " in l for l in p.lines)
            written_before = written()
            click_at(window, field)
            xdotool("key", "ctrl+a")
            xdotool("type", "--delay", "10", "http://127.0.0.1:%d/afterwards" % port)
            xdotool("key", "ctrl+Return")
            self.assertTrue(wait_until(lambda: "/afterwards" in LoopbackPorts.seen, timeout=120), p.lines[-30:])
            # The send is in the history before the window closes.
            self.assertTrue(wait_until(lambda: written() > written_before, timeout=120), p.lines[-30:])
            self.assertIn(sends(), ([url, "http://127.0.0.1:%d/afterwards" % port], ["http://127.0.0.1:%d/afterwards" % port]))
            self.assertIn(LoopbackPorts.seen, (["/afterwards"], [url.split(str(port), 1)[1], "/afterwards"]))
            print("Typed through the ready moment%s%s: %d keys before it was drawn, %d after, at most %d ms apart; %s" % (
                " after +" if plus_first else "", ", kept folder" if "session.json" in data else "",
                keys["before"], keys["after"], keys["gap"], "sent whole" if len(sends()) == 2 else "named as not taken"))
            self.assertEqual(xclose("close", xdotool("getwindowname", window).stdout.strip()).returncode, 0)
            return keys
        finally:
            self.assertEqual(p.finish(), 0, p.lines)

    def starts(self, kept, plus_first):
        with counting_loopback_server() as port:
            data = {"settings.json": self.SETTINGS}
            if kept:
                data["session.json"] = one_tab("Stored", "http://127.0.0.1:%d/stored" % port)
            places = self.places(data, "Stored \u2014 Zembra" if kept else "Get with query \u2014 Zembra")
            counted = 0
            for n in range(self.ROUNDS + 3):
                keys = self.one_start(port, data, places, plus_first, n)
                if keys is None:
                    continue
                # The typing ran through the moment the window was drawn: not all before it,
                # nor all after.
                self.assertGreater(keys["before"], 0, keys)
                self.assertGreater(keys["after"], 0, keys)
                counted += 1
                if counted == self.ROUNDS:
                    break
            self.assertEqual(counted, self.ROUNDS)

    def test_a_click_on_the_url_field_on_a_fresh_folder(self):
        self.starts(kept=False, plus_first=False)

    def test_plus_then_the_url_field_on_a_fresh_folder(self):
        self.starts(kept=False, plus_first=True)

    def test_a_click_on_the_url_field_with_a_stored_request(self):
        self.starts(kept=True, plus_first=False)

    def test_plus_then_the_url_field_with_a_stored_request(self):
        self.starts(kept=True, plus_first=True)


IMPORT_CLICK_SCENARIO = r"""
if (window === window.top && label === 'main') {
  place('import-button', () => document.querySelector('button[aria-label="Import"]'), { tries: 2400 });
  // After the press on Import, the dialog's code is held back until the sixth key has reached
  // the page: the rest of the command is typed while the dialog loads.
  let keys = -1;
  window.addEventListener('pointerdown', (e) => { if (e.target.closest && e.target.closest('button[aria-label="Import"]')) keys = 0; }, true);
  window.addEventListener('keydown', (e) => {
    if (!e.isTrusted || keys < 0 || e.key === 'F8' || e.key === 'Shift') return;
    if (++keys === 6) {
      report('shown-before-release', !!document.querySelector('.modal.import-modal'));
      fetch('/__release-held', { cache: 'no-store' }).then(() => report('released', true));
    }
  }, true);
  // F8 from the driver, handed over after the keys before it: what the dialog's text area holds.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'F8') return;
    const area = document.querySelector('.modal.import-modal textarea');
    report('import-text', { text: area ? area.value : null, focused: !!area && area === document.activeElement });
  }, true);
}
"""


class ImportClickedThenTyping(unittest.TestCase):
    """Keys typed at once after a click that opens a dialog belong to it, on its first opening
    too, while its code loads."""

    def test_a_curl_command_typed_at_once_after_clicking_import_lands_whole(self):
        p = Program(ARGS.smoke, bridge_script(IMPORT_CLICK_SCENARIO), env={"ZEMBRA_TEST_HELD_ASSET": "ImportDialog-"})
        try:
            button = json.loads(p.wait_line("SMOKE main import-button ", timeout=120))
            self.assertIsNotNone(button, "the sidebar's Import button never showed")
            window = focus_window(MAIN)
            click_at(window, button)
            command = "curl http://127.0.0.1:9/from-import -H 'X-Typed: Yes'"
            xdotool("type", "--delay", "10", command)
            xdotool("key", "F8")
            self.assertFalse(json.loads(p.wait_line("SMOKE main shown-before-release ")))
            got = json.loads(p.wait_line("SMOKE main import-text ", timeout=60))
            self.assertEqual(got, {"text": command, "focused": True})
            title = xdotool("getwindowname", window).stdout.strip()
            shot(title, "import-clicked-then-typing")
            self.assertEqual(xclose("close", title).returncode, 0)
        finally:
            self.assertEqual(p.finish(), 0, p.lines)


IMPORT_PASTE_SCENARIO = r"""
if (window === window.top && label === 'main') {
  place('import-button', () => document.querySelector('button[aria-label="Import"]'), { tries: 2400 });
  // Where the dialog's code is held back, it is let go once the paste key has reached the page.
  window.addEventListener('keydown', (e) => {
    if (e.isTrusted && e.ctrlKey && e.key === 'v') {
      report('dialog-before-paste', !!document.querySelector('.modal.import-modal textarea'));
      fetch('/__release-held', { cache: 'no-store' }).catch(() => {});
    }
  }, true);
  // F8 from the driver, handed over after the keys before it: what the dialog's text area holds,
  // and the notices shown.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'F8') return;
    const area = document.querySelector('.modal.import-modal textarea');
    report('import-text', { text: area ? area.value : null, focused: !!area && area === document.activeElement,
                            notices: [...document.querySelectorAll('.toasts .toast')].map((t) => t.textContent) });
  }, true);
}
"""


class ImportClickedThenPaste(unittest.TestCase):
    """A click on Import and Ctrl+V at once, on the dialog's first opening: the clipboard's text
    lands whole in the dialog's field."""

    # Starts each way per run; more by hand with ZEMBRA_SMOKE_PASTE_ROUNDS.
    ROUNDS = int(os.environ.get("ZEMBRA_SMOKE_PASTE_ROUNDS", "1"))

    def paste_at_once(self, held, round_number):
        need_xclip(self)
        text = "curl http://127.0.0.1:9/pasted-at-once -H 'X-Pasted: Yes'"
        env = {"ZEMBRA_TEST_HELD_ASSET": "ImportDialog-"} if held else None
        p = Program(ARGS.smoke, bridge_script(IMPORT_PASTE_SCENARIO), env=env)
        # The clipboard's owner while the test runs: xclip, serving the text.
        owner = subprocess.Popen(["xclip", "-selection", "clipboard", "-quiet"], stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=dict(os.environ, DISPLAY=DISPLAY))
        try:
            owner.stdin.write(text.encode())
            owner.stdin.close()
            self.assertEqual(wait_until(lambda: xclip_out("UTF8_STRING") or xclip_out("STRING")), text)
            button = json.loads(p.wait_line("SMOKE main import-button ", timeout=120))
            self.assertIsNotNone(button, "the sidebar's Import button never showed")
            window = focus_window(MAIN)
            click_at(window, button)
            xdotool("key", "ctrl+v")
            xdotool("key", "F8")
            before = json.loads(p.wait_line("SMOKE main dialog-before-paste "))
            got = json.loads(p.wait_line("SMOKE main import-text ", timeout=60))
            self.assertEqual(got, {"text": text, "focused": True, "notices": []})
            print("Import clicked then Ctrl+V%s: the dialog was %s when the paste key came" % (
                " (its code held back)" if held else "", "there" if before else "not there yet"))
            title = xdotool("getwindowname", window).stdout.strip()
            if round_number == 0:
                shot(title, "import-clicked-then-paste" + ("-held" if held else ""))
            self.assertEqual(xclose("close", title).returncode, 0)
        finally:
            owner.kill()
            owner.wait()
            self.assertEqual(p.finish(), 0, p.lines)

    def test_the_clipboard_lands_whole_while_the_dialog_loads(self):
        for n in range(self.ROUNDS):
            self.paste_at_once(held=True, round_number=n)

    def test_the_clipboard_lands_whole_at_the_pace_of_a_user(self):
        for n in range(self.ROUNDS):
            self.paste_at_once(held=False, round_number=n)


CURSOR_SCENARIO = r"""
if (window === window.top && label === 'main') {
  // Opens the Scripts sub-tab and reports where its editor is, in window pixels.
  const open = (tries) => {
    const tab = [...document.querySelectorAll('.subtabs [role=tab]')].find((b) => b.textContent.startsWith('Scripts'));
    const content = document.querySelector('.scripts-code .cm-content');
    if (tab && !content) tab.click();
    if (!content) return tries > 0 ? setTimeout(() => open(tries - 1), 100) : report('scripts-field', null);
    const r = content.getBoundingClientRect();
    report('scripts-field', { x: Math.round(r.left + 40), y: Math.round(r.top + 8), scale: window.devicePixelRatio });
  };
  open(100);
  // F8 from the driver: the animation the editor's cursor layer runs, whether it has the caret,
  // and how long ago (ms) the page had the last other key.
  let asked = 0;
  let lastKey = 0;
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'F8') return void (lastKey = performance.now());
    const editor = document.querySelector('.scripts-code .cm-editor');
    const layer = editor && editor.querySelector('.cm-cursorLayer');
    report('cursor-' + ++asked, { animation: layer ? getComputedStyle(layer).animationName : null,
                                  cursors: layer ? layer.querySelectorAll('.cm-cursor').length : 0,
                                  focused: !!editor && editor.contains(document.activeElement),
                                  sinceKey: Math.round(performance.now() - lastKey) });
  }, true);
}
"""


class CodeEditorCursor(unittest.TestCase):
    """The code editors' drawn cursor in the real window."""

    def test_the_cursor_stays_still_while_keys_come_and_blinks_once_they_pause(self):
        p = Program(ARGS.smoke, bridge_script(CURSOR_SCENARIO))
        try:
            field = json.loads(p.wait_line("SMOKE main scripts-field "))
            self.assertIsNotNone(field, "the scripts editor never showed")
            window = focus_window(MAIN)
            click_at(window, field)
            xdotool("type", "--delay", "20", "let n = 1")
            xdotool("key", "F8")
            typing = json.loads(p.wait_line("SMOKE main cursor-1 "))
            self.assertEqual((typing["cursors"], typing["focused"]), (1, True), p.lines)
            # Still while the keys come (a page so slow that the keys had paused for half a
            # second may blink again already).
            if typing["sinceKey"] < 450:
                self.assertEqual(typing["animation"], "none", typing)
            shot(xdotool("getwindowname", window).stdout.strip(), "code-editor-typed")
            # Half a second after the last key the cursor blinks again.
            time.sleep(1.2)
            xdotool("key", "F8")
            paused = json.loads(p.wait_line("SMOKE main cursor-2 "))
            self.assertIn(paused["animation"], ("cm-blink", "cm-blink2"), p.lines)
            self.assertEqual((paused["cursors"], paused["focused"]), (1, True))
            self.assertEqual(xclose("close", xdotool("getwindowname", window).stdout.strip()).returncode, 0)
        finally:
            self.assertEqual(p.finish(), 0, p.lines)


RESPONSE_SCENARIO = r"""
if (window === window.top && label === 'main') {
  const lines = () => [...document.querySelectorAll('.response-editor .cm-line')].map((l) => l.textContent);
  const ready = () => document.querySelector('.request-editor') ? report('response-ready', true) : setTimeout(ready, 50);
  ready();
  // A response that reaches the bridge would do it through this page's document.
  let invokes = 0;
  document.addEventListener('zembra:invoke', (e) => { if (String(e.detail).startsWith('pwned-')) invokes++; });
  let tries = 0;
  const shown = () => {
    const pill = document.querySelector('.response .status-pill');
    const frame = document.querySelector('iframe[title="HTML preview"]');
    if ((!pill || (lines().length < 3 && !frame)) && tries++ < 300) return setTimeout(shown, 50);
    // Time for anything in a preview to run; two frames for the editor to paint the picture.
    setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => report('response-shown', {
      pill: pill && pill.textContent, lines: lines(), invokes, pwned: window.__pwned ?? null,
      mode: document.querySelector('.response .seg button.active')?.textContent ?? null,
      filter: !!document.querySelector('.json-filter input'),
      sandbox: frame ? frame.getAttribute('sandbox') : null,
      pane: (document.querySelector('.request-editor') || document.body).innerText.slice(0, 300),
    }))), frame ? 2000 : 0);
  };
  document.addEventListener('keydown', (e) => { if (e.key === 'Enter' && e.ctrlKey) shown(); });
}
"""


class ResponseServer(http.server.BaseHTTPRequestHandler):
    """Answers /items with one JSON text that parsing and printing again would change, and /page
    with HTML whose script and handlers try to reach the page, this server and the bridge; keeps
    every path asked for."""
    JSON = b'{"id":12345678901234567891,"price":1.50,"tags":["a","b"]}'
    seen = []

    def log_message(self, *args):
        pass

    def do_GET(self):
        ResponseServer.seen.append(self.path)
        act = ("window.parent.__pwned='T';window.top.__pwned='T';fetch('http://127.0.0.1:%d/pwned?T');"
               "window.top.document.dispatchEvent(new CustomEvent('zembra:invoke',"
               "{detail:'pwned-T '+JSON.stringify({cmd:'app_info',args:{}})}))") % self.server.server_address[1]
        page = ('<!doctype html><html><head><script>%s</script></head><body onload="%s">'
                '<img src="missing.png" onerror="%s"><p>Hostile page</p></body></html>'
                % (act.replace("T", "script"), act.replace("T", "onload"), act.replace("T", "onerror")))
        kind, body = {"/items": ("application/json", self.JSON),
                      "/page": ("text/html", page.encode())}.get(self.path, ("text/plain", b"none"))
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class ResponseViewer(unittest.TestCase):
    def shown_after_send(self, path, name, picture):
        """Starts the program on one tab asking the loopback server for `path`, sends it with
        Ctrl+Enter and answers what the viewer showed; leaves a picture named `picture`."""
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ResponseServer)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        ResponseServer.seen = []
        url = "http://127.0.0.1:%d%s" % (server.server_address[1], path)
        p = Program(ARGS.smoke, bridge_script(RESPONSE_SCENARIO), data={"session.json": one_tab(name, url)})
        try:
            p.wait_line("SMOKE main response-ready ")
            title = name + " \u2014 Zembra"
            self.assertEqual(xclose("wait", title, "10").returncode, 0, "the tab did not open")
            focus_window(title)
            xdotool("key", "ctrl+Return")
            got = json.loads(p.wait_line("SMOKE main response-shown ", timeout=30))
            shot(title, picture)
            self.assertEqual(xclose("close", title).returncode, 0)
            return got
        finally:
            server.shutdown()
            server.server_close()
            self.assertEqual(p.finish(), 0, p.lines)

    def test_a_json_answer_sent_with_the_shortcut_is_shown_pretty_and_as_sent(self):
        got = self.shown_after_send("/items", "Smoke JSON", "response-json")
        self.assertEqual(got["pill"], "200 OK", got)
        self.assertEqual(got["mode"], "Pretty")
        self.assertTrue(got["filter"])
        self.assertEqual(got["lines"], ["{", '  "id": 12345678901234567891,', '  "price": 1.50,', '  "tags": [',
                                        '    "a",', '    "b"', "  ]", "}"])

    def test_nothing_in_an_html_answer_runs_in_the_window(self):
        got = self.shown_after_send("/page", "Smoke HTML", "response-html")
        self.assertEqual(got["pill"], "200 OK", got)
        self.assertEqual((got["mode"], got["sandbox"]), ("Preview", ""))
        self.assertEqual((got["pwned"], got["invokes"]), (None, 0))
        self.assertEqual([path for path in ResponseServer.seen if path.startswith("/pwned")], [])


SIDEBAR_SCENARIO = r"""
if (window === window.top && label === 'main') {
  let tries = 0;
  const find = () => {
    const rows = [...document.querySelectorAll('.sidebar .tree-row')];
    const post = rows.find((r) => r.querySelector('.name')?.textContent === 'Post JSON');
    if (!post) return tries++ < 200 ? setTimeout(find, 50) : report('tree', { rows: [] });
    const r = post.getBoundingClientRect();
    const n = post.querySelector('.name').getBoundingClientRect();
    report('tree', { rows: rows.map((e) => e.querySelector('.name')?.textContent),
                     x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2),
                     nameX: Math.round(n.left + 4), scale: window.devicePixelRatio });
  };
  find();
  // Where the tab the click opens is, once it is there.
  let waits = 0;
  const tabAt = () => {
    const tab = document.querySelector('.tab.active');
    if (!tab || tab.querySelector('.tab-name')?.textContent !== 'Post JSON') return waits++ < 400 ? setTimeout(tabAt, 50) : report('tab-at', null);
    const t = tab.getBoundingClientRect();
    report('tab-at', { x: Math.round(t.left + t.width / 2), y: Math.round(t.top + t.height / 2), scale: window.devicePixelRatio });
  };
  tabAt();
  // F8 from the driver: the tooltips of the row and the tab the pointer has been over. The
  // window may take the key before the last pointer move, so the titles are waited for (bounded).
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'F8') return;
    let left = 200;
    const look = () => {
      const post = [...document.querySelectorAll('.sidebar .tree-row .name')].find((el) => el.textContent === 'Post JSON');
      const row = post ? post.getAttribute('title') : null;
      const tab = document.querySelector('.tab.active')?.getAttribute('title') ?? null;
      if ((row === null || tab === null) && left-- > 0) return setTimeout(look, 50);
      report('tooltips', { row, tab });
    };
    look();
  }, true);
}
"""


SIDEBAR_KEYS_SCENARIO = r"""
if (window === window.top && label === 'main') {
  // Every tree row that takes the focus, by its name.
  document.addEventListener('focusin', (e) => {
    const row = e.target.closest && e.target.closest('.tree-row');
    // Reported once the row is drawn as focused: its name and whether it shows a ring.
    if (row) requestAnimationFrame(() => report('row-focus', row.querySelector('.name')?.textContent
      + (getComputedStyle(row).outlineStyle === 'solid' ? ' (ring)' : ' (no ring)')));
  });
  let tries = 0;
  const find = () => {
    const filter = document.querySelector('.sidebar-filter');
    if (!filter || !document.querySelector('.sidebar .tree-row'))
      return tries++ < 200 ? setTimeout(find, 50) : report('filter', {});
    const r = filter.getBoundingClientRect();
    report('filter', { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2),
                       scale: window.devicePixelRatio });
  };
  find();
}
"""


EXPORT_SCENARIO = r"""
if (window === window.top && label === 'main') {
  const place = (el) => {
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), scale: window.devicePixelRatio };
  };
  // The collection's row once drawn; the menu's export entry once the menu is open; each notice
  // with its kind as it appears.
  let reportedRow = false, reportedItem = false;
  const seen = new Set();
  const look = () => {
    const row = document.querySelector('.tree-row[data-node-id="smoke-collection"]');
    if (row && !reportedRow) { reportedRow = true; report('row', place(row)); }
    const item = [...document.querySelectorAll('.context-menu [role="menuitem"]')]
      .find((b) => b.textContent.includes('Export as Postman Collection v2.1'));
    if (item && !reportedItem) { reportedItem = true; report('menu-item', place(item)); }
    for (const toast of document.querySelectorAll('.toast'))
      if (!seen.has(toast)) {
        seen.add(toast);
        const n = seen.size;
        report('toast-' + n, { kind: [...toast.classList].filter((c) => c !== 'toast'),
                               text: toast.textContent, background: getComputedStyle(toast).backgroundColor });
        // Once it has faded in and a frame with it has been drawn.
        toast.addEventListener('animationend', () =>
          requestAnimationFrame(() => requestAnimationFrame(() => report('toast-drawn-' + n, true))));
      }
  };
  new MutationObserver(look).observe(document, { childList: true, subtree: true });
  look();
}
"""


def secret_collection():
    """A workspace (its `workspace.json`) with one collection, "Keys", whose variable `token` is
    marked secret, and one request that sends it."""
    auth = {"type": "none", "username": "", "password": "", "token": "", "prefix": "Bearer", "key": "",
            "value": "", "addTo": "header"}
    request = {"id": "smoke-keys-request", "kind": "request", "name": "Me", "method": "GET",
               "url": "http://127.0.0.1:9/me", "params": [], "description": "",
               "headers": [{"id": "smoke-h", "key": "Authorization", "value": "Token {{token}}", "enabled": True}],
               "auth": dict(auth, type="inherit"),
               "body": {"mode": "none", "raw": "", "form": [], "multipart": [],
                        "graphql": {"query": "", "variables": ""}, "binaryPath": ""}}
    collection = {"id": "smoke-collection", "kind": "collection", "name": "Keys", "description": "",
                  "variables": [{"id": "smoke-v", "key": "token", "value": "tok-smoke-secret", "enabled": True,
                                 "secret": True}],
                  "auth": auth, "headers": [], "items": [request]}
    return json.dumps({"version": 1, "collections": [collection], "environments": [], "globals": [],
                       "activeEnvironmentId": None})


class CollectionExport(unittest.TestCase):
    """A collection exported for Postman from the tree's menu in the real window, the file named in
    the platform's save dialog."""

    def test_what_the_export_leaves_out_is_a_plain_notice_not_an_error(self):
        out = tempfile.mkdtemp(prefix="zembra-smoke-export-")
        target = os.path.join(out, "keys.json")
        p = Program(ARGS.smoke, bridge_script(EXPORT_SCENARIO), data={"workspace.json": secret_collection()})
        try:
            row = json.loads(p.wait_line("SMOKE main row ", timeout=60))
            # The saved request opens in a tab at the start, whose name the title then takes.
            main = "Me \u2014 Zembra|Zembra"
            self.assertEqual(xclose("wait", main, "10").returncode, 0, p.lines)
            window = focus_window(main)
            xdotool("mousemove", "--window", window, *at(row), "click", "3")
            item = json.loads(p.wait_line("SMOKE main menu-item "))
            click_at(window, item)
            # The save dialog: its name field holds the proposed name; a whole path replaces it.
            title = "Export as Postman Collection v2.1"
            self.assertEqual(xclose("wait", title, "20").returncode, 0, p.lines)
            focus_window(title)
            xdotool("key", "ctrl+a")
            xdotool("type", "--delay", "20", target)
            xdotool("key", "Return")
            done = json.loads(p.wait_line("SMOKE main toast-1 ", timeout=30))
            self.assertEqual((done["kind"], done["text"]), (["info"], "Exported Keys"), p.lines)
            notice = json.loads(p.wait_line("SMOKE main toast-2 ", timeout=30))
            self.assertEqual(notice["kind"], ["info"], p.lines)
            self.assertEqual(notice["text"], "Warning: Not kept by the Postman export (secret flags): the collection "
                                             "variables. Written in clear in the file (values of secret variables): token")
            # Drawn on the plain notices' ground, not in the error colour.
            self.assertEqual(notice["background"], done["background"])
            p.wait_line("SMOKE main toast-drawn-2 ", timeout=30)
            shot(main, "export-warning-notice")
            with open(target, encoding="utf-8") as f:
                self.assertIn("tok-smoke-secret", f.read())
            self.assertEqual(xclose("close", main).returncode, 0)
        finally:
            self.assertEqual(p.finish(), 0, p.lines)
            shutil.rmtree(out, ignore_errors=True)


class SidebarTree(unittest.TestCase):
    def test_the_tree_shows_the_sample_and_a_click_opens_a_request(self):
        p = Program(ARGS.smoke, bridge_script(SIDEBAR_SCENARIO))
        try:
            tree = json.loads(p.wait_line("SMOKE main tree "))
            # A first start opens the sample's first request, so its collection shows open.
            self.assertEqual(tree["rows"], ["Sample API", "Get with query", "Post JSON", "Bearer auth", "Status codes"])
            first = "Get with query \u2014 Zembra"
            self.assertEqual(xclose("wait", first, "10").returncode, 0)
            window = xdotool("search", "--name", "^" + first + "$").stdout.split()[0]
            click_at(window, tree)
            # The window title follows the tab the click opened.
            self.assertEqual(xclose("wait", "Post JSON \u2014 Zembra", "10").returncode, 0, p.lines)
            # Pointed at, the row's name and the tab hold the request's URL as their tooltips.
            xdotool("mousemove", "--window", window, *at(dict(tree, x=tree["nameX"])))
            tab = json.loads(p.wait_line("SMOKE main tab-at "))
            xdotool("mousemove", "--window", window, *at(tab))
            xdotool("key", "F8")
            self.assertEqual(json.loads(p.wait_line("SMOKE main tooltips ")), {"row": "{{baseUrl}}/post", "tab": "{{baseUrl}}/post"})
            shot("Post JSON \u2014 Zembra", "sidebar")
            self.assertEqual(xclose("close", "Post JSON \u2014 Zembra").returncode, 0)
        finally:
            self.assertEqual(p.finish(), 0, p.lines)

    def test_keys_alone_go_from_the_filter_through_the_tree_to_an_opened_request(self):
        p = Program(ARGS.smoke, bridge_script(SIDEBAR_KEYS_SCENARIO))
        try:
            filter_at = json.loads(p.wait_line("SMOKE main filter "))
            self.assertIn("x", filter_at, p.lines)
            first = "Get with query \u2014 Zembra"
            self.assertEqual(xclose("wait", first, "10").returncode, 0)
            window = focus_window(first)
            # Into the filter field; from there on, keys only.
            click_at(window, filter_at)
            xdotool("type", "--delay", "40", "redirect")
            # The filtered tree: the collection, the folder, the request.
            for name in ("Sample API", "Status codes", "Redirect chain"):
                xdotool("key", "Down")
                p.wait_line('SMOKE main row-focus "%s (ring)"' % name, timeout=15)
            xdotool("key", "Return")
            opened = "Redirect chain \u2014 Zembra"
            self.assertEqual(xclose("wait", opened, "10").returncode, 0, p.lines)
            # Left goes up to the folder; the picture shows where the focus is.
            focus_lines = lambda: [l for l in p.lines if "SMOKE main row-focus " in l]
            before = len(focus_lines())
            xdotool("key", "Left")
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline and len(focus_lines()) <= before:
                time.sleep(0.1)
            self.assertEqual(focus_lines()[-1].split("SMOKE main row-focus ", 1)[1], '"Status codes (ring)"', p.lines)
            shot(opened, "sidebar-keys")
            self.assertEqual(xclose("close", opened).returncode, 0)
        finally:
            self.assertEqual(p.finish(), 0, p.lines)


CONSOLE_WINDOW_SCENARIO = r"""
if (window === window.top && label === 'main') {
  // Once the console window has greeted the main window, send the open tab.
  let sent = false;
  document.addEventListener('zembra:event', (event) => {
    const e = JSON.parse(event.detail);
    if (e.event === 'console-hello' && !sent) {
      sent = true;
      setTimeout(() => invoke('plugin:event|emit', { event: 'menu', payload: 'send' }), 300);
    }
  });
} else if (window === window.top && label === 'console') {
  let tries = 0;
  const look = () => {
    const lines = [...document.querySelectorAll('.console-window .console-entry .ev-m')].map((m) => m.textContent);
    if (lines.includes('PASS  console smoke') || tries++ > 300) return report('timeline', lines);
    setTimeout(look, 100);
  };
  look();
}
"""


class ConsoleWindow(unittest.TestCase):
    @staticmethod
    def console_stores(data_dir, url):
        """A saved request with scripts, open in a tab, and the console shown in its own window."""
        empty_body = {"mode": "none", "raw": "", "form": [], "multipart": [],
                      "graphql": {"query": "", "variables": ""}, "binaryPath": ""}
        auth = {"type": "inherit", "username": "", "password": "", "token": "", "prefix": "Bearer",
                "key": "", "value": "", "addTo": "header"}
        request = {"id": "r1", "kind": "request", "name": "Console smoke", "method": "GET", "url": url,
                   "params": [], "headers": [], "body": empty_body, "auth": auth, "description": "",
                   "scripts": {"pre": "console.log('before the send')",
                               "post": "console.log('after the send'); "
                                       "pm.test('console smoke', () => pm.response.to.have.status(200))"}}
        collection = {"id": "c1", "kind": "collection", "name": "Smoke", "description": "", "variables": [],
                      "auth": dict(auth, type="none"), "headers": [], "items": [request]}
        stores = {
            "workspace": {"version": 1, "collections": [collection], "environments": [], "globals": [],
                          "activeEnvironmentId": None},
            "session": {"tabs": [{"id": "t1", "requestId": "r1", "collectionId": "c1", "draft": request,
                                  "dirty": False}], "activeTabId": "t1"},
            "settings": {"showConsole": True, "consoleDetached": True},
        }
        os.makedirs(data_dir, exist_ok=True)
        for name, doc in stores.items():
            with open(os.path.join(data_dir, name + ".json"), "w") as f:
                json.dump(doc, f)

    def program(self, url):
        """The test build with the stores above written into its fresh data folder first."""
        real = tempfile.mkdtemp

        def made(**kw):
            home = real(**kw)
            self.console_stores(os.path.join(home, "data", "com.kestrov.zembra"), url)
            return home

        tempfile.mkdtemp = made
        try:
            return Program(ARGS.smoke, bridge_script(CONSOLE_WINDOW_SCENARIO))
        finally:
            tempfile.mkdtemp = real

    def test_the_console_window_shows_a_sends_script_logs_and_test_results(self):
        with counting_loopback_server() as port:
            p = self.program("http://127.0.0.1:%d/console-smoke" % port)
            try:
                lines = json.loads(p.wait_line("SMOKE console timeline ", timeout=90))
                self.assertIn("before the send", lines)
                self.assertIn("after the send", lines)
                self.assertIn("PASS  console smoke", lines)
                self.assertEqual(LoopbackPorts.seen, ["/console-smoke"])
                self.assertEqual(xclose("close", "Console smoke \u2014 Zembra").returncode, 0)
            finally:
                self.assertEqual(p.finish(), 0, p.lines)


IMPORT_SCENARIO = r"""
if (window === window.top && label === 'main') {
  let tries = 0;
  const ready = () => document.querySelector('.tab.active') ? report('import-ready', true)
    : (tries++ < 400 ? setTimeout(ready, 50) : report('import-ready', false));
  ready();
  // Say when the dialog's text area has the focus, then, once the pasted command is recognised,
  // where the dialog's Import button is.
  const open = () => {
    const area = document.querySelector('.modal.import-modal textarea');
    if (area && document.activeElement === area) report('import-open', true);
    else setTimeout(open, 50);
  };
  open();
  let told = false;
  const watch = () => {
    const banner = document.querySelector('.modal.import-modal .banner.ok');
    const button = [...document.querySelectorAll('.modal.import-modal .modal-footer button')].find((b) => b.textContent === 'Import');
    // Each typed key is detected again: wait for the whole command.
    if (banner && banner.innerText.includes('smoke-import (opens') && button && !button.disabled && !told) {
      told = true;
      const r = button.getBoundingClientRect();
      report('import-banner', { text: banner.innerText.trim(), x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2),
                                scale: window.devicePixelRatio });
      // Once the dialog is gone, the tab it opened, waited for (bounded) until its URL shows.
      let left = 200;
      const gone = () => {
        if (document.querySelector('.modal.import-modal')) return setTimeout(gone, 50);
        const tab = { url: document.querySelector('.url-bar .cm-content, .url-bar .url-preview')?.textContent ?? null,
                      method: document.querySelector('.url-bar select.method')?.value ?? null,
                      tabs: document.querySelectorAll('.tab').length };
        if (!(tab.url || '').includes('smoke-import') && left-- > 0) return setTimeout(gone, 50);
        report('import-tab', tab);
      };
      gone();
      return;
    }
    if (!told) setTimeout(watch, 50);
  };
  watch();
}
"""


class ImportDialog(unittest.TestCase):
    """The Import dialog in the real window: a cURL command typed into its Paste tab."""

    def test_an_imported_curl_command_opens_a_tab_with_its_request(self):
        need_xclip(self)
        p = Program(ARGS.smoke, bridge_script(IMPORT_SCENARIO))
        try:
            self.assertTrue(json.loads(p.wait_line("SMOKE main import-ready ")), p.lines)
            window = focus_window(MAIN)
            xdotool("key", "ctrl+o")
            self.assertTrue(json.loads(p.wait_line("SMOKE main import-open ")), p.lines)
            # The command reaches the dialog through the display's clipboard, as a user's paste.
            clip = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"], stdin=subprocess.PIPE,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=dict(os.environ, DISPLAY=DISPLAY))
            try:
                command = "curl -X PUT http://127.0.0.1:9/smoke-import -H 'X-Smoke: 1'"
                clip.stdin.write(command.encode())
                clip.stdin.close()
                # Pasted once the display's clipboard gives the command back.
                deadline = time.monotonic() + 15
                while time.monotonic() < deadline:
                    out = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True,
                                         timeout=10, env=dict(os.environ, DISPLAY=DISPLAY))
                    if out.stdout == command:
                        break
                    time.sleep(0.05)
                xdotool("key", "ctrl+v")
                banner = json.loads(p.wait_line("SMOKE main import-banner "))
            finally:
                clip.kill()
                clip.wait(10)
            self.assertEqual(banner["text"], "cURL\nPUT http://127.0.0.1:9/smoke-import (opens in a new tab)")
            click_at(window, banner)
            tab = json.loads(p.wait_line("SMOKE main import-tab "))
            self.assertEqual((tab["method"], tab["url"]), ("PUT", "http://127.0.0.1:9/smoke-import"), p.lines)
            self.assertEqual(tab["tabs"], 2)
            title = xdotool("getwindowname", window).stdout.strip()
            shot(title, "import-curl")
            self.assertEqual(xclose("close", title).returncode, 0)
        finally:
            self.assertEqual(p.finish(), 0, p.lines)


class AboutWindow(unittest.TestCase):
    """The About dialog in the real window, opened from the top bar's button."""

    SCENARIO = r"""
if (window === window.top && label === 'main') {
  const wait = (selector, then, tries = 200) => {
    const el = document.querySelector(selector);
    if (el) return then(el);
    if (tries > 0) setTimeout(() => wait(selector, then, tries - 1), 50);
    else report('about', { missing: selector });
  };
  wait('.app .tab.active', () => {
    document.querySelector('button[title="About Zembra"]').click();
    wait('.about-modal .about-meta', (meta) => {
      const rows = {};
      const dts = [...meta.querySelectorAll('dt')];
      dts.forEach((dt) => { rows[dt.textContent] = dt.nextElementSibling.textContent; });
      const modal = document.querySelector('.about-modal');
      report('about', {
        title: modal.querySelector('h2').textContent,
        heading: modal.querySelector('h1').textContent,
        rows,
        update: modal.querySelector('.about-updates').textContent,
        copyright: modal.querySelector('.copyright').textContent,
      });
    });
  });
}
"""

    def test_about_shows_the_version_and_the_update_button(self):
        p = Program(ARGS.smoke, bridge_script(self.SCENARIO))
        try:
            got = json.loads(p.wait_line("SMOKE main about "))
            self.assertEqual(got["title"], "About Zembra")
            self.assertEqual(got["heading"], "Zembra")
            self.assertEqual(got["rows"]["Version"], "0.1.16")
            self.assertEqual(got["rows"]["Platform"], "Linux x64")
            self.assertIn("WebKitGTK", got["rows"])
            self.assertEqual(got["update"], "Check for Updates")
            self.assertEqual(got["copyright"], "Copyright \u00a9 2026 Kestrov")
            path, pixels = shot("Get with query \u2014 Zembra", "about")
            self.assertTrue(os.path.getsize(path) > 0)
            self.assertEqual(xclose("close", MAIN).returncode, 0)
        finally:
            self.assertEqual(p.finish(), 0, p.lines)


MCP_EDITOR_SCENARIO = r"""
if (window === window.top && label === 'main') {
  let tries = 0;
  const button = () => {
    const b = document.querySelector('.mcp-editor .mcp-bar .send');
    if (!b) return tries++ < 300 ? setTimeout(button, 50) : report('mcp-connect', null);
    const r = b.getBoundingClientRect();
    report('mcp-connect', { text: b.textContent, x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2),
                            scale: window.devicePixelRatio });
    let waits = 0;
    const connected = () => {
      const status = document.querySelector('.mcp-status');
      if (!status || (!status.classList.contains('connected') && !status.classList.contains('error')))
        return waits++ < 600 ? setTimeout(connected, 50) : report('mcp-status', { cls: status && status.className });
      // The tool list is asked for once connected, so it can come a moment after the status.
      const tools = () => [...document.querySelectorAll('.mcp-item .mcp-item-title .mono')].map((e) => e.textContent);
      if (status.classList.contains('connected') && tools().length === 0 && waits++ < 600) return setTimeout(connected, 50);
      // Two frames for the lists to paint before the picture.
      requestAnimationFrame(() => requestAnimationFrame(() => report('mcp-status', {
        cls: status.className, text: status.textContent, tools: tools(),
      })));
    };
    connected();
  };
  button();
}
"""


MCP_RUN_SCENARIO = r"""
if (window === window.top && label === 'main') {
  place('mcp-connect', () => document.querySelector('.mcp-editor .mcp-bar .send'));
  place('mcp-echo', () => [...document.querySelectorAll('.mcp-item')].find((b) => b.querySelector('.mcp-item-title .mono')?.textContent === 'echo'));
  place('mcp-message', () => document.querySelector('.run-panel input[aria-label="message"]'));
  place('mcp-run', () => [...document.querySelectorAll('.run-panel .run-bar button')].find((b) => b.textContent.includes('Run tool')));
  // How many keys typed before the press on "Run tool" reached the page after it: the engine
  // gives every event the time it happened.
  let pressedAt = null;
  let overtaken = 0;
  document.addEventListener('mousedown', (e) => { if (e.target.closest('.run-bar')) pressedAt = e.timeStamp; }, true);
  // F8 from the driver comes after the keys and the click: once the run has its result, the
  // result's text and what the field holds.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'F8') return void (pressedAt !== null && e.timeStamp < pressedAt && overtaken++);
    let waits = 0;
    const done = () => {
      const result = document.querySelector('.run-panel .mcp-result');
      if ((!result || !result.dataset.status) && waits++ < 1200) return setTimeout(done, 50);
      report('mcp-ran', {
        status: result ? result.dataset.status : null,
        result: result ? result.querySelector('.console-body')?.textContent ?? null : null,
        field: document.querySelector('.run-panel input[aria-label="message"]')?.value ?? null,
        overtaken,
      });
    };
    done();
  }, true);
}
"""


class McpEditorWindow(unittest.TestCase):
    """An MCP tab in the real window connects to the reference server over standard streams."""

    @staticmethod
    def mcp_stores():
        root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        server = os.path.join(root, "node_modules", "@modelcontextprotocol", "server-everything", "dist", "index.js")
        body = {"mode": "none", "raw": "", "form": [], "multipart": [],
                "graphql": {"query": "", "variables": ""}, "binaryPath": ""}
        auth = {"type": "none", "username": "", "password": "", "token": "", "prefix": "Bearer",
                "key": "", "value": "", "addTo": "header"}
        entry = {"id": "m1", "kind": "request", "name": "Everything", "method": "POST", "url": "",
                 "params": [], "headers": [], "body": body, "auth": auth, "description": "", "protocol": "mcp",
                 "mcp": {"transport": "stdio", "command": "node '%s' stdio" % server, "env": [], "cwd": ""}}
        collection = {"id": "c1", "kind": "collection", "name": "MCP Servers", "description": "", "variables": [],
                      "auth": auth, "headers": [], "items": [entry]}
        return {
            "workspace.json": json.dumps({"version": 1, "collections": [collection], "environments": [],
                                          "globals": [], "activeEnvironmentId": None}),
            "session.json": json.dumps({"tabs": [{"id": "t1", "requestId": "m1", "collectionId": "c1",
                                                  "draft": entry, "dirty": False}], "activeTabId": "t1",
                                        "expanded": {"c1": True}}),
        }

    def test_an_mcp_tab_connects_to_the_reference_server_over_standard_streams(self):
        p = Program(ARGS.smoke, bridge_script(MCP_EDITOR_SCENARIO), data=self.mcp_stores())
        try:
            button = json.loads(p.wait_line("SMOKE main mcp-connect "))
            self.assertIsNotNone(button, "the MCP editor never showed")
            self.assertEqual(button["text"].strip(), "Connect")
            title = "Everything \u2014 Zembra"
            self.assertEqual(xclose("wait", title, "10").returncode, 0)
            click_at(focus_window(title), button)
            status = json.loads(p.wait_line("SMOKE main mcp-status ", timeout=60))
            path, _ = shot(title, "mcp-editor-connected")
            print("MCP editor picture: " + path)
            self.assertIn("connected", status["cls"], status)
            self.assertIn("Connected to", status["text"])
            self.assertIn("echo", status["tools"])
            self.assertEqual(xclose("close", title).returncode, 0)
        finally:
            self.assertEqual(p.finish(), 0, p.lines)


    def test_a_tool_runs_with_all_that_was_typed_when_run_is_clicked_at_once(self):
        # The page takes each key late, so the click on Run comes while keys are still on their
        # way; and each movement of the pointer late, so the first key is on its way before the
        # click on the field has reached the page.
        p = Program(ARGS.smoke, bridge_script(slow_keys(25) + slow_moves(600) + MCP_RUN_SCENARIO), data=self.mcp_stores())
        try:
            window = echo_form(self, p)
            run = json.loads(p.wait_line("SMOKE main mcp-run "))
            title = "Everything \u2014 Zembra"
            text = "round1 alpha bravo charlie delta echo foxtrot golf hotel india juliett kilo lima"
            xdotool("type", "--delay", "10", text)
            click_at(window, run)
            xdotool("key", "F8")
            ran = json.loads(p.wait_line("SMOKE main mcp-ran ", timeout=60))
            print("MCP run: %d typed keys reached the page after the click" % ran["overtaken"])
            shot(title, "mcp-run-typed-at-once")
            self.assertEqual(ran["status"], "Success", ran)
            self.assertEqual(ran["result"], "Echo: " + text, ran)
            self.assertEqual(ran["field"], text, ran)
            self.assertEqual(ran["overtaken"], 0, ran)
            self.assertEqual(xclose("close", title).returncode, 0)
        finally:
            self.assertEqual(p.finish(), 0, p.lines)


MCP_THEN_URL_SCENARIO = r"""
if (window === window.top && label === 'main') {
  place('mcp-connect', () => document.querySelector('.mcp-editor .mcp-bar .send'));
  place('mcp-echo', () => [...document.querySelectorAll('.mcp-item')].find((b) => b.querySelector('.mcp-item-title .mono')?.textContent === 'echo'));
  place('mcp-message', () => document.querySelector('.run-panel input[aria-label="message"]'), { start: true });
  place('mcp-run', () => [...document.querySelectorAll('.run-panel .run-bar button')].find((b) => b.textContent.includes('Run tool')));
  place('http-tab', () => [...document.querySelectorAll('.tab')].find((t) => t.textContent.includes('Scratch')));
  // Once the other tab is clicked: its URL field, once its editor has replaced the field drawn
  // while the editor's code loads (what the run does with the focus is looked at here, not that
  // hand-over).
  let asked = false;
  document.addEventListener('click', (e) => {
    if (asked || !e.target.closest('.tab')) return;
    asked = true;
    place('http-field', () => document.querySelector('.request-editor .url-bar .url-editor'), { start: true });
    place('http-url', () => document.querySelector('.request-editor .url-bar .url-editor .cm-content') &&
      document.querySelector('.request-editor .url-bar .url-editor'), { start: true });
  }, true);
  // F8 from the driver, after the URL typed: what the open tab's URL field holds and whether it
  // has the caret.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'F8') return;
    const field = document.querySelector('.request-editor .url-bar .url-editor');
    const content = field && field.querySelector('.cm-content');
    report('url-typed', { text: content ? content.textContent : field && field.innerText.trim(),
                          focused: !!field && field.contains(document.activeElement) });
  }, true);
}
"""


def echo_form(test, p):
    """In the main window of `p`, showing the MCP editor on the reference server: connects,
    picks the echo tool and clicks its message field, as a user does. Answers the window."""
    connect = json.loads(p.wait_line("SMOKE main mcp-connect "))
    test.assertIsNotNone(connect, "the MCP editor never showed")
    title = "Everything \u2014 Zembra"
    test.assertEqual(xclose("wait", title, "10").returncode, 0)
    window = focus_window(title)
    click_at(window, connect)
    echo = json.loads(p.wait_line("SMOKE main mcp-echo ", timeout=60))
    test.assertIsNotNone(echo, "the echo tool was never listed")
    click_at(window, echo)
    field = json.loads(p.wait_line("SMOKE main mcp-message "))
    test.assertIsNotNone(field, "the echo tool's form never showed")
    click_at(window, field)
    return window


class FocusAfterRun(unittest.TestCase):
    """A run that ends after the user went to another tab leaves the focus where they put it."""

    def test_the_url_field_clicked_after_a_run_takes_the_keys_typed_into_it(self):
        stores = McpEditorWindow.mcp_stores()
        session = json.loads(stores["session.json"])
        draft = dict(session["tabs"][0]["draft"], id="h1", name="Scratch", method="GET", url="")
        del draft["protocol"], draft["mcp"]
        session["tabs"].append({"id": "t2", "requestId": None, "collectionId": None, "draft": draft, "dirty": False})
        stores["session.json"] = json.dumps(session)
        p = Program(ARGS.smoke, bridge_script(MCP_THEN_URL_SCENARIO), data=stores)
        try:
            window = echo_form(self, p)
            run = json.loads(p.wait_line("SMOKE main mcp-run "))
            tab = json.loads(p.wait_line("SMOKE main http-tab "))
            # Typed and run as a user in a hurry does, then on at once to the other tab's URL.
            xdotool("type", "--delay", "10", "round1 alpha bravo charlie delta echo")
            click_at(window, run)
            click_at(window, tab)
            # The pointer over the field has its editor's code load.
            field = json.loads(p.wait_line("SMOKE main http-field ", timeout=60))
            self.assertIsNotNone(field, "the other tab's request editor never showed")
            xdotool("mousemove", "--window", window, *at(field))
            url = json.loads(p.wait_line("SMOKE main http-url ", timeout=60))
            self.assertIsNotNone(url, "the other tab's request editor never showed")
            click_at(window, url)
            xdotool("type", "--delay", "10", "http://127.0.0.1/after-run")
            xdotool("key", "F8")
            typed = json.loads(p.wait_line("SMOKE main url-typed "))
            shot(xdotool("getwindowname", window).stdout.strip(), "url-field-after-a-run")
            self.assertEqual(typed, {"text": "http://127.0.0.1/after-run", "focused": True}, p.lines)
            self.assertEqual(xclose("close", xdotool("getwindowname", window).stdout.strip()).returncode, 0)
        finally:
            self.assertEqual(p.finish(), 0, p.lines)


STORE_READ_SCENARIO = r"""
if (window === window.top && label === 'main') {
  const checksum = (text) => { let h = 0; for (let i = 0; i < text.length; i++) h = (h * 31 + text.charCodeAt(i)) >>> 0; return h; };
  // One read straight over the bridge, to see how the answer crosses.
  const rawRead = (name) => new Promise((resolve) => {
    const id = 'store-read-' + name;
    const on = async (e) => {
      if (!e.detail.startsWith(id + ' ')) return;
      document.removeEventListener('zembra:answer', on);
      const code = e.detail.slice(id.length + 1, id.length + 2);
      let text = e.detail.slice(id.length + 3);
      // A large text is handed over in parts: each fetched, compressed, from the scheme.
      let parts = 1;
      if (code === '4') {
        const tokens = text.split(' ');
        parts = tokens.length;
        text = (await Promise.all(tokens.map(async (token) => {
          const r = await fetch(new URL('/__answer/' + token, location.href).href, { cache: 'no-store' });
          return new Response(r.body.pipeThrough(new DecompressionStream('deflate-raw'))).text();
        }))).join('');
      }
      resolve({ code, parts, length: text.length, checksum: checksum(text) });
    };
    document.addEventListener('zembra:answer', on);
    document.dispatchEvent(new CustomEvent('zembra:invoke', { detail: id + ' ' + JSON.stringify({ cmd: 'store_read', args: { name } }) }));
  });
  let tries = 0;
  const look = async () => {
    const names = [...document.querySelectorAll('.sidebar .tree-row .name')].map((n) => n.textContent);
    if (!names.includes(NAME) && tries++ < 300) return setTimeout(look, 100);
    report('tree', names.slice(0, 3));
    report('workspace', await rawRead('workspace'));
    await invoke('store_write', { name: 'history', contents: ODD });
    report('odd', await rawRead('history'));
  };
  look();
}
"""


class StoreRead(unittest.TestCase):
    """A store crosses to the page as its own text: inline when small, handed over through the
    scheme when large (a workspace of megabytes loads in the real window), and a read gives back
    exactly the stored characters, whatever they are."""

    @staticmethod
    def store_read_checksum(text):
        h = 0
        for unit in struct.unpack("<%dH" % (len(text.encode("utf-16-le")) // 2), text.encode("utf-16-le")):
            h = (h * 31 + unit) & 0xFFFFFFFF
        return h

    def test_a_large_store_is_read_as_its_text(self):
        name = "Caf\u00e9 \u65e5\u672c \U0001F600 \"quoted\" \\ item"
        request = {"id": "r0", "kind": "request", "name": name, "method": "GET", "url": "https://x.test/",
                   "params": [], "headers": [], "body": {"mode": "none", "raw": "", "form": [], "multipart": [],
                   "graphql": {"query": "", "variables": ""}, "binaryPath": ""},
                   "auth": {"type": "inherit"},
                   # Characters of two, three and four bytes all through, so the parts the text is
                   # handed over in are cut next to (never inside) them.
                   "description": "line\nbreak\ttab " + "x\u00e9\u65e5\U0001F600" * 300_000}
        workspace = json.dumps({"version": 1, "collections": [{
            "id": "c0", "kind": "collection", "name": "Store read", "description": "", "variables": [],
            "auth": {"type": "none"}, "headers": [], "items": [request]}],
            "environments": [], "globals": [], "activeEnvironmentId": None}, ensure_ascii=False, indent=1)
        self.assertGreater(len(workspace.encode()), 2 * 1024 * 1024)
        # Not JSON: a NUL, a byte-order mark, a lone quote; only the characters must come back.
        odd = "\ufeff\u0000 \"open \u00e9\U0001F600\r\n"
        scenario = STORE_READ_SCENARIO.replace("NAME", json.dumps(name)).replace("ODD", json.dumps(odd))
        p = Program(ARGS.smoke, bridge_script(scenario), data={"workspace.json": workspace})
        try:
            self.assertEqual(json.loads(p.wait_line("SMOKE main tree ", timeout=60)), ["Store read", name])
            # The window's own read went through its workers, not the page's fallback.
            self.assertFalse([l for l in p.lines if "read on the page" in l], p.lines)
            got = json.loads(p.wait_line("SMOKE main workspace "))
            self.assertEqual(got, {"code": "4", "parts": 2, "length": len(workspace.encode("utf-16-le")) // 2,
                                   "checksum": self.store_read_checksum(workspace)})
            got = json.loads(p.wait_line("SMOKE main odd "))
            self.assertEqual(got, {"code": "3", "parts": 1, "length": len(odd.encode("utf-16-le")) // 2,
                                   "checksum": self.store_read_checksum(odd)})
            # The first request opens in a tab, which names the window.
            self.assertEqual(xclose("close", name + " \u2014 Zembra|Zembra").returncode, 0)
        finally:
            self.assertEqual(p.finish(), 0, p.lines)


class LargeStoreWrites(unittest.TestCase):
    """A store write of megabytes is parsed off the UI loop; the calls after it still run in
    the order they were made."""

    ROWS = 120000
    SCENARIO = r"""
if (window === window.top && label === 'main') {
  (async () => {
    const big = Array.from({ length: ROWS }, (_, i) => 'row "' + i + '" \u00e9t\u00e9 \u65e5\u672c \ud83d\ude00 \\ end\n').join('');
    const done = [];
    const first = invoke('store_write', { name: 'history', contents: big }).finally(() => done.push('big'));
    const second = invoke('store_write', { name: 'history', contents: '[]' }).finally(() => done.push('small'));
    const results = await Promise.all([outcome(first), outcome(second)]);
    report('order', { results, done });
    report('big', await outcome(invoke('store_write', { name: 'settings', contents: big })));
  })();
}
"""

    def test_a_large_write_lands_whole_and_a_later_small_one_is_not_overtaken(self):
        text = "".join('row "%d" \u00e9t\u00e9 \u65e5\u672c \U0001F600 \\ end\n' % i for i in range(self.ROWS))
        self.assertGreater(len(text.encode()), 2 * 1024 * 1024)
        p = Program(ARGS.smoke, bridge_script(self.SCENARIO.replace("ROWS", str(self.ROWS))))
        try:
            order = json.loads(p.wait_line("SMOKE main order ", timeout=60))
            self.assertEqual(order, {"results": [{"ok": None}, {"ok": None}], "done": ["big", "small"]})
            self.assertEqual(json.loads(p.wait_line("SMOKE main big ", timeout=60)), {"ok": None})
            folder = os.path.join(p.home, "data", "com.kestrov.zembra")
            with open(os.path.join(folder, "history.json"), encoding="utf-8") as f:
                self.assertEqual(f.read(), "[]")
            with open(os.path.join(folder, "settings.json"), encoding="utf-8", newline="") as f:
                self.assertTrue(f.read() == text, "the large text is stored exactly as sent")
            self.assertEqual(xclose("close", MAIN).returncode, 0)
        finally:
            self.assertEqual(p.finish(), 0, p.lines)


class ExitSignals(unittest.TestCase):
    """SIGTERM, SIGINT and SIGHUP end the program as closing its main window does: what the page
    has not stored yet is written first, then the program exits with 0, or with 3 after naming
    on stderr each store it could not write."""

    # Requests in the imported collection: tens of megabytes to store, which takes longer than
    # ten seconds on a busy machine.
    COUNT = 100000
    # Calls `then` with what `found` answers once it answers something, trying `tries` times.
    WAIT = r"""
  const wait = (found, then, tries) => {
    const v = found();
    if (v) then(v);
    else if (tries > 0) setTimeout(() => wait(found, then, tries - 1), 50);
    else report('gave-up', String(found));
  };
"""
    IMPORT = r"""
if (window === window.top && label === 'main') {
WAIT
  wait(() => document.querySelector('.tab.active'), () => report('ready', true), 1200);
  // The file's text goes into the dialog's text area; a user pastes it or chooses the file.
  wait(() => { const a = document.querySelector('.modal.import-modal textarea'); return a && document.activeElement === a && a; }, (area) => {
    const item = Array.from({ length: COUNT }, (_, i) => ({ name: 'r' + i, request: { method: 'GET', url: 'http://127.0.0.1:9/r' + i } }));
    const text = JSON.stringify({ info: { name: 'Big import', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' }, item });
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, text);
    area.dispatchEvent(new Event('input', { bubbles: true }));
    wait(() => {
      const banner = document.querySelector('.modal.import-modal .banner.ok');
      const button = [...document.querySelectorAll('.modal.import-modal .modal-footer button')].find((b) => b.textContent === 'Import');
      return banner && button && !button.disabled && button;
    }, (button) => {
      const r = button.getBoundingClientRect();
      report('import-button', { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), scale: window.devicePixelRatio });
    }, 6000);
  }, 1200);
  wait(() => [...document.querySelectorAll('.toast')].find((t) => t.textContent.startsWith('Imported')), (t) => report('imported', t.textContent), 12000);
}
"""
    RESTARTED = r"""
if (window === window.top && label === 'main') {
  let tries = 0;
  const look = () => {
    const tree = document.querySelector('.sidebar')?.textContent ?? '';
    if (tree.includes('Big import')) return report('restored', true);
    if (tries++ < 1200) setTimeout(look, 50); else report('restored', false);
  };
  look();
}
"""
    NEW_TAB = r"""
if (window === window.top && label === 'main') {
  let tries = 0;
  const count = () => {
    const n = document.querySelectorAll('.tab').length;
    if (n >= 1) report('tabs', n);
    if (n < 2 && tries++ < 1200) setTimeout(count, 20);
  };
  count();
}
"""

    @staticmethod
    def stored(p):
        folder = os.path.join(p.home, "data", "com.kestrov.zembra")
        out = {}
        for name in os.listdir(folder):
            if name.endswith(".json"):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    out[name] = f.read()
        return out

    def test_an_import_survives_sigterm_right_after_it_is_reported(self):
        p = Program(ARGS.smoke, bridge_script(self.IMPORT.replace("WAIT", self.WAIT).replace("COUNT", str(self.COUNT))))
        try:
            self.assertTrue(json.loads(p.wait_line("SMOKE main ready ", timeout=90)), p.lines)
            window = focus_window(MAIN)
            xdotool("key", "ctrl+o")
            button = json.loads(p.wait_line("SMOKE main import-button ", timeout=240))
            click_at(window, button)
            notice = json.loads(p.wait_line("SMOKE main imported ", timeout=240))
            p.proc.send_signal(signal.SIGTERM)
            self.assertEqual(p.proc.wait(120), 0, p.lines)
            stores = self.stored(p)
        finally:
            p.finish()
        self.assertEqual(notice, "Imported 1 collection from Postman collection")
        workspace = json.loads(stores["workspace.json"])
        big = [c for c in workspace["collections"] if c["name"] == "Big import"]
        self.assertEqual(len(big), 1)
        self.assertEqual([i["name"] for i in big[0]["items"]], ["r%d" % i for i in range(self.COUNT)])

        again = Program(ARGS.smoke, bridge_script(self.RESTARTED), data=stores)
        try:
            self.assertTrue(json.loads(again.wait_line("SMOKE main restored ", timeout=180)), again.lines)
            self.assertEqual(xclose("close", MAIN).returncode, 0)
        finally:
            self.assertEqual(again.finish(timeout=60), 0, again.lines)

    RUN = r"""
if (window === window.top && label === 'main') {
WAIT
  wait(() => document.querySelector('.tab.active'), () => report('ready', true), 1200);
  wait(() => [...document.querySelectorAll('.zembra-modal .modal-footer button.primary, .zembra-modal button.primary')]
                .find((b) => b.textContent.startsWith('Run ') && !b.disabled), (button) => {
    const r = button.getBoundingClientRect();
    report('run-button', { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), scale: window.devicePixelRatio });
  }, 2400);
}
"""

    class Counter(http.server.BaseHTTPRequestHandler):
        """Answers every request and notes the index it carried."""
        hits = []
        lock = threading.Lock()

        def do_GET(self):
            index = int(self.path.rsplit("=", 1)[1])
            with self.lock:
                self.hits.append(index)
            body = b"{}"
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    def test_sigterm_stops_a_collection_run_and_stores_what_it_kept(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), self.Counter)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.Counter.hits = []
        port = server.server_address[1]
        # Far more requests than go out before the signal; each one's test keeps its index.
        auth = {"type": "none", "username": "", "password": "", "token": "", "prefix": "Bearer",
                "key": "", "value": "", "addTo": "header"}
        requests = [{"id": "run-%d" % i, "kind": "request", "name": "hit %d" % i, "method": "GET",
                     "url": "http://127.0.0.1:%d/hit?i=%d" % (port, i), "params": [], "headers": [],
                     "description": "", "auth": dict(auth, type="inherit"),
                     "body": {"mode": "none", "raw": "", "form": [], "multipart": [],
                              "graphql": {"query": "", "variables": ""}, "binaryPath": ""},
                     "scripts": {"pre": "", "post": "pm.collectionVariables.set('done', '%d');" % i}}
                    for i in range(5000)]
        workspace = {"version": 1, "collections": [{"id": "loop", "kind": "collection", "name": "Loop",
                                                    "description": "", "variables": [], "auth": auth,
                                                    "headers": [], "items": requests}],
                     "environments": [], "globals": [], "activeEnvironmentId": None}
        p = Program(ARGS.smoke, bridge_script(self.RUN.replace("WAIT", self.WAIT)), data={"workspace.json": json.dumps(workspace)})
        try:
            self.assertTrue(json.loads(p.wait_line("SMOKE main ready ", timeout=90)), p.lines)
            window = focus_window("hit 0 \u2014 Zembra")
            xdotool("key", "ctrl+shift+r")
            button = json.loads(p.wait_line("SMOKE main run-button ", timeout=120))
            click_at(window, button)
            deadline = time.monotonic() + 240
            while len(self.Counter.hits) < 30 and time.monotonic() < deadline and p.proc.poll() is None:
                time.sleep(0.05)
            self.assertGreaterEqual(len(self.Counter.hits), 30, p.lines)
            before = len(self.Counter.hits)
            p.proc.send_signal(signal.SIGTERM)
            self.assertEqual(p.proc.wait(120), 0, p.lines)
            served = list(self.Counter.hits)
            stores = self.stored(p)
        finally:
            p.finish()
            server.shutdown()
            server.server_close()
        # At most the send under way when the signal came, and one the run had already asked for.
        self.assertLessEqual(len(served) - before, 2, served[before:])
        kept = json.loads(stores["workspace.json"])["collections"][0]["variables"]
        done = [v["value"] for v in kept if v["key"] == "done"]
        self.assertEqual(len(done), 1, kept)
        # What the last finished request kept: the last one served, or the one before it when
        # the close cancelled the last before its test ran.
        self.assertIn(int(done[0]), served[-2:], served[-5:])

    def test_sigint_and_sighup_store_a_change_made_just_before(self):
        for sig in (signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                p = Program(ARGS.smoke, bridge_script(self.NEW_TAB))
                try:
                    self.assertEqual(json.loads(p.wait_line("SMOKE main tabs ", timeout=90)), 1, p.lines)
                    focus_window(MAIN)
                    xdotool("key", "ctrl+t")
                    p.wait_line("SMOKE main tabs 2", timeout=60)
                    # Well within the store's quiet time of 400 ms: the change is still held back.
                    p.proc.send_signal(sig)
                    self.assertEqual(p.proc.wait(60), 0, p.lines)
                    session = json.loads(self.stored(p)["session.json"])
                finally:
                    p.finish()
                self.assertEqual(len(session["tabs"]), 2)

    def test_a_close_that_cannot_store_a_change_names_the_store_and_fails(self):
        # What stands in the data folder when the change comes; the program runs as root in CI,
        # so the writes are stopped by what is in the way, not by permissions.
        def folder_at_target(folder):
            os.unlink(os.path.join(folder, "session.json"))
            os.makedirs(os.path.join(folder, "session.json", "inside"))

        def file_for_the_data_folder(folder):
            os.rename(folder, folder + ".aside")
            with open(folder, "w") as f:
                f.write("not a folder")

        def folder_at_the_temporary_path(folder):
            os.makedirs(os.path.join(folder, "session.tmp", "inside"))

        cases = [
            (folder_at_target, 3, "zembra: could not store session: Could not save {folder}/session.json: Is a directory (21)"),
            (file_for_the_data_folder, 3, "zembra: could not store session: Could not create {folder}: Not a directory (20)"),
            # Saving goes on beside a folder at the temporary path.
            (folder_at_the_temporary_path, 0, None),
        ]
        for block, code, line in cases:
            with self.subTest(block.__name__):
                p = Program(ARGS.smoke, bridge_script(self.NEW_TAB), data={"session.json": "{}"})
                folder = os.path.join(p.home, "data", "com.kestrov.zembra")
                try:
                    self.assertEqual(json.loads(p.wait_line("SMOKE main tabs ", timeout=90)), 1, p.lines)
                    focus_window(MAIN)
                    block(folder)
                    xdotool("key", "ctrl+t")
                    p.wait_line("SMOKE main tabs 2", timeout=60)
                    p.proc.send_signal(signal.SIGTERM)
                    self.assertEqual(p.proc.wait(60), code, p.lines)
                    with p.cond:
                        p.cond.wait_for(lambda: p.eof, timeout=30)
                    stderr = [l for l in p.lines if l.startswith("zembra: ")]
                    if line is None:
                        self.assertEqual(stderr, [])
                        self.assertEqual(len(json.loads(self.stored(p)["session.json"])["tabs"]), 2)
                    else:
                        self.assertEqual(stderr, [line.format(folder=folder)])
                finally:
                    p.finish()


class ProxyNoticeAfterAFailedSend(unittest.TestCase):
    """A send clicked in the real window that fails: a proxy that cannot be reached is named as
    the proxy, and the notice about the proxy password shows only when a proxy asked for one,
    not for a bypassed host that refused, even one a redirect through the proxy led to."""

    SCENARIO = r"""
if (window === window.top && label === 'main') {
  place('send-button', () => document.querySelector('.request-editor .url-bar .send'));
  // Once the failure is drawn: whether the notice is there, after an answer to the question it
  // asks first (whether a password is held) and two frames more.
  const look = () => {
    const failed = document.querySelector('.response-failed');
    if (!failed) return setTimeout(look, 50);
    (async () => {
      await invoke('proxy_password_status').catch(() => null);
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const banner = failed.querySelector('.banner.warn');
      const text = failed.querySelector('.error-msg');
      report('failed', { title: failed.querySelector('.error-title').textContent,
                         error: text ? text.textContent : null, notice: banner ? banner.textContent : null });
    })();
  };
  look();
}
"""

    def setUp(self):
        if not os.path.exists("/usr/bin/tinyproxy"):
            if os.environ.get("CI"):
                self.fail("tinyproxy is not installed (run scripts/setup)")
            self.skipTest("tinyproxy is not installed (run scripts/setup)")
        self.dir = tempfile.mkdtemp(prefix="zembra-smoke-proxy-")
        self.proxies = []

    def tearDown(self):
        for proc in self.proxies:
            proc.kill()
            proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    @staticmethod
    def free_port():
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            return s.getsockname()[1]

    def tinyproxy(self, name, extra=""):
        """A tinyproxy on loopback with `extra` lines of configuration; answers its port once it
        takes connections."""
        port = self.free_port()
        conf = os.path.join(self.dir, name + ".conf")
        with open(conf, "w") as f:
            f.write("Port %d\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n%s" % (port, extra))
        self.proxies.append(subprocess.Popen(["timeout", "300", "/usr/bin/tinyproxy", "-d", "-c", conf],
                                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        deadline = time.monotonic() + 30
        while True:
            with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), timeout=1):
                return port
            if time.monotonic() > deadline:
                raise AssertionError("tinyproxy did not start")
            time.sleep(0.1)

    def run_case(self, url, proxy_url, no_proxy, name):
        settings = json.dumps({"proxyEnabled": True, "proxyUrl": proxy_url, "noProxy": no_proxy})
        # No Secret Service: no password is held.
        p = Program(ARGS.smoke, bridge_script(self.SCENARIO),
                    data={"session.json": one_tab("Proxy notice", url), "settings.json": settings},
                    env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/zembra-smoke-bus"})
        try:
            title = "Proxy notice \u2014 Zembra"
            self.assertEqual(xclose("wait", title, "20").returncode, 0, "the tab did not open")
            button = json.loads(p.wait_line("SMOKE main send-button "))
            self.assertIsNotNone(button, p.lines)
            click_at(focus_window(title), button)
            failed = json.loads(p.wait_line("SMOKE main failed ", timeout=60))
            shot(title, name)
            self.assertEqual(xclose("close", title).returncode, 0)
            return failed
        finally:
            self.assertEqual(p.finish(), 0, p.lines)

    def test_what_the_failure_says_of_the_proxy(self):
        refused = socket.socket()
        refused.bind(("127.0.0.1", 0))
        refused_port = refused.getsockname()[1]  # bound, never listening: connections are refused
        closed_port = self.free_port()
        open_proxy = self.tinyproxy("open")
        asking_proxy = self.tinyproxy("asking", "BasicAuth ann s3cr3tPw\n")

        vias = []

        class Redirect(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                vias.append(self.headers.get("Via", ""))
                self.send_response(302)
                self.send_header("Location", "http://localhost:%d/x" % refused_port)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass
        origin = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Redirect)
        threading.Thread(target=origin.serve_forever, daemon=True).start()
        user = "http://ann@127.0.0.1:%d"
        try:
            # [URL, proxy URL, bypass list, screenshot, the error's start, a part of it, the notice's start]
            for url, proxy_url, no_proxy, name, error, part, notice in [
                # The proxy's port is closed: named as the proxy, libcurl's reason kept.
                ("http://127.0.0.1:%d/x" % refused_port, user % closed_port, "", "proxy-notice-proxy-closed",
                 "Could not reach the proxy 127.0.0.1:%d: " % closed_port,
                 "Failed to connect to 127.0.0.1 port %d" % closed_port, None),
                # The first hop went through the open proxy, the refusing one around it.
                ("http://127.0.0.1:%d/start" % origin.server_address[1], user % open_proxy, "localhost",
                 "proxy-notice-redirect-to-bypassed-host", "Could not connect: ",
                 "http://localhost:%d/x" % refused_port, None),
                ("https://127.0.0.1:%d/" % refused_port, "http://127.0.0.1:%d" % asking_proxy, "",
                 "proxy-notice-proxy-asks", "Could not connect: ", "407",
                 "The proxy asks for credentials, and Zembra holds no proxy password."),
                ("http://127.0.0.1:%d/x" % refused_port, user % open_proxy, "localhost,127.0.0.1",
                 "proxy-notice-bypassed-host-refused", "Could not connect: ", "port %d" % refused_port, None),
            ]:
                failed = self.run_case(url, proxy_url, no_proxy, name)
                self.assertEqual(failed["title"], "Could not send request", failed)
                self.assertTrue((failed["error"] or "").startswith(error), failed)
                self.assertIn(part, failed["error"], failed)
                if notice is None:
                    self.assertIsNone(failed["notice"], failed)
                else:
                    self.assertTrue((failed["notice"] or "").startswith(notice), failed)
            # The redirecting server was reached through the open proxy (tinyproxy says so in Via).
            self.assertEqual(len(vias), 1, vias)
            self.assertIn("tinyproxy", vias[0])
        finally:
            origin.shutdown()
            origin.server_close()
            refused.close()


class StartUpFonts(unittest.TestCase):
    """The window's font lists leave out the families this system lacks; text drawn with them
    must come out exactly as with the stylesheet's full lists."""

    SCRIPT = r"""
const check = (tries) => {
  if (!document.querySelector('.app')) return tries > 0 && setTimeout(() => check(tries - 1), 250);
  const root = getComputedStyle(document.documentElement);
  const sheet = [...document.styleSheets].flatMap((s) => [...s.cssRules]).find((r) => r.selectorText === ':root' && r.style.getPropertyValue('--font'));
  const full = { font: sheet.style.getPropertyValue('--font').trim(), mono: sheet.style.getPropertyValue('--mono').trim() };
  const used = { font: root.getPropertyValue('--font').trim(), mono: root.getPropertyValue('--mono').trim() };
  const ctx = document.createElement('canvas').getContext('2d');
  const width = (font) => { ctx.font = font; return ctx.measureText('Get with query 0123456789 {{baseUrl}} /api/v1 WMiil').width; };
  const differ = [];
  for (const kind of ['font', 'mono'])
    for (const weight of [400, 500, 600, 700])
      for (const size of [9.36, 11.05, 13, 19]) {
        const a = width(`${weight} ${size}px ${full[kind]}`), b = width(`${weight} ${size}px ${used[kind]}`);
        if (a !== b) differ.push([kind, weight, size, a, b]);
      }
  console.log('SMOKE fonts ' + JSON.stringify({ full, used, differ }));
};
check(200);
"""

    def test_the_font_lists_drop_missing_families_and_draw_the_same(self):
        p = Program(ARGS.smoke, self.SCRIPT)
        try:
            got = json.loads(p.wait_line("SMOKE fonts ", timeout=60))
            self.assertEqual(got["differ"], [], got)
            for kind, generic in (("font", "sans-serif"), ("mono", "monospace")):
                full = [f.strip() for f in got["full"][kind].split(",")]
                used = [f.strip() for f in got["used"][kind].split(",")]
                # What is left is the stylesheet's list in its order, ending with the generic family.
                self.assertEqual(used, [f for f in full if f in used], got)
                self.assertEqual(used[-1], generic, got)
                self.assertIn("-apple-system" if kind == "font" else "ui-monospace", used, got)
            self.assertEqual(xclose("close", MAIN).returncode, 0)
        finally:
            self.assertEqual(p.finish(), 0, p.lines)


class OneProgramPerDataFolder(unittest.TestCase):
    """A second start on a data folder in use hands over to the program running on it, which
    brings its main window to the front, and ends; a running program that does not answer is
    named; one that was killed does not keep the next start out."""

    TITLE = "Kept globals \u2014 Zembra"
    SCENARIO = r"""
if (window === window.top && label === 'main') {
  const wait = (found, then, tries) => {
    const v = found();
    if (v) then(v);
    else if (tries > 0) setTimeout(() => wait(found, then, tries - 1), 50);
  };
  wait(() => document.querySelector('.tab.active'), () => report('ready', true), 2400);
  wait(() => { const i = document.querySelector('input.rename'); return i && document.activeElement === i; },
       () => report('renaming', true), 4800);
  wait(() => [...document.querySelectorAll('.sidebar .tree-row')].some((r) => r.textContent.includes('Kept Collection')),
       () => report('tree', true), 4800);
}
"""

    @staticmethod
    def session(url):
        """One open tab whose request sets a global in its pre-request script."""
        session = json.loads(one_tab("Kept globals", url))
        session["tabs"][0]["draft"]["scripts"] = {"pre": "pm.globals.set('kept', 'g-1');", "post": ""}
        return json.dumps(session)

    @staticmethod
    def workspace(folder):
        try:
            with open(os.path.join(folder, "workspace.json"), encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    @classmethod
    def kept(cls, folder):
        """Whether the stored workspace holds the collection and the global made in the window."""
        w = cls.workspace(folder)
        return bool(w and any(c["name"] == "Kept Collection" for c in w["collections"])
                    and any(g.get("key") == "kept" and g.get("value") == "g-1" for g in w["globals"]))

    @staticmethod
    def wait_for(check, timeout, what):
        deadline = time.monotonic() + timeout
        while not check():
            if time.monotonic() > deadline:
                raise AssertionError(what)
            time.sleep(0.1)

    @staticmethod
    def above(upper, lower):
        """Whether the top-level window `upper` lies above `lower` (xwininfo lists the top first)."""
        out = subprocess.run(["xwininfo", "-root", "-children"], env=dict(os.environ, DISPLAY=DISPLAY),
                             capture_output=True, text=True, timeout=30).stdout
        order = [int(line.split()[0], 16) for line in out.splitlines() if line.strip().startswith("0x")]
        return order.index(int(upper)) < order.index(int(lower))

    def test_a_second_start_hands_over_and_what_the_first_made_survives(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), EchoServer)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        EchoServer.rounds = 0
        url = "http://127.0.0.1:%d/echo" % server.server_address[1]
        home = tempfile.mkdtemp(prefix="zembra-smoke-")
        folder = os.path.join(home, "data", "com.kestrov.zembra")
        other = None
        first = Program(ARGS.smoke, bridge_script(self.SCENARIO), data={"session.json": self.session(url)}, home=home)
        try:
            self.assertEqual(xclose("wait", self.TITLE, "60").returncode, 0, first.lines)
            self.assertTrue(json.loads(first.wait_line("SMOKE main ready ", timeout=90)))

            # Another window has the focus and lies on top when the program is started again.
            other = subprocess.Popen(["xmessage", "-geometry", "+0+0", "another program"],
                                     env=dict(os.environ, DISPLAY=DISPLAY))
            self.wait_for(lambda: xdotool("search", "--name", "^xmessage$").stdout.split(), 30, "no xmessage window")
            theirs = xdotool("search", "--name", "^xmessage$").stdout.split()[0]
            xdotool("windowfocus", "--sync", theirs)
            xdotool("windowraise", theirs)
            self.assertEqual(xdotool("getwindowfocus").stdout.strip(), theirs)
            main = xdotool("search", "--onlyvisible", "--name", "^" + self.TITLE + "$").stdout.split()[0]
            self.assertTrue(self.above(theirs, main))

            second = Program(ARGS.zembra, home=home)
            self.assertEqual(second.finish(timeout=60), 0, second.lines)
            self.assertIn("Zembra is already running on %s (process %d): its window was brought to the front"
                          % (folder, first.proc.pid), second.lines)
            self.wait_for(lambda: xdotool("getwindowfocus").stdout.strip() == main, 30,
                          "the main window did not take the focus")
            self.assertTrue(self.above(main, theirs))
            self.assertIsNone(first.proc.poll())
            self.assertEqual(xclose("count", self.TITLE).stdout.strip(), "1")
            shot(self.TITLE, "one-program-handed-over")

            # In the window that kept running: a collection made with the keys, a global set by
            # the pre-request script of a send.
            window = focus_window(self.TITLE)
            xdotool("key", "ctrl+shift+n")
            self.assertTrue(json.loads(first.wait_line("SMOKE main renaming ", timeout=60)))
            xdotool("type", "--delay", "20", "Kept Collection")
            xdotool("key", "Return")
            self.assertTrue(json.loads(first.wait_line("SMOKE main tree ", timeout=60)))
            xdotool("windowfocus", "--sync", window)
            xdotool("key", "ctrl+Return")
            self.wait_for(lambda: self.kept(folder), 60, "the collection and the global were not stored")

            # A program that does not answer is named, and not waited on for good.
            os.kill(first.proc.pid, signal.SIGSTOP)
            try:
                began = time.monotonic()
                hung = Program(ARGS.zembra, home=home)
                self.assertEqual(hung.finish(timeout=60), 101, hung.lines)
                self.assertLess(time.monotonic() - began, 40)
                self.assertIn("Zembra is already running on %s (process %d) but does not answer"
                              % (folder, first.proc.pid), hung.lines)
            finally:
                os.kill(first.proc.pid, signal.SIGCONT)
            self.assertTrue(self.kept(folder), "a start on a folder in use changed its stores")

            self.assertEqual(xclose("close", self.TITLE).returncode, 0)
            self.assertEqual(first.finish(timeout=60), 0, first.lines)
            self.assertTrue(self.kept(folder))

            # Started again: what the first window made is there; killed, it keeps no one out.
            again = Program(ARGS.smoke, bridge_script(self.SCENARIO), home=home)
            try:
                self.assertTrue(json.loads(again.wait_line("SMOKE main tree ", timeout=90)), again.lines)
            finally:
                again.proc.kill()
                again.finish()
            last = Program(ARGS.smoke, bridge_script(self.SCENARIO), home=home)
            try:
                self.assertTrue(json.loads(last.wait_line("SMOKE main tree ", timeout=90)), last.lines)
                self.assertEqual(xclose("count", self.TITLE).stdout.strip(), "1")
                self.assertEqual(xclose("close", self.TITLE).returncode, 0)
            finally:
                self.assertEqual(last.finish(timeout=60), 0, last.lines)
            self.assertTrue(self.kept(folder))
        finally:
            if other:
                other.kill()
                other.wait()
            if first.proc.poll() is None:
                os.kill(first.proc.pid, signal.SIGCONT)
                first.proc.kill()
            first.finish()
            server.shutdown()
            server.server_close()
            shutil.rmtree(home, ignore_errors=True)


def main():
    global ARGS, DISPLAY, OUTPUT
    parser = argparse.ArgumentParser()
    parser.add_argument("--zembra", required=True)
    parser.add_argument("--smoke", required=True)
    parser.add_argument("--xclose", required=True)
    ARGS, rest = parser.parse_known_args()
    OUTPUT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(ARGS.smoke))), "test-output")
    if shutil.which("Xvfb") is None or shutil.which("xdotool") is None:
        print("Xvfb or xdotool is not installed (run scripts/setup)")
        return 1 if os.environ.get("CI") else SKIP
    xvfb, DISPLAY = start_xvfb()
    try:
        result = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False).result
        return 0 if result.wasSuccessful() else 1
    finally:
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
