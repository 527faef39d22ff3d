"""Reads and sets exported variables of a program's live web process with gdb, for experiments
by hand (a benchmark's `--gdb-set NAME=VALUE,...`): nothing the program does depends on it."""

import os
import subprocess
import threading
import time

from procs import descendants, is_web_process


def web_process(root, timeout=60):
    """The pid of the first WebKitWebProcess below `root`, waiting for it up to `timeout` s."""
    end = time.time() + timeout
    while time.time() < end:
        for p in descendants(root):
            if is_web_process(p):
                return p
        time.sleep(0.05)
    return None


# The libpas scavenger's settings and their C types (read back from a live web process).
TYPES = {
    "pas_scavenger_period_in_milliseconds": "double",
    "pas_scavenger_deep_sleep_timeout_in_milliseconds": "double",
    "pas_scavenger_max_epoch_delta": "unsigned long",
    "pas_scavenger_is_enabled": "unsigned char",
    "pas_physical_page_sharing_pool_balancing_enabled": "unsigned char",
    "pas_physical_page_sharing_pool_balancing_enabled_for_utility": "unsigned char",
}


def gdb_set(pid, assignments):
    """Sets `assignments` ({name: value}; an empty value only reads) in process `pid`, prints the
    values before and after."""
    cmds = []
    for name in assignments:
        cmds += ["-ex", f"print (({TYPES.get(name, 'long')}*)&{name})[0]"]
    for name, value in assignments.items():
        if value == "":
            continue  # only read
        cmds += ["-ex", f"set var (({TYPES.get(name, 'long')}*)&{name})[0] = {value}"]
    for name in assignments:
        cmds += ["-ex", f"print (({TYPES.get(name, 'long')}*)&{name})[0]"]
    t0 = time.time()
    out = subprocess.run(["gdb", "-nx", "-p", str(pid), "-batch", *cmds], capture_output=True, text=True, timeout=120)
    values = [l for l in out.stdout.splitlines() if l.startswith("$")]
    print(f"gdb on web process {pid} ({time.time() - t0:.1f} s): {', '.join(assignments)}: "
          f"before {values[:len(assignments)]}, after {values[len(assignments):]}", flush=True)
    if len(values) != 2 * len(assignments):
        print(out.stdout[-2000:], out.stderr[-2000:], flush=True)


def gdb_call(pid, expression):
    """Calls `expression` in process `pid` with gdb (`call ...`), printing how long it took."""
    t0 = time.time()
    out = subprocess.run(["gdb", "-nx", "-p", str(pid), "-batch", "-ex", f"call {expression}"], capture_output=True, text=True, timeout=120)
    print(f"gdb on {pid} ({time.time() - t0:.1f} s): call {expression}" + ("" if out.returncode == 0 else f": {out.stderr[-500:]}"), flush=True)


def wait_for_extension(pid, timeout=5):
    """Waits until the program's web process extension (which sets the allocator's variables as
    the process starts) is loaded, so that gdb's values are not overwritten after it; gives up
    after `timeout` s (a build without the extension)."""
    end = time.time() + timeout
    while time.time() < end:
        try:
            with open(f"/proc/{pid}/maps") as f:
                if "libzembra_web_extension" in f.read():
                    time.sleep(0.2)
                    return
        except OSError:
            return
        time.sleep(0.05)


def parse(spec):
    out = {}
    for item in filter(None, (spec or "").split(",")):
        name, _, value = item.partition("=")
        out[name.strip()] = value.strip()
    return out


def set_when_started(root, spec):
    """In a thread: waits for the web process below `root` and sets `spec` ("NAME=VALUE,...") in it.
    Returns an Event set once done."""
    done = threading.Event()
    assignments = parse(spec)

    def go():
        try:
            pid = web_process(root)
            if pid and assignments:
                wait_for_extension(pid)
                gdb_set(pid, assignments)
        finally:
            done.set()

    threading.Thread(target=go, daemon=True).start()
    return done
