#!/usr/bin/env python3
"""How soon a large import is on disk, and how soon the program ends when it is told to right
after. Run by hand (see bench/inputs/README.md):

    /usr/bin/python3 bench/inputs/import_to_disk.py [--smoke build/tests/zembra_smoke]
        [--before other/build/tests/zembra_smoke] [--requests 100000] [--rounds 3] [--busy 16]

Each round starts the test build with a fresh data folder, chooses a Postman collection of N
requests in the Import dialog's "From file" tab and presses "Import". From the "Imported" notice:

- disk: until `workspace.json` holds the collection: wall time, and the CPU time of the page's
  thread (the web process's main thread) and of the whole web process in that time;
- sigterm: SIGTERM at once, until the program has exited: wall time, its exit code, and whether
  the stored workspace holds every request.

`--busy N` runs N busy loops beside the program for the whole round. `--before` runs a second
build in the same rounds, one after the other, for a ratio taken side by side. The script prints
the figures and the load average; it asserts nothing.
"""

import argparse
import json
import os
import queue
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "smoke"))
sys.path.insert(0, os.path.dirname(HERE))
from procs import descendants, is_web_process  # noqa: E402
from xvfb import start_xvfb  # noqa: E402
from large_inputs import PAGE_HELPERS, write_import  # noqa: E402

SCENARIO = r"""
if (window === window.top && globalThis.__ZEMBRA_WINDOW__ && __ZEMBRA_WINDOW__.label === 'main') (async () => {
PAGE_HELPERS
  try {
    await until(() => document.querySelector('.app .sidebar'));
    const { app } = contexts();
    app.setState({ chooseImportFile: async () => IMPORT_PATH });
    app.getState().openModal({ kind: 'import', tab: 'file' });
    const modal = await until(() => document.querySelector('.modal.import-modal'));
    click(await until(() => button(modal, 'Choose file…')));
    await until(() => modal.querySelector('.banner.ok') || modal.querySelector('.banner.error'));
    click(button(modal, 'Import'));
    await until(() => [...document.querySelectorAll('.toast')].find((t) => t.textContent.startsWith('Imported')), 600000);
    say('imported', {});
  } catch (e) {
    say('error', String(e && e.stack || e));
  }
})();
"""
SCENARIO = SCENARIO.replace("PAGE_HELPERS\n", PAGE_HELPERS)


def thread_cpu_s(pid, tid):
    """User and system CPU seconds of one thread (or of the process, with `tid` None)."""
    path = f"/proc/{pid}/stat" if tid is None else f"/proc/{pid}/task/{tid}/stat"
    try:
        with open(path) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def holds_import(path, requests):
    """Whether the stored workspace at `path` holds the collection with every request."""
    try:
        with open(path, encoding="utf-8") as f:
            workspace = json.load(f)
    except (OSError, ValueError):
        return False
    found = [c for c in workspace.get("collections", []) if c.get("name") == "Bench import"]
    if len(found) != 1:
        return False
    count = sum(len(folder.get("items", [])) for folder in found[0].get("items", []))
    return count == requests


def one_round(smoke, display, import_path, requests, mode):
    home = tempfile.mkdtemp(prefix="zembra-bench-")
    folder = os.path.join(home, "data", "com.kestrov.zembra")
    os.makedirs(folder, mode=0o700)
    script = os.path.join(home, "bench.js")
    with open(script, "w") as f:
        f.write(SCENARIO.replace("IMPORT_PATH", json.dumps(import_path)))
    env = {k: v for k, v in os.environ.items() if k != "WAYLAND_DISPLAY"}
    env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), DISPLAY=display,
               WEBKIT_DISABLE_DMABUF_RENDERER="1", ZEMBRA_TEST_SCRIPT=script)
    proc = subprocess.Popen([smoke], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(line) for line in proc.stdout] and None, daemon=True).start()
    stored = os.path.join(folder, "workspace.json")
    try:
        deadline = time.monotonic() + 900
        while time.monotonic() < deadline:
            try:
                line = lines.get(timeout=0.5)
            except queue.Empty:
                if proc.poll() is not None:
                    raise SystemExit("the program ended before the import")
                continue
            if "BENCH error " in line:
                raise SystemExit(line)
            if "BENCH imported " in line:
                break
        else:
            raise SystemExit("no import within 15 minutes")
        t0 = time.monotonic()
        web = next((p for p in descendants(proc.pid) if is_web_process(p)), None)
        page0, web0 = thread_cpu_s(web, web), thread_cpu_s(web, None)
        if mode == "sigterm":
            proc.send_signal(signal.SIGTERM)
            code = proc.wait(600)
            wall = time.monotonic() - t0
            return {"wall": wall, "code": code, "kept": holds_import(stored, requests)}
        # The write lands by a rename, so a file holding the name is the whole new text.
        while time.monotonic() - t0 < 600:
            try:
                with open(stored, "rb") as f:
                    if b'"name":"Bench import"' in f.read():
                        break
            except OSError:
                pass
            time.sleep(0.02)
        wall = time.monotonic() - t0
        page1, web1 = thread_cpu_s(web, web), thread_cpu_s(web, None)
        proc.send_signal(signal.SIGTERM)
        proc.wait(600)
        size = os.path.getsize(stored) / 1e6
        return {"wall": wall, "page": page1 - page0, "web": web1 - web0, "stored MB": size, "kept": holds_import(stored, requests)}
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        shutil.rmtree(home, ignore_errors=True)


def spread(values):
    return "median %.2f (%.2f–%.2f)" % (statistics.median(values), min(values), max(values))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--smoke", default=os.path.join(ROOT, "build", "tests", "zembra_smoke"))
    parser.add_argument("--before", help="a second build's zembra_smoke, run in the same rounds")
    parser.add_argument("--requests", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--busy", type=int, default=0, help="busy loops beside the program")
    parser.add_argument("--modes", default="disk,sigterm")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="zembra-bench-import-")
    import_path = os.path.join(work, "bench.postman_collection.json")
    write_import(import_path, args.requests)
    builds = [("this build", args.smoke)] + ([("before", args.before)] if args.before else [])
    xvfb, display = start_xvfb()
    loops = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(args.busy)]
    results = {(name, mode): [] for name, _ in builds for mode in args.modes.split(",")}
    try:
        print("requests %d, busy loops %d, load average before: %.1f %.1f %.1f" % ((args.requests, args.busy) + os.getloadavg()))
        for r in range(args.rounds):
            for mode in args.modes.split(","):
                for name, smoke in builds:
                    got = one_round(smoke, display, import_path, args.requests, mode)
                    results[(name, mode)].append(got)
                    print(f"round {r + 1} {mode:7s} {name:10s} " + " ".join(
                        f"{k} {v:.2f}" if isinstance(v, float) else f"{k} {v}" for k, v in got.items())
                        + "   load %.1f" % os.getloadavg()[0], flush=True)
        for (name, mode), rounds in results.items():
            if not rounds:
                continue
            kept = sum(1 for g in rounds if g["kept"])
            line = f"{mode:7s} {name:10s} wall s {spread([g['wall'] for g in rounds])}"
            if mode == "disk":
                line += f"; page thread CPU s {spread([g['page'] for g in rounds])}; web process CPU s {spread([g['web'] for g in rounds])}"
            else:
                line += "; exit codes %s" % sorted({g["code"] for g in rounds})
            print(line + f"; kept {kept} of {len(rounds)}")
        print("load average after: %.1f %.1f %.1f" % os.getloadavg())
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()
        xvfb.terminate()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
