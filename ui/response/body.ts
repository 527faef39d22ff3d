// What the response viewer makes of a body: its kind, the view mode it opens in, the pretty
// text (with the JSONPath filter) and the status line's texts.
import type { HttpResponse } from '../api/wire'
import { formatCount, formatDuration, formatSize } from '../model/format'
import { printMarkupPieces } from './beautify'
import { evalJsonPath } from './json-path'
import { isJsonText, printJsonWithin } from './json-print'
import { printValuesWithin, readJsonSource, type JsonNode, type JsonSource } from './json-source'
import { cutPieces, joinPieces } from './text-chunks'

/** How a body is shown. */
export type BodyKind = 'json' | 'image' | 'pdf' | 'html' | 'xml' | 'text' | 'binary'

/** The body's view modes. */
export type ViewMode = 'pretty' | 'raw' | 'preview'

/** The settings the body view follows. */
export interface BodyViewSettings {
  previewHtml: boolean
  prettyPrint: boolean
  indent: number
}

/**
 * Whether the start of a text shows it is not one JSON value: an object or array that ends within
 * the first `within` characters and is followed by more than white space (NDJSON, a record a
 * line). `JSON.parse` then fails by the end of that first value, so the text can be tried on the
 * page whatever its length. False when the start does not tell.
 */
export function notJsonByItsStart(text: string, within = 64 * 1024): boolean {
  const end = Math.min(text.length, within)
  const blank = (c: number) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09
  let i = 0
  while (i < end && blank(text.charCodeAt(i))) i++
  const first = text.charCodeAt(i)
  if (first !== 0x7b /* { */ && first !== 0x5b /* [ */) return false
  let depth = 0
  for (; i < end; i++) {
    const c = text.charCodeAt(i)
    if (c === 0x22 /* " */) {
      for (i++; i < end && text.charCodeAt(i) !== 0x22; i++) if (text.charCodeAt(i) === 0x5c /* \ */) i++
    } else if (c === 0x7b || c === 0x5b) depth++
    else if (c === 0x7d /* } */ || c === 0x5d /* ] */) {
      depth--
      if (depth === 0) break
    }
  }
  if (depth !== 0 || i >= end) return false
  for (i++; i < end; i++) if (!blank(text.charCodeAt(i))) return true
  return false
}

/** The kind of a response's body: by its content type first, then by its text. */
export function bodyKind(response: Pick<HttpResponse, 'contentType' | 'bodyText'>): BodyKind {
  const type = response.contentType.toLowerCase()
  if (type.includes('json')) return 'json'
  if (type.startsWith('image/')) return 'image'
  if (type.includes('pdf')) return 'pdf'
  if (type.includes('html')) return 'html'
  if (type.includes('xml')) return 'xml'
  if (response.bodyText === null) return 'binary'
  const text = response.bodyText.trimStart()
  if ((text.startsWith('[') || text.startsWith('{')) && isJsonText(text)) return 'json'
  if (/^(<!doctype html|<html)/i.test(text)) return 'html'
  if (text.startsWith('<?xml') || /^<[A-Za-z_][\w.:-]*[\s>/]/.test(text)) return 'xml'
  return 'text'
}

/** Whether the answer came without a body (a 204, a HEAD, an empty 200): not one byte, text or not. */
export const isEmptyBody = (response: Pick<HttpResponse, 'bodyText' | 'bodyBase64'>): boolean =>
  (response.bodyText ?? response.bodyBase64 ?? '') === ''

/** Whether the body offers a preview: HTML, images, PDFs, and XML whose type names SVG. */
export function offersPreview(kind: BodyKind, contentType: string): boolean {
  return (
    kind === 'html' || kind === 'image' || kind === 'pdf' || (kind === 'xml' && contentType.toLowerCase().includes('svg'))
  )
}

/** Text bodies longer than this many characters are not previewed: a page of tens of megabytes
 * is laid out on the window's own thread, which it held for minutes. */
export const previewLimit = 1024 * 1024

/** Whether a text body is too long to preview: its text, or the whole body while only its start
 * has come (`arrivingSize`). */
export const tooLargeToPreview = (bodyText: string | null, arrivingSize: number | null = null) =>
  bodyText !== null && Math.max(bodyText.length, arrivingSize ?? 0) > previewLimit

/** What the viewer says over the text of a body too long to preview. */
export const tooLargeToPreviewNote = (size: number) => `Too large to preview (${formatSize(size)}): shown as text.`

/** The view mode a body opens in; an HTML body too long to preview (`tooLarge`) opens as text. */
export function initialViewMode(kind: BodyKind, settings: Pick<BodyViewSettings, 'previewHtml' | 'prettyPrint'>, tooLarge = false): ViewMode {
  if (kind === 'image' || kind === 'pdf' || (kind === 'html' && settings.previewHtml && !tooLarge)) return 'preview'
  return settings.prettyPrint ? 'pretty' : 'raw'
}

/** The most characters a body's pretty text may take: four times the body, and 4 Mi for a short
 * one. Past it the layout is not made (see `prettyBody`). */
export const layoutLimit = (rawLength: number) => Math.max(4 * rawLength, 4 * 1024 * 1024)

/** Markup longer than this many characters is shown as sent, not laid out: its layout, made
 * and handed over in pieces, costs the page and its worker several times the body again. */
export const markupLayoutLimit = 16 * 1024 * 1024

/** What the viewer says over markup too long to lay out. */
export const tooLargeToLayOutNote = 'Too large to lay out: shown as sent.'

/** Whether a body of the kind is markup too long to lay out (see `markupLayoutLimit`). */
export const markupTooLarge = (kind: BodyKind, raw: string) => (kind === 'html' || kind === 'xml') && raw.length > markupLayoutLimit

/** Whether a body still arriving, of `size` in all and `start` so far, will be shown as sent in
 * the pretty view once whole: markup too long to lay out, or JSON without a filter whose start
 * shows it is not one value. Its start is then shown as sent too, so the lines in sight stay
 * the same when the rest comes, and the page need not lay them out again. */
export const arrivesAsSent = (kind: BodyKind, start: string, size: number, filter: string) =>
  ((kind === 'html' || kind === 'xml') && size > markupLayoutLimit) || (kind === 'json' && filter.trim() === '' && notJsonByItsStart(start))

/** What the viewer says over a text laid out without indentation, its layout being too long. */
export const notIndentedNote = 'Nested too deeply to indent: laid out without indentation.'

/** A body's pretty text, and what the viewer says over it when that is not the layout asked for. */
export interface PrettyBody {
  text: string
  note?: string
  /** The text in pieces of whole lines, when it was made so (see `prettyMarkupPieces`). */
  pieces?: readonly string[]
}

/**
 * The body's pretty text. JSON is re-indented with every number, string and key as sent; a
 * non-blank filter prints its one result by itself and any other number as an array. A JSON
 * body that does not parse shows the raw text; a filter that fails shows "// " and the reason.
 * Markup past `markupLayoutLimit` is shown as sent, with a note saying so.
 * A layout that would pass `layoutLimit` (nesting thousands deep, markup that never closes what
 * it opens) is made without indentation, each line at the margin, with a note saying so; a
 * filter's values longer than that even as written are not shown, and the text says why.
 */
export function prettyBody(kind: BodyKind, raw: string, filter: string, indent: number): PrettyBody {
  if (kind === 'html' || kind === 'xml') {
    const { text, note } = prettyMarkupPieces(kind, raw, indent)
    return note === undefined ? { text } : { text, note }
  }
  if (kind !== 'json') return { text: raw }
  // The whole document prints from its text: the tree is read for a filter only.
  if (filter.trim() === '') return isJsonText(raw) ? printedDocument(raw, indent) : { text: raw }
  const source = readJsonSource(raw)
  if (!source) return { text: `// ${jsonFailure(raw)}` }
  const result = evalJsonPath(source.root, filter, source.objects, source.named)
  if ('error' in result) return { text: `// ${result.error}` }
  if (result.values.length === 1 && result.values[0] === source.root) return printedDocument(raw, indent)
  return printedValues(source, result.values, indent, layoutLimit(raw.length))
}

/** `prettyBody`'s text and note for markup, made in pieces of whole lines (see text-chunks.ts):
 * a long page's layout is handed over and shown a piece at a time, and the pieces are joined
 * into `text` only if that is read. */
export function prettyMarkupPieces(kind: 'html' | 'xml', raw: string, indent: number): PrettyBody {
  if (markupTooLarge(kind, raw)) return { text: raw, note: tooLargeToLayOutNote }
  const limit = layoutLimit(raw.length)
  const html = kind === 'html'
  const indented = printMarkupPieces(raw, indent, html, limit)
  const pieces = indented ?? printMarkupPieces(raw, 0, html, limit) ?? cutPieces(raw)
  let text: string | undefined
  const made = {
    pieces,
    get text() {
      return (text ??= joinPieces(pieces))
    },
  }
  return indented !== null ? made : Object.assign(made, { note: notIndentedNote })
}

/** The whole JSON text printed, or without indentation and with the note when that passes
 * `layoutLimit` (which the text without indentation never does: a line break and two blanks a
 * token at most). */
export function printedDocument(raw: string, indent: number): PrettyBody {
  const limit = layoutLimit(raw.length)
  const text = printJsonWithin(raw, indent, limit)
  return text !== null ? { text } : { text: printJsonWithin(raw, 0, Infinity)!, note: notIndentedNote }
}

/** The values printed (see `printValues`); past `limit`, without indentation and with the note;
 * values longer than that as written (a descent into a deep value finds every level in it) are
 * named, not shown. */
export function printedValues(source: JsonSource, values: readonly JsonNode[], indent: number, limit: number): PrettyBody {
  let written = 0
  for (const v of values) written += v.end - v.start
  if (written > limit) return { text: `// ${formatCount(values.length)} values, ${formatSize(written)} as written: too long to show` }
  const text = printValuesWithin(source, values, indent, limit)
  if (text !== null) return { text }
  return { text: printValuesWithin(source, values, 0, Infinity)!, note: notIndentedNote }
}

/** The text of `prettyBody`. */
export const prettyBodyText = (kind: BodyKind, raw: string, filter: string, indent: number): string => prettyBody(kind, raw, filter, indent).text

function jsonFailure(text: string): string {
  try {
    JSON.parse(text)
    return 'Not JSON'
  } catch (e) {
    return e instanceof Error ? e.message : String(e)
  }
}

/** What "Copy body" copies: the pretty text in pretty mode, else the raw text. */
export const copiedBodyText = (mode: ViewMode, pretty: string, raw: string) => (mode === 'pretty' ? pretty : raw)

/** The status line's texts for a response; examples carry no times. */
export interface StatusLineTexts {
  status: string
  /** Null for examples. */
  time: { text: string; title: string } | null
  size: { text: string; title: string }
  /** Null without redirects. */
  redirects: string | null
}

/** The texts of the status line. */
export function statusLineTexts(response: HttpResponse, isExample: boolean): StatusLineTexts {
  const hops = response.redirects.length
  return {
    status: `${response.status} ${response.statusText}`,
    time: isExample
      ? null
      : { text: formatDuration(response.timeMs), title: `Time to first byte: ${formatDuration(response.ttfbMs)}` },
    size: {
      text: formatSize(response.size),
      title: `Body ${formatSize(response.size)} + headers ${formatSize(response.headersSize)}`,
    },
    redirects: hops === 0 ? null : `${hops} ${hops === 1 ? 'redirect' : 'redirects'}`,
  }
}
