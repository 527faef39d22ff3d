// Fresh workspace records with their defaults and new ids.
import { newId } from './ids'
import type {
  Auth,
  AuthType,
  Body,
  Collection,
  Environment,
  Folder,
  KeyValRow,
  McpServerSettings,
  MultipartRow,
  Request,
} from './records'

/** A full structured copy: no nested object is shared with the original. */
export const deepCopy = <T>(value: T): T => structuredClone(value)

/** The colours of environments, picked by index. */
export const environmentColors = ['#22c55e', '#3b82f6', '#f59e0b', '#ef4444', '#a855f7', '#14b8a6', '#ec4899', '#64748b']

/** An enabled row unless told otherwise. */
export function newRow(key = '', value = '', enabled = true): KeyValRow {
  return { id: newId(), key, value, enabled }
}

/** An enabled text part unless told otherwise. */
export function newMultipartRow(key = '', value = '', kind: MultipartRow['kind'] = 'text'): MultipartRow {
  return { id: newId(), key, value, enabled: true, kind }
}

/** Auth of the given type with every other field at its default. */
export function newAuth(type: AuthType = 'inherit'): Auth {
  return { type, username: '', password: '', token: '', prefix: 'Bearer', key: '', value: '', addTo: 'header' }
}

/** A body of mode "none" with every mode's fields empty. */
export function newBody(): Body {
  return { mode: 'none', raw: '', form: [], multipart: [], graphql: { query: '', variables: '' }, binaryPath: '' }
}

/** The defaults with every key of `fields` on top, so a whole request (id included) may be given. */
export function newRequest(fields: Partial<Request> = {}, method = 'GET'): Request {
  return {
    id: newId(),
    kind: 'request',
    name: 'New Request',
    method,
    url: '',
    params: [],
    headers: [],
    body: newBody(),
    auth: newAuth('inherit'),
    description: '',
    ...fields,
  }
}

/** A request that stands for an MCP server: POST over HTTP unless `settings` say otherwise. */
export function newMcpEntry(fields: Partial<Request> = {}, settings: Partial<McpServerSettings> = {}): Request {
  return newRequest({
    name: 'New MCP Server',
    method: 'POST',
    protocol: 'mcp',
    mcp: { transport: 'http', command: '', env: [], cwd: '', ...settings },
    ...fields,
  })
}

/** An empty folder that inherits its auth. */
export function newFolder(name = 'New Folder'): Folder {
  return { id: newId(), kind: 'folder', name, description: '', auth: newAuth('inherit'), headers: [], items: [] }
}

/** A collection sends no authentication until told otherwise. */
export function newCollection(name = 'New Collection'): Collection {
  return {
    id: newId(),
    kind: 'collection',
    name,
    description: '',
    variables: [],
    auth: newAuth('none'),
    headers: [],
    items: [],
  }
}

/** An environment coloured by `index` (wrapping round the colours). */
export function newEnvironment(name = 'New Environment', index = 0): Environment {
  const n = environmentColors.length
  return { id: newId(), name, color: environmentColors[((Math.trunc(index) % n) + n) % n], variables: [] }
}
