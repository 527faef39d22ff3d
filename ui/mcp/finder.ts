// Turning a server one of the finders offers into an MCP entry of the workspace. The record's
// command, environment and headers come from another application's settings or from a public
// registry: values under secret-looking names are marked secret so they are masked like every
// other secret, and adding only writes the entry, it never starts or connects anything.
import type { DiscoveredServer } from '../api/wire'
import { newAuth, newCollection, newMcpEntry, newRow } from '../model/factories'
import type { Collection, Request, Variable } from '../model/records'
import { shellQuote } from '../model/shell-words'
import { insertNode } from '../model/tree'

/** An environment variable or header name that says it holds a secret. */
export const secretKeyPattern = /key|token|secret|password|passwd|auth|credential/i

/** Header names whose values are credentials whatever the pattern says, lower case. */
const credentialHeaders = new Set(['cookie', 'proxy-authorization', 'x-amz-security-token', 'x-csrf-token', 'x-xsrf-token'])

/** A header whose value should be masked: Authorization, key and token headers and the like. */
export const isSecretHeaderName = (name: string) => secretKeyPattern.test(name) || credentialHeaders.has(name.trim().toLowerCase())

/** Every single-brace placeholder ("{NAME}") as a variable reference ("{{NAME}}"); text already
 * in double braces stays as it is. */
export function bracesToVariables(text: string): string {
  return text.replace(/(?<!\{)\{([A-Za-z_][A-Za-z0-9_.-]*)\}(?!\})/g, '{{$1}}')
}

/** The record's command and arguments as one shell command line, each word quoted as needed. */
export function commandLineOf(f: Pick<DiscoveredServer, 'command' | 'args'>): string {
  return [f.command ?? '', ...f.args]
    .filter((w) => w !== '')
    .map(shellQuote)
    .join(' ')
}

/** Identifies a record across the finder's lists. */
export const recordKey = (f: DiscoveredServer) => `${f.source}|${f.name}|${f.url ?? commandLineOf(f)}`

/** The collection MCP entries go to when none is chosen. */
export const mcpCollectionName = 'MCP Servers'

/** What adding a record changes: the collections (the entry inserted), the collection it went
 * into (made when needed) and the new entry. */
export interface AddedServer {
  collections: Collection[]
  collectionId: string
  entry: Request
}

/** The entry a record becomes, inserted at the end of the target collection: the one with the
 * given id, else the first named "MCP Servers", else a new one of that name. */
export function addFoundServerTo(collections: readonly Collection[], f: DiscoveredServer, targetId?: string | null): AddedServer {
  let list = [...collections]
  let target = (targetId ? list.find((c) => c.id === targetId) : undefined) ?? list.find((c) => c.name === mcpCollectionName)
  if (!target) {
    target = { ...newCollection(mcpCollectionName), description: 'MCP servers added with Find MCP Servers.' }
    list = [...list, target]
  }
  const env: Variable[] = f.env.map(([name, value]) => {
    const row: Variable = newRow(name, bracesToVariables(value))
    return secretKeyPattern.test(name) ? { ...row, secret: true } : row
  })
  const headers: Variable[] = f.headers.map(([name, value]) => {
    const row: Variable = newRow(name, bracesToVariables(value))
    return isSecretHeaderName(name) ? { ...row, secret: true } : row
  })
  const found = f.sourcePath ? `Found in ${f.source} (${f.sourcePath}).` : `Found in ${f.source}.`
  const description = [f.description ?? '', found, ...f.notes].filter((t) => t !== '').join('\n\n')
  const transport = f.transport === 'stdio' || f.transport === 'sse' ? f.transport : 'http'
  const entry = newMcpEntry(
    { name: f.name, url: f.url ? bracesToVariables(f.url) : '', headers, description, auth: newAuth('none') },
    { transport, command: transport === 'stdio' ? commandLineOf(f) : '', env, cwd: f.cwd ?? '' },
  )
  return { collections: insertNode(list, target.id, entry), collectionId: target.id, entry }
}

/** The ports of the extra-ports text: pieces split at white space and commas, each read by its
 * leading digits, kept from 1 to 65535. */
export function parsePorts(text: string): number[] {
  return text
    .split(/[\s,]+/)
    .map((piece) => /^\d+/.exec(piece)?.[0])
    .filter((d): d is string => d !== undefined)
    .map((d) => Number.parseInt(d, 10))
    .filter((n) => n >= 1 && n <= 65535)
}

/** The tag of a record's transport. */
export const transportTag = (transport: string) => (transport === 'sse' ? 'SSE (legacy)' : transport.toUpperCase())
