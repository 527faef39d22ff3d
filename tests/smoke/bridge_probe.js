// Test-side speaker of the page bridge's protocol, prepended to the smoke tests' scripts.
// `invoke(cmd, args)` resolves with the command's value or rejects with its error text (and
// its kind, when the answer names one);
// `report(key, value)` prints one "SMOKE <label> <key> <json>" line.
const label = globalThis.__ZEMBRA_WINDOW__ ? globalThis.__ZEMBRA_WINDOW__.label : '(frame)';
const report = (key, value) => console.log('SMOKE ' + label + ' ' + key + ' ' + JSON.stringify(value));
let nextId = 1;
const pending = new Map();
document.addEventListener('zembra:answer', (event) => {
  const d = event.detail;
  const a = d.indexOf(' '), b = d.indexOf(' ', a + 1);
  const waiter = pending.get(d.slice(0, a));
  if (!waiter) return;
  pending.delete(d.slice(0, a));
  if (d.slice(a + 1, b) === '1') waiter.resolve(JSON.parse(d.slice(b + 1)));
  else if (d.slice(a + 1, b) === '3') waiter.resolve(d.slice(b + 1));
  else if (d.slice(a + 1, b) === '4')
    fetch(new URL('/__answer/' + d.slice(b + 1), location.href).href, { cache: 'no-store' })
      .then((r) => new Response(r.body.pipeThrough(new DecompressionStream('deflate-raw'))).text())
      .then(waiter.resolve, waiter.reject);
  else if (d.slice(a + 1, b) === '5') {
    // A failure with its kind: "<kind> <text>".
    const rest = d.slice(b + 1), space = rest.indexOf(' ');
    waiter.reject(Object.assign(new Error(rest.slice(space + 1)), { kind: rest.slice(0, space) }));
  } else waiter.reject(new Error(d.slice(b + 1)));
});
const invoke = (cmd, args = {}) => new Promise((resolve, reject) => {
  // Its own id space: the page's shell layer speaks on the same document.
  const id = 'test-' + nextId++;
  pending.set(id, { resolve, reject });
  document.dispatchEvent(new CustomEvent('zembra:invoke', { detail: id + ' ' + JSON.stringify({ cmd, args }) }));
});
const outcome = (promise) => promise.then((ok) => ({ ok }), (e) => (e.kind ? { err: e.message, kind: e.kind } : { err: e.message }));
const events = [];
document.addEventListener('zembra:event', (event) => {
  const e = JSON.parse(event.detail);
  events.push(e);
  report('event', e);
});
// `place(key, find, { tries, start })` reports, in window pixels, a point in the first element
// `find` gives once there is one (asked every 50 ms, `tries` times; null when none came): its
// centre, or with `start` 40 pixels in from the left of a wide one (the start of a field).
const place = (key, find, { tries = 1200, start = false } = {}) => {
  const e = find();
  if (!e) return tries > 0 ? setTimeout(() => place(key, find, { tries: tries - 1, start }), 50) : report(key, null);
  const r = e.getBoundingClientRect();
  const x = start ? r.left + Math.min(r.width / 2, 40) : r.left + r.width / 2;
  report(key, { x: Math.round(x), y: Math.round(r.top + r.height / 2), scale: window.devicePixelRatio });
};
