import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { environmentColors, newAuth, newCollection, newEnvironment, newRequest, newRow } from '../model/factories'
import type { ImportResult } from '../model/import-result'
import { mergeImport } from '../model/import-merge'
import type { Request, Workspace } from '../model/records'
import { defaultSettings } from '../model/settings'
import { writeCurlScript, writeHar } from './har-curl'
import { writeInsomniaExport } from './insomnia'
import { detectImport, exportFormats, exportWorkspaceJson, importFileText, type ImportReaders } from './own-format'
import { writePostmanCollection } from './postman'

/** Readers that say which of them was called. */
const calledBy = (name: string) => (): ImportResult => ({ format: name, collections: [], environments: [], globals: [] })
const readers: ImportReaders = {
  parseCurl: (text) => newRequest({ url: text }),
  readPostmanCollection: calledBy('postman collection'),
  readPostmanEnvironment: calledBy('postman environment'),
  readInsomniaExport: calledBy('insomnia'),
  readHar: calledBy('har'),
}
const unrecognizedJson = 'Unrecognized JSON. Supported: Postman collection v2.x, Postman environment, Insomnia v4 export, HAR, Zembra export.'
const unrecognized = 'Unrecognized format. Paste a cURL command, or a Postman, Insomnia or Zembra JSON export.'

describe('detectImport', () => {
  it.each([
    ['curl -X GET https://a.test', 'cURL'],
    ['\n\n  CURL.EXE\thttps://a.test', 'cURL'],
    ['{"zembra": 1, "collections": [], "info": {}, "item": []}', 'Zembra'],
    ['{"zembra": 0, "collections": [], "info": {}, "item": []}', 'postman collection'],
    ['{"info": {"schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"}}', 'postman collection'],
    ['{"values": [], "name": null}', 'postman environment'],
    ['{"values": [], "_postman_variable_scope": "globals"}', 'postman environment'],
    ['{"_type": "export", "resources": []}', 'insomnia'],
    ['{"log": {"entries": []}}', 'har'],
    // Postman's runner takes a collection without info; so do we, after every other format.
    ['{"item": [{"request": "https://a.test/"}]}', 'postman collection'],
    ['{"info": null, "item": []}', 'postman collection'],
    ['{"item": [], "log": {"entries": []}}', 'har'],
    ['{"item": [], "_type": "export", "resources": []}', 'insomnia'],
  ])('%s is %s', (text, format) => {
    expect(detectImport(text, readers).format).toBe(format)
  })

  it.each([
    ['  \n\t ', 'Nothing to import'],
    ['curl', unrecognized],
    ['{"values": []}', unrecognizedJson],
    ['{"item": {}}', unrecognizedJson],
    ['null', unrecognizedJson],
    ['42', unrecognizedJson],
    ['[]', unrecognizedJson],
    ['{"log": {"entries": {}}}', unrecognizedJson],
  ])('%j fails', (text, error) => {
    expect(() => detectImport(text, readers)).toThrow(error)
  })

  it('hands a cURL command over whole, as a request to open', () => {
    const result = detectImport('  curl https://a.test  ', readers)
    expect(result).toMatchObject({ collections: [], environments: [], globals: [], request: { url: 'curl https://a.test' } })
  })

  it('reads every format it recognises', () => {
    expect(detectImport('{"_type": "export", "resources": []}').format).toBe('Insomnia export')
    expect(detectImport('{"info": {"name": "C"}, "item": []}').format).toBe('Postman collection')
    expect(detectImport('{"log": {"entries": []}}').format).toBe('HAR')
  })
})

describe('the own export', () => {
  const secretEnv = { ...newEnvironment('Prod'), variables: [{ ...newRow('key', 's3cret'), secret: true }] }
  const collection = {
    ...newCollection('API'),
    auth: { ...newAuth('oauth2'), oauth2: { accessToken: 'token', refreshToken: 'refresh' } },
    items: [newRequest({ url: 'https://a.test' })],
  }
  const workspace: Workspace = {
    version: 3,
    collections: [collection],
    environments: [secretEnv],
    globals: [newRow('g', '1')],
    activeEnvironmentId: secretEnv.id,
  }

  it('writes the stored records with secrets and tokens, and reads back the same records', () => {
    const text = exportWorkspaceJson(workspace)
    const document = JSON.parse(text)
    expect(Object.keys(document)).toEqual(['zembra', 'exportedAt', 'collections', 'environments', 'globals'])
    expect(document.exportedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/)
    expect(text.split('\n')[1]).toBe('  "zembra": 1,')
    const back = detectImport(text)
    expect(back).toEqual({ format: 'Zembra', collections: [collection], environments: [secretEnv], globals: workspace.globals })
  })

  it('leaves the global environments and globals out of a collection export', () => {
    const back = detectImport(exportWorkspaceJson(workspace, [collection], false))
    expect([back.environments, back.globals]).toEqual([[], []])
    expect(detectImport('{"zembra": 1, "collections": []}')).toMatchObject({ environments: [], globals: [] })
  })

  // Hand-edited or cut-short exports: each record lacks members, or holds them as another type.
  const damaged: Array<[string, unknown]> = [
    ['a collection with nothing but its kind', { kind: 'collection' }],
    ['items without members', { items: [{ kind: 'folder' }, { kind: 'request' }, {}, null, 3] }],
    ['a request whose members have other types', {
      auth: { type: 'basic', username: 7 },
      headers: 'x',
      variables: [{ key: 1 }, null],
      environments: [{}],
      items: [{ kind: 'request', url: 5, params: {}, headers: [null, { enabled: false }], scripts: { pre: 5 } }],
    }],
    ['bodies and auths without their members', {
      auth: { type: 'oauth2', oauth2: { authUrl: 5, grant: null } },
      items: [
        { kind: 'request', body: { mode: 'form' }, auth: {} },
        { kind: 'request', body: { mode: 'graphql', graphql: null } },
        { kind: 'request', body: { mode: 'multipart', multipart: [{ kind: 'file' }] }, auth: { type: 'apikey' } },
        { kind: 'folder', auth: { type: 'bearer' }, items: [{ kind: 'request', body: { mode: 'json' } }] },
      ],
    }],
    ['examples without members', { items: [{ kind: 'request', examples: [{}, { request: {} }, { headers: [null, ['a']] }, null] }] }],
    ['examples with damaged cookie records', { items: [{ kind: 'request', examples: [{ sentCookies: 'sid=1' }, { sentCookies: [null, ['sid'], 'x'] }] }] }],
  ]

  it.each(damaged)('imports %s whole, so that every export format writes it', async (_, collection) => {
    const [imported] = detectImport(JSON.stringify({ zembra: 1, collections: [collection], environments: {}, globals: [{}] })).collections
    const workspace: Workspace = { version: 1, collections: [imported], environments: [], globals: [], activeEnvironmentId: null }
    const exports = [
      () => writePostmanCollection(imported),
      () => writeInsomniaExport(imported),
      () => writeHar(imported, workspace, defaultSettings(), '1.0'),
      () => writeCurlScript(imported, workspace, defaultSettings(), '1.0'),
      () => exportWorkspaceJson(workspace),
    ]
    for (const write of exports) expect(typeof (await write())).toBe('string')
  })

  it("keeps an example's recorded cookies as name and value pairs, and no record that is no list", () => {
    const examples = [{ sentCookies: [['sid', 'ck-1'], null, ['n', 2]] }, { sentCookies: 'sid=ck-1' }, {}]
    const text = JSON.stringify({ zembra: 1, collections: [{ items: [{ kind: 'request', examples }] }] })
    const [kept, damaged, none] = (detectImport(text).collections[0].items[0] as Request).examples!
    expect(kept.sentCookies).toEqual([['sid', 'ck-1'], ['n', '2']])
    expect(damaged).not.toHaveProperty('sentCookies')
    expect(none).not.toHaveProperty('sentCookies')
  })

  it('fills what is missing and keeps what is there, unknown keys included', () => {
    const text = JSON.stringify({
      zembra: 1,
      collections: [{ id: 'c', name: 'Kept', later: 1, items: [{ kind: 'request', id: 'r', url: 'https://a.test', headers: 'x', later: 2 }] }],
      environments: [{ name: 'Env', variables: [{ key: 'k', value: 3 }] }],
      globals: 'none',
    })
    const back = detectImport(text)
    expect(back.collections[0]).toMatchObject({ id: 'c', kind: 'collection', name: 'Kept', later: 1, auth: newAuth('none'), variables: [], headers: [] })
    expect(back.collections[0].items[0]).toEqual({ ...newRequest({ id: 'r', name: 'Request', url: 'https://a.test' }), later: 2 })
    expect(back.environments[0]).toMatchObject({ name: 'Env', color: environmentColors[0], variables: [{ key: 'k', value: '3', enabled: true }] })
    expect(back.environments[0].id).toEqual(expect.any(String))
    expect(back.globals).toEqual([])
  })

  it('keeps a "__proto__" key anywhere in the document a plain key, through the merge too', () => {
    const evil = '{"polluted":true}'
    const text = `{"zembra":1,"__proto__":${evil},"collections":[{"__proto__":${evil},"auth":{"type":"oauth2","__proto__":${evil},"oauth2":{"__proto__":${evil}}},
      "variables":[{"__proto__":${evil}}],"items":[{"kind":"request","__proto__":${evil},"body":{"__proto__":${evil},"graphql":{"__proto__":${evil}}},
      "examples":[{"__proto__":${evil},"request":{"__proto__":${evil}}}]}],"environments":[{"__proto__":${evil}}],"importedFrom":{"__proto__":${evil}}}]}`
    const imported = detectImport(text)
    const { workspace } = mergeImport({ version: 1, collections: [], environments: [], globals: [], activeEnvironmentId: null }, imported)
    const [c] = workspace.collections
    const request = c.items[0] as Request
    const records: object[] = [c, c.auth, c.auth.oauth2!, c.variables[0], request, request.body, request.body.graphql, request.examples![0], request.examples![0].request!, c.environments![0]]
    for (const record of records) expect(Object.getPrototypeOf(record)).toBe(Object.prototype)
    expect(({} as Record<string, unknown>).polluted).toBeUndefined()
  })

  it('offers five export formats', () => {
    expect(exportFormats.map((f) => `${f.id}:${f.ext}`)).toEqual(['zembra:zembra.json', 'postman:postman_collection.json', 'insomnia:insomnia.json', 'har:har', 'curl:sh'])
  })
})

describe('files other tools save', () => {
  const fixtures = join(__dirname, '../../tests/fixtures/interchange')

  it('reads a globals file that is a bare list of variables (older Postman)', () => {
    const result = detectImport(readFileSync(join(fixtures, 'test3.postman_globals.json'), 'utf8'))
    expect(result.format).toBe('Postman globals')
    expect(result.environments).toEqual([])
    expect(result.globals.map((v) => [v.key, v.value])).toContainEqual(['Global Foo', 'Global Bar'])
    expect(result.globals).toHaveLength(7)
    // A list of anything else is still no import.
    for (const text of ['[]', '[1, 2]', '[{"name": "x"}]'])
      expect(() => detectImport(text)).toThrow('Unrecognized JSON. Supported: Postman collection v2.x, Postman environment, Insomnia v4 export, HAR, Zembra export.')
  })

  it('reads an environment saved as UTF-16 with its byte order mark, and UTF-8 with or without one', () => {
    const text = '{"name": "Prod ü", "values": [{"key": "host", "value": "api.test", "enabled": true}], "_postman_variable_scope": "environment"}'
    const utf16le = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')])
    const utf16be = Buffer.from(utf16le.subarray(2)).swap16()
    const inputs = [utf16le, Buffer.concat([Buffer.from([0xfe, 0xff]), utf16be]), Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(text)]), Buffer.from(text)]
    for (const bytes of inputs) {
      const result = detectImport(importFileText(new Uint8Array(bytes)))
      expect(result.format).toBe('Postman environment')
      expect(result.environments[0].name).toBe('Prod ü')
    }
    // A Latin-1 file, and UTF-16 cut in the middle of a letter, are refused, not imported with
    // replacement characters.
    for (const bytes of [Buffer.from(text, 'latin1'), utf16le.subarray(0, 7)])
      expect(() => importFileText(new Uint8Array(bytes))).toThrow('the file is neither UTF-8 nor UTF-16 with a byte order mark')
  })

  it('passes the warnings of a cURL command on', () => {
    expect(detectImport(`curl --data-urlencode 'n@/etc/hostname' https://h.test/`).warnings).toEqual(['--data-urlencode n@/etc/hostname: the file\'s content is not imported; the field n is left empty'])
    expect(detectImport('curl https://h.test/').warnings).toBeUndefined()
  })
})
