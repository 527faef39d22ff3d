// The benchmark's workspace in the forms a lazier load would give the page, to weigh what fewer
// objects before the first screen would buy (see README, eighth pass):
//   lean      every request keeps what the tree's rows and its filter read (id, kind, name,
//             method, URL, protocol) and holds the rest as one JSON text, `details`;
//   skeleton  the tree with only those keys per request and, in `at`, where the request's whole
//             text starts and ends in the unchanged document (the page would keep that text and
//             parse a request's slice on first use).
// Folders and collections stay whole in both (500 folders against 10,000 requests).
import type { Item, Request, Workspace } from '../../ui/model/records'
import { bigWorkspace } from '../workspace/big-workspace'

/** What a tree row and the filter read of a request. */
const shownKeys = ['id', 'kind', 'name', 'method', 'url', 'protocol'] as const

function shown(request: Request): Record<string, unknown> {
  const out: Record<string, unknown> = {}
  for (const key of shownKeys) if (request[key] !== undefined) out[key] = request[key]
  return out
}

function mapRequests(workspace: Workspace, fn: (request: Request) => unknown): unknown {
  const items = (list: Item[]): unknown[] =>
    list.map((item) => (item.kind === 'request' ? fn(item) : { ...item, items: items(item.items) }))
  return { ...workspace, collections: workspace.collections.map((c) => ({ ...c, items: items(c.items) })) }
}

/** Every request but those in `whole` as its shown keys plus `details`, the JSON text of the rest. */
export function leanWorkspace(workspace: Workspace, whole: ReadonlySet<string> = new Set()): unknown {
  return mapRequests(workspace, (request) => {
    if (whole.has(request.id)) return request
    const rest: Record<string, unknown> = {}
    for (const [key, value] of Object.entries(request)) if (!(shownKeys as readonly string[]).includes(key)) rest[key] = value
    return { ...shown(request), details: JSON.stringify(rest) }
  })
}

/** Every request but those in `whole` as its shown keys plus `at`, [start, end) of its text in
 * `text`, the workspace's own `JSON.stringify`. */
export function skeletonWorkspace(workspace: Workspace, text: string, whole: ReadonlySet<string> = new Set()): unknown {
  let from = 0
  return mapRequests(workspace, (request) => {
    const own = JSON.stringify(request)
    const start = text.indexOf(own, from)
    if (start < 0) throw new Error(`request ${request.id} not found in the text`)
    from = start + own.length
    return whole.has(request.id) ? request : { ...shown(request), at: [start, from] }
  })
}

