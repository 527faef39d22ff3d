// The two ends of the formatter worker's conversation. The page sends the body once, then a
// filter at a time; the worker answers each with the pretty text in pieces, one piece per turn
// of its event loop, so a newer filter cuts the stream of an older one short (a text of up to
// `oneMessageChars` goes in one piece). The page asks
// while the worker is idle only: filters typed while it formats are held back, and only the
// newest of them is sent when it is free, so a burst of keys costs two formats, not one each.
// The page keeps a finished text or two (the last one, and the whole document's) and says so
// with each filter; a filter whose text is one of those ("$" after no filter) is answered with
// a word instead of the text again, and the page shows the pieces it holds.
import type { BodyKind, PrettyBody } from './body'
import { findMatches, type FindMatch } from './find'
import { formatSession, type FormatSession } from './format-session'
import { cutPieces, nextStream, oneMessageChars, pieceChars, pieceEnd } from './text-chunks'

/** The body goes to the worker in parts of this many characters, one a turn: copying tens of
 * megabytes into one message holds the page for hundreds of milliseconds. */
export const loadPartChars = 1024 * 1024

/** How long the worker reads the JSON tree at a time between streams. */
const prepareMs = 15

/** What the page sends: the body once, then any number of filters. */
export type FormatRequest =
  | { type: 'load'; kind: BodyKind; raw: string; more: boolean }
  /** The body's next part, while the last one said more would follow. */
  | { type: 'load-part'; raw: string; more: boolean }
  /** `have`: the ids of earlier filters whose texts the page still holds (finished, or as far
   * as they came for the last one asked). */
  | { type: 'format'; id: number; filter: string; indent: number; have?: readonly number[] }
  /** The matches of a pattern in the text of the filter `of`, if that is the newest. */
  | { type: 'find'; id: number; of: number; source: string; flags: string }

/** One piece of the text answering the filter `id`; `length` is the whole text's. */
export interface FormatPiece {
  id: number
  piece: string
  last: boolean
  length: number
  /** The text is the whole document printed: worth keeping on the page. */
  whole?: boolean
  /** What the viewer says over the text (it is not the layout asked for), on every piece. */
  note?: string
  /** The text is the body as the page sent it (a body shown as text): the piece is empty and
   * last, and the page cuts its own copy of the body instead of taking a second one. */
  asSent?: true
}

/** The text answering the filter `id` is the text of the filter `same`, which the page holds. */
export interface SameText {
  id: number
  same: number
}

/** The answer to a find: the matches, or null when the text asked about is no longer the newest. */
export interface FoundMatches {
  found: number
  matches: FindMatch[] | null
}

/** What the worker sends. */
export type FormatReply = FormatPiece | SameText | FoundMatches

/** A text being handed over, and how far: through `text`, or through `pieces` when it was made
 * in pieces (`at` then counts pieces). */
interface Stream {
  id: number
  /** The answer as the session made it. */
  made: PrettyBody
  text: string
  pieces: readonly string[] | null
  /** The length of the text in pieces. */
  length: number
  note: string | undefined
  at: number
  whole: boolean
}

/** A text made in pieces is handed over as made, but a piece this much longer than a piece
 * (one long line) is cut again. */
const longPiece = 2 * pieceChars

/** Whether two answers are the same text with the same note, without joining pieces. */
function sameText(a: PrettyBody, b: PrettyBody): boolean {
  if (a.note !== b.note) return false
  if (!a.pieces || !b.pieces) return !a.pieces && !b.pieces && a.text === b.text
  if (a.pieces.length !== b.pieces.length) return false
  for (let i = 0; i < a.pieces.length; i++) if (a.pieces[i] !== b.pieces[i]) return false
  return true
}

/**
 * The worker's end: a handler for the page's messages. `post` sends a piece or matches to the
 * page; `later` runs a function on a later turn, after messages that came meanwhile; `idleLater`
 * does so for the tree's slices, on a queue that must not hold up the page's messages. Texts up
 * to `oneMessage` characters go in one piece.
 */
export function formatServer(
  post: (p: FormatReply) => void,
  later: (fn: () => void) => void,
  idleLater: (fn: () => void) => void = later,
  oneMessage = oneMessageChars,
): (m: FormatRequest) => void {
  let session: FormatSession | null = null
  let stream: Stream | null = null
  // The texts handed over whole, by filter id, while the page says it holds them.
  let handed = new Map<number, PrettyBody>()
  // The newest filter's text, kept to be searched.
  let newest: { id: number; text: PrettyBody } | null = null
  // The parts of a body still coming, and the body once whole.
  let loading: { kind: BodyKind; parts: string[] } | null = null
  let body: string | null = null
  const pump = (s: Stream) => {
    if (stream !== s) return
    // A long text that is the body itself (a body shown as text) does not cross again.
    if (!s.pieces && s.at === 0 && s.text.length > oneMessage && s.text === body) {
      const piece: FormatPiece = { id: s.id, piece: '', last: true, length: s.text.length, asSent: true }
      if (s.whole) piece.whole = true
      if (s.note !== undefined) piece.note = s.note
      post(piece)
      handed.set(s.id, s.made)
      stream = null
      idle()
      return
    }
    let text: string
    let last: boolean
    if (s.pieces) {
      text = s.pieces[s.at++]
      last = s.at >= s.pieces.length
    } else {
      const end = s.text.length <= oneMessage ? s.text.length : pieceEnd(s.text, s.at)
      text = s.text.slice(s.at, end)
      last = end >= s.text.length
      s.at = end
    }
    const piece: FormatPiece = { id: s.id, piece: text, last, length: s.pieces ? s.length : s.text.length }
    if (s.whole) piece.whole = true
    if (s.note !== undefined) piece.note = s.note
    post(piece)
    if (last) {
      handed.set(s.id, s.made)
      stream = null
      idle()
    } else later(() => pump(s))
  }
  // Between streams the worker reads on in the tree filters need, a slice per turn, so the
  // first filter typed finds it read and a find asked meanwhile waits one slice at most.
  let preparing = false
  const idle = () => {
    if (preparing || !session) return
    preparing = true
    const slice = () => {
      preparing = false
      if (stream === null && session && !session.prepare(prepareMs)) {
        preparing = true
        idleLater(slice)
      }
    }
    idleLater(slice)
  }
  return (m) => {
    if (m.type === 'find') {
      // A text made in pieces is joined for the search only.
      post({ found: m.id, matches: newest?.id === m.of ? findMatches(newest.text.text, new RegExp(m.source, m.flags)) : null })
      return
    }
    const going = stream
    stream = null
    newest = null
    if (m.type === 'load' || m.type === 'load-part') {
      if (m.type === 'load') {
        loading = { kind: m.kind, parts: [] }
        session = null
        body = null
      }
      if (!loading) return
      loading.parts.push(m.raw)
      if (!m.more) {
        body = loading.parts.length === 1 ? loading.parts[0] : loading.parts.join('')
        session = formatSession(loading.kind, body)
        loading = null
      }
    } else if (session) {
      const made = session.format(m.filter, m.indent)
      const { note } = made
      newest = { id: m.id, text: made }
      const kept = new Map<number, PrettyBody>()
      for (const id of m.have ?? []) {
        const had = handed.get(id)
        if (had !== undefined) kept.set(id, had)
      }
      handed = kept
      // The text still being handed over ("$" typed while the whole document streams): it goes
      // on where it was, under the new filter, and the page keeps the pieces it has.
      if (going && m.have?.includes(going.id) && sameText(going.made, made)) {
        post({ id: m.id, same: going.id })
        going.id = m.id
        stream = going
        return
      }
      // The same string as one handed over, as a rule (the whole document is printed once).
      for (const [id, had] of kept)
        if (sameText(had, made)) {
          handed.set(m.id, had)
          post({ id: m.id, same: id })
          idle()
          return
        }
      // A text made in pieces goes as made, unless it is short enough for one message.
      const length = made.pieces ? made.pieces.reduce((n, p) => n + p.length, 0) : 0
      const pieces = made.pieces && length > oneMessage ? made.pieces.flatMap((p) => (p.length > longPiece ? cutPieces(p) : [p])) : null
      const s: Stream = pieces
        ? { id: m.id, made, text: '', pieces, length, note, at: 0, whole: false }
        : { id: m.id, made, text: made.text, pieces: null, length: 0, note, at: 0, whole: session.isWhole(made.text) }
      stream = s
      pump(s)
    }
  }
}

/** The text of one filter as received so far. */
export interface StreamedText {
  /** The key the filter was asked with. */
  key: string
  pieces: readonly string[]
  done: boolean
  /** The whole text's length. */
  length: number
  /** The stream number (see `nextStream`), one per filter asked. */
  stream: number
  /** The id the filter was sent with (see `FormatClient.find`). */
  id: number
  /** The length of the whole document printed, once the worker has begun handing it over. */
  documentLength: number | null
  /** What the viewer says over the text (see `PrettyBody`). */
  note?: string
}

/** The whole document's text is kept on the page, beside a filter's, only up to this many
 * characters: beyond it "$" is sent again rather than holding a second copy of a huge text. */
export const keptWholeChars = 16 * 1024 * 1024

/** The page's end: asks for filters, newest first, and gathers the pieces of the newest. */
export class FormatClient {
  private next = 0
  /** The filter the worker is formatting: sent, and no piece of it back yet. */
  private formatting: number | null = null
  private held: { filter: string; indent: number; key: string } | null = null
  private wanted: { id: number; key: string; filter: string; indent: number } | null = null
  /** The newest filter's text as received so far, and its id. */
  private current: { id: number; text: StreamedText } | null = null
  /** Finished texts kept to be shown again without the worker sending them: the last one, and
   * the last whole document. */
  private lastDone: StreamedText | null = null
  private wholeDone: StreamedText | null = null
  private readonly keepWholeUpTo = keptWholeChars
  private documentLength: number | null = null
  private finds = new Map<number, (matches: FindMatch[] | null) => void>()

  /** The body is still being sent, a part a turn. */
  private loading = false
  /** The body sent: a text that is the body as sent is shown from it (see `FormatPiece.asSent`). */
  private body = ''

  /** `later` runs a function on a later turn of the page (the body's parts are sent one a turn). */
  constructor(
    private readonly post: (m: FormatRequest) => void,
    private readonly onText: (text: StreamedText) => void,
    private readonly later: (fn: () => void) => void = (fn) => fn(),
  ) {}

  /** Sends the body, in parts; call once, first. Filters asked meanwhile wait for its end. */
  load(kind: BodyKind, raw: string) {
    const partEnd = (at: number) => {
      let end = Math.min(raw.length, at + loadPartChars)
      // Not between the two halves of a surrogate pair.
      if (end < raw.length && end > at + 1 && (raw.charCodeAt(end - 1) & 0xfc00) === 0xd800) end--
      return end
    }
    this.body = raw
    let at = partEnd(0)
    this.loading = at < raw.length
    this.post({ type: 'load', kind, raw: raw.slice(0, at), more: this.loading })
    const next = () => {
      const end = partEnd(at)
      const more = end < raw.length
      this.post({ type: 'load-part', raw: raw.slice(at, end), more })
      at = end
      if (more) this.later(next)
      else {
        this.loading = false
        const held = this.held
        this.held = null
        if (held && this.formatting === null) this.send(held.filter, held.indent, held.key)
        else this.held = held
      }
    }
    if (this.loading) this.later(next)
  }

  /** Asks for the text of a filter; any answer to an earlier one is no longer wanted. */
  ask(filter: string, indent: number, key: string) {
    if (this.formatting !== null || this.loading) {
      this.held = { filter, indent, key }
      this.wanted = null
      return
    }
    this.send(filter, indent, key)
  }

  /** The matches of `pattern` in the text of the filter sent as `of` (a `StreamedText`'s id),
   * found in the worker; null when a newer filter has been sent meanwhile. */
  find(of: number, pattern: RegExp): Promise<FindMatch[] | null> {
    const id = ++this.next
    return new Promise((resolve) => {
      this.finds.set(id, resolve)
      this.post({ type: 'find', id, of, source: pattern.source, flags: pattern.flags })
    })
  }

  /** Takes a piece or matches from the worker. */
  receive(m: FormatReply) {
    if ('found' in m) {
      this.finds.get(m.found)?.(m.matches)
      this.finds.delete(m.found)
      return
    }
    const p = m
    if (p.id === this.formatting) {
      this.formatting = null
      const held = this.held
      this.held = null
      if (held) this.send(held.filter, held.indent, held.key)
    }
    const wanted = this.wanted
    const going = this.current?.id === p.id ? this.current.text : null
    // The pieces of the text last asked for are gathered even once a newer filter is sent: the
    // worker may answer that one with the same text, going on where it was.
    if (!going && (!wanted || p.id !== wanted.id)) return
    let text: StreamedText
    if ('same' in p) {
      const kept = [this.current?.text, this.lastDone, this.wholeDone].find((t) => t?.id === p.same)
      if (!kept) {
        // Not held after all: asked again for the text itself.
        if (wanted) this.send(wanted.filter, wanted.indent, wanted.key, false)
        return
      }
      // The same pieces under the same stream: the view keeps what it shows.
      text = { ...kept, key: wanted!.key, id: p.id, documentLength: this.documentLength }
      if (this.wholeDone === kept) this.wholeDone = text
    } else {
      if (p.whole) this.documentLength = p.length
      const pieces = p.asSent ? cutPieces(this.body) : going ? [...going.pieces, p.piece] : [p.piece]
      const stream = going?.stream ?? nextStream()
      text = { key: going?.key ?? wanted!.key, pieces, done: p.last, length: p.length, stream, id: p.id, documentLength: this.documentLength }
      if (p.note !== undefined) text.note = p.note
      if (p.last && p.whole && p.length <= this.keepWholeUpTo) this.wholeDone = text
    }
    this.current = { id: p.id, text }
    if (text.done) this.lastDone = text
    if (!wanted || p.id !== wanted.id) return
    if (text.done) this.wanted = null
    this.onText(text)
  }

  private send(filter: string, indent: number, key: string, offerKept = true) {
    const id = ++this.next
    this.formatting = id
    this.wanted = { id, key, filter, indent }
    const have = offerKept ? [...new Set([this.current?.id, this.lastDone?.id, this.wholeDone?.id])].flatMap((id) => (id === undefined ? [] : [id])) : []
    this.post({ type: 'format', id, filter, indent, have })
  }
}
