// The texts the import views show about what an import holds and what a merge did.
import type { MergeStats } from '../../model/import-merge'
import type { ImportResult } from '../../model/import-result'
import { shortText } from '../../model/format'
import { countRequests } from '../../model/tree'

/** "{n} {word}", with an "s" for counts above 1. */
export const counted = (n: number, word: string) => `${n} ${word}${n > 1 ? 's' : ''}`

/** "{n} {word}", with an "s" unless the count is exactly 1. */
export const countedExact = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`

/** The lines of the success banner: one a collection, one an environment, the globals, and a
 * cURL command's request. */
export function resultLines(result: ImportResult): string[] {
  const lines = result.collections.map((c) => `Collection “${shortText(c.name)}” — ${countRequests(c.items)} requests`)
  for (const e of result.environments) lines.push(`Environment “${shortText(e.name)}” — ${e.variables.length} variables`)
  if (result.globals.length > 0) lines.push(`${result.globals.length} global variables`)
  if (result.request) lines.push(`${shortText(result.request.method)} ${shortText(result.request.url)} (opens in a new tab)`)
  // What the source asked for that the import could not bring in, so nobody is surprised later.
  for (const warning of result.warnings ?? []) lines.push(`Warning: ${warning}`)
  return lines
}

/** The notice after a paste or file import. */
export function importedNotice(result: ImportResult): string {
  const parts: string[] = []
  if (result.collections.length) parts.push(counted(result.collections.length, 'collection'))
  if (result.environments.length) parts.push(counted(result.environments.length, 'environment'))
  if (result.globals.length) parts.push(`${result.globals.length} globals`)
  if (result.request) parts.push('1 request')
  return `Imported ${parts.length ? parts.join(', ') : 'nothing'} from ${result.format}`
}

/** What a merge added and updated, joined with ", ", or "nothing new". Global variables are
 * counted only when `globals` is set. */
export function mergeSummary(stats: MergeStats, globals = true): string {
  const parts = [
    stats.collectionsAdded && counted(stats.collectionsAdded, 'collection') + ' added',
    stats.collectionsUpdated && counted(stats.collectionsUpdated, 'collection') + ' updated',
    stats.environmentsAdded && counted(stats.environmentsAdded, 'environment') + ' added',
    stats.environmentsUpdated && counted(stats.environmentsUpdated, 'environment') + ' updated',
    globals && stats.globals && counted(stats.globals, 'global'),
  ].filter((p): p is string => typeof p === 'string')
  return parts.length ? parts.join(', ') : 'nothing new'
}

/** " ({n} requests)" for the requests of the collections, or nothing when there are none. */
export function requestsNote(result: ImportResult): string {
  const n = result.collections.reduce((sum, c) => sum + countRequests(c.items), 0)
  return n ? ` (${n} requests)` : ''
}
