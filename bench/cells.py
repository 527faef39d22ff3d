#!/usr/bin/env python3
"""Five cells of the benchmark table in one go, in N sets, each set's figures side by side with
their peers: a fresh process's 50 MB binary GET against curl, the collection run without scripts
and with both scripts against newman, the scripted run's floor measured beside it, and a
100,000-request import on disk and through SIGTERM. Run by hand (see bench/README.md, "The five
cells taken in sets"):

    /usr/bin/python3 bench/cells.py [--sets N] [--busy N] [--quiet-below LOAD] [--out DIR]
        [--build DIR] [--cells fresh,none,each,floor,import]

Every set records the build's commit and the load average before and after it and before each
step; `--busy N` keeps N busy loops (each under `timeout`) on the CPUs for the whole set and stops
them after it. `--quiet-below L` waits (up to `--wait-max` seconds) before each set until the
1-minute load average is under L, and says when it never was. At the end it prints each cell's
figures per set and the median and range over the sets; `--out` keeps every step's own output
and a JSON file of the figures. Nothing is asserted.
"""

import argparse
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PY = "/usr/bin/python3"
CELLS = ("fresh", "none", "each", "floor", "import")
# The floor's assertion library: the run's own test script against the same check written
# without the library, each the test phase in a fresh JavaScriptCore VM without its warm-up.
NO_LIBRARY = "pm.test('ok', () => { if (pm.response.code !== 200) throw new Error('status') })"


def load1():
    return os.getloadavg()[0]


def commit():
    head = subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=ROOT, capture_output=True, text=True).stdout.strip()
    dirty = subprocess.run(["git", "status", "--porcelain", "--untracked-files=no"], cwd=ROOT, capture_output=True, text=True).stdout.strip()
    return head + ("+changes" if dirty else "")


def med(values):
    return statistics.median(values) if values else float("nan")


def spread(values, fmt="{:.2f}"):
    """"median (min–max)", or the value alone for one, or "—" for none."""
    values = [v for v in values if v == v]
    if not values:
        return "—"
    if len(values) == 1:
        return fmt.format(values[0])
    return f"{fmt.format(med(values))} ({fmt.format(min(values))}–{fmt.format(max(values))})"


class Step:
    """One benchmark script run as a child, its output kept and echoed with its load."""

    def __init__(self, out_dir, set_no, log):
        self.out_dir, self.set_no, self.log = out_dir, set_no, log

    def run(self, name, argv, timeout):
        before = load1()
        t0 = time.monotonic()
        self.log(f"  {name}: {' '.join(argv)} (load {before:.1f})")
        # In a session of its own, so that a step stopped for its time takes its window, its X
        # server and its loops with it.
        p = subprocess.Popen(argv, cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True)
        try:
            text, _ = p.communicate(timeout=timeout)
            code = p.returncode
        except subprocess.TimeoutExpired:
            for sig in (signal.SIGTERM, signal.SIGKILL):
                try:
                    os.killpg(p.pid, sig)
                except ProcessLookupError:
                    break
                try:
                    p.wait(10)
                    break
                except subprocess.TimeoutExpired:
                    pass
            text, _ = p.communicate()
            text += f"\n(stopped after {timeout} s)\n"
            code = -1
        took = time.monotonic() - t0
        if self.out_dir:
            with open(os.path.join(self.out_dir, f"set{self.set_no}-{name}.txt"), "w") as f:
                f.write(f"$ {' '.join(argv)}\n# load before {before:.2f}, after {load1():.2f}, {took:.0f} s, exit {code}\n{text}")
        self.log(f"    {took:.0f} s, exit {code}, load {before:.1f} -> {load1():.1f}")
        return text, code, {"load_before": before, "load_after": load1(), "seconds": took, "exit": code}


def parse_fresh(text):
    """engine_bench --fresh: the medians' wall and CPU ratios."""
    wall = re.search(r"fresh big\s+engine ([\d.]+) s .*?curl ([\d.]+) s .*?ratio ([\d.]+);", text)
    cpu = re.search(r"fresh big\s+CPU: engine ([\d.]+) ms .*?curl ([\d.]+) ms .*?ratio ([\d.]+);", text)
    if not wall or not cpu:
        return None
    return {"engine_s": float(wall[1]), "curl_s": float(wall[2]), "wall": float(wall[3]),
            "engine_cpu_ms": float(cpu[1]), "curl_cpu_ms": float(cpu[2]), "cpu": float(cpu[3])}


PAIR = re.compile(r"ratio to newman: rate ([\d.]+)x; CPU a request ([\d.]+) ms against ([\d.]+) = ([\d.]+)x"
                  r".*?against newman's whole process ([\d.]+) ms = ([\d.]+)x\); load average ([\d.]+)")


def parse_pairs(text):
    """run_window.py --newman: every pair's rate ratio, CPU a request of both and its ratio."""
    return [{"rate": float(m[1]), "ours_ms": float(m[2]), "newman_ms": float(m[3]), "cpu": float(m[4]),
             "newman_process_ms": float(m[5]), "cpu_process": float(m[6]), "load": float(m[7])}
            for m in PAIR.finditer(text)]


def parse_phase_cpu(text):
    """phase_cpu.py: CPU a worker of each kind, the page's thread and the web process's others."""
    out = {}
    for m in re.finditer(r"^(\w+)\s+wall\s+([\d.]+) ms a phase; page thread\s+([\d.]+) ms, other threads\s+([\d.]+) ms", text, re.M):
        out[m[1]] = {"page": float(m[3]), "others": float(m[4]), "total": float(m[3]) + float(m[4])}
    return out


def parse_jsc(text):
    m = re.search(r"phase [\d.]+ ms wall ([\d.]+) ms CPU", text)
    return float(m[1]) if m else None


def parse_import(text):
    """import_to_disk.py: the summary lines of this build."""
    out = {}
    m = re.search(r"^disk\s+this build\s+wall s median ([\d.]+) \(([\d.]+)–([\d.]+)\); page thread CPU s median ([\d.]+) \(([\d.]+)–([\d.]+)\).*?kept (\d+) of (\d+)", text, re.M)
    if m:
        out["disk"] = {"wall": float(m[1]), "wall_min": float(m[2]), "wall_max": float(m[3]), "page": float(m[4]),
                       "page_min": float(m[5]), "page_max": float(m[6]), "kept": int(m[7]), "rounds": int(m[8])}
    m = re.search(r"^sigterm\s+this build\s+wall s median ([\d.]+) \(([\d.]+)–([\d.]+)\); exit codes (\[[^\]]*\]); kept (\d+) of (\d+)", text, re.M)
    if m:
        out["sigterm"] = {"wall": float(m[1]), "wall_min": float(m[2]), "wall_max": float(m[3]), "codes": m[4],
                          "kept": int(m[5]), "rounds": int(m[6])}
    # Every round's wall time, for the range over sets.
    out["disk_rounds"] = [float(x) for x in re.findall(r"^round \d+ disk\s+this build\s+wall ([\d.]+)", text, re.M)]
    out["sigterm_rounds"] = [float(x) for x in re.findall(r"^round \d+ sigterm this build\s+wall ([\d.]+)", text, re.M)]
    return out


def start_busy(n, seconds):
    """N busy loops, each ended by `timeout` at the latest after `seconds`."""
    return [subprocess.Popen(["timeout", str(seconds), "sh", "-c", "while :; do :; done"]) for _ in range(n)]


def stop_busy(loops):
    for p in loops:
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)  # timeout passes it on to its loop
    for p in loops:
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def one_set(args, set_no, out_dir, log):
    step = Step(out_dir, set_no, log)
    build = args.build
    figures = {"set": set_no, "commit": commit(), "busy": args.busy, "start": time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime()),
               "load_before": load1(), "steps": {}}
    loops = start_busy(args.busy, args.busy_max) if args.busy else []
    t0 = time.monotonic()
    try:
        if loops:
            time.sleep(5)  # the loops on the CPUs before anything is timed
            figures["load_with_loops"] = load1()
        if "fresh" in args.cells:
            runs = []
            for i in range(args.fresh_invocations):
                text, _, info = step.run(f"fresh{i + 1}", [os.path.join(build, "bench", "engine", "engine_bench"), "--fresh",
                                                           str(args.fresh_rounds), "--type", "binary"], 600)
                got = parse_fresh(text)
                if got:
                    got.update(load=info["load_before"])
                    runs.append(got)
                figures["steps"][f"fresh{i + 1}"] = info
            figures["fresh"] = runs
        if "none" in args.cells:
            text, _, info = step.run("none", [PY, "bench/run/run_window.py", "--scripts", "none", "--newman", "--cpu-speed", "--iterations",
                                              str(args.none_iterations), "--runs", str(args.none_pairs), "--settle", "0",
                                              "--build", build], 1800)
            figures["none"] = parse_pairs(text)
            figures["steps"]["none"] = info
        if "each" in args.cells:
            text, _, info = step.run("each", [PY, "bench/run/run_window.py", "--scripts", "each", "--newman", "--cpu-speed", "--iterations",
                                              str(args.each_iterations), "--runs", str(args.each_pairs), "--settle", "0",
                                              "--build", build], 2400)
            figures["each"] = parse_pairs(text)
            figures["steps"]["each"] = info
        if "floor" in args.cells:
            text, _, info = step.run("workers", [PY, "bench/scripts/phase_cpu.py", "--runs", str(args.floor_runs), "--kinds",
                                                 "bareclassic,loadpre,load,phase", "--build", build], 900)
            workers = parse_phase_cpu(text)
            figures["steps"]["workers"] = info
            bundle = os.path.join(ROOT, "dist", "assets", "sandbox.worker.post.js")
            text, _, info = step.run("library", [PY, "bench/scripts/phase_jsc.py", "--bundle", bundle, "--cold", "--runs", str(args.floor_runs)], 600)
            with_library = parse_jsc(text)
            figures["steps"]["library"] = info
            text, _, info = step.run("nolibrary", [PY, "bench/scripts/phase_jsc.py", "--bundle", bundle, "--cold", "--runs", str(args.floor_runs),
                                                   NO_LIBRARY], 600)
            without = parse_jsc(text)
            figures["steps"]["nolibrary"] = info
            floor = {"workers": workers, "with_library_ms": with_library, "without_library_ms": without}
            if "bareclassic" in workers and with_library is not None and without is not None:
                floor["classic_ms"] = workers["bareclassic"]["total"]
                floor["library_ms"] = with_library - without
                send = [p["ours_ms"] for p in figures.get("none", [])]
                if send:
                    floor["send_ms"] = med(send)
                    floor["floor_ms"] = 2 * floor["classic_ms"] + floor["library_ms"] + floor["send_ms"]
                each = figures.get("each", [])
                if each and "floor_ms" in floor:
                    floor["newman_ms"] = med([p["newman_ms"] for p in each])
                    floor["run_ms"] = med([p["ours_ms"] for p in each])
                    floor["floor_x"] = floor["floor_ms"] / floor["newman_ms"]
                    floor["run_x"] = floor["run_ms"] / floor["floor_ms"]
                    floor["over_ms"] = floor["run_ms"] - floor["floor_ms"]
            figures["floor"] = floor
        if "import" in args.cells:
            text, _, info = step.run("import", [PY, "bench/inputs/import_to_disk.py", "--rounds", str(args.import_rounds),
                                                "--smoke", os.path.join(build, "tests", "zembra_smoke")], 2400)
            figures["import"] = parse_import(text)
            figures["steps"]["import"] = info
    finally:
        figures["load_end_with_loops"] = load1()
        stop_busy(loops)
    figures["seconds"] = time.monotonic() - t0
    figures["load_after"] = load1()
    return figures


def report(sets, log):
    """Each cell: per set, then the median and range over the sets."""
    def loads(s):
        return f"load {s['load_before']:.1f} → {s['load_after']:.1f}" + (f", {s['busy']} busy loops" if s["busy"] else "")

    log("")
    log("=" * 100)
    log(f"{len(sets)} set(s); build {', '.join(sorted({s['commit'] for s in sets}))}")
    for s in sets:
        log(f"  set {s['set']}: {s['start']} UTC, {s['seconds'] / 60:.1f} min, {loads(s)}"
            + (f" (with the loops {s.get('load_with_loops', float('nan')):.1f} at the start, {s['load_end_with_loops']:.1f} at the end)" if s["busy"] else ""))

    def cell(title, key, rows):
        if not any(key in s for s in sets):
            return
        log("")
        log(title)
        for label, pick, fmt in rows:
            per_set = []
            every = []
            for s in sets:
                values = pick(s.get(key))
                every += values
                per_set.append(f"set {s['set']} {spread(values, fmt)}")
            log(f"  {label:34s} {spread(every, fmt):24s} | " + " · ".join(per_set))

    def pairs(field):
        return lambda got: [p[field] for p in (got or [])]

    cell("Fresh process, one 50 MB binary GET, against curl (each invocation: the median of its rounds)", "fresh", [
        ("CPU ratio", pairs("cpu"), "{:.2f}"),
        ("wall ratio", pairs("wall"), "{:.2f}"),
        ("engine CPU ms", pairs("engine_cpu_ms"), "{:.1f}"),
        ("curl CPU ms", pairs("curl_cpu_ms"), "{:.1f}"),
    ])
    # The two runs against newman: the same figures of each pair.
    run_rows = [
        ("rate ratio", pairs("rate"), "{:.2f}"),
        ("CPU a request ratio", pairs("cpu"), "{:.2f}"),
        ("CPU a request, ours ms", pairs("ours_ms"), "{:.1f}"),
        ("CPU a request, newman's ms", pairs("newman_ms"), "{:.1f}"),
        ("CPU ratio, newman's whole process", pairs("cpu_process"), "{:.2f}"),
        ("load at the pair's start", pairs("load"), "{:.1f}"),
    ]
    cell("Collection run without scripts against newman (each pair)", "none", run_rows)
    cell("Collection run with both scripts against newman (each pair)", "each", run_rows)

    def one(field, sub=None):
        def pick(got):
            if not got:
                return []
            v = got.get(field)
            if sub is not None:
                v = (v or {}).get(sub, {}).get("total") if isinstance(v, dict) else None
            return [v] if isinstance(v, (int, float)) else []
        return pick

    cell("The scripted run's floor (per set: two classic workers + the assertion library + the send)", "floor", [
        ("classic worker ms (page + others)", one("classic_ms"), "{:.1f}"),
        ("assertion library ms", one("library_ms"), "{:.1f}"),
        ("send ms (run without scripts)", one("send_ms"), "{:.1f}"),
        ("floor ms", one("floor_ms"), "{:.1f}"),
        ("newman's scripted request ms", one("newman_ms"), "{:.1f}"),
        ("floor ÷ newman", one("floor_x"), "{:.2f}"),
        ("the run ms (median)", one("run_ms"), "{:.1f}"),
        ("run ÷ floor", one("run_x"), "{:.2f}"),
        ("run over the floor ms", one("over_ms"), "{:.1f}"),
        ("loadpre spare ms", one("workers", "loadpre"), "{:.1f}"),
        ("load spare ms", one("workers", "load"), "{:.1f}"),
        ("phase in a fresh worker ms", one("workers", "phase"), "{:.1f}"),
    ])

    def imp(mode, field):
        return lambda got: list((got or {}).get(f"{mode}_rounds", [])) if field == "rounds" else (
            [got[mode][field]] if got and mode in got else [])

    cell("100,000-request import (each round)", "import", [
        ("\"Imported\" → on disk s", imp("disk", "rounds"), "{:.2f}"),
        ("page thread CPU s (set medians)", imp("disk", "page"), "{:.2f}"),
        ("SIGTERM → exit s", imp("sigterm", "rounds"), "{:.2f}"),
    ])
    for s in sets:
        got = s.get("import") or {}
        if "sigterm" in got:
            log(f"  set {s['set']}: exit codes {got['sigterm']['codes']}, kept {got['sigterm']['kept']} of {got['sigterm']['rounds']}"
                + (f"; on disk kept {got['disk']['kept']} of {got['disk']['rounds']}" if "disk" in got else ""))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sets", type=int, default=2)
    parser.add_argument("--busy", type=int, default=0, help="busy loops beside each set")
    parser.add_argument("--busy-max", type=int, default=3600, help="seconds after which `timeout` ends a busy loop at the latest")
    parser.add_argument("--quiet-below", type=float, default=0, help="wait before each set until the 1-minute load is under this")
    parser.add_argument("--wait-max", type=int, default=1800, help="seconds to wait for --quiet-below")
    parser.add_argument("--skip-loud", action="store_true", help="skip a set the load never let start, instead of taking it anyway")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--cells", default=",".join(CELLS))
    parser.add_argument("--out", default=None, help="folder for every step's output and figures.json")
    parser.add_argument("--fresh-invocations", type=int, default=3)
    parser.add_argument("--fresh-rounds", type=int, default=10)
    parser.add_argument("--none-iterations", type=int, default=200)
    parser.add_argument("--none-pairs", type=int, default=3)
    parser.add_argument("--each-iterations", type=int, default=100)
    parser.add_argument("--each-pairs", type=int, default=4)
    parser.add_argument("--floor-runs", type=int, default=40)
    parser.add_argument("--import-rounds", type=int, default=3)
    args = parser.parse_args()
    args.cells = set(args.cells.split(","))
    if not args.cells <= set(CELLS):
        parser.error(f"cells are {', '.join(CELLS)}")
    if args.out:
        os.makedirs(args.out, exist_ok=True)

    lines = []

    def log(text):
        print(text, flush=True)
        lines.append(text)

    log(f"build {commit()} ({args.build}); {args.sets} set(s), {args.busy} busy loops; cells {','.join(c for c in CELLS if c in args.cells)}")
    if "fresh" in args.cells:
        # The engine benchmark is built on demand only (it is not part of the default build).
        subprocess.run(["cmake", "--build", args.build, "--target", "engine_bench"], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)
    sets = []
    for n in range(1, args.sets + 1):
        if args.quiet_below:
            deadline = time.monotonic() + args.wait_max
            while load1() >= args.quiet_below and time.monotonic() < deadline:
                time.sleep(15)
            if load1() >= args.quiet_below:
                log(f"set {n}: the load stayed at or over {args.quiet_below} for {args.wait_max} s (now {load1():.1f})")
                if args.skip_loud:
                    continue
        log(f"set {n} starting at {time.strftime('%H:%M:%S', time.gmtime())} UTC, load {load1():.1f}")
        got = one_set(args, n, args.out, log)
        sets.append(got)
        log(f"set {n} took {got['seconds'] / 60:.1f} min, load {got['load_before']:.1f} → {got['load_after']:.1f}")
        if args.out:
            with open(os.path.join(args.out, "figures.json"), "w") as f:
                json.dump(sets, f, indent=1)
    if sets:
        report(sets, log)
    if args.out:
        with open(os.path.join(args.out, "report.txt"), "w") as f:
            f.write("\n".join(lines) + "\n")
    return 0 if sets else 1


if __name__ == "__main__":
    sys.exit(main())
