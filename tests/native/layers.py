#!/usr/bin/env python3
"""Fails when a native source includes a folder it may not: each folder of src/ may include
only itself and the folders listed for it, so includes run one way and never in a circle.
The window system's headers belong to src/shell alone."""
import pathlib
import re
import sys

ALLOWED = {
    "lib": set(),
    "host": {"lib"},
    "cookies": {"lib"},
    "themes": {"lib"},
    "secrets": {"lib"},
    "http": {"lib", "cookies"},
    "oauth": {"lib", "host", "http"},
    "linked": {"lib", "http", "secrets"},
    "mcp": {"lib", "http"},
    "updater": {"lib", "http"},
    "app": {"lib", "host", "cookies", "themes", "secrets", "http", "oauth", "linked", "mcp",
            "updater"},
    "shell": {"lib", "host", "cookies", "themes", "secrets", "http", "oauth", "linked", "mcp",
              "updater", "app"},
}
WINDOW_SYSTEM = re.compile(r'#include\s*<(gtk/|gdk/|webkit2/|glib|gio/|jsc/|libsoup)')
OWN = re.compile(r'#include\s*"([a-z_]+)/[^"]+"')


def main() -> int:
    src = pathlib.Path(__file__).resolve().parents[2] / "src"
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in {".cpp", ".hpp", ".in"} or path.parent == src:
            continue
        folder = path.relative_to(src).parts[0]
        if folder not in ALLOWED:
            problems.append(f"{path.relative_to(src)}: folder {folder!r} has no place in the layers")
            continue
        for number, line in enumerate(path.read_text().splitlines(), 1):
            own = OWN.match(line.strip())
            if own and own.group(1) != folder and own.group(1) not in ALLOWED[folder]:
                problems.append(f"{path.relative_to(src)}:{number}: {folder} may not include "
                                f"{own.group(1)}: {line.strip()}")
            if folder != "shell" and WINDOW_SYSTEM.match(line.strip()):
                problems.append(f"{path.relative_to(src)}:{number}: window system outside shell: "
                                f"{line.strip()}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
