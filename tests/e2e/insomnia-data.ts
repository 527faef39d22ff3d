// Writes an Insomnia data folder the way the Insomnia app's database keeps it. Its files are
// NeDB datafiles (one per document type, "insomnia.{Type}.db"): NeDB appends one JSON document
// a line, a changed document again whole under its `_id`, and a removal as the line
// {"$$deleted":true,"_id":...}; dates are written as {"$$date": ms}. The NeDB package is not
// among this project's packages, so this follows its documented persistence format.
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

/** One line of a datafile: a document, or the removal of one. */
export type DbLine = Record<string, unknown> | { $$deleted: true; _id: string }

/** Writes the datafiles of `types` (their lines in order) into `dir`, creating it. */
export function writeInsomniaData(dir: string, types: Record<string, DbLine[]>): void {
  mkdirSync(dir, { recursive: true })
  for (const [type, lines] of Object.entries(types))
    writeFileSync(join(dir, `insomnia.${type}.db`), lines.map((l) => JSON.stringify(l)).join('\n') + '\n')
}

const at = (ms: number) => ({ $$date: ms })

/** A small app data folder: a project with one workspace (a folder, two requests, a base
 * environment with one sub-environment), a request renamed after it was made, one deleted,
 * and a line cut off mid-write at the end of the requests' file. */
export function sampleInsomniaData(dir: string, echoUrl: string): void {
  writeInsomniaData(dir, {
    Project: [{ _id: 'proj_team', type: 'Project', name: 'Team APIs', parentId: null, created: 1, modified: 1 }],
    Workspace: [{ _id: 'wrk_shop', type: 'Workspace', name: 'Shop', parentId: 'proj_team', scope: 'collection', created: 1, modified: 1 }],
    WorkspaceMeta: [{ _id: 'wrkm_1', type: 'WorkspaceMeta', parentId: 'wrk_shop', activeEnvironmentId: 'env_local', created: 1, modified: 1 }],
    RequestGroup: [{ _id: 'fld_orders', type: 'RequestGroup', parentId: 'wrk_shop', name: 'Orders', metaSortKey: 0, created: 1, modified: 1 }],
    Request: [
      { _id: 'req_list', type: 'Request', parentId: 'fld_orders', name: 'List', method: 'GET', url: `${echoUrl}/orders`, headers: [], body: {}, metaSortKey: 0, created: at(1), modified: at(1) },
      { _id: 'req_list', type: 'Request', parentId: 'fld_orders', name: 'List orders', method: 'GET', url: `${echoUrl}/orders`, headers: [], body: {}, metaSortKey: 0, created: at(1), modified: at(2) },
      { _id: 'req_gone', type: 'Request', parentId: 'wrk_shop', name: 'Gone', method: 'GET', url: `${echoUrl}/gone`, headers: [], body: {}, metaSortKey: 1, created: at(1), modified: at(1) },
      { $$deleted: true, _id: 'req_gone' },
      { _id: 'req_make', type: 'Request', parentId: 'wrk_shop', name: 'Create order', method: 'POST', url: '{{ _.base }}/orders', headers: [], body: { mimeType: 'application/json', text: '{"n":1}' }, metaSortKey: 2, created: at(1), modified: at(1) },
    ],
    Environment: [
      { _id: 'env_base', type: 'Environment', parentId: 'wrk_shop', name: 'Base Environment', data: { base: echoUrl }, created: 1, modified: 1 },
      { _id: 'env_local', type: 'Environment', parentId: 'env_base', name: 'Local', data: { base: echoUrl }, created: 1, modified: 1 },
    ],
  })
  // Insomnia may be writing while we read: a last line cut short is skipped.
  writeFileSync(join(dir, 'insomnia.Request.db'), '{"_id":"req_half","type":"Req', { flag: 'a' })
}
