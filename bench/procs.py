"""Process helpers the benchmark scripts share."""

import os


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
