// The schema's documentation beside the query: a start page with the root types and every type,
// a search over types and fields, and a history of visited places to go back through.
import type { GraphQLSchema } from 'graphql'
import { useEffect, useState } from 'react'
import { listedTypes, rootTypes, searchSchema, type DocsPlace, type DocsTarget } from './docs'
import { TypeDocs } from './TypeDocs'

export interface DocsBrowserProps {
  schema: GraphQLSchema
  /** A place to show; a new stamp shows it again. */
  target?: DocsTarget | null
  onClose: () => void
}

/** The documentation browser. */
export function DocsBrowser({ schema, target, onClose }: DocsBrowserProps) {
  const [history, setHistory] = useState<DocsPlace[]>([])
  const [search, setSearch] = useState('')
  // Bumped on every visit, so a field requested again is scrolled to again.
  const [visit, setVisit] = useState(0)

  const push = (place: DocsPlace) => {
    setSearch('')
    setHistory((h) => [...h, place])
    setVisit((v) => v + 1)
  }

  const stamp = target?.stamp
  useEffect(() => {
    if (target && schema.getType(target.type)) push(target.field ? { type: target.type, field: target.field } : { type: target.type })
    // Only a new request to show a place moves the browser, not a re-render with the same one.
  }, [stamp])

  const top = history.at(-1)
  const topType = top ? schema.getType(top.type) : undefined
  const results = search.trim() ? searchSchema(schema, search) : null
  const navigate = (type: string) => push({ type })

  return (
    <div className="gql-docs">
      <div className="gql-docs-bar">
        {history.length > 0 ? (
          <button type="button" className="link gql-back" onClick={() => setHistory((h) => h.slice(0, -1))}>
            ‹ {history.length > 1 ? history[history.length - 2].type : 'Schema'}
          </button>
        ) : (
          <span className="gql-title">Schema</span>
        )}
        <span className="spacer" />
        <button type="button" className="btn small subtle" onClick={onClose}>
          Close docs
        </button>
      </div>
      <input
        className="gql-search"
        type="search"
        value={search}
        placeholder="Search types and fields"
        onChange={(e) => setSearch(e.target.value)}
      />
      {results ? (
        results.length === 0 ? (
          <div className="hint">No matches</div>
        ) : (
          <div className="gql-results">
            {results.map((r) => (
              <button key={r.label} type="button" className="link gql-result" onClick={() => push(r.field ? { type: r.type, field: r.field } : { type: r.type })}>
                {r.label}
              </button>
            ))}
          </div>
        )
      ) : topType ? (
        <TypeDocs type={topType} onNavigate={navigate} field={top?.field} stamp={visit} />
      ) : (
        <div className="gql-start">
          <div className="gql-section">Root types</div>
          {rootTypes(schema).map(({ root, type }) => (
            <div key={root}>
              {root}:{' '}
              <button type="button" className="link gql-type" onClick={() => navigate(type.name)}>
                {type.name}
              </button>
            </div>
          ))}
          <AllTypes schema={schema} onNavigate={navigate} />
        </div>
      )}
    </div>
  )
}

function AllTypes({ schema, onNavigate }: { schema: GraphQLSchema; onNavigate: (type: string) => void }) {
  const types = listedTypes(schema)
  return (
    <>
      <div className="gql-section">All types ({types.length})</div>
      {types.map((t) => (
        <div key={t.name}>
          <button type="button" className="link gql-type" onClick={() => onNavigate(t.name)}>
            {t.name}
          </button>
        </div>
      ))}
    </>
  )
}
