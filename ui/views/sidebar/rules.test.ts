import { describe, expect, it } from 'vitest'
import { newCollection, newFolder, newRequest } from '../../model/factories'
import type { Collection, Folder, HistoryEntry, Item, Request } from '../../model/records'
import {
  dayLabel,
  deleteQuestion,
  exportFileName,
  filterHistory,
  historyGroups,
  matchesFilter,
  sameRowLook,
  sameRows,
  sameTreeLook,
  requestCount,
  scrollToShow,
  treeKeyMove,
  treeRows,
  visibleRange,
  windowSlots,
} from './rules'

const req = (name: string, method: string, url: string) => ({ ...newRequest({ name, url }, method), id: name })
const folder = (name: string, items: Item[]) => ({ ...newFolder(name), id: name, items })
const collection = (name: string, items: Item[]): Collection => ({ ...newCollection(name), id: name, items })

// Two collections: one whose name says nothing about "get", one whose name does.
const workspace = [
  collection('Shop', [
    req('List orders', 'GET', 'https://shop.test/orders'),
    req('Create order', 'POST', 'https://shop.test/orders'),
    folder('Admin', [req('Reset', 'POST', 'https://shop.test/admin/reset'), req('Widgets', 'GET', 'https://shop.test/w')]),
    folder('Empty', []),
  ]),
  collection('Budget', [req('Upload', 'PUT', 'https://files.test/up'), req('Target', 'POST', 'https://x.test/')]),
]

const names = (rows: ReturnType<typeof treeRows>) =>
  rows.map((r) => (r.kind === 'node' ? `${'  '.repeat(r.depth)}${r.node.name}` : `${'  '.repeat(r.depth)}+hint`))

describe('the tree filter', () => {
  it.each([
    // [query, node, matches]: method only exactly; name and URL by containing.
    ['get', req('List', 'GET', 'https://a.test/'), true],
    ['ge', req('List', 'GET', 'https://a.test/'), false],
    ['get', req('Target', 'POST', 'https://a.test/'), true],
    ['get', req('x', 'POST', 'https://a.test/widgets'), true],
    ['post', req('x', 'POST', 'https://a.test/'), true],
    ['pos', req('x', 'POST', 'https://a.test/'), false],
    ['admin', folder('Admin', []), true],
    ['reset', folder('Admin', [folder('Deep', [req('Reset', 'POST', '')])]), true],
    ['nothing', folder('Admin', [req('Reset', 'POST', '')]), false],
  ] as const)('%s against %o → %s', (query, node, expected) => {
    expect(matchesFilter(node, query)).toBe(expected)
  })

  it('"get" keeps GET requests and names or URLs holding it; "ge" matches only names and URLs', () => {
    expect(names(treeRows(workspace, {}, 'get'))).toEqual([
      'Shop',
      '  List orders',
      '  Admin',
      '    Widgets',
      'Budget',
      '  Target',
    ])
    // "Widgets" and "Target" hold "ge"; the GET request "List orders" does not pass.
    expect(names(treeRows(workspace, {}, 'ge'))).toEqual(['Shop', '  Admin', '    Widgets', 'Budget', '  Target'])
  })

  it('a collection whose name matches is listed open with only its matching items, and no hint', () => {
    const rows = treeRows(workspace, {}, 'shop')
    // Every request of Shop has "shop" in its URL, the empty folder does not pass.
    expect(names(rows)).toEqual(['Shop', '  List orders', '  Create order', '  Admin', '    Reset', '    Widgets'])
    expect(rows.every((r) => r.kind === 'node')).toBe(true)
    expect(names(treeRows(workspace, {}, 'budg'))).toEqual(['Budget'])
  })

  it('lists exactly the nodes matchesFilter accepts, in tree order', () => {
    for (const q of ['get', 'post', 'order', 'admin', 'test', 'zzz']) {
      const expected: string[] = []
      const walk = (items: readonly Item[] | Collection[]) => {
        for (const n of items) {
          if (!matchesFilter(n, q)) continue
          expected.push(n.id)
          if (n.kind !== 'request') walk(n.items)
        }
      }
      walk(workspace)
      expect(treeRows(workspace, {}, q).map((r) => (r.kind === 'node' ? r.node.id : 'hint'))).toEqual(expected)
    }
  })
})

describe('the tree rows without a filter', () => {
  it('show a container\'s items only when it is expanded, and the hint under an open empty one', () => {
    expect(names(treeRows(workspace, {}, ''))).toEqual(['Shop', 'Budget'])
    expect(names(treeRows(workspace, { Shop: true, Empty: true }, ''))).toEqual([
      'Shop',
      '  List orders',
      '  Create order',
      '  Admin',
      '  Empty',
      '  +hint',
      'Budget',
    ])
  })

  it('give each row its container and place, as a drop needs them', () => {
    const rows = treeRows(workspace, { Shop: true, Admin: true }, '')
    const widgets = rows.find((r) => r.kind === 'node' && r.node.id === 'Widgets')
    expect(widgets).toMatchObject({ parentId: 'Admin', index: 1, depth: 2 })
    expect(rows[0]).toMatchObject({ parentId: null, depth: 0, open: true })
  })
})

describe('a row drawn again', () => {
  const orders = req('List orders', 'GET', 'https://shop.test/orders')
  const admin = folder('Admin', [orders])
  it.each([
    ['a folder whose request was edited', admin, { ...admin, items: [{ ...orders, body: { ...orders.body, raw: 'x' } }] }, true],
    ['a renamed folder', admin, { ...admin, name: 'Root' }, false],
    ['a request edited in its body', orders, { ...orders, body: { ...orders.body, raw: 'x' } }, true],
    ['a request with a new URL (its tooltip, looked up on pointing)', orders, { ...orders, url: 'https://shop.test/orders?x' }, true],
    ['a request with a new method', orders, { ...orders, method: 'POST' }, false],
    ['another node in the same place', orders, req('Other', 'GET', 'https://shop.test/orders'), false],
  ])('%s shows the same: %s', (_what, a, b, same) => {
    expect(sameRowLook(a, b)).toBe(same)
  })
})

describe('the whole tree drawn again', () => {
  const open = { Shop: true, Admin: true, Empty: true }
  const shop = workspace[0]
  const [orders, create, admin] = shop.items as [Request, Request, Folder]
  // The workspace with Shop's items replaced.
  const withShop = (items: Item[]) => [{ ...shop, items }, workspace[1]]
  // The walk along the edited path answers as laying out both versions does, or says "lay out".
  it.each([
    ['a drawn request edited in its body', withShop([{ ...orders, body: { ...orders.body, raw: 'x' } }, ...shop.items.slice(1)]), open, '', true],
    ['a request in a closed folder given a new URL', withShop([orders, create, { ...admin, items: [{ ...admin.items[0], url: '/x' } as Request, admin.items[1]] }, shop.items[3]]), { Shop: true }, '', true],
    ['a drawn request given a new URL', withShop([{ ...orders, url: '/x' }, ...shop.items.slice(1)]), open, '', true],
    ['a drawn request renamed', withShop([{ ...orders, name: 'All orders' }, ...shop.items.slice(1)]), open, '', false],
    ['a request in a closed folder renamed', withShop([orders, create, { ...admin, items: [{ ...admin.items[0], name: 'Wipe' } as Request, admin.items[1]] }, shop.items[3]]), { Shop: true }, '', true],
    ['two requests swapped', withShop([create, orders, ...shop.items.slice(2)]), open, '', false],
    ['a request added to the empty folder (its hint goes)', withShop([...shop.items.slice(0, 3), folder('Empty', [req('New', 'GET', '')])]), open, '', false],
    ['filtered: a shown request whose new URL still matches', withShop([orders, { ...create, url: 'https://shop.test/orders?page=2' }, ...shop.items.slice(2)]), {}, 'orders', true],
    ['filtered: a shown request whose new URL no longer matches', withShop([orders, { ...create, url: 'https://shop.test/carts' }, ...shop.items.slice(2)]), {}, 'orders', false],
    ['filtered: a hidden request whose new URL matches', withShop([orders, create, { ...admin, items: [{ ...admin.items[0], url: '/orders' } as Request, admin.items[1]] }, shop.items[3]]), {}, 'orders', false],
  ] as const)('%s', (_what, changed, expanded, query, same) => {
    expect(sameRows(treeRows(workspace, expanded, query), treeRows(changed, expanded, query))).toBe(same)
    expect(sameTreeLook(workspace, changed, expanded, query)).toBe(same)
  })

  it('differs once a folder opens', () => {
    expect(sameRows(treeRows(workspace, { Shop: true }, ''), treeRows(workspace, open, ''))).toBe(false)
  })
})

describe('the windowing arithmetic', () => {
  it.each([
    // [scrollTop, height, count, overscan, first, end]
    [0, 280, 1000, 0, 0, 10],
    [0, 280, 1000, 8, 0, 18],
    [2800, 280, 1000, 8, 92, 118],
    [14, 280, 1000, 0, 0, 11],
    [27990, 280, 1000, 8, 991, 1000],
    [0, 280, 3, 8, 0, 3],
    [0, 0, 0, 8, 0, 0],
    [-50, 280, 1000, 0, 0, 10],
  ])('scrolled to %i in %i px of %i rows (overscan %i) → [%i, %i)', (top, height, count, overscan, first, end) => {
    expect(visibleRange(top, height, 28, count, overscan)).toEqual({ first, end })
  })

  it.each([
    // [scrollTop, index, next]: above, below, already whole, touching the spare pixels.
    [280, 5, 132],
    [0, 20, 316],
    [280, 12, 280],
    [280, 10, 272],
    [0, 0, 0],
  ])('from %i, row %i is shown whole with 8 px to spare at %i', (top, index, next) => {
    expect(scrollToShow(top, 280, 28, index)).toBe(next)
  })

  it('rows keyed by their place modulo windowSlots have distinct keys, and keep them while in view', () => {
    // Every scroll position, from the top to past the end, of viewports that cut rows anywhere.
    for (const height of [0, 27, 28, 300, 701]) {
      const slots = windowSlots(height, 28)
      let before: Map<number, number> | null = null
      for (let top = 0; top <= 120 * 28; top += 13) {
        const { first, end } = visibleRange(top, height, 28, 100)
        const keys = new Map<number, number>()
        for (let i = first; i < end; i++) keys.set(i % slots, i)
        expect(keys.size).toBe(end - first)
        if (before) for (const [key, row] of keys) if ([...before.values()].includes(row)) expect(before.get(key)).toBe(row)
        before = keys
      }
    }
  })
})

const entry = (id: string, at: number, method = 'GET', url = 'https://a.test/', name = 'Req'): HistoryEntry => ({
  id,
  at,
  request: { ...newRequest({ name, url }, method) },
  collectionId: null,
})

describe('the history', () => {
  it('labels by local calendar day: 23 hours ago on the previous day is "Yesterday"', () => {
    const now = new Date(2026, 2, 15, 10, 0).getTime()
    expect(dayLabel(new Date(2026, 2, 15, 0, 5).getTime(), now)).toBe('Today')
    expect(dayLabel(now - 23 * 3600_000, now)).toBe('Yesterday')
    expect(dayLabel(new Date(2026, 2, 14, 0, 1).getTime(), now)).toBe('Yesterday')
    expect(dayLabel(new Date(2026, 2, 13, 23, 59).getTime(), now, 'en-US')).toBe('Fri, Mar 13')
    // Early in the morning, 23 hours back is still yesterday, and 25 is the day before.
    const early = new Date(2026, 2, 15, 0, 30).getTime()
    expect(dayLabel(early - 23 * 3600_000, early)).toBe('Yesterday')
    expect(dayLabel(early - 25 * 3600_000, early, 'en-US')).toBe('Fri, Mar 13')
  })

  it('starts a group whenever the label changes, in list order', () => {
    const now = new Date(2026, 2, 15, 10, 0).getTime()
    const h = 3600_000
    const list = [entry('a', now - h), entry('b', now - 2 * h), entry('c', now - 23 * h), entry('d', now - 50 * h)]
    expect(historyGroups(list, now, 'en-US').map((g) => [g.label, g.entries.map((e) => e.id)])).toEqual([
      ['Today', ['a', 'b']],
      ['Yesterday', ['c']],
      ['Fri, Mar 13', ['d']],
    ])
  })

  it('filters by URL or name containing the query, or the method equal to it', () => {
    const list = [
      entry('a', 0, 'GET', 'https://a.test/users'),
      entry('b', 0, 'POST', 'https://a.test/orders', 'Get token'),
      entry('c', 0, 'PATCH', 'https://a.test/'),
    ]
    expect(filterHistory(list, 'get').map((e) => e.id)).toEqual(['a', 'b'])
    expect(filterHistory(list, 'pat').map((e) => e.id)).toEqual([])
    expect(filterHistory(list, 'users').map((e) => e.id)).toEqual(['a'])
    expect(filterHistory(list, '').map((e) => e.id)).toEqual(['a', 'b', 'c'])
  })

  it('counts "1 request" and "{n} requests"', () => {
    expect([0, 1, 2].map(requestCount)).toEqual(['0 requests', '1 request', '2 requests'])
  })
})

describe('texts of the tree menu', () => {
  it.each([
    ['Orders / v2 (beta)', 'postman_collection.json', 'Orders_v2_beta_.postman_collection.json'],
    ['API', 'zembra.json', 'API.zembra.json'],
    ['a.b-c_d', 'har', 'a.b-c_d.har'],
    ['Café — übersicht', 'sh', 'Caf_bersicht.sh'],
  ])('%s exports as %s → %s', (name, ext, file) => {
    expect(exportFileName(name, ext)).toBe(file)
  })

  it('names what a deletion takes', () => {
    const f = folder('Admin', [req('a', 'GET', ''), req('b', 'GET', ''), req('c', 'GET', '')])
    expect(deleteQuestion(f, 3)).toBe('Delete "Admin"? This deletes the folder and its 3 requests.')
    expect(deleteQuestion(collection('Shop', []), 0)).toBe('Delete "Shop"? This deletes the collection and its 0 requests.')
    expect(deleteQuestion(req('Ping', 'GET', ''), 1)).toBe('Delete "Ping"? This deletes the request.')
  })
})

describe('the tree keys', () => {
  // Shop (open) { List orders, Create order, Admin (open) { Reset, Widgets }, Empty (open, hint) }, Budget (closed).
  const rows = treeRows(workspace, { Shop: true, Admin: true, Empty: true }, '')
  const move = (from: string, key: string, query = '', on = rows) => {
    const m = treeKeyMove(on, on.findIndex((r) => r.kind === 'node' && r.node.name === from), key, query)
    if (m?.kind !== 'focus') return m
    const r = on[m.index]
    return r.kind === 'node' ? r.node.name : 'hint'
  }

  it.each([
    // [from, key, to]: null when the key does nothing.
    ['Shop', 'ArrowDown', 'List orders'],
    ['Widgets', 'ArrowDown', 'Empty'],
    // The hint row under the empty folder is no stop.
    ['Empty', 'ArrowDown', 'Budget'],
    ['Budget', 'ArrowUp', 'Empty'],
    ['Budget', 'ArrowDown', null],
    ['Shop', 'ArrowUp', null],
    ['Reset', 'Home', 'Shop'],
    ['Reset', 'End', 'Budget'],
    ['Shop', 'Home', null],
    // Right from an open container goes to its first child; from a request it does nothing.
    ['Admin', 'ArrowRight', 'Reset'],
    ['Reset', 'ArrowRight', null],
    // An open container without items has no child to go to.
    ['Empty', 'ArrowRight', null],
    // Left from a request or a closed container goes to the parent; from a collection nowhere.
    ['Widgets', 'ArrowLeft', 'Admin'],
    ['Admin', 'ArrowLeft', { kind: 'expand', id: 'Admin', open: false }],
    ['Create order', 'ArrowLeft', 'Shop'],
    ['Budget', 'ArrowLeft', null],
    ['Budget', 'ArrowRight', { kind: 'expand', id: 'Budget', open: true }],
    ['Shop', 'Enter', null],
  ])('%s, %s: %j', (from, key, want) => expect(move(from, key)).toEqual(want))

  it('goes to the parent on Left while filtering, where every container shows open', () => {
    const filtered = treeRows(workspace, {}, 'post')
    expect(move('Admin', 'ArrowLeft', 'post', filtered)).toBe('Shop')
    expect(move('Reset', 'ArrowLeft', 'post', filtered)).toBe('Admin')
    expect(move('Shop', 'ArrowRight', 'post', filtered)).toBe('Create order')
  })

  it('reaches both ends of a tree of ten thousand requests', () => {
    const many = [collection('Big', Array.from({ length: 10_000 }, (_, i) => req(`r${i}`, 'GET', `https://x.test/${i}`)))]
    const big = treeRows(many, { Big: true }, '')
    expect(treeKeyMove(big, 0, 'End', '')).toEqual({ kind: 'focus', index: 10_000 })
    expect(treeKeyMove(big, 10_000, 'ArrowLeft', '')).toEqual({ kind: 'focus', index: 0 })
  })
})
