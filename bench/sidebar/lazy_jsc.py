#!/usr/bin/env python3
"""What keeping each request's details as unparsed text until first use would buy at load, in a
bare JavaScriptCore VM (the window's engine through its GLib API, python3-gi and
gir1.2-javascriptcoregtk-4.1, as bench/run/heap_jsc.py runs it), a fresh process per run.

The texts come from lean-texts.ts (the benchmark's 10,000 requests): `full` is workspace.json as
stored; `lean` keeps per request what the tree's rows and filter read plus the rest as one JSON
text (`details`); `skeleton` keeps those keys and the [start, end) of the request's text in the
full document, which the VM then holds beside it (what the page would keep instead of the
objects); `lazy` is the skeleton whose requests get accessors that parse their slice once, on
first use (the parse step includes putting them in). Per run it prints the page-thread figures of the start-up parse (this thread's CPU,
the process's CPU with the collector's helper threads, this thread's minor page faults, the
resident memory it added), then, in the same VM, the later reads of the details:

- one:    the first request's details (one `JSON.parse` of its text), and the mean of 1,000 more;
- search: every request's headers searched for a text (each details text parsed and dropped;
          kept, in the lazy form), and the same search again (search2);
- all:    every request made whole in its place (its details parsed, joined to the shown keys:
          what a collection run over everything or an export would leave);
- export: the whole workspace as text after `all` (`JSON.stringify`), the same text in each form.

With --heap, instead, each form's live JavaScript heap after the parse, from the engine's GC log
with every collection full. Run by hand:

    /usr/bin/python3 bench/sidebar/lazy_jsc.py [--runs 7] [--heap]
"""
import argparse, os, resource, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from jsc_heap import heap_marks  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FORMS = ("full", "lean", "skeleton", "lazy")

# Walks every request of the parsed document; `details(r)` is the request's details in each form.
PRELUDE = r"""
globalThis.requests = function (doc) {
  var out = [];
  var walk = function (items) { for (var i = 0; i < items.length; i++) { var n = items[i]; if (n.kind === 'request') out.push(n); else walk(n.items); } };
  for (var c = 0; c < doc.collections.length; c++) walk(doc.collections[c].items);
  return out;
};
globalThis.details = {
  full: function (r) { return r; },
  lean: function (r) { return JSON.parse(r.details); },
  skeleton: function (r) { return JSON.parse(src.slice(r.at[0], r.at[1])); },
  lazy: function (r) { return r; },
};
// The lazy form: the skeleton's requests get an enumerable accessor per detail key, in the stored
// order, which parses the request's slice of the kept text once and puts the values in place as
// data properties; `at` is hidden from the enumeration. Spreads, structuredClone, Object.keys and
// JSON.stringify then see whole requests.
var detailKeys = ['params', 'headers', 'body', 'auth', 'description'];
var getters = {};
var materialiseOne = function (r) {
  var d = JSON.parse(src.slice(r.at[0], r.at[1]));
  for (var i = 0; i < detailKeys.length; i++)
    Object.defineProperty(r, detailKeys[i], { value: d[detailKeys[i]], writable: true, enumerable: true, configurable: true });
};
detailKeys.forEach(function (k) { getters[k] = function () { materialiseOne(this); return this[k]; }; });
globalThis.install = function (doc) {
  var all = requests(doc);
  for (var i = 0; i < all.length; i++) {
    var r = all[i];
    Object.defineProperty(r, 'at', { enumerable: false });
    for (var j = 0; j < detailKeys.length; j++) Object.defineProperty(r, detailKeys[j], { get: getters[detailKeys[j]], enumerable: true, configurable: true });
  }
  return all.length;
};
// Every request in its place as the whole record it stands for, as materialising them all would
// leave the tree; the full form's requests are already whole.
globalThis.materialise = function (doc, form) {
  if (form === 'full') return 0;
  if (form === 'lazy') { var all = requests(doc), n = 0; for (var i = 0; i < all.length; i++) n += all[i].params.length >= 0 ? 1 : 0; return n; }
  var n = 0;
  var walk = function (items) {
    for (var i = 0; i < items.length; i++) {
      var r = items[i];
      if (r.kind !== 'request') { walk(r.items); continue; }
      var whole = details[form](r);
      if (form === 'lean') { var o = { id: r.id, kind: r.kind, name: r.name, method: r.method, url: r.url };
        if (r.protocol !== undefined) o.protocol = r.protocol; for (var k in whole) o[k] = whole[k]; whole = o; }
      items[i] = whole; n++;
    }
  };
  for (var c = 0; c < doc.collections.length; c++) walk(doc.collections[c].items);
  return n;
};
globalThis.churn = function () { var keep = null; for (var i = 0; i < 2000000; i++) keep = { a: i, b: keep && keep.a }; return 0 };
"""


def rss_kb():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def child(folder, form, heap):
    import gi
    gi.require_version("JavaScriptCore", "4.1")
    from gi.repository import JavaScriptCore as J
    ctx = J.Context.new()
    ctx.evaluate(PRELUDE, -1)
    kept = form in ("skeleton", "lazy")
    for name in {form, "full"} if kept else {form}:
        if name == "lazy":
            continue
        with open(os.path.join(folder, name + ".json"), encoding="utf-8") as f:
            ctx.set_value("src" if name == "full" and kept else "text", J.Value.new_string(ctx, f.read()))
    if kept:
        with open(os.path.join(folder, "skeleton.json"), encoding="utf-8") as f:
            ctx.set_value("text", J.Value.new_string(ctx, f.read()))
    ctx.evaluate("var d = details['%s']; 0" % form, -1)

    def measured(script):
        r0, p0, t0, w0 = resource.getrusage(resource.RUSAGE_THREAD), time.process_time(), time.thread_time(), time.perf_counter()
        m0 = rss_kb()
        value = ctx.evaluate(script, -1)
        t1, p1, w1 = time.thread_time(), time.process_time(), time.perf_counter()
        r1 = resource.getrusage(resource.RUSAGE_THREAD)
        if ctx.get_exception():
            raise SystemExit(ctx.get_exception().to_string())
        return {"thread": (t1 - t0) * 1000, "process": (p1 - p0) * 1000, "wall": (w1 - w0) * 1000,
                "faults": r1.ru_minflt - r0.ru_minflt, "rss": (rss_kb() - m0) / 1024, "value": value.to_string()}

    if heap:
        ctx.evaluate("churn()", -1)
        print("MARK before", flush=True)
        ctx.evaluate("globalThis.doc = JSON.parse(text); %s" % ("install(doc)" if form == "lazy" else "0"), -1)
        ctx.evaluate("churn()", -1)
        print("MARK parsed", flush=True)
        ctx.evaluate("materialise(doc, '%s')" % form, -1)
        ctx.evaluate("churn()", -1)
        print("MARK all", flush=True)
        return
    out = {"parse": measured("globalThis.doc = JSON.parse(text); %s" % ("install(doc)" if form == "lazy" else "0"))}
    ctx.evaluate("var all = requests(doc); 0", -1)
    out["one"] = measured("globalThis.first = d(all[0]); first.headers.length")
    out["1000"] = measured("var n = 0; for (var i = 1; i <= 1000; i++) n += d(all[i * 9]).headers.length; n")
    out["search"] = measured(
        "var hits = 0; for (var i = 0; i < all.length; i++) { var h = d(all[i]).headers;"
        " for (var j = 0; j < h.length; j++) if (h[j].key.toLowerCase().indexOf('tenant') >= 0) { hits++; break; } } hits")
    out["search2"] = measured(
        "var hits = 0; for (var i = 0; i < all.length; i++) { var h = d(all[i]).headers;"
        " for (var j = 0; j < h.length; j++) if (h[j].key.toLowerCase().indexOf('tenant') >= 0) { hits++; break; } } hits")
    out["all"] = measured("materialise(doc, '%s')" % form)
    out["export"] = measured("JSON.stringify(doc).length")
    for key, m in out.items():
        print("RESULT %s %.2f %.2f %.2f %d %.1f %s" % (key, m["thread"], m["process"], m["wall"], m["faults"], m["rss"], m["value"]), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--heap", action="store_true")
    parser.add_argument("--child", nargs=2, metavar=("FOLDER", "FORM"))
    args = parser.parse_args()
    if args.child:
        return child(args.child[0], args.child[1], args.heap)
    with tempfile.TemporaryDirectory() as folder:
        made = subprocess.run([os.path.join(ROOT, "node_modules", ".bin", "vite-node"), os.path.join(HERE, "lean-texts.ts"), folder],
                              cwd=ROOT, check=True, capture_output=True, text=True)
        print(made.stdout.strip().replace("\n", ", "))
        results = {form: {} for form in FORMS}
        heaps = {form: [] for form in FORMS}
        for run in range(args.runs):
            for form in FORMS if run % 2 == 0 else FORMS[::-1]:
                env = dict(os.environ)
                if args.heap:
                    env.update(JSC_logGC="true", JSC_useGenerationalGC="false")
                p = subprocess.run([sys.executable, __file__, "--child", folder, form] + (["--heap"] if args.heap else []),
                                   env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                if p.returncode != 0:
                    sys.exit(p.stdout[-3000:])
                marks = heap_marks(p.stdout.splitlines())
                for line in p.stdout.splitlines():
                    if line.startswith("RESULT "):
                        _, key, thread, process, wall, faults, rss, value = line.split(" ", 7)
                        results[form].setdefault(key, []).append((float(thread), float(process), float(wall), int(faults), float(rss), value))
                if args.heap:
                    heaps[form].append(marks)
        if args.heap:
            for form in FORMS:
                m = heaps[form]
                print(f"{form:9s} live JS heap, MB (median of {len(m)}): before {statistics.median(x['before'] for x in m) / 1024:.1f}, "
                      f"parsed +{statistics.median(x['parsed'] - x['before'] for x in m) / 1024:.1f}, "
                      f"every request's details kept +{statistics.median(x['all'] - x['before'] for x in m) / 1024:.1f}")
            return
        print(f"load average {os.getloadavg()[0]:.1f}; medians of {args.runs} fresh processes (min-max)")
        print("form      step    thread CPU ms        process CPU ms       wall ms              minor faults      RSS added MB  value")
        for key in ("parse", "one", "1000", "search", "search2", "all", "export"):
            for form in FORMS:
                rows = results[form].get(key, [])
                if not rows:
                    continue
                cols = []
                for i in range(5):
                    xs = [r[i] for r in rows]
                    cols.append(f"{statistics.median(xs):7.1f} ({min(xs):.1f}-{max(xs):.1f})")
                print(f"{form:9s} {key:7s} " + "  ".join(c.ljust(19) for c in cols) + " " + rows[-1][5])


if __name__ == "__main__":
    main()
