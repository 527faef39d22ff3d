import { readHandedOver, readHandedOverText, textsInTurn } from './handed-over'
import { ArrivingText, PendingCalls, type Transport } from './transport'

/**
 * The desktop program's transport. Native code is reached through a script of its own that
 * lives in a separate script world of the top frame; the page talks to it with DOM events
 * on its document, whose details are plain strings:
 *   "zembra:invoke"  "<id> <JSON {cmd, args}>"
 *   "zembra:answer"  "<id> <1|0|5|2|3|4|6> <JSON value | error text | kind and text | token | text | token | parts and JSON>"
 * A failure (5) names its kind, then a space and its text; one without a kind (0) failed.
 * An answer too large to cross inline (2) is fetched from "/__answer/<token>" (compressed)
 * and parsed in a worker, so its size never stalls the page. A text answer (3), such as a
 * store's document, is the value itself: a string that needs no parsing; a large one (4) comes
 * as the tokens of its parts ("<token> <token> …"), each compressed on its own: a few workers
 * fetch them side by side, each inflating and decoding its share, and the page only joins the
 * texts in order, never parsing them. A call made with `invokeInParts` has its text's parts read
 * on the page instead, one after another, and gets them as they are, not joined. An answer whose
 * long text member comes behind it (6) holds only that text's start, "<member> <size> <token>
 * <token> …" then a line break and the JSON value: the value is given at once, the member an
 * `ArrivingText` whose whole text one worker reads, its parts fetched side by side, and hands
 * over as one string.
 *   "zembra:event"   "<JSON {event, payload}>"
 */
export function webkitTransport(
  doc: Document | EventTarget = document,
  fetchLarge: (token: string) => Promise<unknown> = fetchInWorker,
  fetchTexts: (tokens: string[]) => Promise<string[]> = (tokens) => textsInWorkers(tokens, (job) => readers.run(job)),
  readTexts: (tokens: string[]) => Promise<string[]> = (tokens) => textsOnPage(tokens.map(answerUrl)),
  fetchRest: (start: string, tokens: string[]) => Promise<string> = restInWorker,
): Transport {
  const pending = new PendingCalls()
  const fetchParts = async (tokens: string[]) => (await fetchTexts(tokens)).join('')
  // Calls whose text is wanted in its parts.
  const inParts = new Set<string>()
  let receiver: ((event: string, payload: unknown) => void) | null = null

  doc.addEventListener('zembra:answer', (e) => {
    const detail = (e as CustomEvent<string>).detail
    if (typeof detail !== 'string') return
    const a = detail.indexOf(' ')
    const b = detail.indexOf(' ', a + 1)
    if (a < 1 || b < 0) return
    const id = detail.slice(0, a)
    const code = detail.slice(a + 1, b)
    const rest = detail.slice(b + 1)
    const parts = inParts.delete(id)
    if (code === '2' || code === '4')
      (code === '2' ? fetchLarge(rest) : parts ? readTexts(rest.split(' ')) : fetchParts(rest.split(' '))).then(
        (value) => pending.settle(id, value),
        (e: unknown) => pending.fail(id, e instanceof Error ? e.message : String(e)),
      )
    else if (code === '6') {
      const lineEnd = rest.indexOf('\n')
      const [member, size, ...tokens] = rest.slice(0, lineEnd).split(' ')
      const value = JSON.parse(rest.slice(lineEnd + 1)) as Record<string, unknown>
      const start = String(value[member] ?? '')
      value[member] = new ArrivingText(start, Number(size), fetchRest(start, tokens))
      pending.settle(id, value)
    } else if (code === '3') pending.settle(id, rest)
    else if (code === '1') pending.settle(id, JSON.parse(rest))
    else if (code === '5') {
      const space = rest.indexOf(' ')
      pending.fail(id, rest.slice(space + 1), space < 0 ? undefined : rest.slice(0, space))
    } else pending.fail(id, rest)
  })
  doc.addEventListener('zembra:event', (e) => {
    const detail = (e as CustomEvent<string>).detail
    if (typeof detail !== 'string' || !receiver) return
    const { event, payload } = JSON.parse(detail) as { event: string; payload: unknown }
    receiver(event, payload)
  })

  const call = (cmd: string, args: Record<string, unknown>, parts: boolean) => {
    const [id, answer] = pending.open()
    if (parts) inParts.add(id)
    doc.dispatchEvent(new CustomEvent('zembra:invoke', { detail: `${id} ${JSON.stringify({ cmd, args })}` }))
    return answer
  }
  return {
    invoke: (cmd, args) => call(cmd, args, false),
    invokeInParts: async (cmd, args) => {
      const value = await call(cmd, args, true)
      return typeof value === 'string' ? [value] : (value as string[])
    },
    onEvent(receive) {
      receiver = receive
    },
  }
}

const answerUrl = (token: string) => new URL(`/__answer/${token}`, location.href).href

/** What a worker reading handed-over answers is given: a JSON answer to fetch and parse, or
 * the parts of a text answer to fetch and decode; with `start`, the text that goes before them,
 * and the answer is that text and the parts' texts as one string. */
export type ReadJob = { url: string } | { parts: string[]; start?: string }

/** Workers that read handed-over answers, one answer or share of one each, started for it and
 * closed after it. None is started ahead: at start-up the stores' answers are small more often
 * than not, and a worker's start would then only take time from the window's first frame. */
export class AnswerReaders {
  constructor(private readonly spawn: () => Worker) {}

  /** Runs one job in a worker of its own and closes it; rejects when the worker fails. */
  run(job: ReadJob): Promise<unknown> {
    const worker = this.spawn()
    return new Promise((resolve, reject) => {
      worker.onmessage = (e: MessageEvent<{ ok: boolean; value?: unknown; error?: string }>) => {
        worker.terminate()
        if (e.data.ok) resolve(e.data.value)
        else reject(new Error(e.data.error))
      }
      worker.onerror = () => {
        worker.terminate()
        reject(new Error('The answer could not be read'))
      }
      worker.postMessage(job)
    })
  }
}

const readers = new AnswerReaders(() => new Worker(new URL('./answer.worker.ts', import.meta.url), { type: 'module' }))

/** How many workers read a large text's parts side by side: more inflate sooner, but each
 * costs its start on a core of its own. */
const kTextReaders = 4

/** Says that a worker could not read an answer, which the page then reads itself. */
function readOnPage(e: unknown): void {
  console.warn('A handed-over answer is read on the page: its worker failed', e)
}

/** Fetches and parses a handed-over answer in a worker; when the worker fails, reads it on
 * the page thread instead. */
function fetchInWorker(token: string): Promise<unknown> {
  const url = answerUrl(token)
  return readers.run({ url }).catch((e: unknown) => {
    readOnPage(e)
    return readHandedOver(url)
  })
}

/** The texts of a large text's parts (`urls`), in order, read on the page: all are asked for at
 * once, so that the scheme feeds them side by side while their compressed bytes wait, small,
 * and each is inflated and decoded in a task of its own once the one before it has been. This
 * costs the page the inflating and decoding, a part at a time (about 10 ms for a part of 1.5 MB),
 * and no worker's start, heap or copies between threads. */
export const textsOnPage = (urls: string[]): Promise<string[]> =>
  // A turn of the page before each part: the steps of a stream are promise jobs, which would
  // otherwise inflate every part that has arrived in one long task.
  textsInTurn(urls, () => new Promise((next) => setTimeout(next, 0)))

/** The text `start` followed by the texts of the parts `tokens`, read in a worker as one
 * string: joining tens of megabytes on the page would hold it for hundreds of milliseconds (and
 * the page then takes one string, not a string and parts). When the worker fails, the page reads
 * the parts itself. */
function restInWorker(start: string, tokens: string[]): Promise<string> {
  const parts = tokens.map(answerUrl)
  return (readers.run({ parts, start }) as Promise<string>).catch(async (e: unknown) => {
    readOnPage(e)
    return start + (await Promise.all(parts.map(readHandedOverText))).join('')
  })
}

/** The texts of a large text's parts, in order, read by up to `kTextReaders` workers (`run`),
 * each taking every n-th part; when a worker fails, the parts are read on the page thread
 * (the scheme keeps them a while for that). */
export function textsInWorkers(tokens: string[], run: (job: ReadJob) => Promise<unknown>): Promise<string[]> {
  const urls = tokens.map(answerUrl)
  const count = Math.min(urls.length, kTextReaders)
  const shares = Array.from({ length: count }, (_, w) => urls.filter((_, i) => i % count === w))
  return Promise.all(shares.map((parts) => run({ parts }) as Promise<string[]>)).then(
    (texts) => urls.map((_, i) => texts[i % count][Math.floor(i / count)]),
    (e: unknown) => {
      readOnPage(e)
      return Promise.all(urls.map(readHandedOverText))
    },
  )
}
