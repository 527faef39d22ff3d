import { describe, expect, it } from 'vitest'
import { environmentColors, newEnvironment, newMcpEntry, newRequest } from './factories'
import type { Collection, Folder, Request } from './records'
import { sampleWorkspace } from './sample-workspace'

describe('factories', () => {
  it('newRequest lays the given fields, id included, over the defaults', () => {
    const r = newRequest({ id: 'given', url: 'http://h' }, 'PUT')
    expect(r).toMatchObject({ id: 'given', kind: 'request', name: 'New Request', method: 'PUT', url: 'http://h' })
    expect(r.auth.type).toBe('inherit')
    expect(newRequest().id).toMatch(/^[0-9a-f]{16}$/)
  })

  it('newMcpEntry puts settings over the MCP defaults and fields over everything', () => {
    const e = newMcpEntry({ name: 'Files', method: 'GET' }, { transport: 'stdio', command: 'files-server' })
    expect(e).toMatchObject({ name: 'Files', method: 'GET', protocol: 'mcp' })
    expect(e.mcp).toEqual({ transport: 'stdio', command: 'files-server', env: [], cwd: '' })
  })

  it.each([
    [0, 0],
    [3, 3],
    [9, 1],
    [-1, 7],
  ])('newEnvironment with index %d takes colour %d', (index, colour) =>
    expect(newEnvironment('E', index).color).toBe(environmentColors[colour]))
})

describe('the sample workspace', () => {
  it('holds the sample collection and two environments, with Development active', () => {
    const ws = sampleWorkspace()
    const [api] = ws.collections
    expect(ws.collections).toHaveLength(1)
    expect(api.name).toBe('Sample API')
    expect(api.auth.type).toBe('none')
    expect(api.variables.map((v) => [v.key, v.value])).toEqual([['baseUrl', 'https://httpbin.org']])
    expect(api.items.map((i) => [i.name, i.kind === 'request' ? `${i.method} ${i.url}` : i.kind])).toEqual([
      ['Get with query', 'GET {{baseUrl}}/get?hello=world'],
      ['Post JSON', 'POST {{baseUrl}}/post'],
      ['Bearer auth', 'GET {{baseUrl}}/bearer'],
      ['Status codes', 'folder'],
    ])
    expect((api.items[3] as Folder).items.map((r) => (r as Request).url)).toEqual(['{{baseUrl}}/status/404', '{{baseUrl}}/redirect/3'])
    const post = api.items[1] as Request
    expect(post.body.mode).toBe('json')
    expect(JSON.parse(post.body.raw)).toEqual({ id: '{{$uuid}}', message: 'Hello from Zembra', sentAt: '{{$isoTimestamp}}' })
    expect((api.items[2] as Request).auth).toMatchObject({ type: 'bearer', token: '{{token}}', prefix: 'Bearer' })
    expect(ws.environments.map((e) => [e.name, e.color, e.variables.map((v) => [v.key, v.value, v.secret])])).toEqual([
      ['Development', environmentColors[0], [['token', 'qat-mirel-907', true]]],
      ['Production', environmentColors[3], [['token', '', true]]],
    ])
    expect(ws.activeEnvironmentId).toBe(ws.environments[0].id)
  })

  it('uses every id once', () => {
    const ids: string[] = []
    JSON.stringify(sampleWorkspace(), (key, value) => (key === 'id' && ids.push(value), value))
    expect(new Set(ids).size).toBe(ids.length)
    expect(ids.length).toBeGreaterThan(10)
    const again = sampleWorkspace().collections[0] as Collection
    expect(ids).not.toContain(again.id)
  })
})
