// The documentation of one type: its kind and name, description, interfaces, fields with their
// arguments, enum values or union members; every named type is a link.
import type { GraphQLNamedType, GraphQLType } from 'graphql'
import { useEffect, useRef } from 'react'
import { argsOf, enumValuesOf, fieldsOf, interfacesOf, kindOf, notationParts, possibleTypesOf } from './docs'

export interface TypeDocsProps {
  type: GraphQLNamedType
  /** Follows a link to the named type. */
  onNavigate: (type: string) => void
  /** The field to highlight and scroll to. */
  field?: string
  /** Changes whenever the place is requested again, so the field is scrolled to again. */
  stamp?: number
}

/** A link to a named type. */
function TypeLink({ name, onNavigate }: { name: string; onNavigate: (type: string) => void }) {
  return (
    <button type="button" className="link gql-type" onClick={() => onNavigate(name)}>
      {name}
    </button>
  )
}

/** A type in its full notation with its named type as a link: `[`User`!]!`. */
function TypeRef({ type, onNavigate }: { type: GraphQLType; onNavigate: (type: string) => void }) {
  const { before, name, after } = notationParts(type)
  return (
    <>
      {before}
      <TypeLink name={name} onNavigate={onNavigate} />
      {after}
    </>
  )
}

const deprecatedBadge = (reason: string | null | undefined) =>
  reason != null ? (
    <>
      {' '}
      <span className="gql-deprecated" title={reason}>
        deprecated
      </span>
    </>
  ) : null

/** The documentation of one type. */
export function TypeDocs({ type, onNavigate, field, stamp }: TypeDocsProps) {
  const kind = kindOf(type)
  const highlighted = useRef<HTMLDivElement>(null)
  useEffect(() => {
    highlighted.current?.scrollIntoView?.({ block: 'center' })
  }, [type, field, stamp])
  const interfaces = interfacesOf(type)
  const fields = fieldsOf(type)
  const values = enumValuesOf(type)
  const members = possibleTypesOf(type)

  return (
    <div className="gql-typedocs">
      <div className="gql-title">
        <span className="gql-kind">{kind}</span> {type.name}
      </div>
      {type.description ? <div className="gql-desc">{type.description}</div> : null}
      {kind === 'scalar' && !type.description ? <div className="gql-desc">Scalar.</div> : null}
      {interfaces.length > 0 ? (
        <>
          <div className="gql-section">Implements</div>
          {interfaces.map((i) => (
            <div key={i.name}>
              <TypeLink name={i.name} onNavigate={onNavigate} />
            </div>
          ))}
        </>
      ) : null}
      {kind === 'type' || kind === 'interface' || kind === 'input' ? (
        <>
          <div className="gql-section">Fields</div>
          {fields.map((f) => {
            const args = argsOf(f)
            const hl = f.name === field
            return (
              <div key={f.name} ref={hl ? highlighted : undefined} className={hl ? 'gql-field hl' : 'gql-field'} data-field={f.name}>
                <span className="gql-name">{f.name}</span>
                {args.length > 0 ? (
                  <>
                    (
                    {args.map((a, i) => (
                      <span key={a.name}>
                        {i > 0 ? ', ' : ''}
                        <span className="gql-arg">{a.name}</span>: <TypeRef type={a.type} onNavigate={onNavigate} />
                        {a.defaultValue !== undefined ? ` = ${JSON.stringify(a.defaultValue)}` : ''}
                      </span>
                    ))}
                    )
                  </>
                ) : null}
                : <TypeRef type={f.type} onNavigate={onNavigate} />
                {deprecatedBadge(f.deprecationReason)}
                {f.description ? <div className="gql-desc">{f.description}</div> : null}
                {args
                  .filter((a) => a.description)
                  .map((a) => (
                    <div key={a.name} className="gql-desc gql-arg-desc">
                      <span className="gql-arg">{a.name}</span> — {a.description}
                    </div>
                  ))}
              </div>
            )
          })}
        </>
      ) : null}
      {kind === 'enum' ? (
        <>
          <div className="gql-section">Values</div>
          {values.map((v) => (
            <div key={v.name} className="gql-field">
              <span className="gql-name">{v.name}</span>
              {deprecatedBadge(v.deprecationReason)}
              {v.description ? <div className="gql-desc">{v.description}</div> : null}
            </div>
          ))}
        </>
      ) : null}
      {kind === 'union' ? (
        <>
          <div className="gql-section">Possible types</div>
          {members.map((m) => (
            <div key={m.name}>
              <TypeLink name={m.name} onNavigate={onNavigate} />
            </div>
          ))}
        </>
      ) : null}
    </div>
  )
}
