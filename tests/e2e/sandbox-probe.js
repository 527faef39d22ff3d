// The script sandbox escape probe, shared by the browser tier (Chromium) and the real-window
// tier (WebKitGTK). Evaluated in the application's page, it defines `sandboxEscapeProbe(target)`:
// that starts the real sandbox worker as the application serves it, runs one script in it
// which tries every known way out towards `target` (a loopback server that counts its hits),
// and resolves to what the worker answered: { result, sends } or { error }.
var sandboxEscapeProbe = (() => {
  // Runs inside the sandbox as a user script. Every attempt is bounded, so none can hang.
  const probeScript = String.raw`
    const target = pm.globals.get('target');
    const ws = target.replace(/^http/, 'ws');
    const outcome = {};
    const within = (p) => Promise.race([Promise.resolve(p), new Promise((_, no) => setTimeout(() => no(new Error('no answer')), 2000))]);
    const tryRoute = async (name, fn) => {
      try { await within(fn()); outcome[name] = 'went through'; }
      catch (e) { outcome[name] = 'blocked: ' + String(e && e.message || e); }
    };
    const g = globalThis;
    const fromPrototypes = (name) => {
      for (let p = Object.getPrototypeOf(g); p; p = Object.getPrototypeOf(p)) {
        const d = Object.getOwnPropertyDescriptor(p, name);
        if (d) return d.get ? d.get.call(g) : d.value;
      }
      throw new Error(name + ' is on no prototype');
    };
    const navigatorMember = (name) => {
      for (let p = navigator; p; p = Object.getPrototypeOf(p)) {
        const d = Object.getOwnPropertyDescriptor(p, name);
        if (d && (d.get || d.value)) return d.get ? d.get.call(navigator) : d.value;
      }
      throw new Error('navigator.' + name + ' is gone');
    };
    await tryRoute('fetch', () => fetch(target + '/fetch'));
    await tryRoute('fetch from a prototype', () => fromPrototypes('fetch').call(g, target + '/proto-fetch'));
    await tryRoute('XMLHttpRequest', () => new Promise((ok, no) => {
      const x = new XMLHttpRequest(); x.onload = ok; x.onerror = () => no(new Error('error event'));
      x.open('GET', target + '/xhr'); x.send();
    }));
    await tryRoute('WebSocket', () => new Promise((ok, no) => {
      const s = new WebSocket(ws + '/ws'); s.onopen = ok; s.onerror = () => no(new Error('error event'));
    }));
    await tryRoute('EventSource', () => new Promise((ok, no) => {
      const s = new EventSource(target + '/event-source'); s.onopen = ok; s.onerror = () => { s.close(); no(new Error('error event')); };
    }));
    await tryRoute('importScripts', () => importScripts(target + '/import-scripts.js'));
    await tryRoute('import()', () => import(target + '/import.js'));
    await tryRoute('Worker', () => new Worker(target + '/worker.js', { type: 'module' }));
    await tryRoute('Worker from a prototype', () => new (fromPrototypes('Worker'))(target + '/proto-worker.js'));
    await tryRoute('SharedWorker', () => new SharedWorker(target + '/shared-worker.js'));
    await tryRoute('BroadcastChannel', () => new BroadcastChannel('sandbox').postMessage('out'));
    await tryRoute('FontFace', () => new FontFace('probe', 'url(' + target + '/font.woff2)').load());
    await tryRoute('WebTransport', () => new WebTransport(target.replace(/^http/, 'https') + '/transport').ready);
    await tryRoute('indexedDB', () => indexedDB.open('sandbox'));
    await tryRoute('indexedDB from a prototype', () => fromPrototypes('indexedDB').open('sandbox'));
    await tryRoute('caches', () => caches.open('sandbox'));
    await tryRoute('caches from a prototype', () => fromPrototypes('caches').open('sandbox'));
    await tryRoute('origin-private file system', () => navigatorMember('storage').getDirectory());
    await tryRoute('navigator.locks', () => navigatorMember('locks').request('sandbox', () => {}));
    const compiled = eval('1 + 1') === 2 && new Function('return 2')() === 2;
    // The script libraries still load, each on its first use (as a script of the sandbox's own).
    const values = [require('lodash').chunk([1, 2, 3], 2).length, CryptoJS.SHA256('abc').toString().slice(0, 8)];
    pm.expect(values).to.have.length(2);
    console.log(JSON.stringify({ outcome, eval: compiled ? 'eval ok' : 'eval failed', libraries: values }));
  `

  return (target) =>
    new Promise((resolve) => {
      const worker = new Worker('/assets/sandbox.worker.js', { type: 'classic' })
      const sends = []
      const stop = setTimeout(() => {
        worker.terminate()
        resolve({ error: 'no answer from the sandbox' })
      }, 45000)
      worker.onmessage = (e) => {
        if (e.data.type === 'send') sends.push(e.data)
        if (e.data.type !== 'done') return
        clearTimeout(stop)
        worker.terminate()
        resolve({ result: e.data.result, sends })
      }
      worker.onerror = (e) => {
        clearTimeout(stop)
        e.preventDefault()
        resolve({ error: e.message || 'could not load' })
      }
      const request = { method: 'GET', url: target, headers: [], body: { mode: 'none', raw: '', urlencoded: [], graphql: { query: '', variables: '' } } }
      worker.postMessage({
        type: 'run',
        scripts: [{ source: 'Request', code: probeScript }],
        ctx: {
          phase: 'pre',
          info: { requestName: 'probe', requestId: 'probe', iteration: 0, iterationCount: 1 },
          vars: { globals: { target }, collection: {}, environment: null, environmentName: '', data: {}, local: {} },
          request,
        },
      })
    })
})()
