import { afterEach, describe, expect, it, vi } from 'vitest'
import { BridgeError } from './failure'
import { readHandedOverText, textsInTurn } from './handed-over'
import { AnswerReaders, textsInWorkers, textsOnPage, webkitTransport, type ReadJob } from './webkit-transport'
import { websocketTransport } from './websocket-transport'
import { emit, invoke, listen, onBeforeClose, useTransport, windows } from './index'
import { ArrivingText, type Transport } from './transport'

/** The native half of the page bridge, answering from a table. */
function fakeBridge(answers: Record<string, (args: Record<string, unknown>) => [boolean, unknown]>) {
  const doc = new EventTarget()
  const seen: string[] = []
  doc.addEventListener('zembra:invoke', (e) => {
    const detail = (e as CustomEvent<string>).detail
    const space = detail.indexOf(' ')
    const id = detail.slice(0, space)
    const { cmd, args } = JSON.parse(detail.slice(space + 1))
    seen.push(cmd)
    const [ok, value] = answers[cmd]?.(args) ?? [false, `Command ${cmd} not found`]
    // Answer later, and in reverse order of arrival, to show answers are matched by id.
    setTimeout(() => {
      doc.dispatchEvent(
        new CustomEvent('zembra:answer', { detail: `${id} ${ok ? 1 : 0} ${ok ? JSON.stringify(value) : value}` }),
      )
    }, 10 - Math.min(seen.length, 9))
  })
  const send = (event: string, payload: unknown) =>
    doc.dispatchEvent(new CustomEvent('zembra:event', { detail: JSON.stringify({ event, payload }) }))
  return { doc, seen, send }
}

/** What each call failed with, as [kind, message]; each must be a `BridgeError`. */
const kindsAndTexts = (failures: unknown[]) =>
  failures.map((f) => {
    expect(f).toBeInstanceOf(BridgeError)
    return [(f as BridgeError).kind, (f as BridgeError).message]
  })

describe('the page bridge transport', () => {
  it('resolves values, rejects with the error text, and matches answers by id', async () => {
    const bridge = fakeBridge({
      updates_enabled: () => [true, true],
      store_read: (a) => [true, a.name === 'settings' ? '{"zoom":1}' : null],
      store_write: () => [false, 'Invalid argument "contents" for command store_write: the key is missing'],
    })
    const t = webkitTransport(bridge.doc)
    const [a, b, c] = await Promise.allSettled([
      t.invoke('updates_enabled', {}),
      t.invoke('store_read', { name: 'settings' }),
      t.invoke('store_write', { name: 'settings' }),
    ])
    expect(a).toEqual({ status: 'fulfilled', value: true })
    expect(b).toEqual({ status: 'fulfilled', value: '{"zoom":1}' })
    expect(c.status).toBe('rejected')
    expect((c as PromiseRejectedResult).reason).toBeInstanceOf(Error)
    expect((c as PromiseRejectedResult).reason.message).toBe(
      'Invalid argument "contents" for command store_write: the key is missing',
    )
  })

  it('keeps error texts with spaces and values with newlines whole', async () => {
    const bridge = fakeBridge({ a: () => [true, 'line one\nline two'], b: () => [false, 'Could not read /x y: No such file (2)'] })
    const t = webkitTransport(bridge.doc)
    await expect(t.invoke('a', {})).resolves.toBe('line one\nline two')
    await expect(t.invoke('b', {})).rejects.toThrow('Could not read /x y: No such file (2)')
  })

  it('rejects with the kind a failure names; one that names none, or an unknown one, failed', async () => {
    const doc = new EventTarget()
    const answers = [
      '5 cancelled Request cancelled',
      '5 unreachable Could not connect: error sending request for url (http://127.0.0.1:9/)',
      '5 refused Command window|minimize is not allowed for window "main"',
      // The words of a failure decide nothing: this one is a plain failure.
      '5 failed Skipped: nothing, this failed',
      '0 Request cancelled',
      '5 exploded Boom',
    ]
    doc.addEventListener('zembra:invoke', (e) => {
      const id = (e as CustomEvent<string>).detail.split(' ')[0]
      doc.dispatchEvent(new CustomEvent('zembra:answer', { detail: `${id} ${answers[Number(id) - 1]}` }))
    })
    const t = webkitTransport(doc)
    const failures = await Promise.all(answers.map(() => t.invoke('send_request', {}).catch((e: unknown) => e)))
    expect(kindsAndTexts(failures)).toEqual([
      ['cancelled', 'Request cancelled'],
      ['unreachable', 'Could not connect: error sending request for url (http://127.0.0.1:9/)'],
      ['refused', 'Command window|minimize is not allowed for window "main"'],
      ['failed', 'Skipped: nothing, this failed'],
      ['failed', 'Request cancelled'],
      ['failed', 'Boom'],
    ])
  })

  it('fetches an answer handed over as too large, and reports a failed fetch as the error', async () => {
    const doc = new EventTarget()
    doc.addEventListener('zembra:invoke', (e) => {
      const id = (e as CustomEvent<string>).detail.split(' ')[0]
      doc.dispatchEvent(new CustomEvent('zembra:answer', { detail: `${id} 2 tok${id}` }))
    })
    const t = webkitTransport(doc, async (token) => {
      if (token === 'tok1') return { big: true }
      throw new Error('The answer could not be fetched (404)')
    })
    await expect(t.invoke('read_text_file', { path: '/big' })).resolves.toEqual({ big: true })
    await expect(t.invoke('read_text_file', { path: '/big' })).rejects.toThrow('(404)')
  })

  it('takes a text answer as the value itself, never parsed', async () => {
    // A store's document as the native side sends it: spaces, quotes and JSON that must stay text.
    const texts = ['{"a": "b c", "d": [1, 2]}', '', ' ', '"quoted"', 'not json at all \u0000 \\', '\uFEFF{}']
    const doc = new EventTarget()
    doc.addEventListener('zembra:invoke', (e) => {
      const id = (e as CustomEvent<string>).detail.split(' ')[0]
      doc.dispatchEvent(new CustomEvent('zembra:answer', { detail: `${id} 3 ${texts[Number(id) - 1]}` }))
    })
    const t = webkitTransport(doc)
    for (const text of texts) await expect(t.invoke('store_read', { name: 'workspace' })).resolves.toBe(text)
  })

  it('fetches a large text answer as text, and a large JSON answer as JSON', async () => {
    const doc = new EventTarget()
    doc.addEventListener('zembra:invoke', (e) => {
      const id = (e as CustomEvent<string>).detail.split(' ')[0]
      doc.dispatchEvent(new CustomEvent('zembra:answer', { detail: `${id} ${id === '2' ? 2 : 4} tok${id}` }))
    })
    const served: Record<string, string> = { tok1: '{"a": 1}', tok2: '{"a": 1}' }
    const t = webkitTransport(
      doc,
      async (token) => JSON.parse(served[token]) as unknown,
      (tokens) =>
        Promise.all(
          tokens.map(async (token) => {
            if (token in served) return served[token]
            throw new Error('The answer could not be fetched (404)')
          }),
        ),
    )
    await expect(t.invoke('store_read', { name: 'workspace' })).resolves.toBe('{"a": 1}')
    await expect(t.invoke('read_text_file', { path: '/big' })).resolves.toEqual({ a: 1 })
    await expect(t.invoke('store_read', { name: 'workspace' })).rejects.toThrow('(404)')
  })

  it('fetches the parts of a large text at once and joins them in order; a failed part fails the call', async () => {
    const answers: Record<string, string> = { '1': 'pa pb pc', '2': 'pa gone pc' }
    const doc = new EventTarget()
    doc.addEventListener('zembra:invoke', (e) => {
      const id = (e as CustomEvent<string>).detail.split(' ')[0]
      doc.dispatchEvent(new CustomEvent('zembra:answer', { detail: `${id} 4 ${answers[id]}` }))
    })
    // The first part arrives last: the join follows the tokens' order, not the arrivals'.
    const served: Record<string, [string, number]> = { pa: ['{"name": "caf', 20], pb: ['\u00e9 ', 0], pc: ['\u65e5"}', 5] }
    const started: string[] = []
    const t = webkitTransport(
      doc,
      async () => null,
      (tokens) =>
        Promise.all(
          tokens.map((token) => {
            started.push(token)
            if (!(token in served)) return Promise.reject(new Error('The answer could not be fetched (404)'))
            const [text, delay] = served[token]
            return new Promise<string>((ok) => setTimeout(() => ok(text), delay))
          }),
        ),
    )
    const read = t.invoke('store_read', { name: 'workspace' })
    expect(started).toEqual(['pa', 'pb', 'pc'])
    await expect(read).resolves.toBe('{"name": "caf\u00e9 \u65e5"}')
    await expect(t.invoke('store_read', { name: 'workspace' })).rejects.toThrow('(404)')
  })

  it('gives a text in its parts when asked, read its own way; a call that does not ask still gets it joined', async () => {
    const answers: Record<string, string> = { '1': '4 pa pb', '2': '3 small text', '3': '4 pa pb', '4': '4 gone', '5': '1 "json"' }
    const doc = new EventTarget()
    doc.addEventListener('zembra:invoke', (e) => {
      const id = (e as CustomEvent<string>).detail.split(' ')[0]
      setTimeout(() => doc.dispatchEvent(new CustomEvent('zembra:answer', { detail: `${id} ${answers[id]}` })))
    })
    const served: Record<string, string> = { pa: 'caf', pb: '\u00e9' }
    const read = (tokens: string[]) =>
      tokens.every((t) => t in served) ? Promise.resolve(tokens.map((t) => served[t])) : Promise.reject(new Error('The answer could not be fetched (404)'))
    const onPage: string[][] = []
    const inWorkers: string[][] = []
    const t = webkitTransport(
      doc,
      async () => null,
      (tokens) => (inWorkers.push(tokens), read(tokens)),
      (tokens) => (onPage.push(tokens), read(tokens)),
    )
    await expect(t.invokeInParts!('read_text_file', { path: '/a' })).resolves.toEqual(['caf', '\u00e9'])
    await expect(t.invokeInParts!('read_text_file', { path: '/b' })).resolves.toEqual(['small text'])
    await expect(t.invoke('store_read', { name: 'workspace' })).resolves.toBe('caf\u00e9')
    await expect(t.invokeInParts!('read_text_file', { path: '/c' })).rejects.toThrow('(404)')
    await expect(t.invokeInParts!('read_text_file', { path: '/d' })).resolves.toEqual(['json'])
    expect(onPage).toEqual([['pa', 'pb'], ['gone']])
    expect(inWorkers).toEqual([['pa', 'pb']])
  })

  it('gives an answer whose long text comes behind it at once, the start of the text in place, then the whole', async () => {
    const doc = new EventTarget()
    const json = JSON.stringify({ status: 200, bodyText: '[{"a":"x\\"', size: 9 })
    doc.addEventListener('zembra:invoke', (e) => {
      const id = (e as CustomEvent<string>).detail.split(' ')[0]
      doc.dispatchEvent(new CustomEvent('zembra:answer', { detail: `${id} 6 bodyText 40 ta tb\n${json}` }))
    })
    let release = () => {}
    const asked: Array<[string, string[]]> = []
    const t = webkitTransport(
      doc,
      async () => null,
      async () => [],
      async () => [],
      (start, tokens) => {
        asked.push([start, tokens])
        return new Promise<string>((ok) => (release = () => ok(start + '"}]')))
      },
    )
    const value = (await t.invoke('send_request', {})) as { status: number; size: number; bodyText: ArrivingText }
    expect(value.status).toBe(200)
    expect(value.size).toBe(9)
    expect(value.bodyText).toBeInstanceOf(ArrivingText)
    expect([value.bodyText.start, value.bodyText.size]).toEqual(['[{"a":"x\\"', 40])
    expect(asked).toEqual([['[{"a":"x\\"', ['ta', 'tb']]])
    release()
    await expect(value.bodyText.whole).resolves.toBe('[{"a":"x\\""}]')
  })
})

/** A WebSocket of the test bridge: says "ready" to the hello and answers each call from `answer`. */
function fakeSocket(answer: (cmd: string) => Record<string, unknown>) {
  const socket = new EventTarget() as EventTarget & { send: (data: string) => void; close: () => void }
  const message = (data: unknown) => socket.dispatchEvent(new MessageEvent('message', { data: JSON.stringify(data) }))
  socket.send = (data) => {
    const m = JSON.parse(data) as { type: string; id: number; cmd: string }
    if (m.type === 'hello') setTimeout(() => message({ type: 'ready', role: 'page', label: 'main' }))
    else if (m.type === 'invoke') setTimeout(() => message({ type: 'answer', id: m.id, ...answer(m.cmd) }))
  }
  socket.close = () => socket.dispatchEvent(new Event('close'))
  setTimeout(() => socket.dispatchEvent(new Event('open')))
  return socket
}

describe('the test bridge transport', () => {
  it('resolves values and rejects with the kind a failure names; one without a kind failed', async () => {
    const answers: Record<string, Record<string, unknown>> = {
      value: { ok: true, value: { a: 1 } },
      timedOut: { ok: false, error: 'Request timed out after 5 ms', kind: 'timed-out' },
      tls: { ok: false, error: 'Could not connect: SSL certificate problem: self-signed certificate', kind: 'tls' },
      misleading: { ok: false, error: 'Request cancelled', kind: 'failed' },
      older: { ok: false, error: 'Request cancelled' },
      unknown: { ok: false, error: 'Boom', kind: 'exploded' },
    }
    const socket = fakeSocket((cmd) => answers[cmd])
    const t = websocketTransport({ url: 'ws://127.0.0.1:1/bridge', token: 't' }, 'main', () => socket as unknown as WebSocket)
    await expect(t.invoke('value', {})).resolves.toEqual({ a: 1 })
    const failures = await Promise.all(
      ['timedOut', 'tls', 'misleading', 'older', 'unknown'].map((cmd) => t.invoke(cmd, {}).catch((e: unknown) => e)),
    )
    expect(kindsAndTexts(failures)).toEqual([
      ['timed-out', 'Request timed out after 5 ms'],
      ['tls', 'Could not connect: SSL certificate problem: self-signed certificate'],
      ['failed', 'Request cancelled'],
      ['failed', 'Request cancelled'],
      ['failed', 'Boom'],
    ])
  })

  it('fails the calls in flight when the connection closes', async () => {
    const socket = fakeSocket(() => ({}))
    socket.send = () => {}
    const t = websocketTransport({ url: 'ws://127.0.0.1:1/bridge', token: 't' }, 'main', () => socket as unknown as WebSocket)
    const call = t.invoke('never_answered', {})
    socket.close()
    const failure = await call.catch((e: unknown) => e)
    expect(failure).toBeInstanceOf(BridgeError)
    expect(failure).toMatchObject({ kind: 'failed', message: 'The bridge connection closed' })
  })
})

describe('the readers of handed-over answers', () => {
  afterEach(() => vi.unstubAllGlobals())
  const tokenOf = (url: string) => url.slice(url.lastIndexOf('/') + 1)

  it('shares a text\'s parts out to at most four workers, every n-th part each, and gives the texts in order', async () => {
    vi.stubGlobal('location', { href: 'zembra://localhost/index.html' })
    for (const [parts, shares] of [
      [1, [['p0']]],
      [2, [['p0'], ['p1']]],
      [9, [['p0', 'p4', 'p8'], ['p1', 'p5'], ['p2', 'p6'], ['p3', 'p7']]],
    ] as const) {
      const tokens = Array.from({ length: parts }, (_, i) => `p${i}`)
      const jobs: string[][] = []
      // The later shares answer first: the order comes from the tokens, not from the arrivals.
      const run = (job: ReadJob) => {
        const share = 'parts' in job ? job.parts.map(tokenOf) : []
        jobs.push(share)
        return new Promise<string[]>((ok) => setTimeout(() => ok(share.map((t) => `<${t}>`)), 10 - jobs.length))
      }
      await expect(textsInWorkers(tokens, run)).resolves.toEqual(tokens.map((t) => `<${t}>`))
      expect(jobs).toEqual(shares)
    }
  })

  it('reads every part on the page when a worker fails', async () => {
    vi.stubGlobal('location', { href: 'zembra://localhost/index.html' })
    const texts: Record<string, string> = { a: '{"name": "caf\u00e9 ', b: '\u65e5\ud83d\ude00"}' }
    const fetched: string[] = []
    vi.stubGlobal('fetch', async (url: string) => {
      fetched.push(tokenOf(url))
      const body = new Blob([texts[tokenOf(url)]]).stream().pipeThrough(new CompressionStream('deflate-raw'))
      return new Response(body)
    })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    let calls = 0
    const run = () => (calls++ === 1 ? Promise.reject(new Error('The answer could not be read')) : Promise.resolve(['x']))
    await expect(textsInWorkers(['a', 'b'], run)).resolves.toEqual([texts.a, texts.b])
    expect(fetched).toEqual(['a', 'b'])
    expect(warn).toHaveBeenCalledTimes(1)
    warn.mockRestore()
  })

  it('reads a text\'s parts on the page: all asked for at once, inflated one after another, in order', async () => {
    const texts: Record<string, string> = { a: 'caf', b: '\u00e9 \u65e5', c: '\ud83d\ude00"' }
    const events: string[] = []
    vi.stubGlobal('fetch', async (url: string) => {
      events.push(`fetch ${url}`)
      if (!(url in texts)) return new Response(null, { status: 404 })
      const compressed = new Blob([texts[url]]).stream().pipeThrough(new CompressionStream('deflate-raw')).getReader()
      // Each part's body is read only in its turn: after every fetch has been made.
      let first = true
      const body = new ReadableStream<Uint8Array>(
        {
          async pull(into) {
            if (first) events.push(`read ${url}`)
            first = false
            const { done, value } = await compressed.read()
            if (done) into.close()
            else into.enqueue(value)
          },
        },
        { highWaterMark: 0 },
      )
      return new Response(body)
    })
    await expect(textsOnPage(['a', 'b', 'c'])).resolves.toEqual([texts.a, texts.b, texts.c])
    expect(events).toEqual(['fetch a', 'fetch b', 'fetch c', 'read a', 'read b', 'read c'])
    await expect(textsOnPage(['a', 'gone', 'c'])).rejects.toThrow('(404)')
  })

  it('reads a long text\'s parts one after another to the same texts as side by side, failing as they fail', async () => {
    const utf8 = (text: string) => new TextEncoder().encode(text)
    const cafe = utf8('caf\u00e9 \u65e5\ud83d\ude00')
    // A part may end inside a character (each part is decoded on its own), and the inflated
    // pieces are a few bytes each, cut inside characters too.
    const table: Array<[string, Uint8Array<ArrayBuffer>[]]> = [
      ['plain', [utf8('{"a": 1}\n'), utf8('{"b": 2}\n')]],
      ['a character cut at a part\'s edge', [cafe.slice(0, 6), cafe.slice(6, 13), cafe.slice(13)]],
      ['empty parts among them', [new Uint8Array(), cafe, new Uint8Array(), new Uint8Array()]],
      ['a mark at a part\'s start', [utf8('x'), utf8('\ufeffy\ufeff')]],
      ['many characters cut in pieces', [utf8('\u00e9\u65e5\ud83d\ude00'.repeat(3000)), utf8('z'.repeat(70000))]],
    ]
    for (const [name, parts] of table) {
      const served = new Map(parts.map((bytes, i) => [`zembra://localhost/__answer/p${i}`, bytes]))
      vi.stubGlobal('fetch', async (url: string) => {
        const bytes = served.get(url)
        if (!bytes) return new Response(null, { status: 404 })
        const compressed = new Uint8Array(await new Response(new Blob([bytes]).stream().pipeThrough(new CompressionStream('deflate-raw'))).arrayBuffer())
        let at = 0
        const body = new ReadableStream<Uint8Array>({
          pull(into) {
            if (at >= compressed.length) return into.close()
            into.enqueue(compressed.slice(at, (at += 3)))
          },
        })
        return new Response(body)
      })
      const urls = [...served.keys()]
      await expect(textsInTurn(urls), name).resolves.toEqual(await Promise.all(urls.map(readHandedOverText)))
      const gone = [...urls.slice(0, -1), 'zembra://localhost/__answer/gone']
      const failed = await Promise.all(gone.map(readHandedOverText)).catch((e: Error) => e.message)
      await expect(textsInTurn(gone), name).rejects.toThrow(failed as string)
    }
  })

  it('starts a worker for each job and closes it once the job has answered or failed', async () => {
    const made: FakeWorker[] = []
    class FakeWorker {
      terminated = false
      onmessage: ((e: { data: unknown }) => void) | null = null
      onerror: (() => void) | null = null
      postMessage(job: ReadJob) {
        setTimeout(() => this.onmessage?.({ data: 'url' in job ? { ok: true, value: job.url } : { ok: false, error: 'no parts here' } }))
      }
      terminate() {
        this.terminated = true
      }
    }
    const readers = new AnswerReaders(() => made[made.push(new FakeWorker()) - 1] as unknown as Worker)
    expect(made).toHaveLength(0)
    const first = readers.run({ url: 'u1' })
    expect(made.map((w) => w.terminated)).toEqual([false])
    await expect(first).resolves.toBe('u1')
    await expect(readers.run({ parts: ['p'] })).rejects.toThrow('no parts here')
    expect(made.map((w) => w.terminated)).toEqual([true, true])
  })
})

describe('the shell module', () => {
  function withFake() {
    const calls: Array<[string, Record<string, unknown>]> = []
    let receive: (event: string, payload: unknown) => void = () => {}
    const fake: Transport = {
      invoke: async (cmd, args) => {
        calls.push([cmd, args])
        return null
      },
      onEvent: (r) => {
        receive = r
      },
    }
    useTransport(fake)
    return { calls, send: (event: string, payload: unknown) => receive(event, payload) }
  }

  it('delivers events to their listeners in order until they stop listening', () => {
    const { send } = withFake()
    const got: unknown[] = []
    const stopA = listen('menu', (e) => got.push(['a', e.payload]))
    listen('menu', (e) => got.push(['b', e.payload]))
    listen('other', () => got.push('wrong'))
    send('menu', 'toggle-console')
    stopA()
    send('menu', 'zoom-in')
    expect(got).toEqual([
      ['a', 'toggle-console'],
      ['b', 'toggle-console'],
      ['b', 'zoom-in'],
    ])
  })

  it('a failing listener does not keep the others from their event', () => {
    const { send } = withFake()
    const got: string[] = []
    listen('x', () => {
      throw new Error('boom')
    })
    listen('x', () => got.push('second'))
    const error = console.error
    console.error = () => {}
    try {
      send('x', null)
    } finally {
      console.error = error
    }
    expect(got).toEqual(['second'])
  })

  it('names built-in commands by group and passes their arguments', async () => {
    const { calls } = withFake()
    await emit('console-hello')
    await windows.setTitle('Request — Zembra')
    await windows.create({ label: 'console', title: 'Zembra Console', width: 960, height: 620, minWidth: 560, minHeight: 280 })
    await invoke('app_info')
    expect(calls).toEqual([
      ['plugin:event|emit', { event: 'console-hello', payload: null }],
      ['plugin:window|set_title', { label: 'main', value: 'Request — Zembra' }],
      [
        'plugin:webview|create_webview_window',
        { options: { url: 'index.html', label: 'console', title: 'Zembra Console', width: 960, height: 620, minWidth: 560, minHeight: 280 } },
      ],
      ['app_info', {}],
    ])
  })

  it('waits for every flush before the window closes, even when one fails', async () => {
    const done: string[] = []
    const stop = onBeforeClose(async () => {
      await new Promise((r) => setTimeout(r, 5))
      done.push('slow')
    })
    onBeforeClose(() => {
      throw new Error('disk full')
    })
    onBeforeClose(() => {
      done.push('fast')
    })
    const hook = (globalThis as { __zembraBeforeClose?: () => Promise<void> }).__zembraBeforeClose
    await hook!()
    expect(done.sort()).toEqual(['fast', 'slow'])
    stop()
  })

  it('counts the steps the flushes take and names what is not yet stored, for the program waiting on them', async () => {
    const shell = globalThis as { __zembraBeforeClose?: () => Promise<void>; __zembraCloseProgress?: () => { steps: number; unsaved: string[] } }
    let unsaved = ['workspace', 'session']
    const stop = onBeforeClose(
      async (progress) => {
        for (let i = 0; i < 3; i++) {
          await new Promise((r) => setTimeout(r, 1))
          progress()
        }
        unsaved = []
      },
      () => unsaved,
    )
    const before = shell.__zembraCloseProgress!()
    expect(before.unsaved).toEqual(['workspace', 'session'])
    await shell.__zembraBeforeClose!()
    const after = shell.__zembraCloseProgress!()
    expect(after.steps - before.steps).toBe(3)
    expect(after.unsaved).toEqual([])
    stop()
  })

  it('tells the program which unstored changes failed to be written, and why, until the flush is removed', async () => {
    type Progress = { unsaved: string[]; failed: Record<string, string> }
    const shell = globalThis as { __zembraBeforeClose?: () => Promise<void>; __zembraCloseProgress?: () => Progress }
    const stop = onBeforeClose(
      () => {},
      () => ['session', 'workspace'],
      () => ({ workspace: 'Could not write /d/workspace.tmp: Read-only file system (30)' }),
    )
    await shell.__zembraBeforeClose!()
    expect(shell.__zembraCloseProgress!()).toMatchObject({
      unsaved: ['session', 'workspace'],
      failed: { workspace: 'Could not write /d/workspace.tmp: Read-only file system (30)' },
    })
    stop()
    expect(shell.__zembraCloseProgress!()).toMatchObject({ unsaved: [], failed: {} })
  })
})
