"""A private X server for tests and benchmarks that open real windows."""

import os
import subprocess


def start_xvfb():
    """Starts Xvfb on a display number it picks itself; answers (process, ":N")."""
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp", "-screen", "0", "1920x1200x24"],
        pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    with os.fdopen(read_fd, "rb") as f:
        # A display number is a few digits and a newline; more means something else is talking.
        while not number.endswith(b"\n") and len(number) < 16:
            chunk = f.read(1)
            if not chunk:
                proc.kill()
                proc.wait()
                raise RuntimeError("Xvfb did not start")
            number += chunk
    return proc, ":" + number.decode().strip()
