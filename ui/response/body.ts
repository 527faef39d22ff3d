// What the response viewer makes of a body: its kind, the view mode it opens in, the pretty
// text (with the JSONPath filter) and the status line's texts.
import type { HttpResponse } from '../api/wire'
import { formatDuration, formatSize } from '../model/format'
import { beautifyHtml, beautifyXml } from './beautify'
import { evalJsonPath } from './json-path'
import { printValues, readJsonSource } from './json-source'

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

function parsesAsJson(text: string): boolean {
  try {
    JSON.parse(text)
    return true
  } catch {
    return false
  }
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
  if ((text.startsWith('[') || text.startsWith('{')) && parsesAsJson(text)) return 'json'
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

/** The view mode a body opens in. */
export function initialViewMode(kind: BodyKind, settings: Pick<BodyViewSettings, 'previewHtml' | 'prettyPrint'>): ViewMode {
  if (kind === 'image' || kind === 'pdf' || (kind === 'html' && settings.previewHtml)) return 'preview'
  return settings.prettyPrint ? 'pretty' : 'raw'
}

/**
 * The body's pretty text. JSON is re-indented with every number, string and key as sent; a
 * non-blank filter prints its one result by itself and any other number as an array. A JSON
 * body that does not parse shows the raw text; a filter that fails shows "// " and the reason.
 */
export function prettyBodyText(kind: BodyKind, raw: string, filter: string, indent: number): string {
  if (kind === 'html') return beautifyHtml(raw, indent)
  if (kind === 'xml') return beautifyXml(raw, indent)
  if (kind !== 'json') return raw
  const source = readJsonSource(raw)
  const filtered = filter.trim() !== ''
  if (!source) return filtered ? `// ${jsonFailure(raw)}` : raw
  if (!filtered) return printValues(source, [source.root], indent)
  const result = evalJsonPath(source.root, filter, source.objects, source.named)
  if ('error' in result) return `// ${result.error}`
  return printValues(source, result.values, indent)
}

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
