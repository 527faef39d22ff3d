// The editor of a request's or a container's scripts: a switch between the pre-request and the
// post-response script, a JavaScript editor that completes the script API, and the snippets.
import type { Extension } from '@codemirror/state'
import { useEffect, useState } from 'react'
import type { Scripts } from '../../model/records'
import { CodeEditor } from '../editor'
import { appendSnippet, hasScript, snippetsFor, type ScriptPhase } from './snippets'

/** Whose scripts are edited; only the hint changes with it. */
export type ScriptsOwner = 'request' | 'collection' | 'folder'

export interface ScriptsEditorProps {
  /** A missing record counts as two empty scripts. */
  scripts?: Scripts | null
  /** Receives the whole new record, both texts included. */
  onChange: (scripts: Scripts) => void
  owner: ScriptsOwner
}

const placeholders: Record<ScriptPhase, string> = {
  pre: "// e.g. pm.environment.set('now', Date.now());",
  post: "// e.g. pm.test('Status is 200', () => pm.response.to.have.status(200));",
}

/** The hint beside the phase switch. */
export function scriptsHint(phase: ScriptPhase, owner: ScriptsOwner): string {
  const where = owner === 'request' ? '' : ` for every request in this ${owner}`
  return phase === 'pre'
    ? `Runs before the request is sent${where}.`
    : `Runs after the response arrives${where}. Add tests with pm.test().`
}

/** The phase shown first: the post-response script when only it holds text. */
export function initialPhase(scripts: Scripts | null | undefined): ScriptPhase {
  return !hasScript(scripts?.pre) && hasScript(scripts?.post) ? 'post' : 'pre'
}

// The completion loads with the editor's code, once for every scripts editor.
let completion: readonly Extension[] | null = null
let loading: Promise<readonly Extension[]> | null = null

function usePmCompletion(): readonly Extension[] | null {
  const [extra, setExtra] = useState(completion)
  useEffect(() => {
    if (extra) return
    let live = true
    loading ??= import('./pm-extension').then((m) => (completion = [m.pmCompletionExtension]))
    loading.then(
      (loaded) => live && setExtra(loaded),
      () => {
        // A chunk that could not be fetched: the next editor tries again.
        loading = null
      },
    )
    return () => {
      live = false
    }
  }, [extra])
  return extra
}

/** The scripts editor. */
export function ScriptsEditor({ scripts, onChange, owner }: ScriptsEditorProps) {
  const [phase, setPhase] = useState<ScriptPhase>(() => initialPhase(scripts))
  const extra = usePmCompletion()
  const pre = scripts?.pre ?? ''
  const post = scripts?.post ?? ''
  const text = phase === 'pre' ? pre : post
  const write = (next: string) => onChange(phase === 'pre' ? { pre: next, post } : { pre, post: next })

  const phaseButton = (p: ScriptPhase, label: string) => (
    <button type="button" className={phase === p ? 'active' : undefined} aria-pressed={phase === p} onClick={() => setPhase(p)}>
      {label}
      {hasScript(p === 'pre' ? pre : post) ? ' •' : ''}
    </button>
  )

  return (
    <div className="scripts-editor">
      <div className="scripts-bar">
        <div className="seg" role="group" aria-label="Script phase">
          {phaseButton('pre', 'Pre-request')}
          {phaseButton('post', 'Post-response')}
        </div>
        <span className="hint scripts-hint">{scriptsHint(phase, owner)}</span>
      </div>
      <div className="scripts-main">
        <div className="scripts-code">
          {extra ? (
            <CodeEditor
              // A phase switch builds the editor afresh for that phase's text.
              key={phase}
              value={text}
              onChange={write}
              language="javascript"
              placeholder={placeholders[phase]}
              extra={extra}
            />
          ) : (
            <div className="code-editor" />
          )}
        </div>
        <div className="scripts-snippets">
          <div className="section-label">Snippets</div>
          {snippetsFor(phase).map((s) => (
            <button key={s.label} type="button" className="snippet" title={s.text} onClick={() => write(appendSnippet(text, s.text))}>
              {s.label}
            </button>
          ))}
          <p className="hint">
            Postman’s <code>pm.*</code> API, with Chai’s <code>pm.expect</code>, <code>CryptoJS</code>, <code>_</code> (lodash)
            and <code>console</code>. Output goes to the Console.
          </p>
        </div>
      </div>
    </div>
  )
}
