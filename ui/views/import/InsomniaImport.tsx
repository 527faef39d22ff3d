// The Import dialog's "From Insomnia" tab: the workspaces of the Insomnia app on this computer,
// imported and merged so that a second import updates the first.
import { useCallback, useEffect, useMemo, useState } from 'react'
import type { InsomniaLocal } from '../../api/wire'
import { errorText } from '../../model/errors'
import { useAppStore } from '../app-context'
import { Icon } from '../kit'
import { countedExact, mergeSummary } from './import-texts'
import { importFromInsomnia, updatesExisting } from '../../linked/insomnia'
import { importedIds } from '../../linked/postman'
import { useModule } from './use-module'
import { useStoreGet } from './use-store-get'

/** Properties of `InsomniaImport`. */
export interface InsomniaImportProps {
  /** Closes the dialog after an import. */
  onDone: () => void
}

/** The "From Insomnia" tab. Insomnia's files are only read. */
export function InsomniaImport({ onDone }: InsomniaImportProps) {
  const act = useStoreGet()
  const workspace = useAppStore((s) => s.workspace)
  const local = useModule(() => import('../../interchange/insomnia-local'))
  const [data, setData] = useState<InsomniaLocal | null>(null)
  const [reading, setReading] = useState(true)
  const [error, setError] = useState<string | null>(null)
  const [chosen, setChosen] = useState<Set<string>>(new Set())

  const read = useCallback(async () => {
    setReading(true)
    setError(null)
    try {
      const [found, m] = await Promise.all([act().insomnia.local(), import('../../interchange/insomnia-local')])
      setData(found)
      const entries = m.insomniaWorkspaces(found.resources)
      setChosen(new Set(entries.filter((e) => e.requests > 0 || e.envNames.length > 0).map((e) => e.id)))
    } catch (e) {
      setError(errorText(e))
    } finally {
      setReading(false)
    }
  }, [act])

  useEffect(() => {
    void read()
  }, [read])

  const entries = useMemo(() => (data && local ? local.insomniaWorkspaces(data.resources) : []), [data, local])
  const existing = useMemo(() => importedIds(workspace, 'insomnia'), [workspace])

  if (reading) return <p className="muted import-pane">Reading Insomnia’s data…</p>
  if (error || !data)
    return (
      <div className="import-pane">
        <pre className="banner error">{error ?? 'No data'}</pre>
        <button type="button" className="btn" onClick={() => void read()}>
          Try again
        </button>
      </div>
    )

  const toggle = (id: string, on: boolean) =>
    setChosen((cur) => {
      const next = new Set(cur)
      if (on) next.add(id)
      else next.delete(id)
      return next
    })

  const runImport = async () => {
    const [readers, gather] = await Promise.all([import('../../interchange/insomnia'), import('../../interchange/insomnia-local')])
    const result = importFromInsomnia(
      data.resources,
      entries.filter((e) => chosen.has(e.id)),
      { readInsomniaExport: readers.readInsomniaExport, gatherWorkspace: gather.gatherWorkspace },
      Date.now(),
    )
    const stats = act().applyImport(result, 'upsert')
    act().notify(`From Insomnia: ${mergeSummary(stats, false)}`)
    // What a workspace holds that the import could not bring in, shown as long as an error.
    for (const warning of result.warnings ?? []) act().notify(`Warning: ${warning}`, 'error')
    onDone()
  }

  const collections = entries.filter((e) => !e.envOnly)
  const envOnly = entries.filter((e) => e.envOnly)
  const row = (e: (typeof entries)[number], icon: 'box' | 'globe', detail: string) => (
    <label key={e.id} className="check import-item">
      <input type="checkbox" checked={chosen.has(e.id)} onChange={(ev) => toggle(e.id, ev.target.checked)} />
      <Icon name={icon} />
      <span className="import-item-text">
        <span title={e.name}>{e.name}</span>
        <span className="hint">{detail}</span>
      </span>
      {updatesExisting(e, data.resources, existing) ? <span className="tag">updates existing</span> : null}
    </label>
  )

  return (
    <div className="import-pane insomnia-import">
      <p>
        Workspaces from the Insomnia app on this computer, with their folders, requests and environments. Zembra only reads Insomnia’s
        data; nothing is changed there.
      </p>
      <div className="import-groups">
        <div className="import-group-head">
          <strong>Collections</strong>
          <button type="button" className="link" onClick={() => setChosen((c) => new Set([...c, ...collections.map((e) => e.id)]))}>
            All
          </button>
          <button type="button" className="link" onClick={() => setChosen((c) => new Set([...c].filter((id) => !collections.some((e) => e.id === id))))}>
            None
          </button>
        </div>
        {collections.length
          ? collections.map((e) => row(e, 'box', [e.project, countedExact(e.requests, 'request')].filter(Boolean).join(' · ')))
          : <p className="muted">No workspaces</p>}
        {envOnly.length ? (
          <>
            <div className="import-group-head">
              <strong>Global environments</strong>
            </div>
            {envOnly.map((e) => row(e, 'globe', countedExact(e.envNames.length, 'environment')))}
          </>
        ) : null}
      </div>
      <div className="import-foot">
        <span className="hint">
          Read-only, from <span title={data.dir}>{data.dir}</span>
        </span>
        <span className="spacer" />
        <button type="button" className="btn primary" disabled={chosen.size === 0} onClick={() => void runImport()}>
          Import
        </button>
      </div>
    </div>
  )
}
