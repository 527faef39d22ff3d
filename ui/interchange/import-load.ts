// Detects an import off the page's thread: a worker decodes the file, recognises its format and
// reads it, then hands the result over in pieces (the tree a few hundred records at a time), so
// that taking it never holds the page for long, however many requests it has.
import type { ImportResult } from '../model/import-result'
import { itemsOf, keepStoredText, packedStretches, requestTexts, type StoredText } from '../model/import-text'

import type { ImportJob } from './import-job'

export type { ImportJob }

/** One piece of a detected import, in the order they are sent. */
export type ImportPiece =
  | { head: Omit<ImportResult, 'collections' | 'idMap'>; nodes: number; idMap: boolean }
  /** Tree records in depth-first order, each with the index of its container among the
   * containers sent so far (-1: a collection); a container comes with its `items` empty. A
   * request of a large import comes with its stored text. */
  | { nodes: Array<[number, unknown] | [number, unknown, string]> }
  | { idMap: Array<[string, string]> }
  /** Compressed stretches of a large import's stored text: the depth-first indexes of the
   * stretch's records, whether its text starts with a comma, and its packed stream. */
  | { stretches: Array<[number[], boolean, string]> }
  | { done: true }
  | { error: string }

/** Records per piece: small enough that the page takes one in a few milliseconds. */
const kPieceSize = 400

/** Stretches per piece. */
const kStretchesPerPiece = 32

/** Cuts `result` into pieces for `send`. With `storedText`, a large import comes with the
 * stored text of its requests and of its stretches (see model/import-text.ts), made here; the
 * stretches are compressed after the records have gone, and the promise answers once the
 * last piece has. */
export function sendImportPieces(
  result: ImportResult,
  send: (piece: ImportPiece) => void,
  size = kPieceSize,
  storedText = false,
): Promise<void> {
  const { collections, idMap, ...head } = result
  let count = 0
  const countNodes = (nodes: readonly unknown[]) => {
    for (const node of nodes) {
      count++
      const items = itemsOf(node)
      if (items) countNodes(items)
    }
  }
  countNodes(collections)
  const texts = storedText ? requestTexts(collections) : null
  send({ head, nodes: count, idMap: idMap !== undefined })
  const indexOf = new Map<object, number>()
  let batch: Array<[number, unknown] | [number, unknown, string]> = []
  let containers = 0
  const walk = (node: unknown, parent: number) => {
    const items = itemsOf(node)
    const text = texts?.get(node as object)
    if (texts) indexOf.set(node as object, indexOf.size)
    const record = items ? { ...(node as object), items: [] } : node
    batch.push(text === undefined ? [parent, record] : [parent, record, text])
    if (batch.length >= size) {
      send({ nodes: batch })
      batch = []
    }
    if (!items) return
    const index = containers++
    for (const child of items) walk(child, index)
  }
  for (const c of collections) walk(c, -1)
  if (batch.length) send({ nodes: batch })
  if (idMap) {
    const entries = Object.entries(idMap)
    for (let i = 0; i < entries.length; i += size * 10) send({ idMap: entries.slice(i, i + size * 10) })
  }
  if (!texts) {
    send({ done: true })
    return Promise.resolve()
  }
  return packedStretches(collections, texts).then((stretches) => {
    for (let i = 0; i < stretches.length; i += kStretchesPerPiece)
      send({
        stretches: stretches
          .slice(i, i + kStretchesPerPiece)
          .map((s): [number[], boolean, string] => [s.nodes.map((n) => indexOf.get(n)!), s.lead, s.packed]),
      })
    send({ done: true })
  })
}

/** Puts the pieces back together: `take` answers the result once the last piece is in. */
export class ImportAssembler {
  private result: ImportResult | null = null
  private readonly containers: unknown[][] = []
  // Every record in the order it came, and the stored texts that came with them.
  private readonly records: object[] = []
  private readonly texts: Array<readonly [object, string]> = []
  private readonly stretches: Array<StoredText['stretches'][number]> = []
  /** Records received, and how many there are. */
  received = 0
  total = 0

  take(piece: ImportPiece): ImportResult | null {
    if ('error' in piece) throw new Error(piece.error)
    if ('head' in piece) {
      this.result = { ...piece.head, collections: [], ...(piece.idMap ? { idMap: {} } : {}) } as ImportResult
      this.total = piece.nodes
      return null
    }
    const result = this.result
    if (!result) throw new Error('The import came in out of order')
    if ('nodes' in piece) {
      for (const entry of piece.nodes) {
        const [parent, node] = entry
        if (parent < 0) result.collections.push(node as ImportResult['collections'][number])
        else this.containers[parent].push(node)
        const items = itemsOf(node)
        if (items) this.containers.push(items)
        this.records.push(node as object)
        if (entry.length === 3) this.texts.push([node as object, entry[2]])
      }
      this.received += piece.nodes.length
      return null
    }
    if ('idMap' in piece) {
      for (const [k, v] of piece.idMap) result.idMap![k] = v
      return null
    }
    if ('stretches' in piece) {
      for (const [indexes, lead, packed] of piece.stretches) {
        const nodes = indexes.map((i) => this.records[i])
        if (nodes.every((n) => n !== undefined)) this.stretches.push({ nodes, lead, packed })
      }
      return null
    }
    if (this.texts.length > 0) keepStoredText(result, { texts: this.texts, stretches: this.stretches })
    return result
  }
}

/** A detection under way: its result, its progress, and a way to stop it. */
export interface ImportDetection {
  /** The import; rejects with the message the user reads, or with `ImportCancelled`. */
  result: Promise<ImportResult>
  cancel: () => void
}

/** The failure of a detection that was cancelled. */
export class ImportCancelled extends Error {
  constructor() {
    super('Cancelled')
  }
}

/** The worker that detects, or null where there are no workers (detection then runs here). */
export type ImportSpawner = () => Worker | null

const spawnDetector: ImportSpawner = () =>
  typeof Worker === 'undefined' ? null : new Worker(new URL('./import.worker.ts', import.meta.url), { type: 'module', name: 'import' })

/** Runs `job` in a worker; `progress` hears the share of the records received so far, once
 * the worker has read the import. */
export function detectImportOffPage(job: ImportJob, progress: (done: number) => void = () => {}, spawn = spawnDetector): ImportDetection {
  const worker = spawn()
  let cancel: () => void = () => {}
  const result = new Promise<ImportResult>((resolve, reject) => {
    if (!worker) {
      import('./import-job').then((m) => m.runImportJob(job)).then(resolve, reject)
      return
    }
    cancel = () => {
      worker.terminate()
      reject(new ImportCancelled())
    }
    const assembler = new ImportAssembler()
    worker.onmessage = (e: MessageEvent<ImportPiece>) => {
      try {
        const done = assembler.take(e.data)
        if (done) {
          worker.terminate()
          resolve(done)
        } else if (assembler.total > 0) progress(assembler.received / assembler.total)
      } catch (err) {
        worker.terminate()
        reject(err instanceof Error ? err : new Error(String(err)))
      }
    }
    worker.onerror = (e) => {
      e.preventDefault()
      worker.terminate()
      reject(new Error('The import could not be read'))
    }
    worker.postMessage(job)
  })
  return { result, cancel: () => cancel() }
}
