#!/usr/bin/python3
"""Start-up time and idle memory of Zembra against a bare WebKitGTK window.

Run by hand (not part of the tests):

    /usr/bin/python3 bench/startup.py [--runs 10]

It exits with 0 when both targets are met, 1 when one is missed.

Under its own Xvfb it starts each program in turn with a fresh HOME, takes the time from
spawning the process to the page's first paint (reported by an injected probe on the console),
waits for the page to go idle, sums the PSS of the process and all its descendants (the web and
network processes), then closes the window and reaps the process.
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "smoke"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from procs import rollup_kb  # noqa: E402
from xvfb import start_xvfb  # noqa: E402

BENCH = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH)
MARKER = "BENCH-FIRST-PAINT"
WINDOW_MARKER = "BENCH-WINDOW-PAINT"
NO_CONTENT = "BENCH-NO-CONTENT"

# Targets: start-up at most this many times the bare window's, PSS at most this many MB above.
STARTUP_RATIO_TARGET = 1.2
PSS_EXTRA_TARGET_MB = 40.0

# Waits for #root to have content, then for the animation frame that draws it and a task after
# that frame, then reports on the console.
PROBE = r"""
(function () {
  // The marker line carries where the time went, in ms since navigation start (timeOrigin is
  // the wall clock at navigation start, to compare with the driver's spawn time).
  const timings = () => {
    const nav = performance.getEntriesByType('navigation')[0] || {};
    return JSON.stringify({
      origin: performance.timeOrigin,
      response: nav.responseEnd || 0,
      dcl: nav.domContentLoadedEventEnd || 0,
      content: filledAt,
      frame: frameAt,
      // Whether the painted frame held the loaded window or still its "Loading…" view.
      app: !!document.querySelector('.app'),
      appAt,
      // The page's own marks: when its stores were asked for and when their answer was in.
      stores: (performance.getEntriesByName('zembra:stores-read-start')[0] || {}).startTime || 0,
      storesIn: (performance.getEntriesByName('zembra:stores-read-end')[0] || {}).startTime || 0,
      paint: performance.now(),
    });
  };
  let frameAt = 0;
  // The frame is drawn once its animation-frame callbacks have run; a task queued from one runs
  // after that drawing. (A second animation frame would also wait for whatever long task
  // follows the frame, such as the window's first render after a "Loading…" frame.)
  const afterFrame = (report) => requestAnimationFrame(() => setTimeout(report, 0));
  const marker = () => requestAnimationFrame(() => {
    frameAt = performance.now();
    setTimeout(() => console.log('BENCH-FIRST-PAINT ' + timings()), 0);
  });
  const filled = () => {
    const root = document.getElementById('root');
    return !!root && (root.childElementCount > 0 || root.textContent.trim() !== '');
  };
  let filledAt = 0;
  let appAt = 0;
  // When the loaded window (rather than its "Loading…" view) is first in the document.
  // Its frame drawn (found as for the first paint) is reported on a line of its own: the time
  // to a usable window, which the first paint may come before.
  const appWatch = new MutationObserver(() => {
    if (!document.querySelector('.app')) return;
    appAt = performance.now();
    appWatch.disconnect();
    afterFrame(() => console.log('BENCH-WINDOW-PAINT ' + JSON.stringify({ appAt, paint: performance.now() })));
  });
  appWatch.observe(document.documentElement, { childList: true, subtree: true });
  setTimeout(() => appWatch.disconnect(), 60000);
  if (filled()) { filledAt = performance.now(); return marker(); }
  let timer = 0;
  const observer = new MutationObserver(() => {
    if (!filled()) return;
    filledAt = performance.now();
    observer.disconnect();
    clearTimeout(timer);
    marker();
  });
  observer.observe(document.documentElement, { childList: true, subtree: true, characterData: true });
  timer = setTimeout(() => { observer.disconnect(); console.log('BENCH-NO-CONTENT'); }, 60000);
})();
"""


def build_bare_window():
    out = os.path.join(BENCH, "out")
    os.makedirs(out, exist_ok=True)
    binary = os.path.join(out, "bare_window")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1"],
                           check=True, capture_output=True, text=True).stdout.split()
    subprocess.run(["gcc", "-O2", "-Wall", os.path.join(BENCH, "bare_window.c"), "-o", binary,
                    *flags], check=True)
    return binary


# --- processes ------------------------------------------------------------------------------

def read_stat(pid):
    """(comm, ppid) of a process, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    # comm may hold spaces and parentheses; the fields after it start at the last ')'.
    comm = text[text.index("(") + 1:text.rindex(")")]
    ppid = int(text[text.rindex(")") + 2:].split()[1])
    return comm, ppid


def descendants(root):
    """Every live process below `root`, as {pid: comm}."""
    children = {}
    comms = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        stat = read_stat(int(entry))
        if stat is None:
            continue
        comms[int(entry)] = stat[0]
        children.setdefault(stat[1], []).append(int(entry))
    found = {}
    todo = list(children.get(root, []))
    while todo:
        pid = todo.pop()
        if pid in found:
            continue
        found[pid] = comms[pid]
        todo.extend(children.get(pid, []))
    return found


def other_webkit_processes(ours):
    """How many WebKit processes outside `ours` are running: their pages share libraries with
    ours, which lowers our PSS, and they take CPU time."""
    n = 0
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) not in ours:
            stat = read_stat(int(entry))
            n += stat is not None and stat[0].startswith("WebKit")
    return n


def cpu_ms(pid):
    """User and system CPU time a process has used so far, in ms (None once it is gone)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) * 1000.0 / os.sysconf("SC_CLK_TCK")


def pss_by_mapping(pid):
    """PSS in kB per kind of mapping: the file's name for a mapped file (a library, the program),
    "[heap]", "[stack]", and for anonymous memory "anon rw" or "anon rwx" (JIT code)."""
    out = {}
    name = None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                head = line.split(None, 5)
                if head and "-" in head[0] and not head[0].endswith(":"):
                    path = head[5].strip() if len(head) > 5 else ""
                    perms = head[1]
                    if path.startswith("/"):
                        name = os.path.basename(path)
                    elif path:
                        name = path
                    else:
                        name = "anon " + ("rwx" if "x" in perms else perms[:2])
                elif head and head[0] == "Pss:" and name is not None:
                    out[name] = out.get(name, 0) + int(head[1])
    except OSError:
        pass
    return out


# --- one run ----------------------------------------------------------------------------------

class Run:
    """One start of a program with a fresh HOME; its output is collected line by line with the
    time each line was read."""

    def __init__(self, argv, display, env_extra):
        self.home = tempfile.mkdtemp(prefix="zembra-bench-")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(DISPLAY=display, HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"),
                   WEBKIT_DISABLE_DMABUF_RENDERER="1")
        env.update(env_extra)
        self.lines = []
        self.eof = False
        self.cond = threading.Condition()
        self.started = time.monotonic()
        self.started_epoch_ms = time.time() * 1000.0
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            now = time.monotonic()
            with self.cond:
                self.lines.append((now, line.rstrip("\n")))
                self.cond.notify_all()
        with self.cond:
            self.eof = True
            self.cond.notify_all()

    def wait_marker(self, timeout, marker=MARKER):
        """Seconds from spawning to the line holding the first-paint marker (or `marker`), and
        that line."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for when, line in self.lines:
                    if marker in line:
                        return when - self.started, line
                    if NO_CONTENT in line:
                        raise RuntimeError("the page never put anything into #root")
                left = deadline - time.monotonic()
                if left <= 0 or self.eof:
                    output = "\n".join(line for _, line in self.lines[-40:])
                    raise RuntimeError(f"no first paint within {timeout} s; output:\n{output}")
                self.cond.wait(min(left, 0.5))

    def finish(self, close, timeout=20):
        """Closes the window (or signals the process), reaps it and any process it left."""
        left_behind = descendants(self.proc.pid)
        try:
            if self.proc.poll() is None:
                if close() != 0:
                    self.proc.send_signal(signal.SIGTERM)
                try:
                    self.proc.wait(timeout)
                except subprocess.TimeoutExpired:
                    print(f"  {os.path.basename(self.proc.args[0])} did not exit on close; SIGTERM",
                          file=sys.stderr)
                    self.proc.send_signal(signal.SIGTERM)
                    try:
                        self.proc.wait(5)
                    except subprocess.TimeoutExpired:
                        self.proc.kill()
                        self.proc.wait()
            # The web processes end once their parent has gone; give them a moment, then
            # remove any that stayed (same pid and name as when they were listed).
            for _ in range(50):
                left_behind = {p: c for p, c in left_behind.items()
                               if (read_stat(p) or (None,))[0] == c}
                if not left_behind:
                    break
                time.sleep(0.1)
            for pid in left_behind:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            self.reader.join(5)
            self.proc.stdout.close()
            shutil.rmtree(self.home, ignore_errors=True)


class Program:
    def __init__(self, name, title, argv, env_extra, loaded_window=False):
        self.name = name
        # Whether the page shows a loaded window (`.app`) after its first paint; the bare page's
        # first paint is its whole window.
        self.loaded_window = loaded_window
        self.title = title
        self.argv = argv
        self.env_extra = env_extra
        self.startup = []  # seconds
        self.window = []  # seconds from spawn to the loaded window's frame painted
        self.pss = []  # kB, summed over the process tree
        self.parts = []  # {comm: kB} per run
        self.disturbed = 0  # runs during which other WebKit processes were running
        self.phases = []  # {phase: ms} per run, from the probe's timings
        self.cpu = []  # {comm: ms} per run: CPU time used from spawn to the PSS reading
        self.maps = []  # {comm: {mapping: kB}} per run, with --maps


def measure(program, display, args, xclose_env):
    run = Run(program.argv, display, program.env_extra)

    def close():
        return subprocess.run([args.xclose, "close", program.title], env=xclose_env,
                              capture_output=True, timeout=30).returncode

    try:
        startup, line = run.wait_marker(args.timeout)
        phases = probe_phases(line, run.started_epoch_ms)
        window = run.wait_marker(args.timeout, WINDOW_MARKER)[0] if program.loaded_window else startup
        time.sleep(args.idle)
        tree = {run.proc.pid: (read_stat(run.proc.pid) or ("program",))[0]}
        tree.update(descendants(run.proc.pid))
        others = other_webkit_processes(tree)
        parts = {}
        cpu = {}
        maps = {}
        total = 0
        for pid, comm in tree.items():
            used = cpu_ms(pid)
            if used is not None:
                cpu[comm] = cpu.get(comm, 0) + used
            kb = rollup_kb(pid)
            if kb is None:
                if pid == run.proc.pid:
                    raise RuntimeError(f"cannot read the PSS of {program.name}")
                print(f"  cannot read the PSS of {comm} ({pid})", file=sys.stderr)
                continue
            total += kb
            parts[comm] = parts.get(comm, 0) + kb
            if args.maps:
                into = maps.setdefault(comm, {})
                for name, size in pss_by_mapping(pid).items():
                    into[name] = into.get(name, 0) + size
    finally:
        run.finish(close)
    program.startup.append(startup)
    program.window.append(window)
    program.pss.append(total)
    program.parts.append(parts)
    program.cpu.append(cpu)
    program.maps.append(maps)
    if phases:
        program.phases.append(phases)
    program.disturbed += others > 0
    return startup, total, others


def probe_phases(line, spawned_epoch_ms):
    """The probe's timings as phases in ms: spawn to navigation start, then from navigation start
    to the document's response, DOMContentLoaded, content in #root and the first paint."""
    try:
        t = json.loads(line[line.index(MARKER) + len(MARKER):])
    except ValueError:
        return None
    return {
        "spawn -> navigation start": t["origin"] - spawned_epoch_ms,
        "navigation -> document received": t["response"],
        "navigation -> stores asked for": t.get("stores") or float("nan"),
        "navigation -> DOMContentLoaded end": t["dcl"],
        "navigation -> stores' answer in": t.get("storesIn") or float("nan"),
        "navigation -> content in #root": t["content"],
        "navigation -> next animation frame": t["frame"],
        "navigation -> loaded window in the document": t.get("appAt") or float("nan"),
        "navigation -> first paint": t["paint"],
        "runs whose first paint held the loaded window": 1 if t.get("app") else 0,
    }


# --- report -----------------------------------------------------------------------------------

def mb(kb):
    return kb / 1024.0


def summary(values, scale, unit):
    return (f"median {scale(statistics.median(values)):7.1f} {unit}"
            f"  (min {scale(min(values)):.1f}, max {scale(max(values)):.1f})")


def machine():
    version = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"],
                             capture_output=True, text=True).stdout.strip()
    with open("/proc/meminfo") as f:
        mem_kb = int(f.readline().split()[1])
    return f"{os.cpu_count()} CPUs, {mem_kb / 1024 / 1024:.1f} GiB memory, WebKitGTK {version}"


def report_maps(bare, zembra, top):
    """Per process, the mappings whose median PSS differs most between the two programs."""
    print()
    print("idle PSS by mapping, median MB (bare, zembra, difference), largest differences first:")
    # The program's own process has a different name in each.
    own = {bare.argv[0]: "program", zembra.argv[0]: "program"}

    def per_kind(p):
        kinds = {}
        for run in p.maps:
            for comm, maps in run.items():
                key = "program" if comm in (os.path.basename(a)[:15] for a in own) else comm
                for name, kb in maps.items():
                    kinds.setdefault((key, name), []).append(kb)
        n = len(p.maps)
        return {k: statistics.median(v + [0] * (n - len(v))) for k, v in kinds.items()}

    a, b = per_kind(bare), per_kind(zembra)
    for comm in sorted({k[0] for k in list(a) + list(b)}):
        names = {k[1] for k in list(a) + list(b) if k[0] == comm}
        rows = sorted(names, key=lambda n: -abs(b.get((comm, n), 0) - a.get((comm, n), 0)))[:top]
        print(f"  {comm}")
        for n in rows:
            x, y = a.get((comm, n), 0), b.get((comm, n), 0)
            print(f"    {n[:40]:<40} {mb(x):7.1f} {mb(y):7.1f} {mb(y - x):+7.1f}")


def report(bare, zembra, before=None):
    ms = lambda s: s * 1000.0  # noqa: E731
    print()
    print(f"machine: {machine()}")
    for p in (bare, zembra) + ((before,) if before else ()):
        disturbed = f", {p.disturbed} with other WebKit processes running" if p.disturbed else ""
        print(f"{p.name} ({len(p.startup)} runs{disturbed})")
        print(f"  start-up to first paint: {summary(p.startup, ms, 'ms')}")
        if p.loaded_window:
            print(f"  to the loaded window:    {summary(p.window, ms, 'ms')}")
        print(f"  idle PSS, process tree:  {summary(p.pss, mb, 'MB')}")
        names = sorted({c for parts in p.parts for c in parts})
        for c in names:
            values = [parts.get(c, 0) for parts in p.parts]
            print(f"    {c:<22} median {mb(statistics.median(values)):7.1f} MB")
        print("  CPU time from spawn to the PSS reading (ms, median):")
        for c in sorted({c for cpu in p.cpu for c in cpu}):
            values = [cpu.get(c, 0) for cpu in p.cpu]
            print(f"    {c:<22} {statistics.median(values):7.0f}")
        print(f"    {'all':<22} {statistics.median([sum(cpu.values()) for cpu in p.cpu]):7.0f}")
        if p.phases:
            print("  where the start-up went (ms, median):")
            for phase in p.phases[0]:
                values = [ph[phase] for ph in p.phases if ph[phase] == ph[phase]]  # not NaN
                if not values:
                    continue
                figure = sum(values) if phase.startswith("runs ") else statistics.median(values)
                print(f"    {phase:<46} {figure:7.1f}")
    if before:
        print()
        print(f"{before.name}:")
        print(f"  start-up: {ratio_of(before.startup, bare.startup):.2f}x the bare window; loaded window "
              f"painted: {ratio_of(before.window, bare.startup):.2f}x; idle PSS: "
              f"{mb(statistics.median(before.pss) - statistics.median(bare.pss)):+.1f} MB")
        print(f"  CPU from spawn to the PSS reading, all processes: "
              f"{ratio_of(cpu_sums(before), cpu_sums(bare)):.2f}x the bare window's")
    ratio = ratio_of(zembra.startup, bare.startup)
    extra = mb(statistics.median(zembra.pss) - statistics.median(bare.pss))
    ok_time = ratio <= STARTUP_RATIO_TARGET
    ok_pss = extra <= PSS_EXTRA_TARGET_MB
    print()
    if before:
        print(f"{zembra.name}:")
    print(f"start-up: {ratio:.2f}x the bare window (target <= {STARTUP_RATIO_TARGET}x): "
          + ("met" if ok_time else "MISSED"))
    print(f"loaded window painted: {ratio_of(zembra.window, bare.startup):.2f}x the bare window's first "
          "paint (no target)")
    print(f"idle PSS: {extra:+.1f} MB over the bare window (target <= +{PSS_EXTRA_TARGET_MB:.0f} MB): "
          + ("met" if ok_pss else "MISSED"))
    print(f"CPU from spawn to the PSS reading, all processes: "
          f"{ratio_of(cpu_sums(zembra), cpu_sums(bare)):.2f}x the bare window's")
    return ok_time and ok_pss


def ratio_of(values, floor):
    return statistics.median(values) / statistics.median(floor)


def cpu_sums(p):
    return [sum(cpu.values()) for cpu in p.cpu]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--smoke", default=os.path.join(REPO, "build", "tests", "zembra_smoke"),
                        help="the program built with the console and script hooks")
    parser.add_argument("--xclose", default=os.path.join(REPO, "build", "tests", "xclose"),
                        help="the helper that closes a window by its title")
    parser.add_argument("--before", metavar="PATH",
                        help="another build of the program (say, main's) measured in the same "
                        "rotation, for a before-and-after pair taken side by side")
    parser.add_argument("--busy", type=int, default=0, metavar="N",
                        help="keep N busy loops running on the CPUs for the whole run (a busy machine)")
    parser.add_argument("--runs", type=int, default=10, help="measured runs of each program")
    parser.add_argument("--warmup", type=int, default=1,
                        help="unmeasured runs of each program first (fills the page cache)")
    parser.add_argument("--idle", type=float, default=3.0,
                        help="seconds after first paint before the PSS is read")
    parser.add_argument("--timeout", type=float, default=60.0,
                        help="seconds to wait for the first paint")
    parser.add_argument("--maps", type=int, default=0, metavar="N",
                        help="also print, per process, the N mappings (libraries, heap, anonymous "
                        "memory, JIT code) whose idle PSS differs most from the bare window's")
    args = parser.parse_args()

    for path in (args.smoke, args.xclose) + ((args.before,) if args.before else ()):
        if not os.access(path, os.X_OK):
            parser.error(f"{path} is not an executable (build the project first)")
    if shutil.which("Xvfb") is None:
        parser.error("Xvfb is not installed")
    if args.runs < 1:
        parser.error("--runs must be at least 1")

    bare_binary = build_bare_window()
    workdir = tempfile.mkdtemp(prefix="zembra-bench-probe-")
    probe = os.path.join(workdir, "probe.js")
    with open(probe, "w") as f:
        f.write(PROBE)
    bare = Program("bare window", "Bare", [bare_binary, probe], {})
    zembra = Program("zembra", "Zembra|Get with query \u2014 Zembra", [args.smoke], {"ZEMBRA_TEST_SCRIPT": probe},
                     loaded_window=True)
    before = None
    programs = (bare, zembra)
    if args.before:
        before = Program("zembra before", zembra.title, [args.before], zembra.env_extra, loaded_window=True)
        programs = (bare, zembra, before)

    xvfb, display = start_xvfb()
    xclose_env = dict(os.environ, DISPLAY=display)
    busy = [subprocess.Popen(["/bin/sh", "-c", "while :; do :; done"]) for _ in range(args.busy)]
    try:
        total = args.warmup + args.runs
        for i in range(total):
            warm = i < args.warmup
            # Alternate which program goes first so neither always follows the other.
            order = programs if i % 2 == 0 else tuple(reversed(programs))
            for p in order:
                if warm:
                    scratch = Program(p.name, p.title, p.argv, p.env_extra, p.loaded_window)
                    measure(scratch, display, args, xclose_env)
                    print(f"warm-up {p.name:<12} start-up {scratch.startup[0] * 1000:7.1f} ms"
                          f"  PSS {mb(scratch.pss[0]):6.1f} MB", flush=True)
                else:
                    startup, kb, others = measure(p, display, args, xclose_env)
                    note = f"  ({others} other WebKit processes running)" if others else ""
                    window = f"  window {p.window[-1] * 1000:7.1f} ms" if p.loaded_window else ""
                    print(f"run {i - args.warmup + 1:>2}/{args.runs} {p.name:<12} start-up "
                          f"{startup * 1000:7.1f} ms{window}  PSS {mb(kb):6.1f} MB{note}", flush=True)
    finally:
        for loop in busy:
            loop.kill()
            loop.wait()
        xvfb.terminate()
        try:
            xvfb.wait(10)
        except subprocess.TimeoutExpired:
            xvfb.kill()
            xvfb.wait()
        shutil.rmtree(workdir, ignore_errors=True)

    met = report(bare, zembra, before)
    if args.maps:
        report_maps(bare, zembra, args.maps)
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
