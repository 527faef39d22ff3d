"""The test build on a fresh data folder with one tab that GETs a body from a loopback server, as
the response benchmarks drive it: the page's scenario script prints `BENCH <key> <json>` lines,
which `wait` reads; `xdo` runs xdotool on the benchmark's display."""

import http.server
import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    body = b""
    content_type = "application/json"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", self.content_type)
        self.send_header("Content-Length", str(len(self.body)))
        self.end_headers()
        self.wfile.write(self.body)


class OneTab:
    """Starts the server and the program; `close` (or leaving a `with`) stops both and removes the
    data folder. `log`, when given, gets every line the program prints with the ms it came;
    `content_type` is the answer's; `settings`, when given, the program's settings file."""

    def __init__(self, smoke, display, body, name, scenario, token="", log=None, content_type="application/json", settings=None):
        self.display, self.log = display, log
        Handler.body, Handler.content_type = body, content_type
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = "http://127.0.0.1:%d/big" % self.server.server_address[1]
        self.home = tempfile.mkdtemp(prefix="zembra-bench-")
        data = os.path.join(self.home, "data", "com.kestrov.zembra")
        os.makedirs(data, mode=0o700)
        auth = {"type": "bearer" if token else "none", "username": "", "password": "", "token": token,
                "prefix": "Bearer", "key": "", "value": "", "addTo": "header"}
        draft = {"id": "bench-request", "kind": "request", "name": name, "method": "GET", "url": self.url,
                 "params": [], "headers": [], "auth": auth, "description": "",
                 "body": {"mode": "none", "raw": "", "form": [], "multipart": [],
                          "graphql": {"query": "", "variables": ""}, "binaryPath": ""}}
        with open(os.path.join(data, "session.json"), "w") as f:
            json.dump({"tabs": [{"id": "bench-tab", "draft": draft}], "activeTabId": "bench-tab"}, f)
        if settings is not None:
            with open(os.path.join(data, "settings.json"), "w") as f:
                json.dump(settings, f)
        with open(os.path.join(self.home, "bench.js"), "w") as f:
            f.write(scenario)
        env = {k: v for k, v in os.environ.items() if k != "WAYLAND_DISPLAY"}
        env.update(HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"), DISPLAY=display,
                   WEBKIT_DISABLE_DMABUF_RENDERER="1", ZEMBRA_TEST_SCRIPT=os.path.join(self.home, "bench.js"))
        self.proc = subprocess.Popen([smoke], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        # Every line, read as it comes so that the times noted hold.
        self.lines, self.seen = queue.Queue(), []
        self.started = time.monotonic()
        threading.Thread(target=self._read, daemon=True).start()
        self.note("START (the monotonic clock then: %.4f s)" % self.started)

    def note(self, text):
        if self.log:
            self.log.write("%9.1f %s\n" % ((time.monotonic() - self.started) * 1000, text.rstrip("\n")))

    def _read(self):
        for line in self.proc.stdout:
            self.note(line)
            self.seen.append(line)
            self.lines.put(line)
        self.lines.put("")

    def wait(self, key, timeout=120):
        """The value of the next `BENCH <key>` line; stops the benchmark when none comes in time."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                break
            if not line:
                break
            if "BENCH " + key + " " in line:
                return json.loads(line.split("BENCH " + key + " ", 1)[1])
        raise SystemExit("no BENCH " + key + "; the program's last lines:\n" + "".join(self.seen[-30:]))

    def xdo(self, *args):
        return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=self.display), capture_output=True,
                              text=True, timeout=30)

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.server.shutdown()
        self.server.server_close()
        shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
