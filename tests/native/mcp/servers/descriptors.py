#!/usr/bin/env python3
"""An MCP server over standard streams for the tests of what a server is handed and how it
ends. Usage: descriptors.py REPORT [--watcher] [--ignore-term] [--baseline]

It appends JSON lines to REPORT: first {"pid", "fds"} with its open descriptors and what each
names (--baseline stops there). It answers the handshake; then, with --watcher, hands its
input to a watcher it forks into a session of its own (as a server's helper may do), which
writes {"eof"} once the input ends. The server itself only sleeps and reads nothing more. With --ignore-term the
server ignores SIGTERM and forks a helper into its process group that ignores it too and
sleeps ({"helper"}). Every process of it ends after a minute at most."""
import json
import os
import select
import signal
import sys
import time

REPORT = sys.argv[1]
IGNORE_TERM = "--ignore-term" in sys.argv[2:]
LIFETIME = 60


def descriptors():
    out = {}
    for name in os.listdir("/proc/self/fd"):
        try:
            out[name] = os.readlink("/proc/self/fd/" + name)
        except OSError:
            pass  # the listing's own descriptor, closed by now
    return out


def report(record):
    with open(REPORT, "a") as f:
        f.write(json.dumps(record) + "\n")


def send(message):
    os.write(1, (json.dumps(message) + "\n").encode())


if IGNORE_TERM:
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
report({"pid": os.getpid(), "fds": descriptors()})
if "--baseline" in sys.argv[2:]:
    sys.exit(0)

if IGNORE_TERM:
    helper = os.fork()
    if helper == 0:
        time.sleep(LIFETIME)
        os._exit(0)
    report({"helper": helper})

pending = b""
deadline = time.monotonic() + LIFETIME
while True:
    while b"\n" not in pending:
        ready, _, _ = select.select([0], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            sys.exit(1)
        chunk = os.read(0, 65536)
        if not chunk:
            sys.exit(0)
        pending += chunk
    line, pending = pending.split(b"\n", 1)
    message = json.loads(line)
    if message.get("method") == "initialize":
        send({"jsonrpc": "2.0", "id": message["id"],
              "result": {"protocolVersion": "2025-06-18", "capabilities": {},
                         "serverInfo": {"name": "descriptors", "version": "1"}}})
    elif message.get("method") == "notifications/initialized":
        break

watcher = os.fork() if "--watcher" in sys.argv[2:] else None
if watcher == 0:
    os.setsid()
    # Written once it is out of the server's group, where nothing the group is sent reaches it.
    report({"watcher": os.getpid()})
    end = time.monotonic() + LIFETIME
    while time.monotonic() < end:
        ready, _, _ = select.select([0], [], [], 1)
        if ready and not os.read(0, 65536):
            report({"eof": os.getpid()})
            os._exit(0)
    os._exit(1)
time.sleep(LIFETIME)
