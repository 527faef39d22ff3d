// The program's own export document, the formats a collection can be exported to, and the
// detector that recognises a pasted or loaded text.
import type { ImportResult } from '../model/import-result'
import type { Collection, Workspace } from '../model/records'
import { isCurlCommand, parseCurl, readHar, warningsOfCurlImport } from './har-curl'
import { readInsomniaExport } from './insomnia'
import { ownCollection, ownEnvironment, ownVariables } from './own-records'
import { postmanCollectionSchema, readPostmanCollection, readPostmanEnvironment } from './postman'
import { isObject, type Json } from './json-object'

export { isCurlCommand }

export interface ExportFormat {
  id: 'zembra' | 'postman' | 'insomnia' | 'har' | 'curl'
  label: string
  /** The file extension, without its leading dot. */
  ext: string
}

export const exportFormats: readonly ExportFormat[] = [
  { id: 'zembra', label: 'Zembra', ext: 'zembra.json' },
  { id: 'postman', label: 'Postman Collection v2.1', ext: 'postman_collection.json' },
  { id: 'insomnia', label: 'Insomnia v4', ext: 'insomnia.json' },
  { id: 'har', label: 'HAR 1.2', ext: 'har' },
  { id: 'curl', label: 'cURL script', ext: 'sh' },
]

/** The own export document: collections as stored, and the global environments and globals
 * when `globals` is set. Secrets and tokens are written as they are. */
export function exportWorkspaceJson(
  workspace: Workspace,
  collections: readonly Collection[] = workspace.collections,
  globals = true,
): string {
  const document = {
    zembra: 1,
    exportedAt: new Date().toISOString(),
    collections,
    environments: globals ? workspace.environments : [],
    globals: globals ? workspace.globals : [],
  }
  return JSON.stringify(document, null, 2)
}

/** An own export as an import: its records as they stand, ids included, with each member
 * that is missing or of another type at its default. */
export function readOwnExport(document: Json): ImportResult {
  const objects = (v: unknown) => (Array.isArray(v) ? v.filter(isObject) : [])
  return {
    format: 'Zembra',
    collections: objects(document.collections).map(ownCollection),
    environments: objects(document.environments).map(ownEnvironment),
    globals: ownVariables(document.globals),
  }
}

/** The readers of the other formats; the detector calls the one a text turns out to be. */
export interface ImportReaders {
  parseCurl: (text: string) => ImportResult['request']
  readPostmanCollection: (document: Json) => ImportResult
  readPostmanEnvironment: (document: Json) => ImportResult
  readInsomniaExport: (document: Json) => ImportResult
  readHar: (document: Json) => ImportResult
}

/** The readers of this build. */
export const importReaders: ImportReaders = {
  parseCurl,
  readPostmanCollection,
  readPostmanEnvironment,
  readInsomniaExport,
  readHar,
}

// Postman's collection schema URLs live under this domain.
const postmanSchemaDomain = new URL(postmanCollectionSchema).host


/**
 * The text of a loaded file: UTF-8, or UTF-16 (little or big endian) when the file starts with
 * its byte order mark, as Windows tools save JSON; a UTF-8 byte order mark is dropped. Throws
 * "the file is neither UTF-8 nor UTF-16 with a byte order mark" for anything else (a file in a
 * single-byte code page), rather than importing its letters as replacement characters.
 */
export function importFileText(bytes: Uint8Array): string {
  const [encoding, skip] =
    bytes[0] === 0xff && bytes[1] === 0xfe ? ['utf-16le', 2]
    : bytes[0] === 0xfe && bytes[1] === 0xff ? ['utf-16be', 2]
    : bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf ? ['utf-8', 3]
    : ['utf-8', 0]
  try {
    return new TextDecoder(encoding, { fatal: true }).decode(bytes.subarray(skip))
  } catch {
    throw new Error('the file is neither UTF-8 nor UTF-16 with a byte order mark')
  }
}

/** What a pasted or loaded text holds, as an import. Throws with the text the user reads. */
export function detectImport(text: string, readers: ImportReaders = importReaders): ImportResult {
  const trimmed = text.trim()
  if (trimmed === '') throw new Error('Nothing to import')
  if (isCurlCommand(trimmed)) {
    const request = readers.parseCurl(trimmed)
    const warnings = request ? warningsOfCurlImport(request) : []
    return { format: 'cURL', collections: [], environments: [], globals: [], request, ...(warnings.length ? { warnings } : {}) }
  }
  let value: unknown
  try {
    value = JSON.parse(trimmed)
  } catch {
    throw new Error('Unrecognized format. Paste a cURL command, or a Postman, Insomnia or Zembra JSON export.')
  }
  if (isObject(value)) {
    const info = value.info
    const schema = isObject(info) ? info.schema : undefined
    const log = value.log
    if (value.zembra && Array.isArray(value.collections)) return readOwnExport(value)
    if ((typeof schema === 'string' && schema.includes(postmanSchemaDomain)) || (info && Array.isArray(value.item)))
      return readers.readPostmanCollection(value)
    if (Array.isArray(value.values) && (value._postman_variable_scope || 'name' in value))
      return readers.readPostmanEnvironment(value)
    if (value._type === 'export' && Array.isArray(value.resources)) return readers.readInsomniaExport(value)
    if (isObject(log) && Array.isArray(log.entries)) return readers.readHar(value)
    // Postman's runner takes a collection without `info` (hand-written or generated ones); its
    // requests and folders are what counts, and the reader names it by default.
    if (!info && Array.isArray(value.item)) return readers.readPostmanCollection(value)
  }
  // Older Postman versions saved globals as a bare list of variables.
  if (Array.isArray(value) && value.length > 0 && value.every((v) => isObject(v) && typeof v.key === 'string' && 'value' in v))
    return readers.readPostmanEnvironment({ _postman_variable_scope: 'globals', values: value })
  throw new Error('Unrecognized JSON. Supported: Postman collection v2.x, Postman environment, Insomnia v4 export, HAR, Zembra export.')
}
