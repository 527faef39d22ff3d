// What the request editor computes from a tab: the method list, the sub-tab badges, the split
// ratio and the headers that are added to the request without being in its table.
import { standardMethods } from '../../model/format'
import { paramsFromUrl, urlWithParams } from '../../model/query-params'
import type { Auth, KeyValRow, Request, Tab } from '../../model/records'
import { resolveVariables, type VariableMap } from '../../model/variables'
import { isSecretHeader } from '../../share/mask'
import { activeRowCount } from './kv-rows'

/** The methods of the method list: the seven standard ones, after the draft's own when it is
 * none of them. */
export function methodOptions(method: string): string[] {
  return standardMethods.includes(method) ? [...standardMethods] : [method, ...standardMethods]
}

/** The draft after the URL text changed: the query parameters follow the URL's query; the
 * same draft when the text did not change. A key that leaves the query as it was (in the path,
 * say) keeps the very same list of parameters, so the table is not drawn again for it. */
export function withUrl(draft: Request, url: string): Request {
  if (draft.url === url) return draft
  const params = paramsFromUrl(url, draft.params)
  return { ...draft, url, params: sameRows(params, draft.params) ? draft.params : params }
}

// Rows that follow the URL keep their id and change only in key and value; a new row has a new id.
const sameRows = (a: readonly KeyValRow[], b: readonly KeyValRow[]) =>
  a.length === b.length && a.every((r, i) => r.id === b[i].id && r.key === b[i].key && r.value === b[i].value && r.enabled === b[i].enabled)

/** The draft after the parameter table changed: the URL's query follows the enabled rows. */
export const withParams = (draft: Request, params: KeyValRow[]): Request => ({ ...draft, params, url: urlWithParams(draft.url, params) })

/** The sub-tab a tab opens on: "body" when the draft has a body, else "params". */
export const initialSubTab = (draft: Pick<Request, 'body'>) => ((draft.body?.mode ?? 'none') !== 'none' ? 'body' : 'params')

/** The split ratio kept between 0.15 and 0.85. */
export const clampSplitRatio = (ratio: number) => Math.min(0.85, Math.max(0.15, ratio))

/** The ratio for a pointer at (x, y) within the split area's box, along the layout's axis. */
export function ratioAt(
  pointer: { x: number; y: number },
  box: { left: number; top: number; width: number; height: number },
  layout: string,
): number {
  const ratio = layout === 'vertical' ? (pointer.y - box.top) / box.height : (pointer.x - box.left) / box.width
  return clampSplitRatio(Number.isFinite(ratio) ? ratio : 0.5)
}

/** The badges of the request pane's sub-tabs; undefined draws none. */
export function subTabBadges(draft: Request): Record<string, number | string | undefined> {
  const scripts = draft.scripts ?? {}
  const mode = draft.body?.mode ?? 'none'
  return {
    params: activeRowCount(draft.params),
    body: mode === 'none' ? undefined : mode === 'multipart' ? 'form' : mode,
    headers: activeRowCount(draft.headers),
    auth: draft.auth.type === 'inherit' || draft.auth.type === 'none' ? undefined : '•',
    scripts: (scripts.pre ?? '').trim() !== '' || (scripts.post ?? '').trim() !== '' ? '•' : undefined,
    examples: draft.examples?.length ?? 0,
  }
}

// The sub-tabs whose content does not show the URL. The GraphQL body takes the whole tab, and
// the headers show what preparing the request adds.
const urlBlind = (active: string, draft: Request) =>
  active === 'params' || active === 'scripts' || active === 'examples' || active === 'docs' || (active === 'body' && draft.body?.mode !== 'graphql')

/**
 * Whether the request pane's sub-tabs, with `active` shown, show the same for tab `b` as for tab
 * `a`: true when the two differ in nothing but the draft's URL (a key typed into the URL) and
 * `active` does not show the URL. The parameters that follow the URL's query count as the same
 * outside the Params sub-tab while their count (its badge) stays.
 */
export function subTabsShowSame(a: Tab, b: Tab, active: string): boolean {
  if (a === b) return true
  if (!urlBlind(active, b.draft)) return false
  const keys = Object.keys(b) as (keyof Tab)[]
  if (keys.length !== Object.keys(a).length || keys.some((k) => k !== 'draft' && a[k] !== b[k])) return false
  const drafts = Object.keys(b.draft) as (keyof Request)[]
  if (drafts.length !== Object.keys(a.draft).length) return false
  return drafts.every(
    (k) =>
      k === 'url' ||
      a.draft[k] === b.draft[k] ||
      (k === 'params' && active !== 'params' && activeRowCount(a.draft.params) === activeRowCount(b.draft.params)),
  )
}

/**
 * A header value as the "Added automatically" list shows it: an optional first word and the
 * white space after it, four characters, then "••••" for the rest; a value of four characters
 * or fewer (after the word) is shown whole.
 */
export const maskHeaderPreview = (value: string) => value.replace(/(\S+\s+)?(.{4}).+/, (_m, word: string | undefined, four: string) => `${word ?? ''}${four}••••`)

/** One line of the "Added automatically" list. */
export interface AutoHeader {
  name: string
  value: string
}

/**
 * The prepared headers that the request's own table does not set (by name, any case), with the
 * values of secret headers masked: Authorization and every name that says it holds a secret,
 * and the header the effective API-key authentication adds, whatever its name.
 */
export function automaticHeaders(
  prepared: ReadonlyArray<readonly [string, string]>,
  ownHeaders: Request['headers'],
  auth: Auth,
  vars: VariableMap,
): AutoHeader[] {
  const own = new Set<string>()
  for (const r of ownHeaders) {
    const key = r.key.trim()
    if (!r.enabled || key === '') continue
    own.add(key.toLowerCase())
    own.add(resolveVariables(key, vars).toLowerCase())
  }
  const apiKeyHeader =
    auth.type === 'apikey' && auth.addTo === 'header' && auth.key.trim() !== ''
      ? resolveVariables(auth.key, vars).trim().toLowerCase()
      : null
  return prepared
    .filter(([name]) => !own.has(name.toLowerCase()))
    .map(([name, value]) => ({
      name,
      value: isSecretHeader(name) || name.trim().toLowerCase() === apiKeyHeader ? maskHeaderPreview(value) : value,
    }))
}
