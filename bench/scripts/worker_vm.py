"""What the sandbox benchmarks put into a bare JavaScriptCore VM so that the built worker bundle
runs there as in a worker: the worker globals it uses, stubbed, and a phase's "run" message."""

import json
import os
import resource

# `prepared` is the phase the worker was started for (its name, as the script host gives it),
# which its warm-up prepares for; `warm`: the warm-up runs on the worker's next turn (a spare
# started ahead), else never (a worker that gets its phase at once).
_PRELUDE = r"""
var __listeners = [], __out = [];
globalThis.postMessage = function (m) { __out.push(m) };
globalThis.addEventListener = function (t, f) { if (t === 'message') __listeners.push(f) };
globalThis.performance = { now: function () { return Date.now() } };
globalThis.structuredClone = function (v) { return v === undefined ? v : JSON.parse(JSON.stringify(v)) };
globalThis.crypto = { getRandomValues: function (a) { for (var i = 0; i < a.length; i++) a[i] = (Math.random() * 256) | 0; return a }, randomUUID: function () { return '00000000-0000-4000-8000-000000000000' } };
globalThis.navigator = {};
globalThis.name = 'script-sandbox PREPARED';
globalThis.setTimeout = WARM ? function (f) { Promise.resolve().then(f); return 1 } : function () { return 1 };
globalThis.clearTimeout = function () {};
globalThis.atob = function (s) { return s }; globalThis.btoa = function (s) { return s };
"""


def prelude(prepared, warm):
    return _PRELUDE.replace("PREPARED", prepared).replace("WARM", "true" if warm else "false")


def libraries_js(folder):
    """The utility and cryptography libraries beside the bundle (`sandbox-lib-*.js`) put into the
    VM as texts, and an `importScripts` that evaluates the one named, as the worker loads them on
    first use (in the window the program's scheme hands them over)."""
    libraries = {f: open(os.path.join(folder, f)).read() for f in os.listdir(folder)
                 if f.startswith("sandbox-lib-") and f.endswith(".js")}
    return "globalThis.__libraries = %s; globalThis.importScripts = function (f) { (0, eval)(__libraries[f]) };" % json.dumps(libraries)


def run_message(phase, code):
    """The host's "run" message for one script of `phase`: a GET to loopback, and for "post" its
    200 answer with a small JSON body."""
    ctx = {"phase": phase, "info": {"requestName": "r", "requestId": "r", "iteration": 0, "iterationCount": 1},
           "vars": {"globals": {}, "collection": {}, "environment": None, "environmentName": "", "data": {}, "local": {}},
           "request": {"method": "GET", "url": "http://127.0.0.1/", "headers": [],
                       "body": {"mode": "none", "raw": "", "urlencoded": [], "graphql": {"query": "", "variables": ""}}}}
    if phase == "post":
        ctx["response"] = {"code": 200, "status": "OK", "headers": [["Content-Type", "application/json"]], "body": "{\"path\":\"/one\"}",
                           "responseTime": 1, "responseSize": 15}
    return json.dumps({"type": "run", "scripts": [{"source": "Request", "code": code}], "ctx": ctx})


def cpu():
    """CPU seconds of this process so far, its JIT threads included."""
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime
