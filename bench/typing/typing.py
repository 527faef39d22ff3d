#!/usr/bin/env python3
"""Typing latency in the real window, run by hand (see bench/README.md): with the 10,000-request
workspace loaded, keys typed by xdotool into the URL bar, a header value and the body editor;
for each key the time from the key event to the frame painted after it. With --empty the program
shows an empty workspace instead, and with --page a bare WebKitGTK window shows plain form
controls, the program's editors alone or CodeMirror's bare editor views: the floor under the same
probe and driver."""

import argparse
import ctypes
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "smoke"))
from xvfb import start_xvfb  # noqa: E402

# In the page: each keydown's event time to the first task after the next frame (a message
# posted from the frame's animation callback runs once that frame has been painted).
PROBE = r"""
(() => {
  if (window !== window.top) return;
  const samples = [];
  const gaps = [];
  // When each keydown reached the page: keys that queue before the page (in the shell, or
  // behind the page's own earlier frames) show here rather than in the page's frames.
  const arrivals = [];
  const parts = [];
  // With --timeline: when the workspace's writes were compressed and handed over, and when each
  // frame was painted, on the wall clock (epoch milliseconds), to set beside the keys.
  const marks = [];
  const wall = () => performance.timeOrigin + performance.now();
  if (__TIMELINE__) {
    const Compression = window.CompressionStream;
    if (Compression)
      window.CompressionStream = class extends Compression {
        constructor(format) { super(format); marks.push(['compress', wall(), 0]); }
      };
    document.addEventListener('zembra:invoke', (e) => {
      const detail = typeof e.detail === 'string' ? e.detail : '';
      const cmd = /"cmd":"([^"]+)"/.exec(detail.slice(0, 200));
      if (cmd && cmd[1].startsWith('store_')) marks.push([cmd[1] + ' ' + (/"name":"([^"]+)"/.exec(detail.slice(0, 300)) || ['', '?'])[1], wall(), detail.length]);
    }, true);
  }
  let phase = null;
  // The gaps between painted frames while a field is typed into: a long task (a store write,
  // say) shows as a gap however the keys fall.
  let lastFrame = null;
  const frame = (t) => {
    if (phase && lastFrame !== null) gaps.push([phase, t - lastFrame, performance.timeOrigin + t]);
    lastFrame = phase ? t : null;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  window.addEventListener('keydown', (e) => {
    if (!phase || e.key === 'F8') return;
    const start = e.timeStamp;
    const reached = performance.now();
    arrivals.push([phase, reached - start]);
    // The key's own task (the message posted now runs after it) and the frame after it (from
    // the frame's callbacks to the task after its painting), by the key's place in the field.
    const part = { task: null, frame: null, at: performance.timeOrigin + start, reached: performance.timeOrigin + reached, total: null };
    parts.push([phase, part]);
    const ended = new MessageChannel();
    ended.port1.onmessage = () => { part.task = performance.now() - reached; };
    ended.port2.postMessage(null);
    const channel = new MessageChannel();
    let framed = 0;
    channel.port1.onmessage = () => { samples.push([phase, performance.now() - start]); part.total = performance.now() - start; part.frame = performance.now() - framed; };
    requestAnimationFrame(() => { framed = performance.now(); channel.port2.postMessage(null); });
  }, true);
  const box = (sel) => {
    const el = document.querySelector(sel);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.left + Math.min(40, r.width / 2)), y: Math.round(r.top + Math.min(10, r.height / 2)) };
  };
  const tab = (label) => [...document.querySelectorAll('.subtabs [role=tab]')].find((b) => b.textContent.startsWith(label));
  const report = (key, value) => console.log('BENCH ' + key + ' ' + JSON.stringify(value));
  // F8 from the driver ends the field being typed into and opens the next one, whose place it
  // reports; after the last field it reports the samples.
  const steps = {
    url: () => box('.url-bar .url-editor .cm-content'),
    headers: () => { tab('Headers').click(); return box('.kv-row:not(.ghost) .kv-value'); },
    body: () => { tab('Body').click(); return box('.body-code .cm-content'); },
    scripts: () => { tab('Scripts').click(); return box('.scripts-code .cm-content'); },
  };
  let order = __FIELDS__;
  const next = () => {
    const name = order.shift();
    if (!name) return report('samples', { samples, gaps, arrivals, parts, marks });
    const tryBox = (n) => {
      const at = steps[name.split('#')[0]]();
      if (!at && n > 0) return setTimeout(() => tryBox(n - 1), 100);
      phase = name;
      report('field', { name, at });
    };
    tryBox(100);
  };
  window.addEventListener('keydown', (e) => { if (e.key === 'F8') { phase = null; setTimeout(next, 300); } }, true);
  // The URL field's editor loads on first use: the field is given the focus and let go once.
  const wait = () => {
    const field = document.querySelector('.request-editor .url-preview input');
    if (field && !field.dataset.asked) { field.dataset.asked = '1'; field.focus(); field.blur(); }
    document.querySelector('.request-editor .url-editor .cm-content') ? report('ready', true) : setTimeout(wait, 100);
  };
  wait();
})();
"""


def bare_page(page, home, core=(), url_width=None):
    """Builds the bare window (bench/bare_window.c, which serves the folder it is given) and the
    folder it serves for `page` in `home` (for the core page, with the parts named in `core`; with
    the URL field `url_width` pixels wide when given); answers the command to run, less the
    probe's path, which goes after the program."""
    out = os.path.join(home, "bare")
    os.makedirs(out)
    binary = os.path.join(out, "bare_window")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1"], capture_output=True,
                           text=True, check=True).stdout.split()
    subprocess.run(["gcc", "-O2", "-Wall", os.path.join(HERE, "..", "bare_window.c"), "-o", binary, *flags], check=True)
    served = os.path.join(out, "page")
    os.makedirs(served)
    with open(os.path.join(HERE, "bare", page + ".html")) as f:
        html = f.read()
    if url_width:
        # The program's URL field scrolls sideways with its scroll bar hidden.
        html = html.replace("</head>", "<style>.url-bar, .url-bar input { width: %dpx; } .url-editor .cm-scroller::-webkit-scrollbar "
                            "{ display: none; }</style></head>" % url_width)
    with open(os.path.join(served, "index.html"), "w") as f:
        f.write(html)
    if page in ("editors", "core"):
        # Bundled for production as the program's page is (React's production build, minified).
        source = {"editors": "editors.tsx", "core": "core.ts"}[page]
        subprocess.run(["npx", "esbuild", os.path.join(HERE, "bare", source), "--bundle", "--format=esm",
                        "--minify", "--target=es2022", "--jsx=automatic", "--log-level=warning",
                        "--define:process.env.NODE_ENV=\"production\"", "--define:CORE_OPTIONS=" + json.dumps(list(core)),
                        "--outfile=" + os.path.join(served, page + ".js")], cwd=ROOT, check=True)
    return [binary, served]


def percentile(values, p):
    values = sorted(values)
    if not values:
        return float("nan")
    k = (len(values) - 1) * p / 100
    lo, hi = int(k), min(int(k) + 1, len(values) - 1)
    return values[lo] + (values[hi] - values[lo]) * (k - lo)


def cpu_ms(root_pid):
    """CPU time (user and system) so far of the window's process and of each process under it
    (WebKit's web process among them), in milliseconds, by program name: a count the machine's
    load disturbs far less than the wall clock."""
    tick = os.sysconf("SC_CLK_TCK")
    children = {}
    for pid, name, fields in processes():
        children.setdefault(int(fields[1]), []).append((pid, name, int(fields[11]) + int(fields[12])))
    found = {}
    todo = [(root_pid, None)]
    seen = set()
    while todo:
        pid, _ = todo.pop()
        if pid in seen:
            continue
        seen.add(pid)
        for child, name, ticks in children.get(pid, []):
            found[name] = found.get(name, 0) + ticks * 1000 / tick
            todo.append((child, name))
    try:
        with open("/proc/%d/stat" % root_pid) as f:
            stat = f.read()
        fields = stat[stat.rindex(")") + 2:].split()
        found["window"] = (int(fields[11]) + int(fields[12])) * 1000 / tick
    except OSError:
        pass
    # The web process's main thread alone (the page's script, style, layout and painting), apart
    # from its compiler and memory-returning threads, which do not hold up the page's frames.
    web = web_process(root_pid)
    if web is not None:
        try:
            with open("/proc/%d/task/%d/stat" % (web, web)) as f:
                stat = f.read()
            fields = stat[stat.rindex(")") + 2:].split()
            found["web main thread"] = (int(fields[11]) + int(fields[12])) * 1000 / tick
        except OSError:
            pass
    return found


def processes():
    """Every process now running, as (pid, program name, the fields of its stat after the name)."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % pid) as f:
                stat = f.read()
        except OSError:
            continue
        yield int(pid), stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2:].split()


def run_ns(pid):
    """The time the main thread of process `pid` has run on a CPU, in nanoseconds (0 if gone)."""
    try:
        with open("/proc/%d/task/%d/schedstat" % (pid, pid)) as f:
            return int(f.read().split()[0])
    except (OSError, TypeError):
        return 0


def web_process(root_pid):
    """The id of WebKit's web process under the window's process, or None."""
    for pid, name, fields in processes():
        if name.startswith("WebKitWebProces") and int(fields[1]) == root_pid:
            return pid
    return None


def cpu_between(cpu_samples, start, end):
    """The web main thread's run time in milliseconds between two wall-clock times, from the samples
    taken every 10 ms (to the nearest samples around them)."""
    before = [ns for t, ns in cpu_samples if t <= start]
    after = [ns for t, ns in cpu_samples if t >= end]
    if not before or not after:
        return float("nan")
    return (after[0] - before[-1]) / 1e6


def write_timeline(path, fields, result, logged, cpu_samples, shift=0.0):
    """Writes keys, long frame gaps, the workspace's writes and JavaScriptCore's collections in time
    order to `path`, and prints what overlapped each field's slowest keys. `shift` is how late the
    keys' event time stamps read (ms); each key is placed that much earlier, at its press."""
    events = []
    keys = {}
    for name, part in result.get("parts", []):
        if part.get("at") is None:
            continue
        keys.setdefault(name, []).append(part)
        total = None if part.get("total") is None else part["total"] + shift
        events.append((part["at"] - shift, "key %s #%d: %s ms (task %s, frame %s)" % (
            name, len(keys[name]) - 1, fmt(total), fmt(part.get("task")), fmt(part.get("frame")))))
    for name, gap, at in result.get("gaps", []):
        if gap > 20:
            events.append((at - gap, "frame gap %s %.0f ms" % (name, gap)))
    marks = result.get("marks", [])
    for what, at, size in marks:
        events.append((at, "%s%s" % (what, " %d chars" % size if size else "")))
    collections = []
    for at, text in logged:
        if "GC" in text and "BENCH" not in text:
            collections.append((at, text))
            events.append((at, "printed: " + text.strip()))
    events.sort()
    with open(path, "w") as f:
        last = None
        for at, text in events:
            cpu = "" if last is None else "  (web main CPU since last line %.1f ms)" % cpu_between(cpu_samples, last, at)
            f.write("%.1f %s%s\n" % (at, text, cpu))
            last = at
    print("what overlapped each field's slowest keys (timeline in %s):" % path)
    for name in fields:
        got = [p for p in keys.get(name, []) if p.get("total") is not None]
        if not got:
            continue
        order = sorted(range(len(got)), key=lambda i: -got[i]["total"])
        median = order[len(order) // 2]
        for i in sorted(order[:4]) + [median]:
            p = got[i]
            start, end = p["at"] - shift, p["at"] + p["total"]
            gcs = [t.strip()[:90] for at, t in collections if start - 5 <= at <= end + 5]
            near = ["%s %+.0f ms" % (w, at - start) for w, at, _ in marks if start - 2000 <= at <= end]
            print("  %-8s #%d%s %5.0f ms, web main CPU %.1f ms; collections: %s; writes: %s" % (
                name, i, " (median)" if i == median else "", end - start, cpu_between(cpu_samples, start, end),
                " | ".join(gcs) or "none", ", ".join(near) or "none"))


class KeySender:
    """Sends keys to the focused window of an X display through the XTEST extension, each press at
    its own time on a fixed schedule. `xdotool type --delay D` does not keep its delay here: its
    keys come every D/2 plus its own overhead (26–29 ms for 50)."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise SystemExit("cannot open display " + display)

    def type(self, keys, interval_ms):
        """Presses each key `interval_ms` after the one before (a press that falls late does not
        move the ones after it) and releases it halfway to the next; answers the wall-clock time
        of each press in milliseconds. Takes key names with a key of their own ("a", "End")."""
        codes = [self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(k.encode())) for k in keys]
        if not all(codes):
            raise SystemExit("no key for one of %r" % (keys,))
        pressed_at = []
        start = time.monotonic()
        for i, code in enumerate(codes):
            for pressed, at in ((1, i), (0, i + 0.5)):
                wait = start + at * interval_ms / 1000 - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                if pressed:
                    pressed_at.append(time.time() * 1000)
                self.xtst.XTestFakeKeyEvent(self.display, code, pressed, 0)
                self.x11.XFlush(self.display)
        return pressed_at

    def close(self):
        self.x11.XCloseDisplay(self.display)


def median_gap(parts, name):
    """The median time between two keydowns' time stamps in field `name` (ms): the cadence the
    page saw (a pause between bursts is one gap in ten and leaves the median alone)."""
    at = sorted(p["at"] for n, p in parts if n == name and p.get("at") is not None)
    gaps = sorted(b - a for a, b in zip(at, at[1:]))
    return gaps[len(gaps) // 2] if gaps else float("nan")


def from_sent(parts, sent, name):
    """For the keys of field `name` whose press time the driver took: each key's time from its
    press to the task after its frame on the machine's wall clock (the page's own clock, not the
    event's converted X server time stamp), from its press to the page's keydown handler, and the
    median error of the time stamps (the stamp's wall-clock time less the press's; positive when
    a key reads late). None when the page saw another number of keys than were pressed."""
    got = [p for n, p in parts if n == name and p.get("at") is not None]
    pressed = sent.get(name, [])
    if not pressed or len(got) != len(pressed):
        return None
    latencies = [p["at"] + p["total"] - t for p, t in zip(got, pressed) if p.get("total") is not None]
    to_page = [p["reached"] - t for p, t in zip(got, pressed)]
    errors = sorted(p["at"] - t for p, t in zip(got, pressed))
    return latencies, to_page, errors[len(errors) // 2]


def fmt(value):
    return "-" if value is None else "%.1f" % value


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--smoke", default=os.path.join(ROOT, "build", "tests", "zembra_smoke"))
    parser.add_argument("--xclose", default=os.path.join(ROOT, "build", "tests", "xclose"),
                        help="the test helper that reports the window's damage")
    parser.add_argument("--keys", type=int, default=60, help="keys typed into each field")
    parser.add_argument("--interval", type=float, default=50,
                        help="milliseconds from one key press to the next (sent through XTEST on a fixed schedule)")
    parser.add_argument("--xdotool", action="store_true",
                        help="type with `xdotool type --delay 50` as the passes before the eighth did: a key "
                             "every 26-29 ms, not 50 (xdotool waits half the delay after a press and half after "
                             "its release)")
    parser.add_argument("--pause-every", type=int, default=0,
                        help="pause 0.6 s after every N keys, so the workspace is written while typing")
    parser.add_argument("--folders", type=int, default=200, help="folders of the workspace")
    parser.add_argument("--per-folder", type=int, default=50, help="requests in each folder")
    parser.add_argument("--no-autosave", action="store_true",
                        help="turn automatic saving off, so typing leaves the workspace alone")
    parser.add_argument("--perf", metavar="PREFIX",
                        help="record WebKit's web process with `perf record -g` while each field is typed "
                             "into, to PREFIX-<field>.data (needs perf and root or perf_event_paranoid <= 1)")
    parser.add_argument("--by-key", action="store_true",
                        help="type one key at a time, 150 ms apart, and report the web process's main-thread "
                             "CPU of each of a field's first keys by place (the later keys' median beside them)")
    parser.add_argument("--timeline", metavar="PATH",
                        help="write every key, frame gap over 20 ms, workspace write, JavaScriptCore collection "
                             "(run with JSC_logGC=true in the environment) and the web main thread's CPU per 10 ms "
                             "to PATH on one clock, and name what overlapped each field's slowest keys")
    parser.add_argument("--empty", action="store_true",
                        help="an empty workspace whose one tab is a new request (not saved anywhere) holding the "
                             "same request: what the workspace's size adds is the gap to the run without")
    parser.add_argument("--page", choices=("plain", "editors", "core"),
                        help="the floor instead of the program: a bare WebKitGTK window (bench/bare_window.c) showing "
                             "plain form controls (plain), the program's URL field and body editor views alone "
                             "(editors), or CodeMirror's own editor views with no React and none of the program's "
                             "code (core, see --core), with the same probe and driver")
    parser.add_argument("--core", default="",
                        help="with --page core, what to add to the editor views, separated by commas: selection "
                             "(drawSelection, all), json and lines (the body's language, the body's and the "
                             "scripts' line numbers), js (the scripts' language), setup (the editor component's "
                             "default configuration as the program's views ask for it); none unless told")
    parser.add_argument("--url-width", type=int,
                        help="with --page, the URL field's width in pixels (900 unless told; the program's is 204 in "
                             "this window, narrower than its URL, so that field scrolls sideways on every key)")
    parser.add_argument("--fields", default=None,
                        help="the fields in the order typed into (the first pays for the code run for the first time): "
                             "url, headers, body and scripts (the request's pre-request script), all four unless told "
                             "(--page editors has no scripts editor); a field typed into again is named with a # and "
                             "a number, e.g. url,body,url#2")
    args = parser.parse_args()
    fields = [f for f in (args.fields or ("url,headers,body" if args.page == "editors" else "url,headers,body,scripts")).split(",") if f]
    if not fields or any(f.split("#")[0] not in ("url", "headers", "body", "scripts") for f in fields):
        parser.error("--fields takes url, headers, body and scripts, separated by commas (a field again as url#2)")
    if args.page == "editors" and "scripts" in fields:
        parser.error("--page editors has no scripts editor: leave scripts out of --fields")
    core = [c for c in args.core.split(",") if c]
    if any(c not in ("selection", "json", "js", "lines", "setup") for c in core) or (core and args.page != "core"):
        parser.error("--core takes selection, json, js, lines and setup, separated by commas, with --page core")
    if args.url_width and not args.page:
        parser.error("--url-width goes with --page")

    home = tempfile.mkdtemp(prefix="zembra-typing-")
    data = os.path.join(home, "data", "com.kestrov.zembra")
    command = [args.smoke]
    title = "Zembra"
    if args.page:
        command, title = bare_page(args.page, home, core, args.url_width), "Bare"
    elif args.empty:
        subprocess.run(["npx", "vite-node", os.path.join(HERE, "data.ts"), data, "1", "2", "empty"], cwd=ROOT, check=True)
    else:
        subprocess.run(["npx", "vite-node", os.path.join(HERE, "data.ts"), data,
                        str(args.folders), str(args.per_folder)], cwd=ROOT, check=True)
    if args.no_autosave:
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump({"autoSave": False}, f)
    with open(os.path.join(home, "probe.js"), "w") as f:
        f.write(PROBE.replace("__FIELDS__", json.dumps(fields)).replace("__TIMELINE__", json.dumps(bool(args.timeline))))
    xvfb, display = start_xvfb()
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), DISPLAY=display,
               WEBKIT_DISABLE_DMABUF_RENDERER="1", ZEMBRA_TEST_SCRIPT=os.path.join(home, "probe.js"))
    if args.page:
        command.insert(1, os.path.join(home, "probe.js"))
    proc = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    lines = queue.Queue()
    # Every line the program and its web process print, with the wall-clock time it arrived (the
    # collections JSC_logGC=true reports end when their line is printed).
    logged = []

    def read_lines():
        for l in proc.stdout:
            if args.timeline:
                logged.append((time.time() * 1000, l.rstrip("\n")))
            lines.put(l)
    threading.Thread(target=read_lines, daemon=True).start()
    # The web main thread's run time every 10 ms, for the timeline.
    cpu_samples = []
    sampling = threading.Event()

    def sample_cpu():
        web = None
        while not sampling.wait(0.01):
            web = web or web_process(proc.pid)
            if web is not None:
                cpu_samples.append((time.time() * 1000, run_ns(web)))
    if args.timeline:
        threading.Thread(target=sample_cpu, daemon=True).start()
    xdo = lambda *a: subprocess.run(["xdotool", *a], env=dict(env), capture_output=True, text=True, timeout=60)
    sender = None

    def line(prefix, timeout=120):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                text = lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                break
            i = text.find(prefix)
            if i >= 0:
                return json.loads(text[i + len(prefix):])
        raise SystemExit("no " + prefix)

    try:
        t0 = time.monotonic()
        line("BENCH ready ")
        print("window ready with the workspace after %.1f s" % (time.monotonic() - t0), flush=True)
        window = xdo("search", "--onlyvisible", "--name", title).stdout.split()[0]
        xdo("windowfocus", "--sync", window)
        if not args.xdotool:
            sender = KeySender(display)
        painted = {}
        places = {}
        cpu = {}
        by_key = {}
        # The wall-clock time of each key press the driver sent itself, by field.
        sent = {}
        # The page at rest for 3 s (the probe's frame loop runs), per 50 ms, the time between keys.
        before = cpu_ms(proc.pid)
        time.sleep(3)
        cpu["at rest"] = {k: (v - before.get(k, 0)) / 60 for k, v in cpu_ms(proc.pid).items()}
        for _ in fields:
            xdo("key", "F8")
            field = line("BENCH field ")
            at = field["at"]
            xdo("mousemove", "--window", window, str(at["x"]), str(at["y"]))
            xdo("click", "1")
            if sender is not None and not args.by_key:
                sent[field["name"]] = sender.type(["End"], 0)
            else:
                xdo("key", "End")
            time.sleep(0.3)
            # What the window draws again while the field is typed into: the area a key costs
            # to paint, which the machine's load does not change.
            title = xdo("getwindowname", window).stdout.strip()
            damage = subprocess.Popen([args.xclose, "damage", title, "300"], env=dict(env),
                                      stdout=subprocess.PIPE, text=True)
            # One key every 50 ms (--interval), like quick typing; with --pause-every, in bursts
            # with pauses longer than the store's quiet time, so a write falls between two bursts.
            recorder = None
            if args.perf:
                web = web_process(proc.pid)
                if web is not None:
                    recorder = subprocess.Popen(["perf", "record", "-q", "-g", "-F", "999", "-p", str(web), "-o",
                                                 "%s-%s.data" % (args.perf, field["name"])],
                                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    time.sleep(0.5)
            before = cpu_ms(proc.pid)
            text = ("abcdefghij" * 20)[: args.keys]
            step = args.pause_every or len(text)
            if args.by_key:
                # One key per call, with the main thread's run time (in nanoseconds, unlike the
                # tick counts of /proc's stat) read before and after each.
                web = web_process(proc.pid)
                spent = []
                for c in text:
                    start = run_ns(web)
                    xdo("key", c)
                    time.sleep(0.15)
                    spent.append((run_ns(web) - start) / 1e6)
                by_key[field["name"]] = spent
            for i in range(0 if not args.by_key else len(text), len(text), step):
                if i:
                    time.sleep(0.6)
                if args.xdotool:
                    xdo("type", "--delay", "50", text[i:i + step])
                else:
                    sent[field["name"]] += sender.type(list(text[i:i + step]), args.interval)
            # Taken before the store's quiet time ends, so a write after the field is not counted.
            time.sleep(0.3)
            after = cpu_ms(proc.pid)
            if recorder is not None:
                recorder.send_signal(signal.SIGINT)
                recorder.wait(60)
            cpu[field["name"]] = {k: (v - before.get(k, 0)) / len(text) for k, v in after.items()}
            time.sleep(0.2)
            damage.terminate()
            rects = [[float(x) for x in l.split()] for l in damage.stdout.read().splitlines() if l.strip()]
            damage.wait()
            painted[field["name"]] = (sum(r[3] * r[4] for r in rects), max((r[3] * r[4] for r in rects), default=0))
            # Where the largest areas were (x, y, width, height in the window), most often first.
            big = {}
            for r in rects:
                if r[3] * r[4] >= 50000:
                    big[tuple(int(v) for v in r[1:5])] = big.get(tuple(int(v) for v in r[1:5]), 0) + 1
            if big:
                places[field["name"]] = sorted(big.items(), key=lambda kv: -kv[1])[:3]
        xdo("key", "F8")
        result = line("BENCH samples ")
        samples, gaps, arrivals = result["samples"], result["gaps"], result["arrivals"]
        print("%-8s %5s %8s %8s %8s %14s %10s %13s %15s %14s %9s" % (
            "field", "keys", "p50 ms", "p95 ms", "max ms", "longest frame", "frames>50", "to page p95",
            "painted px/key", "largest area", "key gap"))
        for name in fields:
            ms = [s[1] for s in samples if s[0] == name]
            frames = [g[1] for g in gaps if g[0] == name]
            reached = [a[1] for a in arrivals if a[0] == name]
            total, largest = painted.get(name, (0, 0))
            print("%-8s %5d %8.1f %8.1f %8.1f %11.1f ms %10d %10.1f ms %15d %14d %6.1f ms" % (
                name, len(ms), percentile(ms, 50), percentile(ms, 95), max(ms or [float("nan")]),
                max(frames or [float("nan")]), sum(1 for f in frames if f > 50), percentile(reached, 95),
                total / max(1, len(ms)), largest, median_gap(result.get("parts", []), name)))
        for name in fields:
            if name in places:
                print("  %-8s areas over 50,000 px (x, y, width, height: times) %s" % (
                    name, "  ".join("%d,%d %dx%d: %d" % (*k, n) for k, n in places[name])))
        shift = 0.0
        if sent:
            # The event's time stamp comes from the X server's clock, converted by WebKit, and can
            # be tens of milliseconds off on a loaded machine; the press time the driver took is
            # on the page's own clock.
            print("from the key's press (driver's clock) to the task after its frame:")
            for name in fields:
                found = from_sent(result.get("parts", []), sent, name)
                if found is None:
                    print("  %-8s the page saw %d keys of %d pressed" % (
                        name, sum(1 for n, _ in result.get("parts", []) if n == name), len(sent.get(name, []))))
                    continue
                latencies, to_page, error = found
                shift = error
                print("  %-8s p50 %5.1f ms  p95 %5.1f ms  max %5.1f ms;  to page p50 %5.1f, p95 %5.1f ms   "
                      "(the event time stamps read %+.1f ms)" % (
                          name, percentile(latencies, 50), percentile(latencies, 95), max(latencies),
                          percentile(to_page, 50), percentile(to_page, 95), error))
        # Which keys were slow: the first keys of a field pay for code run for the first time.
        for name in fields:
            ms = [s[1] for s in samples if s[0] == name]
            slow = sorted(range(len(ms)), key=lambda i: -ms[i])[:4]
            print("  %-8s slowest keys (index: ms) %s" % (name, "  ".join("%d: %.0f" % (i, ms[i]) for i in sorted(slow))))
        print("CPU ms per key (user and system, from /proc):")
        for name in ["at rest"] + fields:
            shares = sorted(cpu.get(name, {}).items(), key=lambda kv: -kv[1])
            print("  %-8s %s" % (name, "  ".join("%s %.1f" % kv for kv in shares if kv[1] >= 0.05)))
        if by_key:
            print("key's task / its frame in ms, by place in the field (0 is End); the rest's median:")
            for name in fields:
                got = [p[1] for p in result.get("parts", []) if p[0] == name]
                med = lambda xs: sorted(xs)[len(xs) // 2] if xs else float("nan")
                print("  %-8s %s   7+: %.1f / %.1f" % (name, "  ".join("%d: %.1f / %.1f" % (i, p["task"] or -1, p["frame"] or -1)
                                                                   for i, p in enumerate(got[:7])),
                                                  med([p["task"] or 0 for p in got[7:]]), med([p["frame"] or 0 for p in got[7:]])))
            print("web main thread CPU ms of each key (150 ms apart) by place; the rest's median:")
            for name in fields:
                spent = by_key.get(name, [])
                rest = sorted(spent[6:])
                print("  %-8s %s   6+: %.1f" % (name, "  ".join("%d: %.1f" % (i, ms) for i, ms in enumerate(spent[:6])),
                                                rest[len(rest) // 2] if rest else float("nan")))
        if args.timeline:
            write_timeline(args.timeline, fields, result, logged, cpu_samples, shift)
        print("load average: %.2f %.2f %.2f" % os.getloadavg())
    finally:
        sampling.set()
        if sender is not None:
            sender.close()
        proc.terminate()
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
