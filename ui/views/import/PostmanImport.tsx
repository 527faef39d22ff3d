// The Import dialog's "From Postman" tab: connect with an API key, choose a workspace's
// collections, environments and globals, and merge them in, updating earlier imports.
import { useEffect, useMemo, useRef, useState } from 'react'
import { errorText } from '../../model/errors'
import { useAppStore } from '../app-context'
import { Icon } from '../kit'
import { useStoreGet } from './use-store-get'
import { mergeSummary, requestsNote } from './import-texts'
import {
  accountOf,
  importFromPostman,
  importedIds,
  itemsOf,
  labelled,
  workspacePath,
  workspacesOf,
  type PostmanAccount,
  type PostmanItems,
  type PostmanWorkspace,
} from '../../linked/postman'
import { SecretConnect, useSavedSecret } from '../dialogs/SecretConnect'

const keysPage = 'https://go.postman.co/settings/me/api-keys'
const keyPrefix = 'PMAK-'

/** Properties of `PostmanImport`. */
export interface PostmanImportProps {
  /** Closes the dialog after an import. */
  onDone: () => void
}

/** The "From Postman" tab. A typed key lives only here while the tab shows; once saved in the
 * keychain it is dropped, and the calls use the saved one. */
export function PostmanImport({ onDone }: PostmanImportProps) {
  const act = useStoreGet()
  const workspace = useAppStore((st) => st.workspace)
  // undefined while loading; null when no key is saved.
  const [hint, setHint] = useSavedSecret(() => act().postman.keyStatus(), () => void connect())
  const [typedKey, setTypedKey] = useState('')
  const [remember, setRemember] = useState(true)
  const [account, setAccount] = useState<PostmanAccount | null>(null)
  const [workspaces, setWorkspaces] = useState<PostmanWorkspace[] | null>(null)
  const [selectedWs, setSelectedWs] = useState<string | null>(null)
  const [items, setItems] = useState<PostmanItems | null>(null)
  const [chosen, setChosen] = useState<Set<string>>(new Set())
  const [globals, setGlobals] = useState(true)
  const [busy, setBusy] = useState<string | null>(null)
  const [error, setError] = useState<string | null>(null)
  const wsRequest = useRef(0)

  // Read at call time, so a call started before the key was saved and dropped still uses the
  // saved one once it was.
  const typedRef = useRef(typedKey)
  typedRef.current = typedKey
  const keyArg = () => (typedRef.current.trim() !== '' ? typedRef.current.trim() : null)
  const get = (path: string) => act().postman.get(path, keyArg())

  const connect = async () => {
    setError(null)
    setBusy('Connecting to Postman…')
    try {
      const me = await labelled('Checking the API key', () => get('/me'))
      if (keyArg() !== null && remember) {
        await act().postman.keySave(keyArg()!)
        setHint(await act().postman.keyStatus())
        // The keychain holds it now; the page does not keep a copy.
        typedRef.current = ''
        setTypedKey('')
      }
      const list = workspacesOf(await labelled('Loading workspaces', () => get('/workspaces')))
      setWorkspaces(list)
      setAccount(accountOf(me))
      setSelectedWs((cur) => (cur !== null && list.some((w) => w.id === cur) ? cur : (list[0]?.id ?? null)))
    } catch (e) {
      setError(errorText(e))
      setAccount(null)
    } finally {
      setBusy(null)
    }
  }


  useEffect(() => {
    if (!account || selectedWs === null) return
    const ticket = ++wsRequest.current
    setItems(null)
    setError(null)
    labelled('Loading the workspace', () => get(workspacePath(selectedWs)))
      .then((reply) => {
        if (ticket !== wsRequest.current) return
        const found = itemsOf(reply)
        setItems(found)
        setChosen(new Set([...found.collections, ...found.environments].map((i) => i.uid)))
      })
      .catch((e) => {
        if (ticket === wsRequest.current) setError(errorText(e))
      })
    // The typed key is read at call time.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [account, selectedWs])

  const existing = useMemo(() => importedIds(workspace, 'postman'), [workspace])

  const forget = async () => {
    await act().postman.keyDelete()
    setHint(null)
    setAccount(null)
    setWorkspaces(null)
    setItems(null)
    setTypedKey('')
  }

  const toggle = (uid: string, on: boolean) =>
    setChosen((cur) => {
      const next = new Set(cur)
      if (on) next.add(uid)
      else next.delete(uid)
      return next
    })

  const runImport = async () => {
    if (!items || selectedWs === null) return
    setError(null)
    try {
      const readers = await import('../../interchange/postman')
      const { result, failures } = await importFromPostman(
        get,
        {
          workspaceId: selectedWs,
          collections: items.collections.filter((i) => chosen.has(i.uid)),
          environments: items.environments.filter((i) => chosen.has(i.uid)),
          globals,
        },
        readers,
        Date.now(),
        setBusy,
      )
      setBusy(null)
      const stats = act().applyImport(result, 'upsert')
      act().notify(`From Postman: ${mergeSummary(stats)}${requestsNote(result)}`)
      // What a collection holds that the import could not bring in, shown as long as an error.
      for (const warning of result.warnings ?? []) act().notify(`Warning: ${warning}`, 'error')
      if (failures.length) setError(`Some items couldn't be imported:\n${failures.join('\n')}`)
      else onDone()
    } catch (e) {
      setBusy(null)
      setError(errorText(e))
    }
  }

  if (hint === undefined) return <p className="muted import-pane">Checking for a saved Postman key…</p>

  const nothingChosen = !globals && !(items && [...items.collections, ...items.environments].some((i) => chosen.has(i.uid)))
  const row = (item: PostmanItem2, icon: 'box' | 'globe') => (
    <label key={item.uid} className="check import-item">
      <input type="checkbox" checked={chosen.has(item.uid)} onChange={(e) => toggle(item.uid, e.target.checked)} />
      <Icon name={icon} /> {item.name}
      {existing.has(item.uid) ? <span className="tag">updates existing</span> : null}
    </label>
  )

  return (
    <div className="import-pane postman-import">
      {!account ? (
        <>
          <p>
            Import collections, environments and globals straight from your Postman account. Zembra reads them through the Postman
            API with your API key; nothing is changed in Postman.
          </p>
          <SecretConnect
            label="Postman API key"
            placeholder={hint !== null ? `Saved key ${hint}` : `${keyPrefix}…`}
            value={typedKey}
            onChange={setTypedKey}
            saved={hint !== null}
            busy={!!busy}
            onConnect={() => void connect()}
            remember={remember}
            onRemember={setRemember}
            rememberLabel="Remember the key in the system keychain"
          />
          <div className="import-help">
            <strong>Getting an API key</strong>
            <ol>
              <li>In Postman, open your account settings through the gear icon.</li>
              <li>
                Open “API keys” and choose “Generate API key” (
                <button type="button" className="link" onClick={() => act().openWebPage(keysPage)}>
                  Open Postman API keys
                </button>
                ).
              </li>
              <li>Name the key, for example “Zembra”, and generate it.</li>
              <li>
                Copy the key, which starts with {keyPrefix}, and paste it above. Keep “Remember the key” ticked: Postman shows it only
                once.
              </li>
            </ol>
            <p className="hint">
              The key can read everything your Postman account can see. Zembra only reads with it. You can revoke it on the same page at
              any time; if your team set an expiry, generate a new one when it expires.
            </p>
          </div>
        </>
      ) : (
        <>
          <div className="import-account">
            <span>
              Connected as <strong>{account.name}</strong>
              {account.email ? ` · ${account.email}` : ''}
            </span>
            <span className="spacer" />
            {hint !== null ? <span className="hint">Key {hint} saved in keychain</span> : null}
            <button type="button" className="link" onClick={() => void forget()}>
              {hint !== null ? 'Forget key' : 'Use another key'}
            </button>
          </div>
          {workspaces && workspaces.length === 0 ? (
            <p className="muted">No workspaces in this account</p>
          ) : (
            <label className="import-select">
              Workspace{' '}
              <select value={selectedWs ?? ''} onChange={(e) => setSelectedWs(e.target.value)}>
                {(workspaces ?? []).map((w) => (
                  <option key={w.id} value={w.id}>
                    {w.name}
                    {w.type ? ` (${w.type})` : ''}
                  </option>
                ))}
              </select>
            </label>
          )}
          {selectedWs !== null && !items && !error ? <p className="muted">Loading workspace…</p> : null}
          {items ? (
            <div className="import-groups">
              <div className="import-group-head">
                <strong>Collections</strong>
                <button type="button" className="link" onClick={() => setChosen((c) => new Set([...c, ...items.collections.map((i) => i.uid)]))}>
                  All
                </button>
                <button
                  type="button"
                  className="link"
                  onClick={() => setChosen((c) => new Set([...c].filter((uid) => !items.collections.some((i) => i.uid === uid))))}
                >
                  None
                </button>
              </div>
              {items.collections.length ? items.collections.map((i) => row(i, 'box')) : <p className="muted">No collections</p>}
              <div className="import-group-head">
                <strong>Environments</strong>
              </div>
              {items.environments.length ? items.environments.map((i) => row(i, 'globe')) : <p className="muted">No environments</p>}
              <label className="check import-item">
                <input type="checkbox" checked={globals} onChange={(e) => setGlobals(e.target.checked)} /> Workspace globals
              </label>
            </div>
          ) : null}
          <div className="import-foot">
            <span className="hint">{busy ?? 'Read-only: nothing is changed in Postman.'}</span>
            <span className="spacer" />
            <button type="button" className="btn primary" disabled={!!busy || nothingChosen} onClick={() => void runImport()}>
              Import
            </button>
          </div>
        </>
      )}
      {error ? <pre className="banner error">{error}</pre> : null}
    </div>
  )
}

type PostmanItem2 = PostmanItems['collections'][number]
