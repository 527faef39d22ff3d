// A read-only view of a long text (millions of lines) that puts only the lines in sight into the
// page: the text stays in its pieces, indexed by line (text-lines.ts), and a scroll track as tall
// as the lines stands in for the rest. A code editor holding such a text spends seconds taking
// it in and measuring it, and more on each jump to its end; this view costs the same at any
// length. Browsers cap an element's height (some near 16.7 million pixels), so a taller text
// scrolls a shorter track whose positions are scaled to the lines.
import { Fragment, memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react'
import { useEditorSettings, useJsonTokenColours } from '../editor/editor-settings'
import type { FindMatch } from '../../response/find'
import { jsonLineTokens, jsonTokenKinds, type JsonToken, type JsonTokenKind } from '../../response/json-line-tokens'
import { drawnPart, maxDrawnChars, TextLines, undrawnText } from '../../response/text-lines'
import { nextTurn } from '../../model/turns'
import { afterNextPaint } from '../after-paint'

/** The tallest scroll track used, in pixels. */
const maxTrack = 8_000_000
/** Lines drawn beyond the visible ones on each side. */
const overscan = 8
/** About how many characters of a text's line breaks are counted a turn (a few milliseconds). */
const indexPerTurn = 4 * 1024 * 1024
/** How many more of the lines drawn have their tokens coloured each turn while the window first
 * shows them: a line of JSON lines holds dozens of coloured tokens, and a screenful of those laid
 * out at once made one task of about a tenth of a second. */
const colourPerTurn = 12
/** Of a line longer than this, only this much (more than a wide window shows) is drawn when it
 * comes into sight; the rest of its drawn part follows a few lines a frame. Laying out a line
 * costs about a microsecond a character: a screenful of lines of ten thousand characters each
 * drawn whole held the page for half a second. */
const firstDrawnChars = 256
/** About how many more characters of long lines are drawn a frame (one line at least). */
const widenPerFrame = 12_000

/** Properties of `LineWindow`. */
export interface LineWindowProps {
  /** The text, in pieces; more may follow. */
  pieces: readonly string[]
  /** The find bar's matches in the whole text, in order, and the current one's index (-1 for none). */
  matches: readonly FindMatch[]
  current: number
  /** "json": the tokens of the lines in sight are coloured as the code editor colours them. */
  language: string
  /** The whole text's length, when the pieces are only its start. */
  length?: number
}

/** The first match ending after `offset` (matches are in order and do not overlap). */
function firstMatchAfter(matches: readonly FindMatch[], offset: number): number {
  let lo = 0
  let hi = matches.length
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (matches[mid].to <= offset) lo = mid + 1
    else hi = mid
  }
  return lo
}

/** A line's text from `from` to `to` (offsets in the line), its tokens coloured (none: plain). */
function painted(text: string, tokens: readonly JsonToken[] | null, from: number, to: number): ReactNode {
  if (!tokens || tokens.length === 0) return text.slice(from, to)
  const out: ReactNode[] = []
  let at = from
  for (const token of tokens) {
    if (token.to <= from) continue
    if (token.from >= to) break
    const a = Math.max(token.from, from)
    const b = Math.min(token.to, to)
    if (a > at) out.push(text.slice(at, a))
    out.push(
      <span key={a} className={tokenClass[token.kind]}>
        {text.slice(a, b)}
      </span>,
    )
    at = b
  }
  if (at < to) out.push(text.slice(at, to))
  return out
}

/** A line's text, its tokens coloured and the matches in it marked. */
function lineContent(text: string, start: number, tokens: readonly JsonToken[] | null, matches: readonly FindMatch[], current: number): ReactNode {
  const end = start + text.length
  let i = firstMatchAfter(matches, start)
  if (i >= matches.length || matches[i].from >= end) return painted(text, tokens, 0, text.length)
  const out: ReactNode[] = []
  let at = start
  for (; i < matches.length && matches[i].from < end; i++) {
    const from = Math.max(matches[i].from, start)
    const to = Math.min(matches[i].to, end)
    if (from > at) out.push(<Fragment key={`t${at}`}>{painted(text, tokens, at - start, from - start)}</Fragment>)
    out.push(
      <mark key={i} className={i === current ? 'cm-search-hit cm-search-current' : 'cm-search-hit'}>
        {painted(text, tokens, from - start, to - start)}
      </mark>,
    )
    at = to
  }
  if (at < end) out.push(<Fragment key={`t${at}`}>{painted(text, tokens, at - start, text.length)}</Fragment>)
  return out
}

/** Each kind's name in the stylesheet: the class `lw-<name>`, coloured by the variable `--lw-<name>`. */
const tokenNames: Record<JsonTokenKind, string> = {
  propertyName: 'property',
  string: 'string',
  number: 'number',
  bool: 'bool',
  null: 'null',
  separator: 'separator',
  squareBracket: 'bracket',
  brace: 'brace',
}
const tokenClass = Object.fromEntries(jsonTokenKinds.map((k) => [k, `lw-${tokenNames[k]}`])) as Record<JsonTokenKind, string>

/** The colours of the tokens under the editor's theme, as the variables the token classes read. */
function colourVariables(colours: Partial<Record<JsonTokenKind, string>>): Record<string, string> {
  return Object.fromEntries(jsonTokenKinds.flatMap((k) => (colours[k] ? [[`--lw-${tokenNames[k]}`, colours[k]]] : [])))
}

/** Properties of `WindowLine`: line `n` (from 0), its place, and of its text the part drawn. */
interface WindowLineProps {
  n: number
  top: number
  lineHeight: number
  /** The numbers' width, or null for no numbers. */
  gutter: string | null
  text: string
  start: number
  from: number
  length: number
  json: boolean
  matches: readonly FindMatch[]
  current: number
}

/** One line of the window. Drawn again only when something of it changes: when more of a text
 * comes or its line breaks are counted on, the lines in sight are left as they are. */
const WindowLine = memo(function WindowLine({ n, top, lineHeight, gutter, text, start, from, length, json, matches, current }: WindowLineProps) {
  return (
    <div className="line-window-line" style={{ top: `${top}px`, height: `${lineHeight}px`, lineHeight: `${lineHeight}px` }}>
      {gutter !== null ? (
        <span className="line-window-number" style={{ width: gutter }}>
          {n + 1}
        </span>
      ) : null}
      <span className="line-window-text">
        {from > 0 ? <span className="line-window-undrawn">{undrawnText(from, 'before')}</span> : null}
        {lineContent(text, start + from, json && from === 0 ? jsonLineTokens(text) : null, matches, current)}
        {from + text.length < length ? <span className="line-window-undrawn">{undrawnText(length - from - text.length, 'after')}</span> : null}
      </span>
    </div>
  )
})

/** The lines of `pieces` in sight, with the matches marked and the current one centred. Drawn
 * again only when those change: a filter typed over the whole document keeps its pieces, and
 * another text starts at its first line. */
export const LineWindow = memo(function LineWindow({ pieces, matches, current, language, length }: LineWindowProps) {
  const { fontSize, lineNumbers } = useEditorSettings()
  const json = language === 'json'
  const colours = useJsonTokenColours()
  const style = useMemo(() => ({ fontSize: `${fontSize}px`, ...(json ? colourVariables(colours) : {}) }), [fontSize, json, colours])
  const lineHeight = Math.ceil(fontSize * 1.4)
  const index = useRef<TextLines | null>(null)
  index.current ??= new TextLines()
  const lines = index.current
  // Counts the texts shown: a line's start names it only within one text.
  const texts = useRef(0)
  const indexed = useMemo(() => {
    const other = lines.update(pieces, indexPerTurn)
    if (other) texts.current++
    return { other }
  }, [lines, pieces])
  // The rest of a long text's line breaks are counted a slice a turn; the view shows the lines
  // counted meanwhile, and the whole text's once all are.
  const [, setCounted] = useState(0)
  useEffect(() => {
    if (lines.indexed) return
    let stopped = false
    void (async () => {
      do await nextTurn()
      while (!stopped && !lines.indexMore(indexPerTurn))
      if (!stopped) setCounted((n) => n + 1)
    })()
    return () => {
      stopped = true
    }
  }, [lines, indexed])
  const count = lines.lineCount
  const scroller = useRef<HTMLDivElement>(null)
  const [top, setTop] = useState(0)
  const [height, setHeight] = useState(0)

  // Another text (a filter's) is shown from its first line, as the code editor shows one. Only
  // when scrolled: setting the position lays the page out at once, before the frame does.
  useLayoutEffect(() => {
    const el = scroller.current
    if (!el || !indexed.other || top === 0) return
    el.scrollTop = 0
    setTop(0)
    // Only another text moves the view.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [indexed])

  useLayoutEffect(() => {
    const el = scroller.current
    if (!el) return
    setHeight(el.clientHeight)
    if (typeof ResizeObserver === 'undefined') return
    const observer = new ResizeObserver(() => setHeight(el.clientHeight))
    observer.observe(el)
    return () => observer.disconnect()
  }, [])

  // The text's full height and the track's; the first line in sight (a fraction) for a scroll
  // position, and the scroll position that puts a line first.
  const full = count * lineHeight
  const track = Math.min(full, maxTrack)
  const scale = full > height && track > height ? (full - height) / (track - height) : 1
  const firstInSight = (top * scale) / lineHeight
  const topFor = (line: number) => Math.max(0, (line * lineHeight) / scale)

  // The current match's line in the middle.
  useEffect(() => {
    const el = scroller.current
    const at = matches[current]
    if (!el || !at) return
    const line = lines.lineAt(at.from)
    el.scrollTop = topFor(line - height / lineHeight / 2 + 0.5)
    setTop(el.scrollTop)
    // Only a new current match or new matches move the view.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [matches, current])

  // The lines are drawn from the turn after the window first shows: it shows with an answer's
  // status line and the rest of its pane, one task that laying out the lines too made long. Of
  // the lines first drawn, the top ones are coloured at once and the rest a few more each turn,
  // shown as plain text meanwhile (a fraction of the layout). Lines scrolled into sight later are
  // coloured as they come.
  const [turns, setTurns] = useState(0)
  const drawing = turns > 0
  const coloured = turns * colourPerTurn
  const first = Math.max(0, Math.floor(firstInSight) - overscan)
  // The starts of the long lines in sight drawn whole (up to `maxDrawnChars`), in this text.
  const [wide, setWide] = useState<{ text: number; starts: ReadonlySet<number> }>({ text: 0, starts: new Set() })
  const wideStarts = wide.text === texts.current ? wide.starts : null
  const shown = drawing
    ? lines.lines(first, Math.ceil(height / lineHeight) + 1 + 2 * overscan, (start, length) =>
        drawnPart(start, length, matches[current], wideStarts?.has(start) ? maxDrawnChars : firstDrawnChars),
      )
    : []
  const narrow = shown.filter((line) => line.length > firstDrawnChars && !wideStarts?.has(line.start))
  const narrowKey = narrow.map((line) => line.start).join(',')
  useEffect(() => {
    if (narrow.length === 0) return
    let live = true
    const text = texts.current
    void afterNextPaint().then(() => {
      if (!live) return
      // The lines still in sight stay whole; the next ones down are drawn whole.
      const next = new Set(shown.filter((line) => wideStarts?.has(line.start)).map((line) => line.start))
      let budget = widenPerFrame
      for (const line of narrow) {
        const cost = Math.min(maxDrawnChars, line.length)
        if (cost > budget && budget < widenPerFrame) break
        next.add(line.start)
        budget -= cost
      }
      setWide({ text, starts: next })
    })
    return () => {
      live = false
    }
    // Run again only when the lines drawn in part change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [narrowKey, wideStarts])
  useEffect(() => {
    if (drawing && (!json || coloured >= shown.length)) return
    let live = true
    void nextTurn().then(() => live && setTurns((n) => n + 1))
    return () => {
      live = false
    }
  }, [drawing, json, coloured, shown.length])
  // The numbers' gutter is as wide as the whole text's last number will be, as far as the lines
  // counted so far tell: widened later, every line in sight would be laid out again.
  const gutter = `${String(lines.estimatedLines(Math.max(length ?? 0, lines.length))).length + 1}ch`

  return (
    <div
      ref={scroller}
      className="code-editor response-body-editor line-window"
      style={style}
      tabIndex={0}
      data-lines={count}
      onScroll={(e) => setTop(e.currentTarget.scrollTop)}
    >
      {/* The track only gives the scroll height: the lines are laid out in a box of their own, so
          a track grown as more of the text comes does not lay out the lines in sight again. */}
      <div className="line-window-track" style={{ height: `${track}px` }} />
      <div className="line-window-lines">
        {shown.map((line, k) => (
          <WindowLine
            key={first + k}
            n={first + k}
            top={top + (first + k - firstInSight) * lineHeight}
            lineHeight={lineHeight}
            gutter={lineNumbers ? gutter : null}
            text={line.text}
            start={line.start}
            from={line.from}
            length={line.length}
            json={json && k < coloured}
            matches={matches}
            current={current}
          />
        ))}
      </div>
    </div>
  )
})
