import { describe, expect, it } from 'vitest'
import { newAuth, newBody, newCollection, newMultipartRow, newRequest, newRow } from '../../model/factories'
import type { Auth, KeyValRow, Tab, Workspace } from '../../model/records'
import { defaultSettings } from '../../model/settings'
import { prepareRequest } from '../../send/prepare'
import { expiryText, inheritText, tokenPreview, tokenState } from './auth-model'
import { beautifyRaw, jsonRefused, withMode } from './body-model'
import { applyBulkText, parseBulkText, rowsToBulkText, type BulkLine } from './kv-rows'
import { automaticHeaders, maskHeaderPreview, methodOptions, ratioAt, subTabsShowSame, withParams, withUrl } from './request-model'

const pairs = (rows: readonly KeyValRow[]) => rows.filter((r) => r.enabled).map((r) => [r.key, r.value])
const queryOf = (url: string) => {
  const q = url.split('#')[0].split('?')[1] ?? ''
  return [...new URLSearchParams(q)]
}

describe('the URL and the Params table follow each other', () => {
  // What a browser's URLSearchParams reads from the typed query is what the table shows.
  it.each([
    ['https://a.test/x?a=1&b=2', [['a', '1'], ['b', '2']]],
    ['https://a.test/x?q=hello+world&r=%C3%A9t%C3%A9', [['q', 'hello world'], ['r', 'été']]],
    ['https://a.test/x?flag&empty=&eq=a=b', [['flag', ''], ['empty', ''], ['eq', 'a=b']]],
    ['https://a.test/x?a=1&&b=2#frag?c=3', [['a', '1'], ['b', '2']]],
    ['https://a.test/x?a=%2B1&a=2', [['a', '+1'], ['a', '2']]],
    ['https://a.test/x', []],
  ])('typing %s fills Params as URLSearchParams reads it', (url, want) => {
    const draft = withUrl(newRequest(), url)
    expect(pairs(draft.params)).toEqual(want)
    expect(pairs(draft.params)).toEqual(queryOf(url))
  })

  it('rewrites the query from edited rows so that URLSearchParams reads the rows back', () => {
    const rows = [newRow('name', 'a b&c'), newRow('sum', '1+1=2'), newRow('skip', 'x', false), newRow('ref', '{{token}}'), newRow('é', 'ü')]
    const draft = withParams(newRequest({ url: 'https://a.test/p?old=1#top' }), rows)
    expect(draft.url.startsWith('https://a.test/p?')).toBe(true)
    expect(draft.url.endsWith('#top')).toBe(true)
    expect(draft.url).toContain('ref={{token}}')
    expect(queryOf(draft.url)).toEqual([['name', 'a b&c'], ['sum', '1+1=2'], ['ref', '{{token}}'], ['é', 'ü']])
  })

  it('keeps a disabled row while the URL drops it, and brings it back when enabled again', () => {
    let draft = withUrl(newRequest(), 'https://a.test/x?a=1&b=2')
    const [a, b] = draft.params
    draft = withParams(draft, [{ ...a, enabled: false }, b])
    expect(draft.url).toBe('https://a.test/x?b=2')
    expect(draft.params.map((r) => [r.key, r.enabled])).toEqual([['a', false], ['b', true]])
    // Typing in the URL again keeps the disabled row after the URL's pairs.
    draft = withUrl(draft, 'https://a.test/x?b=3&c=4')
    expect(draft.params.map((r) => [r.key, r.value, r.enabled])).toEqual([['b', '3', true], ['c', '4', true], ['a', '1', false]])
    expect(draft.params[0].id).toBe(b.id)
    draft = withParams(draft, draft.params.map((r) => ({ ...r, enabled: true })))
    expect(queryOf(draft.url)).toEqual([['b', '3'], ['c', '4'], ['a', '1']])
  })

  it('leaves the draft as it is when the URL text did not change', () => {
    const draft = withUrl(newRequest(), 'https://a.test/?a=1')
    expect(withUrl(draft, draft.url)).toBe(draft)
  })

  it('keeps the list of rows when a key leaves the query as it was, and only then', () => {
    let d = withUrl(newRequest(), 'https://a.test/x?a=1&b=2')
    const [a, b] = d.params
    d = withParams(d, [b, { ...a, enabled: false }])
    // Keys in the path, in the fragment, or a query that reads the same: the same list.
    for (const url of ['https://a.test/xy?b=2', 'https://a.test/xy?b=2#f', 'https://a.test/xy?b=2&']) {
      const next = withUrl(d, url)
      expect(next.url).toBe(url)
      expect(next.params).toBe(d.params)
      d = next
    }
    // A key in the query: new rows, with the disabled one kept after them.
    const changed = withUrl(d, 'https://a.test/xy?b=23')
    expect(changed.params).not.toBe(d.params)
    expect(changed.params.map((r) => [r.key, r.value, r.enabled])).toEqual([['b', '23', true], ['a', '1', false]])
    // A disabled row moved behind the URL's pairs is a change too.
    const reordered = withUrl({ ...d, params: [d.params[1], d.params[0]] }, 'https://a.test/xyz?b=2')
    expect(reordered.params.map((r) => r.key)).toEqual(['b', 'a'])
  })
})

describe('bulk edit', () => {
  it('reads disabled lines, keys without values and values holding ":"', () => {
    const text = '//X-Debug: 1\nAccept:application/json\n\n   \nToken\nLink: <https://a.test:8443/x>; rel=next\n  // Padded : spaced  '
    expect(parseBulkText(text)).toEqual<BulkLine[]>([
      { key: 'X-Debug', value: '1', enabled: false },
      { key: 'Accept', value: 'application/json', enabled: true },
      { key: 'Token', value: '', enabled: true },
      { key: 'Link', value: '<https://a.test:8443/x>; rel=next', enabled: true },
      { key: 'Padded', value: 'spaced', enabled: false },
    ])
  })

  it('writes rows as text that reads back to the same rows', () => {
    const rows = [newRow('A', 'x:y'), newRow('B', '', false), newRow('C', 'z')]
    expect(rowsToBulkText(rows)).toBe('A: x:y\n//B: \nC: z')
    expect(applyBulkText(rowsToBulkText(rows), rows, () => newRow())).toEqual(rows)
  })

  it('updates rows in place by position: fewer lines keep the first rows and their ids, more lines add rows', () => {
    const rows = [
      { ...newMultipartRow('one', '/tmp/a.bin', 'file'), contentType: 'image/png' },
      newMultipartRow('two', '2'),
      newMultipartRow('three', '3'),
    ]
    const fewer = applyBulkText('//first: changed', rows, () => newMultipartRow())
    expect(fewer).toEqual([{ ...rows[0], key: 'first', value: 'changed', enabled: false }])

    const made: BulkLine[] = []
    const more = applyBulkText('a: 1\nb: 2\nc: 3\nd: 4', rows, (line) => {
      made.push(line)
      return { ...newMultipartRow(line.key, line.value), enabled: line.enabled }
    })
    expect(more.map((r) => r.id).slice(0, 3)).toEqual(rows.map((r) => r.id))
    expect(more.map((r) => [r.key, r.value, r.kind])).toEqual([['a', '1', 'file'], ['b', '2', 'text'], ['c', '3', 'text'], ['d', '4', 'text']])
    expect(made).toEqual([{ key: 'd', value: '4', enabled: true }])
  })

  it('keeps the secret mark of a variable it updates', () => {
    const rows = [{ ...newRow('token', 'old'), secret: true }]
    expect(applyBulkText('token: new', rows, () => newRow())[0]).toMatchObject({ id: rows[0].id, value: 'new', secret: true })
  })
})

describe('headers added automatically', () => {
  const workspace = (auth: Auth, headers: KeyValRow[] = []): Workspace => {
    const collection = { ...newCollection('Shop'), auth, headers }
    return { version: 1, collections: [collection], environments: [], globals: [newRow('key', 'k-1234567890')], activeEnvironmentId: null }
  }
  const listed = async (ws: Workspace, headers: KeyValRow[], auth: Auth = newAuth('inherit')) => {
    const draft = newRequest({ url: 'https://a.test/', headers, auth, body: { ...newBody(), mode: 'json', raw: '{}' } })
    const prepared = await prepareRequest(draft, ws, defaultSettings(), null, ws.collections[0].id, '1.2.3')
    if (!prepared.ok) throw new Error(prepared.error)
    const effective = auth.type === 'inherit' ? ws.collections[0].auth : auth
    return automaticHeaders(prepared.request.headers, draft.headers, effective, prepared.request.vars)
  }

  it('lists what preparing adds, and none of the names the request sets itself (any case)', async () => {
    const bearer = { ...newAuth('bearer'), token: 'abcdefghijkl' }
    const ws = workspace(bearer, [newRow('X-Shop', 'yes')])
    expect(await listed(ws, [])).toEqual([
      { name: 'X-Shop', value: 'yes' },
      { name: 'Authorization', value: 'Bearer abcd••••' },
      { name: 'Content-Type', value: 'application/json' },
      { name: 'User-Agent', value: 'Zembra/1.2.3' },
    ])
    const own = [newRow(' authorization ', 'Token mine'), newRow('content-type', 'text/plain'), newRow('User-Agent', 'x', false)]
    expect((await listed(ws, own)).map((h) => h.name)).toEqual(['X-Shop', 'User-Agent'])
  })

  it('masks every secret header, the API key header of the auth whatever its name included', async () => {
    const apiKey = { ...newAuth('apikey'), key: 'X-Shop-Id', value: '{{key}}' }
    const ws = workspace(newAuth('none'), [newRow('X-Session-Token', 'sess-abcdef'), newRow('Accept', 'application/json')])
    expect(await listed(ws, [], apiKey)).toEqual([
      { name: 'X-Session-Token', value: 'sess••••' },
      { name: 'Accept', value: 'application/json' },
      { name: 'X-Shop-Id', value: 'k-12••••' },
      { name: 'Content-Type', value: 'application/json' },
      { name: 'User-Agent', value: 'Zembra/1.2.3' },
    ])
  })

  it.each([
    ['Basic dXNlcjpwYXNz', 'Basic dXNl••••'],
    ['Bearer abc', 'Bear••••'],
    ['abcdefgh', 'abcd••••'],
    ['abcd', 'abcd'],
    ['Bearer x y', 'Bear••••'],
  ])('%j is shown as %j', (value, shown) => expect(maskHeaderPreview(value)).toBe(shown))
})

describe('body modes and Beautify', () => {
  it('JSON → Form → JSON gives back the JSON text unchanged', () => {
    const json = { ...newBody(), mode: 'json' as const, raw: '{ "a" : 1 ,\n"b":[ ] }', form: [newRow('f', '1')] }
    const form = withMode(json, 'form')
    expect(form.form).toBe(json.form)
    expect(withMode(form, 'json')).toEqual(json)
  })

  it('re-indents JSON token by token, keeping long numbers and repeated keys', () => {
    expect(beautifyRaw('json', '{"id":12345678901234567890,"a":1,"a":2,"s":"x,{y}"}', 4)).toEqual({
      ok: true,
      text: '{\n    "id": 12345678901234567890,\n    "a": 1,\n    "a": 2,\n    "s": "x,{y}"\n}',
    })
  })

  it.each(['{"id": {{id}}}', '{"a": 1,}', ''])('refuses %j and says why', (raw) => {
    expect(beautifyRaw('json', raw, 2)).toEqual({ ok: false, error: jsonRefused })
  })
})

describe('the auth editor texts', () => {
  const now = Date.UTC(2026, 0, 10, 12, 0, 0)

  it('shows a token 29 s from expiry as expired while the text still counts down', () => {
    const config = { accessToken: 'tok', expiresAt: now + 29_000 }
    expect(tokenState(config, now)).toBe('expired')
    expect(expiryText(config, now)).toBe('Expires in 29 s')
    expect(tokenState({ ...config, expiresAt: now + 31_000 }, now)).toBe('valid')
    expect(tokenState({ accessToken: '', expiresAt: now + 1e6 }, now)).toBe('none')
    expect(tokenState({ accessToken: 'tok', expiresAt: 0 }, now)).toBe('valid')
  })

  it.each([
    [0, 'No expiry given'],
    [now - 1000, 'Expired'],
    [now + 400, 'Expired'],
    [now + 89_000, 'Expires in 89 s'],
    [now + 95_000, 'Expires in 2 min'],
    [now + 5_399_000, 'Expires in 90 min'],
    [now + 5_400_000, 'Expires in 2 h'],
    [now + 2 * 86_400_000, `Expires ${new Date(now + 2 * 86_400_000).toLocaleDateString()}`],
  ])('an expiry at %i reads %j', (expiresAt, text) => expect(expiryText({ expiresAt }, now)).toBe(text))

  it('hides most of a token', () => {
    expect(tokenPreview('abcdefghijkl')).toBe('abcd••••••••')
    expect(tokenPreview('0123456789abcdefghijklmnopqrstuvwxyzWXYZ')).toBe('012345••••••••WXYZ')
    expect(tokenPreview('ab')).toBe('••••••••')
  })

  it('names what is inherited', () => {
    expect(inheritText({ name: 'Shop', type: 'bearer' })).toBe('Uses bearer token from "Shop".')
    expect(inheritText({ name: 'Open', type: 'none' })).toBe('Uses no auth from "Open".')
    expect(inheritText({ name: null, type: 'none' })).toBe('No parent sets auth, so none is sent.')
  })
})

describe('the URL bar and the split', () => {
  it('lists an unusual method first, then the standard seven', () => {
    expect(methodOptions('PROPFIND')).toEqual(['PROPFIND', 'GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS'])
    expect(methodOptions('PUT')).toHaveLength(7)
  })

  it.each([
    [{ x: 0, y: 0 }, 'horizontal', 0.15],
    [{ x: 1000, y: 0 }, 'horizontal', 0.85],
    [{ x: 250, y: 999 }, 'horizontal', 0.3],
    [{ x: 999, y: 300 }, 'vertical', 0.5],
    [{ x: 0, y: 100 }, 'vertical', 0.15],
  ])('a pointer at %j (%s) gives the ratio %f', (pointer, layout, want) => {
    expect(ratioAt(pointer, { left: 100, top: 100, width: 500, height: 400 }, layout)).toBeCloseTo(want)
  })
})

describe('the sub-tabs after an edit', () => {
  const tab: Tab = {
    id: 't1',
    requestId: 'r1',
    collectionId: 'c1',
    dirty: false,
    edited: true,
    draft: withUrl(newRequest({ body: { ...newBody(), mode: 'json', raw: '{}' } }, 'POST'), 'https://a.test/items?limit=2'),
  }
  const typed = (url: string, change: Partial<Tab> = {}): Tab => ({ ...tab, ...change, draft: withUrl(tab.draft, url) })
  const graphql = { ...tab, draft: { ...tab.draft, body: { ...tab.draft.body, mode: 'graphql' as const } } }

  // The edits a key makes, through the same `withUrl` the URL field uses.
  it.each([
    ['a key in the path, Body shown', tab, typed('https://a.test/itemsx?limit=2'), 'body', true],
    ['a key in a parameter\'s value, Body shown', tab, typed('https://a.test/items?limit=23'), 'body', true],
    ['a key in a parameter\'s value, Params shown', tab, typed('https://a.test/items?limit=23'), 'params', false],
    ['a key in the path, Params shown', tab, typed('https://a.test/itemsx?limit=2'), 'params', true],
    ['a new parameter (a new count), Body shown', tab, typed('https://a.test/items?limit=2&x'), 'body', false],
    ['a key in the path, Headers shown', tab, typed('https://a.test/itemsx?limit=2'), 'headers', false],
    ['a key in the path, Auth shown', tab, typed('https://a.test/itemsx?limit=2'), 'auth', false],
    ['a key in the path, GraphQL body shown', graphql, { ...graphql, draft: withUrl(graphql.draft, 'https://a.test/q') }, 'body', false],
    ['the first key, which marks the tab edited', { ...tab, edited: false }, typed('https://a.test/itemsx?limit=2'), 'body', false],
    ['a header edit', tab, { ...tab, draft: { ...tab.draft, headers: [newRow('X-A', '1')] } }, 'body', false],
  ])('%s: the same: %s', (_what, a, b, active, same) => {
    expect(subTabsShowSame(a, b, active)).toBe(same)
  })
})
