import { describe, expect, it } from 'vitest'
import { newCollection, newEnvironment, newFolder, newMcpEntry, newRequest, newRow } from './factories'
import type { Collection, Folder, Request } from './records'
import { containsNode, copyWithNewIds, countRequests, findNode, findRequest, insertNode, listContainers, removeNode, updateNode } from './tree'

// api / users / { list, admin / { ban } }, api / health, tools / mcp
function fixture() {
  const req = (id: string) => newRequest({ id, name: id })
  const folder = (id: string, items: Array<Folder | Request>): Folder => ({ ...newFolder(id), id, items })
  const api: Collection = {
    ...newCollection('api'),
    id: 'api',
    items: [folder('users', [req('list'), folder('admin', [req('ban')])]), req('health')],
  }
  const tools: Collection = { ...newCollection('tools'), id: 'tools', items: [newMcpEntry({ id: 'mcp' })] }
  return [api, tools]
}

describe('findNode and findRequest', () => {
  it.each([
    ['api', 'api', []],
    ['users', 'api', ['api']],
    ['ban', 'api', ['api', 'users', 'admin']],
    ['health', 'api', ['api']],
    ['mcp', 'tools', ['tools']],
  ])('%s lies in %s under %j', (id, collection, parents) => {
    const found = findNode(fixture(), id)!
    expect(found.node.id).toBe(id)
    expect(found.collection.id).toBe(collection)
    expect(found.parents.map((p) => p.id)).toEqual(parents)
  })

  it('gives null for an unknown id, and findRequest null for anything but a request', () => {
    const cols = fixture()
    expect(findNode(cols, 'nope')).toBeNull()
    expect(findRequest(cols, 'users')).toBeNull()
    expect(findRequest(cols, 'api')).toBeNull()
    expect(findRequest(cols, 'ban')?.req.name).toBe('ban')
  })
})

describe('updateNode', () => {
  it('renews only the containers on the path to the change', () => {
    const before = fixture()
    const after = updateNode(before, 'ban', (n) => ({ ...n, name: 'banned' }))
    const [api, tools] = after
    const users = api.items[0] as Folder
    expect(findNode(after, 'ban')!.node.name).toBe('banned')
    expect(api).not.toBe(before[0])
    expect(users).not.toBe(before[0].items[0])
    expect(tools).toBe(before[1])
    expect(users.items[0]).toBe((before[0].items[0] as Folder).items[0])
    expect(api.items[1]).toBe(before[0].items[1])
    expect(findNode(before, 'ban')!.node.name).toBe('ban')
  })

  it('gives back the same objects for an unknown id or an unchanged node', () => {
    const before = fixture()
    for (const after of [updateNode(before, 'nope', () => null), updateNode(before, 'ban', (n) => n)]) {
      expect(after).toBe(before)
      after.forEach((c, i) => expect(c).toBe(before[i]))
    }
  })

  it('drops a node and everything under it when fn gives null', () => {
    const after = removeNode(fixture(), 'users')
    expect(after[0].items.map((i) => i.id)).toEqual(['health'])
    expect(findNode(after, 'ban')).toBeNull()
    expect(removeNode(fixture(), 'tools').map((c) => c.id)).toEqual(['api'])
  })
})

describe('insertNode', () => {
  it.each([
    [undefined, ['users', 'health', 'x']],
    [0, ['x', 'users', 'health']],
    [1, ['users', 'x', 'health']],
    [99, ['users', 'health', 'x']],
    [-3, ['x', 'users', 'health']],
  ])('at index %s of a collection gives %j', (index, ids) => {
    const after = insertNode(fixture(), 'api', newRequest({ id: 'x' }), index)
    expect(after[0].items.map((i) => i.id)).toEqual(ids)
  })

  it('inserts into a nested folder, and does nothing with a request or an unknown id as container', () => {
    const before = fixture()
    const after = insertNode(before, 'admin', newRequest({ id: 'x' }))
    expect(findNode(after, 'x')!.parents.map((p) => p.id)).toEqual(['api', 'users', 'admin'])
    expect(insertNode(before, 'health', newRequest({ id: 'y' }))).toBe(before)
    expect(insertNode(before, 'nope', newRequest({ id: 'y' }))).toBe(before)
  })
})

describe('copyWithNewIds', () => {
  it('renews the ids of the collection, its folders and requests, but not of rows, variables and environments', () => {
    const [api] = fixture()
    const source: Collection = {
      ...api,
      headers: [newRow('X-Trace', '1')],
      variables: [newRow('base', 'http://h')],
      environments: [newEnvironment('Dev')],
      items: [...api.items, newRequest({ id: 'withRows', params: [newRow('q', '1')] })],
    }
    const copy = copyWithNewIds(source)
    const nodeIds = (c: Collection) => [c.id, ...(function* walk(items): Generator<string> {
      for (const i of items) {
        yield i.id
        if (i.kind === 'folder') yield* walk(i.items)
      }
    })(c.items)]
    const before = nodeIds(source)
    const after = nodeIds(copy)
    expect(after).toHaveLength(before.length)
    for (const id of after) expect(before).not.toContain(id)
    expect(copy.headers[0].id).toBe(source.headers[0].id)
    expect(copy.variables[0].id).toBe(source.variables[0].id)
    expect(copy.environments![0].id).toBe(source.environments![0].id)
    const withRows = copy.items[2] as Request
    expect(withRows.params[0].id).toBe((source.items[2] as Request).params[0].id)
    // A deep copy: nothing nested is shared, and the source keeps its ids.
    expect(copy.headers[0]).not.toBe(source.headers[0])
    expect(nodeIds(source)).toEqual(before)
  })
})

describe('the other helpers', () => {
  it('containsNode looks at the node and every depth under it', () => {
    const [api] = fixture()
    expect(containsNode(api, 'api')).toBe(true)
    expect(containsNode(api, 'ban')).toBe(true)
    expect(containsNode(api.items[1], 'ban')).toBe(false)
  })

  it('countRequests counts MCP entries and requests in nested folders', () => {
    const cols = fixture()
    expect(cols.map((c) => countRequests(c.items))).toEqual([3, 1])
    expect(countRequests([])).toBe(0)
  })

  it('listContainers walks collections and folders in pre-order with their paths', () => {
    expect(listContainers(fixture()).map((e) => [e.container.id, e.depth, e.path])).toEqual([
      ['api', 0, 'api'],
      ['users', 1, 'api / users'],
      ['admin', 2, 'api / users / admin'],
      ['tools', 0, 'tools'],
    ])
  })
})
