"""Reading a JavaScriptCore child's collection log (`JSC_logGC=true`) beside its own marks."""
import re

_END = re.compile(r"=> ([0-9.]+)kb")


def heap_marks(lines):
    """The live JS heap in kB after the last collection that ended before each `MARK <name>` line
    the child printed (it collects before printing one), by name."""
    size, marks = None, {}
    for line in lines:
        found = _END.findall(line)
        if line.rstrip().endswith("END]") and found:
            size = float(found[-1])
        elif line.startswith("MARK "):
            marks[line.split()[1]] = size
    return marks
