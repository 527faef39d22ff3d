// The pretty text of the shown body, in pieces (see text-chunks.ts). Small bodies are formatted on
// the spot; a large one in a worker of its own, so the page never stalls on it: the first lines
// show at once, and each filter typed is answered by the worker, newest only, its text handed
// over a piece at a time.
import { useEffect, useMemo, useRef, useState } from 'react'
import { arrivesAsSent, markupTooLarge, notJsonByItsStart, prettyBody, tooLargeToLayOutNote, type BodyKind, type PrettyBody } from '../../response/body'
import type { FindMatch } from '../../response/find'
import { FormatClient, type FormatReply, type StreamedText } from '../../response/format-stream'
import { arrivingStartText } from '../../response/format-session'
import { cutPieces, nextStream } from '../../response/text-chunks'

/** Bodies up to this many characters are formatted on the page. */
export const formatOnPageLimit = 256 * 1024

/** The text to show, whether it is the finished one, and the finished one's length (the body's
 * own length until that is known). */
export interface PrettyText {
  pieces: readonly string[]
  done: boolean
  /** The pieces are a whole text: the finished one, or, while a newer filter's text is on its
   * way, the earlier filter's text still shown. */
  whole: boolean
  length: number
  /** Pieces under one stream number only grow at the end (see `nextStream`). */
  stream: number
  /** The length of the whole document the text is taken from (filtered or not): the body's own
   * length until the worker has printed the document. */
  documentLength: number
  /** The whole text in one string, when the page holds it so. */
  text?: string
  /** Finds a pattern's matches in the finished text away from the page (null: the text is no
   * longer the newest), when the text was formatted in a worker. */
  search?: (pattern: RegExp) => Promise<FindMatch[] | null>
  /** What the viewer says over the text: it is not the layout asked for (see `prettyBody`). */
  note?: string
}

const nothing: PrettyText = { pieces: [''], done: false, whole: false, length: 0, stream: 0, documentLength: 0 }
/** While pieces stream in, the view is given them at most this often. */
const handOverMs = 30

/** Runs `fn` on a later turn of the page, with no timer's delay. */
function nextTurn(fn: () => void) {
  if (typeof MessageChannel === 'undefined') {
    setTimeout(fn, 0)
    return
  }
  const channel = new MessageChannel()
  channel.port1.onmessage = () => {
    channel.port1.close()
    fn()
  }
  channel.port2.postMessage(null)
}

function startWorker(): Worker | null {
  try {
    return typeof Worker === 'undefined' ? null : new Worker(new URL('../../response/format.worker.ts', import.meta.url), { type: 'module' })
  } catch {
    return null
  }
}

const wholeText = ({ text, note }: PrettyBody, key: string): StreamedText => ({ key, pieces: cutPieces(text), done: true, length: text.length, stream: nextStream(), id: 0, documentLength: null, note })

/** The text shown of a body whose rest is still on its way: `start` is what has come, `size` the
 * whole body's size. Not done, and as long as the whole body, so it is laid out as the whole
 * body's first lines are. */
export function arrivingText(kind: BodyKind, start: string, size: number, filter: string, indent: number, pretty: boolean): PrettyText {
  const asSent = pretty && arrivesAsSent(kind, start, size, filter)
  const text = arrivingStartText(kind, start, filter, indent, pretty && !asSent)
  const note = asSent && kind !== 'json' ? tooLargeToLayOutNote : undefined
  return { pieces: [text], done: false, whole: false, length: size, stream: nextStream(), documentLength: size, ...(note ? { note } : {}) }
}

/** The pretty text of `raw` (see `prettyBody`); `active` false computes nothing. With
 * `arrivingSize`, `raw` is only the start of a body of that size, still on its way: its first
 * lines are shown, and nothing is formatted until the whole body is given. */
export function usePrettyText(kind: BodyKind, raw: string, filter: string, indent: number, active: boolean, arrivingSize: number | null = null): PrettyText {
  const arriving = arrivingSize !== null
  // Markup too long to lay out, and JSON whose start shows it is not JSON (a record a line), are
  // shown as sent at once, on the page.
  const large =
    !arriving &&
    raw.length > formatOnPageLimit &&
    (kind === 'json' || kind === 'xml' || kind === 'html') &&
    !markupTooLarge(kind, raw) &&
    !(kind === 'json' && notJsonByItsStart(raw))
  const early = useMemo<PrettyText | null>(
    () => (active && arrivingSize !== null ? arrivingText(kind, raw, arrivingSize, filter, indent, true) : null),
    [active, arrivingSize, kind, raw, filter, indent],
  )
  const small = useMemo<PrettyText | null>(() => {
    if (!active || large || arriving) return null
    const { text, note } = prettyBody(kind, raw, filter, indent)
    return { pieces: cutPieces(text), done: true, whole: true, length: text.length, stream: nextStream(), documentLength: raw.length, text, note }
  }, [active, large, arriving, kind, raw, filter, indent])
  const [answer, setAnswer] = useState<StreamedText | null>(null)
  const client = useRef<FormatClient | null>(null)

  // One worker per large body, for as long as the body is shown. Pieces reach the view together
  // every few frames while they stream, the first and the last at once.
  useEffect(() => {
    if (!large || !active) return
    const w = startWorker()
    if (!w) return
    let latest: StreamedText | null = null
    let timer: ReturnType<typeof setTimeout> | undefined
    const flush = () => {
      clearTimeout(timer)
      timer = undefined
      setAnswer(latest)
    }
    const c = new FormatClient(
      (m) => w.postMessage(m),
      (text) => {
        latest = text
        if (text.done || text.pieces.length === 1) flush()
        else timer ??= setTimeout(flush, handOverMs)
      },
      nextTurn,
    )
    w.onmessage = (e: MessageEvent<FormatReply>) => c.receive(e.data)
    c.load(kind, raw)
    client.current = c
    return () => {
      clearTimeout(timer)
      w.terminate()
      client.current = null
      setAnswer(null)
    }
  }, [large, active, kind, raw])

  const key = `${indent}\n${filter}`
  useEffect(() => {
    if (!large || !active) return
    const c = client.current
    if (c) {
      c.ask(filter, indent, key)
      return
    }
    // No worker to be had: format after this frame, on the page.
    const timer = setTimeout(() => setAnswer(wholeText(prettyBody(kind, raw, filter, indent), key)), 0)
    return () => clearTimeout(timer)
  }, [large, active, kind, raw, filter, indent, key])

  // Until a large body's pretty text comes, its first lines, as those of a body still arriving.
  const firstLines = useMemo<PrettyText | null>(
    () => (!large || !active || answer ? null : arrivingText(kind, raw, raw.length, filter, indent, true)),
    [large, active, answer, kind, raw, filter, indent],
  )
  const streaming = useMemo<PrettyText | null>(() => {
    if (!answer) return null
    const done = answer.done && answer.key === key
    const c = client.current
    const search = done && c && answer.id > 0 ? (pattern: RegExp) => c.find(answer.id, pattern) : undefined
    const documentLength = answer.documentLength ?? raw.length
    return { pieces: answer.pieces, done, whole: answer.done, length: answer.length, stream: answer.stream, documentLength, search, note: answer.note }
  }, [answer, key, raw])

  if (!active) return nothing
  if (early) return early
  if (!large) return small ?? nothing
  // Until the answer: the last one (a filter being typed), else the first lines.
  return streaming ?? firstLines ?? nothing
}
