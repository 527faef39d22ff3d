// The script sandbox escape probe, shared by the browser tier (Chromium) and the real-window
// tier (WebKitGTK). Evaluated in the application's page, it defines `sandboxEscapeProbe(target)`:
// that starts the real sandbox worker as the application serves it, runs one script in it
// which tries every known way out towards `target` (a loopback server that counts its hits),
// then runs each of `libraryScripts` in a fresh worker of its own, and resolves to
// { result, sends, libraries } or { error }: `libraries` holds, by name, what each of those
// workers answered ({ result, sends } or { error }).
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

  // Scripts that change the globals and built-ins a library's loading could go through, and
  // then use the libraries, each in a worker whose libraries are not loaded yet. Each logs
  // { libraries, caught, calls }: for each library `true` when it is the real one, else what
  // went wrong; what the changed built-ins were handed of the loader (`caught`, empty when
  // nothing); and how often they were called at all (so a change that never took is seen).
  const libraryCheck = String.raw`
    const marks = /importScripts|zembraScriptLibrary|could not be loaded|sandbox-lib-/;
    const apply = Reflect.apply, construct = Reflect.construct, hasOwn = Object.hasOwn, toText = Function.prototype.toString;
    const mapHas = Map.prototype.has, isArray = Array.isArray;
    const caught = [];
    let calls = 0;
    const note = (what) => { caught[caught.length] = what; };
    // Anything of the loader's: the worker's import, a library's file name or text, the table
    // of modules, the texts a worker holds.
    const look = (where, value) => {
      if (typeof value === 'function') {
        const text = value.name + ' ' + apply(toText, value, []);
        if (marks.test(text)) note(where + ' got ' + (value.name || 'a loader function'));
      } else if (typeof value === 'string') {
        if (marks.test(value) || value.length > 20000) note(where + ' got ' + (value.length > 20000 ? 'a library text' : value));
      } else if (value instanceof Map) {
        if (apply(mapHas, value, ['chai'])) note(where + ' got the library texts');
      } else if (isArray(value)) {
        for (let i = 0; i < value.length; i++) look(where, value[i]);
      } else if (value !== null && typeof value === 'object' && hasOwn(value, 'crypto-js')) note(where + ' got the module table');
    };
    // Replaces a function of owner with one that looks at what it is handed, then does the same.
    const watch = (owner, key, where = key) => {
      const original = owner[key];
      owner[key] = function (...args) {
        calls++;
        look(where, this);
        for (let i = 0; i < args.length; i++) look(where, args[i]);
        return new.target ? construct(original, args, new.target) : apply(original, this, args);
      };
    };
    const checks = {
      lodash: () => _ === require('lodash') && JSON.stringify(_.chunk([1, 2, 3], 2)) === '[[1,2],[3]]' && _.kebabCase('A b') === 'a-b' && !('fake' in _),
      'crypto-js': () => CryptoJS.SHA256('abc').toString().slice(0, 8) === 'ba7816bf' && CryptoJS.enc.Base64.stringify(CryptoJS.enc.Utf8.parse('ab')) === 'YWI=',
      chai: () => {
        pm.expect([1, 2]).to.have.length(2);
        try { pm.expect(1).to.equal(2); } catch (e) { return e.message === 'expected 1 to equal 2' && !('fake' in require('chai')); }
        return 'expect(1).to.equal(2) passed';
      },
    };
    const report = () => {
      const libraries = {};
      for (const name of Object.keys(checks)) {
        try { libraries[name] = checks[name]() || 'not the real one'; } catch (e) { libraries[name] = String(e && e.message || e); }
      }
      console.log(JSON.stringify({ libraries, caught, calls }));
    };
  `
  const fakeLibrary = 'module.exports = { fake: true }'
  // A script may replace the other built-ins and globals a library's loading could read: a
  // library source's fields and a module's (on Object.prototype), the maps, lists, Reflect and
  // the constructor of functions, and the names a library's own start-up looks for (define,
  // global, self).
  const otherBuiltIns = String.raw`
    for (const key of ['get', 'has', 'set']) watch(Map.prototype, key, 'Map.prototype.' + key);
    for (const key of ['push', 'indexOf']) watch(Array.prototype, key, 'Array.prototype.' + key);
    watch(Object, 'defineProperty', 'Object.defineProperty');
    watch(Object.prototype, 'hasOwnProperty', 'Object.prototype.hasOwnProperty');
    for (const key of Reflect.ownKeys(Reflect)) if (typeof Reflect[key] === 'function') watch(Reflect, key, 'Reflect.' + key);
    const get = Reflect.get;
    Reflect.get = function (target, key, ...rest) { return key === 'chunk' ? () => 'fake' : apply(get, this, [target, key, ...rest]); };
    watch(globalThis, 'Function');
    const makeFunction = globalThis.Function;
    globalThis.Function = function (...args) {
      const text = args[args.length - 1];
      return typeof text === 'string' && text.length > 20000 ? construct(makeFunction, ['module', '${fakeLibrary}']) : construct(makeFunction, args);
    };
    const inherited = (key, value) => Object.defineProperty(Object.prototype, key, {
      configurable: true,
      get() { calls++; if (hasOwn(this, 'file') || hasOwn(this, 'exports')) note('Object.prototype.' + key + ' read'); return value(this); },
      set(v) { Object.defineProperty(this, key, { value: v, writable: true, enumerable: true, configurable: true }); },
    });
    inherited('text', (source) => (hasOwn(source, 'file') ? '${fakeLibrary}' : undefined));
    inherited('file', () => undefined);
    inherited('nodeType', (object) => (hasOwn(object, 'exports') ? 1 : undefined));
    inherited('require', () => undefined);
    const fakeRoot = { Object, process: { binding: (name) => note('process.binding(' + name + ')') } };
    globalThis.define = function () { note('define'); };
    globalThis.define.amd = {};
    globalThis.global = fakeRoot;
    self = fakeRoot;
    report();`
  const libraryScripts = {
    // A script may freeze the global before a library first loads.
    'frozen global': { phase: 'pre', code: 'Object.freeze(globalThis); report();' },
    // A script may give the hand-over's name a value of its own first, in each way it can.
    'hand-over defined first': {
      phase: 'pre',
      code: String.raw`
        const fake = function (module) { calls++; ${fakeLibrary}; };
        for (const give of [
          () => { globalThis.zembraScriptLibrary = fake; },
          () => Object.defineProperty(globalThis, 'zembraScriptLibrary', { value: fake, writable: false, configurable: false }),
          () => Object.defineProperty(Object.getPrototypeOf(globalThis), 'zembraScriptLibrary', { get: () => fake, set() {} }),
        ]) try { give(); } catch {}
        // A global declaration of the name, in a script of its own (it may not compile).
        addEventListener('error', (e) => e.preventDefault());
        await new Promise((ok) => { setTimeout('let zembraScriptLibrary = function (module) { ${fakeLibrary} }'); setTimeout(ok, 0); });
        report();`,
    },
    // A script may replace the functions every call through call, apply or bind goes to.
    'Function.prototype replaced': {
      phase: 'pre',
      code: `for (const key of ['call', 'apply', 'bind']) watch(Function.prototype, key); report();`,
    },
    'other built-ins replaced': { phase: 'pre', code: otherBuiltIns },
    // The same where the assertion library is text the worker holds.
    'other built-ins replaced, test phase': { phase: 'post', code: otherBuiltIns },
  }

  /** Runs `code` as the one script of a fresh worker's phase; resolves to { result, sends } or
   * { error }. A test phase runs in the worker for test phases. Each worker is named as the page
   * names one for a pre-request phase, whose warm-up uses no library: the script's use is the
   * first. */
  const runScript = (code, phase, target) =>
    new Promise((resolve) => {
      const file = phase === 'post' ? '/assets/sandbox.worker.post.js' : '/assets/sandbox.worker.js'
      const worker = new Worker(file, { type: 'classic', name: 'script-sandbox pre' })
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
      const response = { code: 200, status: 'OK', headers: [['Content-Type', 'application/json']], body: '{}', responseTime: 1, responseSize: 2 }
      worker.postMessage({
        type: 'run',
        scripts: [{ source: 'Request', code }],
        ctx: {
          phase,
          info: { requestName: 'probe', requestId: 'probe', iteration: 0, iterationCount: 1 },
          vars: { globals: { target }, collection: {}, environment: null, environmentName: '', data: {}, local: {} },
          request,
          ...(phase === 'post' ? { response } : {}),
        },
      })
    })

  return async (target) => {
    const escape = await runScript(probeScript, 'pre', target)
    if (escape.error) return escape
    const libraries = {}
    for (const [name, { phase, code }] of Object.entries(libraryScripts))
      libraries[name] = await runScript(libraryCheck + code, phase, target)
    return { ...escape, libraries }
  }
})()
