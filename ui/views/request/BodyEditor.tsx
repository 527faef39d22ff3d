// The body of a request in one of its nine modes. Every change goes to the caller as a whole new
// body; switching modes keeps the other modes' contents.
import { lazy, Suspense } from 'react'
import type { Body, BodyMode, Tab } from '../../model/records'
import { useAppStore } from '../app-context'
import { CodeEditor } from '../editor'
import type { VariableContext } from '../editor/variable-info'
import { beautifyModes, beautifyRaw, bodyModes, withMode } from './body-model'
import { KeyValueEditor } from './KeyValueEditor'

// The GraphQL pane brings the GraphQL toolkit: it loads when a body first shows that mode.
const GraphqlPane = lazy(() => import('../graphql/GraphqlPane').then((m) => ({ default: m.GraphqlPane })))

/** Properties of `BodyEditor`. */
export interface BodyEditorProps {
  body: Body
  onChange: (body: Body) => void
  varContext: VariableContext
  /** Needed for the GraphQL mode, which is offered only with it. */
  tab?: Tab
}

const jsonPlaceholder = '{\n  "key": "value"\n}'
const codeLanguage: Partial<Record<BodyMode, string>> = { json: 'json', text: 'text', xml: 'xml', html: 'html' }

/** The mode list, Beautify where it applies, and the editor of the mode. */
export function BodyEditor({ body, onChange, varContext, tab }: BodyEditorProps) {
  const indent = useAppStore((s) => s.settings.indent)
  const notify = useAppStore((s) => s.notify)
  const chooseFile = useAppStore((s) => s.chooseFile)
  const mode = body.mode

  const beautify = async () => {
    if (mode === 'graphql') {
      const { beautifyGraphql } = await import('../../response/graphql-beautify')
      const { graphql, error } = await beautifyGraphql(body.graphql, indent)
      if (error) notify(error, 'error')
      onChange({ ...body, graphql })
      return
    }
    const result = beautifyRaw(mode, body.raw, indent)
    if (!result.ok) notify(result.error, 'error')
    else if (result.text !== body.raw) onChange({ ...body, raw: result.text })
  }

  const modes = bodyModes.filter((m) => m.mode !== 'graphql' || tab || mode === 'graphql')
  const language = codeLanguage[mode]
  let content
  if (mode === 'none') content = <p className="muted body-none">This request has no body.</p>
  else if (language !== undefined)
    content = (
      <CodeEditor
        key={mode}
        value={body.raw}
        onChange={(raw) => onChange({ ...body, raw })}
        language={language}
        varContext={varContext}
        placeholder={mode === 'json' ? jsonPlaceholder : undefined}
        className="body-code"
      />
    )
  else if (mode === 'form') content = <KeyValueEditor items={body.form} onChange={(form) => onChange({ ...body, form })} />
  else if (mode === 'multipart')
    content = <KeyValueEditor items={body.multipart} onChange={(multipart) => onChange({ ...body, multipart })} files />
  else if (mode === 'graphql')
    content = tab ? (
      <Suspense fallback={<div className="graphql" />}>
        <GraphqlPane body={body} onChange={onChange} varContext={varContext} tab={tab} />
      </Suspense>
    ) : null
  else
    content = (
      <div className="body-binary">
        <button
          type="button"
          className="btn"
          onClick={async () => {
            const path = await chooseFile()
            if (path) onChange({ ...body, binaryPath: path })
          }}
        >
          {body.binaryPath ? 'Change file…' : 'Choose file…'}
        </button>
        {body.binaryPath ? <div className="file-path">{body.binaryPath}</div> : null}
      </div>
    )

  return (
    <div className="body-editor">
      <div className="body-modes">
        <select aria-label="Body type" value={mode} onChange={(e) => onChange(withMode(body, e.target.value as BodyMode))}>
          {modes.map((m) => (
            <option key={m.mode} value={m.mode}>
              {m.label}
            </option>
          ))}
        </select>
        <span className="spacer" />
        {beautifyModes.has(mode) ? (
          <button type="button" className="link" onClick={() => void beautify()}>
            Beautify
          </button>
        ) : null}
      </div>
      <div className="body-content">{content}</div>
    </div>
  )
}
