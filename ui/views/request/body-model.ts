// The body editor's modes and its Beautify, apart from the view.
import type { Body, BodyMode } from '../../model/records'
import { beautifyHtml, beautifyJson, beautifyXml } from '../../response/beautify'

/** The body modes in list order, with their labels. */
export const bodyModes: ReadonlyArray<{ mode: BodyMode; label: string }> = [
  { mode: 'none', label: 'None' },
  { mode: 'json', label: 'JSON' },
  { mode: 'text', label: 'Text' },
  { mode: 'xml', label: 'XML' },
  { mode: 'html', label: 'HTML' },
  { mode: 'form', label: 'Form URL-encoded' },
  { mode: 'multipart', label: 'Multipart form' },
  { mode: 'graphql', label: 'GraphQL' },
  { mode: 'binary', label: 'Binary file' },
]

/** The modes that offer Beautify. */
export const beautifyModes: ReadonlySet<BodyMode> = new Set(['json', 'xml', 'html', 'graphql'])

/** The body in another mode; every other member keeps its content for the way back. */
export const withMode = (body: Body, mode: BodyMode): Body => (body.mode === mode ? body : { ...body, mode })

/** What Beautify made of a text: the new text, or the notice that it was left as it is. */
export type Beautified = { ok: true; text: string } | { ok: false; error: string }

export const jsonRefused = 'Body is not valid JSON (variables outside strings can cause this)'

/**
 * The raw text of a JSON, XML or HTML body re-indented by `indent` spaces. JSON is re-indented
 * token by token, so numbers and repeated keys stay exactly as written; text that is not JSON
 * (a bare `{{var}}` included) is refused.
 */
export function beautifyRaw(mode: BodyMode, raw: string, indent: number): Beautified {
  if (mode === 'json') {
    const text = beautifyJson(raw, indent)
    return text === null ? { ok: false, error: jsonRefused } : { ok: true, text }
  }
  if (mode === 'xml') return { ok: true, text: beautifyXml(raw, indent) }
  if (mode === 'html') return { ok: true, text: beautifyHtml(raw, indent) }
  return { ok: true, text: raw }
}
