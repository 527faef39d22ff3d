import { describe, expect, it } from 'vitest'
import { detectImport } from '../../interchange/own-format'
import { createAppStore } from '../../store/store'
import { fakeApi } from '../../testing/fake-api'
import { emptyWorkspace } from '../../testing/import-fixtures'
import { exportWorkspace } from './export-workspace'
import { importedNotice, mergeSummary, requestsNote, resultLines } from './import-texts'

describe('what the paste and file tabs show and report', () => {
  it.each([
    ['curl -X POST https://api.example.com/users -d "{}"', 'cURL', ['POST https://api.example.com/users (opens in a new tab)'], 'Imported 1 request from cURL'],
    [
      JSON.stringify({ name: 'g', _postman_variable_scope: 'globals', values: [{ key: 'a', value: '1' }, { key: 'b', value: '2' }] }),
      'Postman globals',
      ['2 global variables'],
      'Imported 2 globals from Postman globals',
    ],
    [
      JSON.stringify({
        info: { name: 'Orders', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
        item: [{ name: 'F', item: [{ name: 'a', request: { url: 'http://x/a' } }, { name: 'b', request: { url: 'http://x/b' } }] }, { name: 'c', request: { url: 'http://x/c' } }],
      }),
      'Postman collection',
      ['Collection “Orders” — 3 requests'],
      'Imported 1 collection from Postman collection',
    ],
    [
      "curl --unix-socket /run/app.sock http://localhost/status",
      'cURL',
      ['GET http://localhost/status (opens in a new tab)', 'Warning: --unix-socket /run/app.sock: the request is sent over TCP'],
      'Imported 1 request from cURL',
    ],
  ])('%s', (text, format, lines, notice) => {
    const result = detectImport(text)
    expect(result.format).toBe(format)
    expect(resultLines(result)).toEqual(lines)
    expect(importedNotice(result)).toBe(notice)
  })

  it('counts merges with plurals only above one, and says nothing new for none', () => {
    const none = { collectionsAdded: 0, collectionsUpdated: 0, environmentsAdded: 0, environmentsUpdated: 0, globals: 0 }
    expect(mergeSummary(none)).toBe('nothing new')
    expect(mergeSummary({ ...none, collectionsAdded: 2, collectionsUpdated: 1, environmentsUpdated: 3, globals: 1 })).toBe(
      '2 collections added, 1 collection updated, 3 environments updated, 1 global',
    )
    expect(mergeSummary({ ...none, globals: 4 }, false)).toBe('nothing new')
  })

  it('notes the requests of the imported collections, and nothing without any', () => {
    const collection = {
      info: { name: 'Orders', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
      item: [{ name: 'list', request: { url: 'http://127.0.0.1/list' } }, { name: 'Admin', item: ['get', 'put'].map((r) => ({ name: r, request: { url: `http://127.0.0.1/${r}` } })) }],
    }
    expect(requestsNote(detectImport(JSON.stringify(collection)))).toBe(' (3 requests)')
    expect(requestsNote({ format: 'Postman', collections: [], environments: [], globals: [] })).toBe('')
  })
})

describe('the workspace export', () => {
  it('writes an empty workspace as a document with empty lists, and says so', async () => {
    const writes: Array<[string, string]> = []
    const f = fakeApi({
      methods: {
        writeFile: async (path, c) => {
          writes.push([path, c.text ?? ''])
          return null
        },
      },
    })
    const asked: Array<string | undefined> = []
    const store = createAppStore(f.api, { confirm: async () => false, chooseSavePath: async (o) => (asked.push(o.defaultPath), '/tmp/ws.json') })
    store.setState({ workspace: emptyWorkspace() })
    await exportWorkspace(store.getState)
    expect(asked).toEqual(['zembra-workspace.json'])
    expect(writes.map(([p]) => p)).toEqual(['/tmp/ws.json'])
    expect(JSON.parse(writes[0][1])).toMatchObject({ zembra: 1, collections: [], environments: [], globals: [] })
    expect(store.getState().toasts.map((t) => t.text)).toEqual(['Workspace exported'])
  })

  it('writes nothing when cancelled, and shows a failed write as an error', async () => {
    let answer: string | null = null
    const f = fakeApi({ fileError: 'Could not write /ro/ws.json: Permission denied (13)' })
    const store = createAppStore(f.api, { confirm: async () => false, chooseSavePath: async () => answer })
    await exportWorkspace(store.getState)
    expect(f.files).toEqual([])
    answer = '/ro/ws.json'
    await exportWorkspace(store.getState)
    expect(store.getState().toasts.map((t) => [t.kind, t.text])).toEqual([['error', 'Could not write /ro/ws.json: Permission denied (13)']])
  })
})
