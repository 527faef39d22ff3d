// The run panels of a tool, a prompt, a resource and a resource template: a head, the form,
// the run bar and the result of the item's latest call.
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react'
import type { JsonValue } from '../../api/wire'
import type { Collection, Tab, Workspace } from '../../model/records'
import { buildVariableMap, resolveVariables, type VariableMap } from '../../model/variables'
import { formValueOf, setFormValue, type McpCall, type McpItem } from '../../mcp/session'
import { missingRequired, promptSchema, resolveDeep, type FormValue, type Schema } from '../../mcp/schema'
import { expandUriTemplate, templateMatches, templateVariables } from '../../mcp/uri-template'
import { useAppStore } from '../app-context'
import { Icon } from '../kit'
import { useMcp } from './mcp-context'
import { McpResult } from './McpResult'
import { SchemaForm } from './SchemaForm'

const str = (v: JsonValue | undefined) => (typeof v === 'string' ? v : undefined)

/** The variables a panel resolves: the workspace's and the tab's collection's. */
function useRunVariables(tab: Tab): VariableMap {
  const workspace = useAppStore((s) => s.workspace)
  return useMemo(() => {
    const collection: Collection | null = (tab.collectionId ? workspace.collections.find((c) => c.id === tab.collectionId) : undefined) ?? null
    return buildVariableMap(workspace as Workspace, collection)
  }, [workspace, tab.collectionId])
}

const latestCall = (calls: readonly McpCall[], kind: McpCall['kind'], target: string) => calls.find((c) => c.kind === kind && c.target === target)

/** The tab's form value of one item ("tool:{name}", …) and its setter. */
function useFormValue(tab: Tab, itemKey: string): [FormValue, (v: FormValue) => void, () => FormValue] {
  const { client } = useMcp()
  const value = useSyncExternalStore(client.sessions.subscribe, () => formValueOf(client.sessions, tab.id, itemKey))
  return [value, (v) => setFormValue(client.sessions, tab.id, itemKey, v), () => formValueOf(client.sessions, tab.id, itemKey)]
}

export interface RunBarProps {
  label: string
  busy: boolean
  onRun: () => void
  missing: string[]
}

/** The run button, the required values still missing and the variables hint. Pressed while
 * values are missing, it still runs (the server decides) and says which are missing, as an
 * alert, so that the press is answered even when the server's answer is slow to come. */
export function RunBar({ label, busy, onRun, missing }: RunBarProps) {
  // The missing values the last press was made without.
  const [pressedWithout, setPressedWithout] = useState<string | null>(null)
  const missingText = missing.join(', ')
  const said = pressedWithout !== null && pressedWithout === missingText
  return (
    <div className="run-bar">
      {/* Pressing the button leaves the caret in the field: keys typed before the click that
          reach the page after it still go there. */}
      <button
        type="button"
        className="btn primary"
        disabled={busy}
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => {
          setPressedWithout(missing.length > 0 ? missingText : null)
          onRun()
        }}
      >
        {busy ? <span className="mini-spinner" /> : <Icon name="send" size={14} />} {label}
      </button>
      {missing.length > 0 ? (
        <span className={said ? 'run-missing said' : 'run-missing'} role={said ? 'alert' : undefined}>
          Required: {missingText}
        </span>
      ) : null}
      <span className="hint">
        String values can use <code>{'{{variables}}'}</code>.
      </span>
    </div>
  )
}

/** One call a panel makes: as `McpClient.callMcp` takes it. */
type PanelCall = [kind: McpCall['kind'], target: string, method: string, params: JsonValue]

/** Runs calls and tells whether one of this panel is running. `runTyped` makes its call from
 * the form as it stands when the button is pressed (the shell hands the page a click only after
 * the keys typed before it). */
function useRun(tab: Tab) {
  const { client } = useMcp()
  const [busy, setBusy] = useState(0)
  const start = (work: () => Promise<unknown>) => {
    setBusy((n) => n + 1)
    void work().finally(() => setBusy((n) => n - 1))
  }
  const run = (...call: PanelCall) => start(() => client.callMcp(tab.id, ...call))
  const runTyped = (make: () => PanelCall) => start(() => client.callMcp(tab.id, ...make()))
  return { busy: busy > 0, run, runTyped }
}

function Tags({ annotations }: { annotations: JsonValue | undefined }) {
  const a = typeof annotations === 'object' && annotations !== null && !Array.isArray(annotations) ? annotations : {}
  const tags = [
    [a.readOnlyHint, 'read-only'],
    [a.destructiveHint, 'destructive'],
    [a.idempotentHint, 'idempotent'],
    [a.openWorldHint, 'open world'],
  ].filter(([on]) => on === true)
  return (
    <>
      {tags.map(([, label]) => (
        <span key={String(label)} className="tag">
          {String(label)}
        </span>
      ))}
    </>
  )
}

interface PanelProps {
  tab: Tab
  calls: readonly McpCall[]
}

/** Of a panel whose item is looked up in a list: whether that list is still being loaded. */
interface ListedProps {
  loading: boolean
}

export function ToolCallPanel({ tab, tool, loading, calls, onOpenResource }: PanelProps & ListedProps & { tool: McpItem | undefined; onOpenResource: (uri: string) => void }) {
  const name = str(tool?.name) ?? ''
  const [value, setValue, current] = useFormValue(tab, `tool:${name}`)
  const vars = useRunVariables(tab)
  const { busy, runTyped } = useRun(tab)
  if (!tool) return <p className="muted run-panel">{loading ? 'Loading tools…' : 'Tool no longer offered'}</p>
  const schema = (typeof tool.inputSchema === 'object' && tool.inputSchema !== null ? tool.inputSchema : {}) as Schema
  const last = latestCall(calls, 'tool', name)
  return (
    <div className="run-panel">
      <h3 className="mono">{name}</h3>
      {str(tool.title) ? <div className="run-title">{str(tool.title)}</div> : null}
      {str(tool.description) ? <p className="muted">{str(tool.description)}</p> : null}
      <div className="run-tags">
        <Tags annotations={tool.annotations} />
      </div>
      <SchemaForm key={name} schema={schema} value={value} onChange={setValue} />
      <RunBar
        label="Run tool"
        busy={busy}
        missing={missingRequired(schema, value)}
        onRun={() => runTyped(() => ['tool', name, 'tools/call', { name, arguments: resolveDeep(current(), vars) }])}
      />
      {last ? <McpResult key={last.id} c={last} onOpenResource={onOpenResource} /> : null}
    </div>
  )
}

export function PromptPanel({ tab, prompt, loading, calls }: PanelProps & ListedProps & { prompt: McpItem | undefined }) {
  const name = str(prompt?.name) ?? ''
  const [value, setValue, current] = useFormValue(tab, `prompt:${name}`)
  const vars = useRunVariables(tab)
  const { busy, runTyped } = useRun(tab)
  if (!prompt) return <p className="muted run-panel">{loading ? 'Loading prompts…' : 'Prompt no longer offered'}</p>
  const schema = promptSchema(prompt.arguments)
  const last = latestCall(calls, 'prompt', name)
  return (
    <div className="run-panel">
      <h3 className="mono">{name}</h3>
      {str(prompt.description) ? <p className="muted">{str(prompt.description)}</p> : null}
      <SchemaForm key={name} schema={schema} value={value} onChange={setValue} />
      <RunBar
        label="Get prompt"
        busy={busy}
        missing={missingRequired(schema, value)}
        onRun={() => runTyped(() => ['prompt', name, 'prompts/get', { name, arguments: resolveDeep(current(), vars) }])}
      />
      {last ? <McpResult key={last.id} c={last} /> : null}
    </div>
  )
}

export function ResourceReader({ tab, resource, calls }: PanelProps & { resource: McpItem }) {
  const uri = str(resource.uri) ?? ''
  const { busy, run } = useRun(tab)
  const last = latestCall(calls, 'resource', uri)
  const read = () => run('resource', uri, 'resources/read', { uri })
  useEffect(() => {
    if (!last) read()
    // Read once when shown for a URI nothing has read yet.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [uri])
  return (
    <div className="run-panel">
      <h3>{str(resource.title) ?? str(resource.name) ?? uri}</h3>
      <div className="mono small">{uri}</div>
      {str(resource.description) ? <p className="muted">{str(resource.description)}</p> : null}
      <RunBar label="Read again" busy={busy} missing={[]} onRun={read} />
      {last ? <McpResult key={last.id} c={last} /> : null}
    </div>
  )
}

export function TemplateReader({ tab, template, loading, uriTemplate, calls }: PanelProps & ListedProps & { template: McpItem | undefined; uriTemplate: string }) {
  const [value, setValue, current] = useFormValue(tab, `template:${uriTemplate}`)
  const vars = useRunVariables(tab)
  const { busy, runTyped } = useRun(tab)
  const names = templateVariables(uriTemplate)
  const schema: Schema = { type: 'object', properties: Object.fromEntries(names.map((n) => [n, { type: 'string' }])), required: names }
  const uriOf = (v: FormValue) =>
    expandUriTemplate(uriTemplate, Object.fromEntries(names.map((n) => [n, typeof v[n] === 'string' ? resolveVariables(v[n] as string, vars) : undefined])))
  const uri = uriOf(value)
  // The last read of the URI shown, else the last read of a URI of this template: a read whose
  // form was changed since still shows, under the URI it read.
  const last =
    calls.find((c) => c.kind === 'resource' && c.target === uri) ?? calls.find((c) => c.kind === 'resource' && templateMatches(uriTemplate, c.target))
  return (
    <div className="run-panel">
      <h3>{str(template?.title) ?? str(template?.name) ?? 'Resource template'}</h3>
      <div className="mono small">{uriTemplate}</div>
      {!template ? <p className="muted">{loading ? 'Loading resources…' : 'This template is no longer offered; it can still be read.'}</p> : null}
      {str(template?.description) ? <p className="muted">{str(template?.description)}</p> : null}
      <SchemaForm key={uriTemplate} schema={schema} value={value} onChange={setValue} />
      <div className="mono small template-uri">→ {uri}</div>
      <RunBar
        label="Read resource"
        busy={busy}
        missing={missingRequired(schema, value)}
        onRun={() =>
          runTyped(() => {
            const uri = uriOf(current())
            return ['resource', uri, 'resources/read', { uri }]
          })
        }
      />
      {last && last.target !== uri ? <div className="mono small template-read">Read: {last.target}</div> : null}
      {last ? <McpResult key={last.id} c={last} /> : null}
    </div>
  )
}
