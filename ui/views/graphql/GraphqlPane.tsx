// The body editor of GraphQL requests: the query with schema-aware completion, checking and
// docs, the variables, the operation to run, and the state of the endpoint's schema. This module
// and the GraphQL toolkit it uses are loaded by import() when a GraphQL body is first shown.
import type { Extension } from '@codemirror/state'
import { useEffect, useMemo, useReducer, useRef, useState } from 'react'
import { formatAgo } from '../../model/format'
import { isMac } from '../../model/platform'
import type { Body, Tab } from '../../model/records'
import { operationNames } from '../../send/prepare'
import { useAppStore } from '../app-context'
import { CodeEditor, type VariableContext } from '../editor'
import { Icon, TitledButton } from '../kit'
import { docsPlaceOf, type DocsTarget } from './docs'
import { DocsBrowser } from './DocsBrowser'
import { schemaKey, type SchemaEntry } from '../../store/graphql-schemas'

export interface GraphqlPaneProps {
  body: Body
  /** Receives the whole new body. */
  onChange: (body: Body) => void
  varContext?: VariableContext
  /** The tab whose draft holds the body: its endpoint, headers and auth serve the introspection. */
  tab: Tab
}

const queryPlaceholder = 'query {\n  viewer { id }\n}'
export const getHint = 'Method is GET: the query, variables and operation name are sent in the URL instead of a body.'

/** The text of the schema state in the bar, after its icon. */
export function schemaStateText(hasKey: boolean, entry: SchemaEntry | undefined, now = Date.now()): string {
  if (!hasKey) return 'Enter a URL to load the schema'
  if (!entry) return 'Schema not loaded'
  switch (entry.status) {
    case 'loading':
      return ' Fetching schema…'
    case 'ready':
      return ` Schema: ${entry.types ?? 0} types · ${formatAgo(entry.fetchedAt ?? now, now)}`
    case 'error':
      return `${entry.schema ? 'Refresh failed' : 'Schema unavailable'}: ${entry.error ?? ''}`
  }
}

/** The operation the picker shows: the stored one when the document names it, else the first. */
export const shownOperation = (names: readonly string[], stored: string | undefined) =>
  stored !== undefined && names.includes(stored) ? stored : names[0]

type GraphqlLanguage = typeof import('cm6-graphql')
let language: GraphqlLanguage | null = null

/** The GraphQL language support of the editor, loaded once. */
function useGraphqlLanguage(): GraphqlLanguage | null {
  const [loaded, setLoaded] = useState(language)
  useEffect(() => {
    if (loaded) return
    let live = true
    import('cm6-graphql').then((m) => {
      language = m
      if (live) setLoaded(m)
    })
    return () => {
      live = false
    }
  }, [loaded])
  return loaded
}

/** The names of the document's named operations, following its edits. */
function useOperationNames(query: string): string[] {
  const [names, setNames] = useState<string[]>([])
  useEffect(() => {
    let live = true
    operationNames(query).then((n) => {
      if (live) setNames((old) => (old.length === n.length && old.every((x, i) => x === n[i]) ? old : n))
    })
    return () => {
      live = false
    }
  }, [query])
  return names
}

/** The GraphQL pane. */
export function GraphqlPane({ body, onChange, varContext, tab }: GraphqlPaneProps) {
  const workspace = useAppStore((s) => s.workspace)
  const settings = useAppStore((s) => s.settings)
  const appVersion = useAppStore((s) => s.appInfo?.version ?? null)
  const loadGraphqlSchema = useAppStore((s) => s.loadGraphqlSchema)
  const graphql = body.graphql

  // What a load started by a timer or a click uses: the tab of that moment (the store reads the
  // workspace and settings of that moment).
  const latest = useRef<Tab>(null!)
  latest.current = tab
  const load = () => void loadGraphqlSchema(latest.current)

  // The endpoint key: undefined until first computed, then null (no key) or the key.
  const [key, setKey] = useState<string | null | undefined>(undefined)
  useEffect(() => {
    let live = true
    schemaKey(tab, { workspace, settings, appVersion }).then((k) => live && setKey(k))
    return () => {
      live = false
    }
  }, [tab, workspace, settings, appVersion])
  const entry = useAppStore((s) => (key ? s.graphqlSchemas[key] : undefined))
  const schema = entry?.schema

  // Automatic loading, once per endpoint: any entry, a failed one too, stops it.
  const autoFetch = settings.graphqlAutoFetch
  const hasEntry = entry !== undefined
  useEffect(() => {
    if (!key || !autoFetch || hasEntry) return
    const timer = setTimeout(load, 600)
    return () => clearTimeout(timer)
    // `load` reads the latest tab itself.
  }, [key, autoFetch, hasEntry])

  // The age in the bar moves on while the pane is shown.
  const [, tick] = useReducer((n: number) => n + 1, 0)
  useEffect(() => {
    if (entry?.status !== 'ready') return
    const timer = setInterval(tick, 30_000)
    return () => clearInterval(timer)
  }, [entry?.status])

  const names = useOperationNames(graphql.query)
  const write = (patch: Partial<Body['graphql']>) => onChange({ ...body, graphql: { ...graphql, ...patch } })

  // The docs: closed (null), or open at a target (null target: the start page).
  const [docs, setDocs] = useState<{ target: DocsTarget | null } | null>(null)
  const stamp = useRef(0)
  const showInDocs = useRef<(field?: string, type?: string, parentType?: string) => void>(() => {})
  showInDocs.current = (field, type, parentType) => {
    const place = docsPlaceOf(field, type, parentType)
    if (place && schema) setDocs({ target: { ...place, stamp: ++stamp.current } })
  }

  const lang = useGraphqlLanguage()
  const queryExtra = useMemo<readonly Extension[] | null>(
    () => (lang ? [lang.graphql(schema, { onShowInDocs: (f, t, p) => showInDocs.current(f, t, p) })] : null),
    [lang, schema],
  )

  const status = entry?.status ?? 'none'
  const modKey = isMac ? '⌘' : 'Ctrl'

  return (
    <div className="graphql-editor">
      <div className="gql-bar">
        {key !== undefined ? (
          <span className={`gql-schema ${status}`} title={entry?.error}>
            {status === 'loading' ? <span className="mini-spinner" /> : null}
            {status === 'ready' ? <Icon name="check" size={13} /> : null}
            {status === 'error' ? <Icon name="x" size={13} /> : null}
            {schemaStateText(key !== null, entry)}
          </span>
        ) : null}
        {key && status !== 'loading' ? (
          <button type="button" className="link gql-load" onClick={load}>
            {entry ? 'Refresh' : 'Load schema'}
          </button>
        ) : null}
        <span className="spacer" />
        {names.length > 1 ? (
          <label className="gql-operation">
            Operation{' '}
            <select value={shownOperation(names, graphql.operationName)} onChange={(e) => write({ operationName: e.target.value })}>
              {names.map((n) => (
                <option key={n} value={n}>
                  {n}
                </option>
              ))}
            </select>
          </label>
        ) : null}
        <TitledButton
          className={docs ? 'btn small subtle active gql-docs-toggle' : 'btn small subtle gql-docs-toggle'}
          aria-pressed={!!docs}
          disabled={!schema}
          title={schema ? `Schema docs (${modKey}-click a field to jump)` : 'Load the schema first'}
          onClick={() => setDocs(docs ? null : { target: null })}
        >
          <Icon name="info" size={13} /> Docs
        </TitledButton>
      </div>
      {tab.draft.method.toUpperCase() === 'GET' ? <div className="gql-hint">{getHint}</div> : null}
      <div className="graphql">
        <div className="gql-main">
          <div className="graphql-pane">
            {queryExtra ? (
              <CodeEditor
                className="gql-query"
                value={graphql.query}
                onChange={(query) => write({ query })}
                varContext={varContext}
                placeholder={queryPlaceholder}
                extra={queryExtra}
              />
            ) : (
              <div className="code-editor gql-query" />
            )}
          </div>
          <div className="graphql-pane vars">
            <div className="pane-label">Variables (JSON)</div>
            <CodeEditor
              className="gql-variables"
              value={graphql.variables}
              onChange={(variables) => write({ variables })}
              language="json"
              varContext={varContext}
              placeholder="{}"
            />
          </div>
        </div>
        {docs && schema ? <DocsBrowser schema={schema} target={docs.target} onClose={() => setDocs(null)} /> : null}
      </div>
    </div>
  )
}

export default GraphqlPane
