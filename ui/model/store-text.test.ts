import { describe, expect, it } from 'vitest'
import { newCollection, newFolder, newRequest, newRow } from '../model/factories'
import type { Workspace } from '../model/records'
import { insertNode, removeNode, updateNode } from '../model/tree'
import { createStoreParts, type StoreChunk } from './store-text'

const joined = (chunks: StoreChunk[]) => chunks.map((c) => c.parts.join('')).join('')
// The whole text from one writer, which keeps its nodes' texts between calls.
const storeText = () => {
  const { chunks } = createStoreParts()
  return (value: unknown) => joined(chunks(value, Infinity))
}

function workspace(): Workspace {
  const collection = newCollection('API')
  collection.variables = [newRow('base', 'https://api.test')]
  for (let f = 0; f < 3; f++) {
    const folder = newFolder(`F${f}`)
    for (let r = 0; r < 3; r++) folder.items.push(newRequest({ name: `R${f}.${r}`, url: `{{base}}/${f}/${r}` }))
    if (f === 1) folder.items.push({ ...newFolder('inner'), items: [newRequest({ name: 'deep' })] })
    collection.items.push(folder)
  }
  collection.items.push(newRequest({ name: 'top', headers: [newRow('Accept', 'application/json')] }))
  return { version: 1, collections: [collection, newCollection('Empty')], environments: [], globals: [newRow('g', '1')], activeEnvironmentId: null }
}

describe('the text of a store document', () => {
  it.each([
    ['a plain tree', { collections: [{ id: 'a', items: [{ id: 'b', items: [] }, { id: 'c', url: 'x' }] }] }],
    ['values JSON leaves out or turns into null', { collections: [{ id: 'a', gone: undefined, f: () => 1, s: Symbol('s'), items: [undefined, () => 1, 1, 'x', null] }], after: undefined }],
    ['numbers JSON cannot hold', { collections: [{ id: 'a', items: [{ n: NaN, i: Infinity, z: -0 }] }] }],
    ['a date and a record with its own toJSON', { collections: [{ id: 'a', at: new Date(0), items: [{ toJSON: () => ({ swapped: true }), items: [] }] }] }],
    ['a holey list', { collections: [{ id: 'a', items: [1, , 3] }] }],
    ['texts that need escaping', { collections: [{ id: 'é"\\\n\u2028\ud800', items: [{ name: '</script>\u0000' }] }] }],
    ['keys that look like indexes come first', { b: 1, 2: 'two', collections: [{ 10: 'ten', a: 1, 1: 'one', items: [] }] }],
    ['a tree list that is not a list', { collections: { items: [] }, items: 'no' }],
    ['an object of a class', { collections: [new (class Kept { id = 'x'; items = [] })()] }],
    ['a record without a prototype', { collections: [Object.assign(Object.create(null), { id: 'n', items: [{ id: 'm' }] })] }],
    ['a list at the top', [{ id: 'h', items: [] }, 2]],
    ['a text at the top', 'text'],
    ['null at the top', null],
  ])('is the text JSON.stringify gives for %s', async (_, value) => {
    expect(storeText()(value)).toBe(JSON.stringify(value))
    // In stretches too, whatever their size.
    for (const size of [1, 40, 1 << 16]) expect(joined(createStoreParts().chunks(value, size))).toBe(JSON.stringify(value))
    // And with the nodes serialised ahead, a turn of the page after each.
    const parts = createStoreParts()
    await parts.keepAhead(value, () => Promise.resolve(), 0)
    expect(joined(parts.chunks(value, 40))).toBe(JSON.stringify(value))
  })

  it('serialises a large tree ahead a slice at a time, deepest nodes first, so the write only joins kept texts', async () => {
    const ws = workspace()
    const big = { ...ws, collections: [{ ...ws.collections[0], items: Array.from({ length: 2000 }, (_, i) => newRequest({ name: `r${i}` })) }] }
    const parts = createStoreParts()
    let turns = 0
    await parts.keepAhead(big, async () => void turns++, 0)
    // Budget 0: a turn after every node, the collection's included.
    expect(turns).toBe(2001)
    const stringify = JSON.stringify
    let calls = 0
    JSON.stringify = ((...args: Parameters<typeof stringify>) => (calls++, stringify(...args))) as typeof stringify
    try {
      expect(joined(parts.chunks(big, 1 << 16))).toBe(stringify(big))
    } finally {
      JSON.stringify = stringify
    }
    // Only the fields of the records opened into stretches are serialised by the write itself,
    // never the 2,000 requests.
    expect(calls).toBeLessThan(50)
    // A second pass over the same tree finds everything kept and takes no turn.
    await parts.keepAhead(big, async () => void turns++, 0)
    expect(turns).toBe(2001)
  })

  it('stays the text JSON.stringify gives through edits, moves and removals of the tree', () => {
    const text = storeText()
    let ws = workspace()
    expect(text(ws)).toBe(JSON.stringify(ws))
    const [api] = ws.collections
    const f1 = api.items[1]
    const inner = f1.kind === 'folder' ? f1.items[3] : f1
    const deep = inner.kind === 'folder' ? inner.items[0] : inner
    const edits: Array<(w: Workspace) => Workspace> = [
      (w) => ({ ...w, collections: updateNode(w.collections, deep.id, (n) => ({ ...n, name: 'renamed' })) }),
      (w) => ({ ...w, collections: updateNode(w.collections, api.id, (n) => ({ ...n, description: 'changed' })) }),
      (w) => ({ ...w, collections: insertNode(removeNode(w.collections, deep.id), api.id, deep, 0) }),
      (w) => ({ ...w, collections: removeNode(w.collections, f1.id) }),
      (w) => ({ ...w, globals: [...w.globals, newRow('h', '2')] }),
      (w) => ({ ...w, collections: [...w.collections].reverse() }),
      (w) => ({ ...w, collections: updateNode(w.collections, deep.id, (n) => ({ ...n, headers: [newRow('X', '"quoted"')] })) }),
    ]
    for (const edit of edits) {
      ws = edit(ws)
      expect(text(ws)).toBe(JSON.stringify(ws))
    }
  })

  it('in stretches: joined they are the text; a stretch of nodes is as long as allowed unless one node is longer; an edit changes only the stretch that holds it', () => {
    const { chunks } = createStoreParts()
    let ws = workspace()
    const size = 400
    const before = chunks(ws, size)
    expect(joined(before)).toBe(JSON.stringify(ws))
    const runs = before.filter((c) => c.nodes !== null)
    expect(runs.length).toBeGreaterThan(3)
    for (const run of runs) {
      const length = run.parts.join('').length - (run.lead ? 1 : 0)
      if (run.nodes!.length > 1) expect(length).toBeLessThanOrEqual(size)
      // The same nodes give the same text: the comma before the first one, then theirs joined.
      expect(run.parts.join('')).toBe((run.lead ? ',' : '') + run.nodes!.map((n) => JSON.stringify(n)).join(','))
    }

    const f2 = ws.collections[0].items[2]
    const target = f2.kind === 'folder' ? f2.items[1] : f2
    ws = { ...ws, collections: updateNode(ws.collections, target.id, (n) => ({ ...n, name: 'renamed' })) }
    const after = chunks(ws, size)
    expect(joined(after)).toBe(JSON.stringify(ws))
    const key = (c: StoreChunk) => c.nodes!.map((n) => before.flatMap((b) => b.nodes ?? []).indexOf(n)).join(' ')
    const changed = after.filter((c) => c.nodes !== null && c.nodes.some((n) => !before.some((b) => b.nodes?.includes(n))))
    expect(changed).toHaveLength(1)
    expect(changed[0].parts.join('')).toContain('renamed')
    // Every other stretch of nodes is one of before's, the same nodes in the same order.
    const kept = after.filter((c) => c.nodes !== null && !changed.includes(c)).map(key)
    expect(kept.every((k) => !k.split(' ').includes('-1'))).toBe(true)
    expect(kept.length).toBe(runs.length - 1)
  })

  it('a node reached twice is written twice, and a tree that holds itself fails as JSON.stringify does', async () => {
    const shared = { id: 's', items: [{ id: 'r' }] }
    const twice = { collections: [shared, shared] }
    expect(storeText()(twice)).toBe(JSON.stringify(twice))

    const loop: { id: string; items: unknown[] } = { id: 'l', items: [] }
    loop.items.push(loop)
    expect(() => storeText()({ collections: [loop] })).toThrow(TypeError)
    const back: Record<string, unknown> = { id: 'b', items: [] }
    back.owner = back
    expect(() => storeText()({ collections: [back] })).toThrow(TypeError)
    // Serialising ahead refuses them the same way.
    for (const value of [{ collections: [loop] }, { collections: [back] }])
      await expect(createStoreParts().keepAhead(value, () => Promise.resolve())).rejects.toThrow(TypeError)
  })
})
