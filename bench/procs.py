"""Process helpers the benchmark scripts share."""

import os
import signal
import subprocess
import sys


def descendants(pid):
    """`pid` and every live process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def is_web_process(pid):
    """Whether `pid` is one of WebKit's web processes (false once it has ended)."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            return "WebKitWebProces" in f.read()
    except OSError:
        return False


def _kb(pid, table, key):
    """The `key:` line of `/proc/<pid>/<table>` in kB; None once the process has ended or when the
    table has no such line."""
    try:
        with open(f"/proc/{pid}/{table}") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def rollup_kb(pid, key="Pss"):
    """One line of the process's `smaps_rollup` (`Pss`, `Private_Dirty`, …) in kB."""
    return _kb(pid, "smaps_rollup", key)


def status_kb(pid, key):
    """One line of the process's `status` (`VmRSS`, `VmHWM`, …) in kB."""
    return _kb(pid, "status", key)


def reset_peak(pid):
    """Resets the process's peak resident size (`VmHWM`) to its current one and answers that, in kB."""
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")
    return status_kb(pid, "VmRSS")


_PROBE = r"""
import os, signal, sys, time
gaps, last = [], time.perf_counter()
began, parent = last, os.getppid()
def report(*_):
    gaps.sort()
    try:
        print("%.1f %d" % (gaps[-1] if gaps else 0.0, sum(g > 50 for g in gaps)), flush=True)
    except OSError:
        pass  # nobody left to read it
    sys.exit(0)
signal.signal(signal.SIGTERM, report)
print("ready", flush=True)
# Ends by itself when the bench that started it is gone, or after 15 minutes.
while os.getppid() == parent and last - began < 900:
    time.sleep(0.004)
    now = time.perf_counter()
    gaps.append((now - last) * 1000)
    last = now
report()
"""


class StallProbe:
    """A process of its own beside the one measured, that sleeps 4 ms at a time as the pages'
    heartbeats do and notes how late it wakes: the machine's own stalls over a span, which no
    page can be quicker than. With busy loops on a machine whose processors are virtual, a
    thread can be stopped for 100 ms at a time while its kernel counts it as running.
    `stop` answers the longest gap in ms and how many gaps passed 50 ms."""

    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, "-c", _PROBE], stdout=subprocess.PIPE, text=True)
        self.proc.stdout.readline()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        longest, over = self.proc.stdout.readline().split()
        self.proc.wait()
        return float(longest), int(over)
