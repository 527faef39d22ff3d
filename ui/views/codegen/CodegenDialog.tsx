// The "Generate code" dialog: a tab's request as code for a chosen target, to copy or save.
import { useEffect, useMemo, useState } from 'react'
import { errorText } from '../../model/errors'
import { prepareRequest } from '../../send/prepare'
import { useAppStore } from '../app-context'
import type { DialogFrameProps } from '../dialogs/frame'
import { CodeEditor } from '../editor'
import { Icon, Modal } from '../kit'
import { useModule } from '../import/use-module'
import { useStoreGet } from '../import/use-store-get'
import { codeFileName, codegenOptionsOf, groupTargets } from './codegen-rules'

/** Properties of `CodegenDialog`. */
export interface CodegenDialogProps {
  frame: DialogFrameProps
  tabId: string
}

const shells = [
  { value: '\\', label: 'bash / zsh' },
  { value: '^', label: 'Windows cmd' },
  { value: '`', label: 'PowerShell' },
]

/** The generate-code dialog. The target and the formatting choices are kept in the settings. */
export function CodegenDialog({ frame, tabId }: CodegenDialogProps) {
  const act = useStoreGet()
  const tab = useAppStore((s) => s.tabs.find((t) => t.id === tabId))
  const workspace = useAppStore((s) => s.workspace)
  const settings = useAppStore((s) => s.settings)
  const appVersion = useAppStore((s) => s.appInfo?.version ?? '')
  const codegen = useModule(() => import('../../interchange/codegen'))
  const [targetId, setTargetId] = useState<string | null>(null)
  const [search, setSearch] = useState('')
  const [code, setCode] = useState('')

  const target = codegen ? codegen.findCodegenTarget(targetId ?? settings.codegenLanguage) : null
  const { codegenIndent, codegenLongFlags, codegenContinuation, codegenIncludeOptions } = settings
  const draft = tab?.draft

  useEffect(() => {
    if (!codegen || !target) return
    if (!tab || !draft) return setCode('')
    let live = true
    const s = act()
    prepareRequest(draft, s.workspace, s.settings, tab.requestId, tab.collectionId, appVersion)
      .then((prepared) => {
        if (!prepared.ok) throw new Error(prepared.error)
        return codegen.generateCode(target.id, prepared.request, codegenOptionsOf(act().settings))
      })
      .then(
        (text) => live && setCode(text),
        (e) => live && setCode(`// ${errorText(e)}`),
      )
    return () => {
      live = false
    }
    // Recomputed on the listed changes only; the workspace is read when they happen.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [codegen, target?.id, draft, codegenIndent, codegenLongFlags, codegenContinuation, codegenIncludeOptions, workspace])

  const groups = useMemo(() => (codegen ? groupTargets(codegen.codegenTargets, search) : []), [codegen, search])

  const choose = (id: string) => {
    setTargetId(id)
    act().updateSettings({ codegenLanguage: id })
  }

  const save = async () => {
    if (!target) return
    const written = await act().saveTextFile(codeFileName(draft?.name ?? '', target.ext), code.endsWith('\n') ? code : `${code}\n`)
    if (written) act().notify('Saved')
  }

  const copy = async () => {
    if (!target) return
    try {
      await navigator.clipboard.writeText(code)
      act().notify(`Copied ${target.language} ${target.variant}`)
    } catch (e) {
      act().notify(errorText(e), 'error')
    }
  }

  const footer = (
    <>
      <span className="muted small">Variables are resolved with the active environment.</span>
      <span className="spacer" />
      <button type="button" className="btn" onClick={() => void save()}>
        <Icon name="download" size={14} /> Save to file
      </button>
      <button type="button" className="btn primary" onClick={() => void copy()}>
        <Icon name="copy" size={14} /> Copy
      </button>
    </>
  )

  return (
    <Modal {...frame} footer={footer}>
      <div className="codegen">
        <div className="codegen-list">
          <label className="search">
            <Icon name="search" size={13} />
            <input autoFocus spellCheck={false} placeholder="Find a language" aria-label="Find a language" value={search} onChange={(e) => setSearch(e.target.value)} />
          </label>
          <div className="codegen-groups">
            {groups.length === 0 && codegen ? <p className="muted">No match</p> : null}
            {groups.map((g) => (
              <div key={g.language}>
                <div className="codegen-lang">{g.language}</div>
                {g.targets.map((t) => (
                  <button key={t.id} type="button" className={t.id === target?.id ? 'codegen-item active' : 'codegen-item'} onClick={() => choose(t.id)}>
                    {t.variant}
                  </button>
                ))}
              </div>
            ))}
          </div>
        </div>
        <div className="codegen-main">
          <div className="codegen-opts">
            {target ? (
              <span>
                <strong>{target.language}</strong> · {target.variant}
              </span>
            ) : null}
            <span className="spacer" />
            <label>
              Indent{' '}
              <select value={settings.codegenIndent} onChange={(e) => act().updateSettings({ codegenIndent: e.target.value })}>
                <option value="2">2 spaces</option>
                <option value="4">4 spaces</option>
                <option value="tab">Tab</option>
              </select>
            </label>
            {target && ['curl', 'httpie', 'wget'].includes(target.id) ? (
              <label className="check">
                <input type="checkbox" checked={settings.codegenLongFlags} onChange={(e) => act().updateSettings({ codegenLongFlags: e.target.checked })} /> Long
                flags
              </label>
            ) : null}
            {target?.id === 'curl' ? (
              <label>
                Shell{' '}
                <select value={settings.codegenContinuation} onChange={(e) => act().updateSettings({ codegenContinuation: e.target.value })}>
                  {shells.map((o) => (
                    <option key={o.value} value={o.value}>
                      {o.label}
                    </option>
                  ))}
                </select>
              </label>
            ) : null}
            <label className="check" title="Follow redirects, timeout and TLS verification from Settings">
              <input
                type="checkbox"
                checked={settings.codegenIncludeOptions}
                onChange={(e) => act().updateSettings({ codegenIncludeOptions: e.target.checked })}
              />{' '}
              Include client settings
            </label>
          </div>
          <div className="codegen-editor">
            <CodeEditor value={code} readOnly language={target?.syntax === 'javascript' ? 'javascript' : 'text'} wrap={false} />
          </div>
        </div>
      </div>
    </Modal>
  )
}
