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


def rollup_kb(pid, key="Pss"):
    """One line of the process's `smaps_rollup` (`Pss`, `Private_Dirty`, …) in kB; None once the
    process has ended or when it has no such line."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None
