// The GitHub dialog: save chosen collections (and the global environments) to a folder of a
// repository, and load them back.
import { useEffect, useMemo, useRef, useState } from 'react'
import type { JsonValue } from '../../api/wire'
import { errorText } from '../../model/errors'
import { countRequests } from '../../model/tree'
import { useAppStore } from '../app-context'
import type { DialogFrameProps } from '../dialogs/frame'
import { Modal } from '../kit'
import { countedExact, mergeSummary, requestsNote } from '../import/import-texts'
import { useStoreGet } from '../import/use-store-get'
import {
  collectionFileName,
  collectionFileText,
  environmentsFile,
  environmentsFileText,
  githubErrorText,
  loadFiles,
  normalizeFolder,
  parseRepository,
  restoreSecrets,
  saveFiles,
  secretCount,
  type GithubCall,
  type Place,
  type PlannedFile,
} from '../../linked/github'
import { SecretConnect, useSavedSecret } from '../dialogs/SecretConnect'

const fineGrainedPage = 'https://github.com/settings/personal-access-tokens/new'
const classicPage = 'https://github.com/settings/tokens/new?scopes=repo&description=Zembra'

/** The repository as last checked. */
type RepoState =
  | { kind: 'idle' | 'invalid' | 'checking' | 'missing' }
  | { kind: 'error'; message: string }
  | { kind: 'ok'; private: boolean; defaultBranch: string; url: string; canPush: boolean }

/** Properties of `GithubSyncDialog`. */
export interface GithubSyncDialogProps {
  frame: DialogFrameProps
  /** The collection to preselect; all are preselected without one. */
  collectionId?: string
}

type Obj = Record<string, JsonValue>
const obj = (v: JsonValue | undefined): Obj => (v && typeof v === 'object' && !Array.isArray(v) ? v : {})

/** The GitHub dialog. A typed token lives only here while the dialog is open; once saved in the
 * keychain it is dropped, and the calls use the saved one. */
export function GithubSyncDialog({ frame, collectionId }: GithubSyncDialogProps) {
  const act = useStoreGet()
  const workspace = useAppStore((s) => s.workspace)
  const stored = useAppStore((s) => s.settings.github)
  // undefined while asking the keychain; null when no token is saved.
  const [hint, setHint] = useSavedSecret(() => act().github.tokenStatus(), () => void connect())
  const [typedToken, setTypedToken] = useState('')
  const [remember, setRemember] = useState(true)
  const [account, setAccount] = useState<{ login: string; name: string } | null>(null)
  const [repoText, setRepoText] = useState(stored.repo)
  const [branch, setBranch] = useState(stored.branch)
  const [folder, setFolder] = useState(stored.dir || 'zembra')
  const [includeEnvironments, setIncludeEnvironments] = useState(stored.includeEnvironments)
  const [includeSecrets, setIncludeSecrets] = useState(stored.includeSecrets)
  const [message, setMessage] = useState('')
  const [repoState, setRepoState] = useState<RepoState>({ kind: 'idle' })
  const [visibility, setVisibility] = useState<'private' | 'public'>('private')
  const [selected, setSelected] = useState<Set<string>>(
    () => new Set(collectionId !== undefined ? [collectionId] : workspace.collections.map((c) => c.id)),
  )
  const [busy, setBusy] = useState<string | null>(null)
  const [error, setError] = useState<string | null>(null)
  const checkTicket = useRef(0)

  // Read at call time, so a call started before the token was saved and dropped still uses the
  // saved one once it was.
  const typedRef = useRef(typedToken)
  typedRef.current = typedToken
  const tokenArg = () => (typedRef.current.trim() !== '' ? typedRef.current.trim() : null)
  const call: GithubCall = (method, path, body) => act().github.request(method, path, body, tokenArg())
  const repo = parseRepository(repoText)

  const connect = async () => {
    setError(null)
    setBusy('Connecting to GitHub…')
    try {
      const reply = await call('GET', '/user')
      if (reply.status !== 200) throw new Error(githubErrorText('Checking the access token', reply))
      const body = obj(reply.body)
      const login = String(body.login ?? '')
      if (tokenArg() !== null && remember) {
        await act().github.tokenSave(tokenArg()!)
        setHint(await act().github.tokenStatus())
        // The keychain holds it now; the page does not keep a copy.
        typedRef.current = ''
        setTypedToken('')
      }
      setAccount({ login, name: typeof body.name === 'string' && body.name !== '' ? body.name : login })
      setRepoText((cur) => (cur.trim() === '' ? `${login}/zembra-collections` : cur))
    } catch (e) {
      setError(errorText(e))
      setAccount(null)
    } finally {
      setBusy(null)
    }
  }


  // The repository is checked 450 ms after its field last changed, and after connecting.
  useEffect(() => {
    if (!account) return
    const ticket = ++checkTicket.current
    if (repoText.trim() === '') return setRepoState({ kind: 'idle' })
    const parsed = parseRepository(repoText)
    if (!parsed) return setRepoState({ kind: 'invalid' })
    const timer = setTimeout(async () => {
      setRepoState({ kind: 'checking' })
      let next: RepoState
      try {
        const reply = await call('GET', `/repos/${encodeURIComponent(parsed.owner)}/${encodeURIComponent(parsed.name)}`)
        const body = obj(reply.body)
        if (reply.status === 404) next = { kind: 'missing' }
        else if (reply.status !== 200) next = { kind: 'error', message: githubErrorText('Checking the repository', reply) }
        else
          next = {
            kind: 'ok',
            private: body.private === true,
            defaultBranch: typeof body.default_branch === 'string' && body.default_branch ? body.default_branch : 'main',
            url: String(body.html_url ?? ''),
            canPush: 'permissions' in body ? obj(body.permissions).push === true : true,
          }
      } catch (e) {
        next = { kind: 'error', message: errorText(e) }
      }
      if (ticket === checkTicket.current) setRepoState(next)
    }, 450)
    return () => clearTimeout(timer)
    // The token is read at call time.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [account, repoText])

  const forget = async () => {
    await act().github.tokenDelete()
    setHint(null)
    setAccount(null)
    setTypedToken('')
    setRepoState({ kind: 'idle' })
  }

  const createRepository = async () => {
    if (!repo || !account) return
    setError(null)
    setBusy(`Creating ${visibility} repository ${repo.owner}/${repo.name}…`)
    try {
      const own = repo.owner.toLowerCase() === account.login.toLowerCase()
      const path = own ? '/user/repos' : `/orgs/${encodeURIComponent(repo.owner)}/repos`
      const reply = await call('POST', path, {
        name: repo.name,
        private: visibility === 'private',
        description: 'API collections saved from Zembra',
        auto_init: true,
      })
      if (reply.status === 201) {
        const body = obj(reply.body)
        const full = typeof body.full_name === 'string' ? body.full_name : `${repo.owner}/${repo.name}`
        checkTicket.current++
        setRepoText(full)
        setRepoState({
          kind: 'ok',
          private: visibility === 'private',
          defaultBranch: typeof body.default_branch === 'string' && body.default_branch ? body.default_branch : 'main',
          url: String(body.html_url ?? ''),
          canPush: true,
        })
        act().notify(`Created ${visibility} repository ${full}`)
      } else if (reply.status === 404 && !own) {
        throw new Error(
          `Creating the repository: “${repo.owner}” isn’t an organization you can create repositories in. To create it in your own account, use ${account.login}/${repo.name}.`,
        )
      } else {
        throw new Error(githubErrorText('Creating the repository', reply))
      }
    } catch (e) {
      setError(errorText(e))
    } finally {
      setBusy(null)
    }
  }

  const ready = repoState.kind === 'ok' && repo !== null
  const place = (): Place | null =>
    ready && repo ? { repo, branch: branch.trim(), defaultBranch: repoState.defaultBranch, folder: normalizeFolder(folder) } : null

  const writeSettings = () =>
    act().updateSettings({
      github: {
        repo: repo ? `${repo.owner}/${repo.name}` : repoText,
        branch: branch.trim(),
        dir: normalizeFolder(folder),
        includeEnvironments,
        includeSecrets,
      },
    })

  const save = async () => {
    const p = place()
    if (!p || repoState.kind !== 'ok') return
    const full = `${p.repo.owner}/${p.repo.name}`
    const chosen = workspace.collections.filter((c) => selected.has(c.id))
    if (includeSecrets && !repoState.private) {
      const ok = await act().confirm({
        title: 'Public repository',
        message: `${full} is public. Saving with secret values includes them in a repository anyone can read. Save anyway?`,
        okLabel: 'Save with secrets',
        cancelLabel: 'Cancel',
      })
      if (!ok) return
    }
    const commit =
      message.trim() || (chosen.length === 1 ? `Update ${chosen[0].name} from Zembra` : `Update ${chosen.length} collections from Zembra`)
    setError(null)
    try {
      const { exportWorkspaceJson } = await import('../../interchange/own-format')
      const ws = act().workspace
      const planned: PlannedFile[] = chosen.map((c) => ({
        name: collectionFileName(c),
        text: collectionFileText(exportWorkspaceJson, ws, c, includeSecrets),
        collectionId: c.id,
      }))
      if (includeEnvironments) planned.push({ name: environmentsFile, text: environmentsFileText(exportWorkspaceJson, ws, includeSecrets) })
      const counts = await saveFiles(call, p, planned, commit, setBusy)
      writeSettings()
      const parts = [
        counts.saved && `${counts.saved} saved`,
        counts.unchanged && `${counts.unchanged} unchanged`,
        counts.renamed && `${counts.renamed} renamed`,
      ].filter((x): x is string => typeof x === 'string')
      act().notify(`GitHub ${full}: ${parts.length ? parts.join(', ') : 'nothing to save'}`)
      frame.onClose()
    } catch (e) {
      setError(errorText(e))
    } finally {
      setBusy(null)
    }
  }

  const load = async () => {
    const p = place()
    if (!p) return
    const full = `${p.repo.owner}/${p.repo.name}`
    setError(null)
    try {
      const { detectImport } = await import('../../interchange/own-format')
      const loaded = await loadFiles(call, p, detectImport, setBusy)
      setBusy(null)
      const ws = act().workspace
      const replaced = loaded.collections.filter((c) => ws.collections.some((l) => l.id === c.id))
      if (replaced.length) {
        const ok = await act().confirm({
          title: 'Load from GitHub',
          message: `Loading replaces ${replaced.map((c) => `“${c.name}”`).join(', ')} on this computer with the version saved in ${full}. Changes made here since then are lost.`,
          okLabel: 'Load',
          cancelLabel: 'Cancel',
        })
        if (!ok) return
      }
      const result = restoreSecrets(loaded, act().workspace)
      const stats = act().applyImport(result, 'upsert', true)
      writeSettings()
      act().notify(`From GitHub ${full}: ${mergeSummary(stats)}${requestsNote(result)}`)
      frame.onClose()
    } catch (e) {
      setError(errorText(e))
    } finally {
      setBusy(null)
    }
  }

  const secrets = useMemo(() => secretCount(workspace, selected, includeEnvironments), [workspace, selected, includeEnvironments])
  const full = repo ? `${repo.owner}/${repo.name}` : ''
  const effectiveBranch = branch.trim() || (repoState.kind === 'ok' ? repoState.defaultBranch : '')
  const canPush = repoState.kind === 'ok' && repoState.canPush
  const nothingToSave = !includeEnvironments && !workspace.collections.some((c) => selected.has(c.id))

  const toggle = (id: string, on: boolean) =>
    setSelected((cur) => {
      const next = new Set(cur)
      if (on) next.add(id)
      else next.delete(id)
      return next
    })

  const footer = account ? (
    <>
      <span className="hint">
        {busy ?? (ready ? `${full} · ${effectiveBranch}${normalizeFolder(folder) ? ` · /${normalizeFolder(folder)}` : ''}` : '')}
      </span>
      <span className="spacer" />
      <button type="button" className="btn" disabled={!!busy || !ready} title="Load every Zembra file in the folder into this workspace" onClick={() => void load()}>
        Load from GitHub
      </button>
      <button type="button" className="btn primary" disabled={!!busy || !ready || !canPush || nothingToSave} onClick={() => void save()}>
        Save to GitHub
      </button>
    </>
  ) : undefined

  let body
  if (hint === undefined) body = <p className="muted">Checking for a saved GitHub token…</p>
  else if (!account)
    body = (
      <>
        <p>Save collections to a GitHub repository, and load them back on any computer. Zembra talks to GitHub with a personal access token.</p>
        <SecretConnect
          label="GitHub access token"
          placeholder={hint !== null ? `Saved token ${hint}` : 'github_pat_… or ghp_…'}
          value={typedToken}
          onChange={setTypedToken}
          saved={hint !== null}
          busy={!!busy}
          onConnect={() => void connect()}
          remember={remember}
          onRemember={setRemember}
          rememberLabel="Remember the token in the system keychain"
        />
        <div className="import-help">
          <strong>Getting an access token</strong>
          <ol>
            <li>
              Open{' '}
              <button type="button" className="link" onClick={() => act().openWebPage(fineGrainedPage)}>
                Settings → Developer settings → Fine-grained tokens → Generate new token
              </button>
              .
            </li>
            <li>
              Under “Repository access” choose “All repositories” (needed for Zembra to create a repository) or “Only select repositories”
              to use one that already exists.
            </li>
            <li>
              Under “Permissions → Repository permissions” set “Contents” to “Read and write”, and “Administration” to “Read and write” if
              Zembra should create the repository.
            </li>
            <li>Generate the token, copy it, and paste it above.</li>
          </ol>
          <p className="hint">
            A{' '}
            <button type="button" className="link" onClick={() => act().openWebPage(classicPage)}>
              classic token
            </button>{' '}
            with the “repo” scope works too. Zembra only reads and writes files in the repository and folder you choose, and can create a
            repository; it never deletes one.
          </p>
        </div>
      </>
    )
  else
    body = (
      <>
        <div className="import-account">
          <span>
            Connected as <strong>{account.login}</strong>
            {account.name !== account.login ? ` · ${account.name}` : ''}
          </span>
          <span className="spacer" />
          {hint !== null ? <span className="hint">Token {hint} saved in keychain</span> : null}
          <button type="button" className="link" onClick={() => void forget()}>
            {hint !== null ? 'Forget token' : 'Use another token'}
          </button>
        </div>
        <div className="github-fields">
          <label>
            Repository <input aria-label="Repository" placeholder="owner/name" value={repoText} onChange={(e) => setRepoText(e.target.value)} />
          </label>
          <label>
            Branch{' '}
            <input
              aria-label="Branch"
              placeholder={repoState.kind === 'ok' ? repoState.defaultBranch : 'default'}
              value={branch}
              onChange={(e) => setBranch(e.target.value)}
            />
          </label>
          <label>
            Folder <input aria-label="Folder" placeholder="(top level)" value={folder} onChange={(e) => setFolder(e.target.value)} />
          </label>
        </div>
        <div className="github-repo-state">
          {repoState.kind === 'checking' ? `Checking ${repoText.trim()}…` : null}
          {repoState.kind === 'invalid' ? `Enter the repository as owner/name, for example ${account.login}/zembra-collections.` : null}
          {repoState.kind === 'error' ? repoState.message : null}
          {repoState.kind === 'ok' ? (
            <>
              <span className="tag">{repoState.private ? 'Private' : 'Public'}</span>{' '}
              <button type="button" className="link" onClick={() => act().openWebPage(repoState.url)}>
                {full}
              </button>
              {repoState.canPush ? null : ' · this token can read but not write to it'}
            </>
          ) : null}
          {repoState.kind === 'missing' ? (
            <>
              <strong>{full}</strong> doesn’t exist (or the token can’t see it). Create it:{' '}
              <select aria-label="Visibility" value={visibility} onChange={(e) => setVisibility(e.target.value as 'private' | 'public')}>
                <option value="private">Private</option>
                <option value="public">Public</option>
              </select>{' '}
              <button type="button" className="btn" disabled={!!busy} onClick={() => void createRepository()}>
                Create {visibility} repository
              </button>
              <span className="hint">
                {' '}
                {visibility === 'private'
                  ? 'Only you, and people you invite, can see it.'
                  : 'Anyone on the internet can see it. Secret values are still left out unless you include them.'}
              </span>
            </>
          ) : null}
        </div>
        <div className="import-groups">
          <div className="import-group-head">
            <strong>Collections to save</strong>
            <button type="button" className="link" onClick={() => setSelected(new Set(workspace.collections.map((c) => c.id)))}>
              All
            </button>
            <button type="button" className="link" onClick={() => setSelected(new Set())}>
              None
            </button>
          </div>
          {workspace.collections.length === 0 ? <p className="muted">No collections</p> : null}
          {workspace.collections.map((c) => (
            <label key={c.id} className="check import-item">
              <input type="checkbox" checked={selected.has(c.id)} onChange={(e) => toggle(c.id, e.target.checked)} /> {c.name}
              <span className="hint">{countRequests(c.items)}</span>
            </label>
          ))}
        </div>
        <div className="github-options">
          <label className="check">
            <input type="checkbox" checked={includeEnvironments} onChange={(e) => setIncludeEnvironments(e.target.checked)} /> Also save global
            environments and globals
          </label>
          <label className="check">
            <input type="checkbox" checked={includeSecrets} onChange={(e) => setIncludeSecrets(e.target.checked)} /> Include values of secret
            variables
          </label>
          <p className="hint">
            {includeSecrets
              ? `${countedExact(secrets, 'secret value')} will be written to the repository.`
              : `Secret variables are saved with empty values${secrets ? ` (${secrets})` : ''}; loading keeps the values on this computer.`}{' '}
            OAuth 2.0 tokens are never saved. Passwords and tokens typed straight into auth settings are saved as they are, so prefer secret
            variables for those.
          </p>
          <label>
            Commit message{' '}
            <input aria-label="Commit message" placeholder="Update collections from Zembra" value={message} onChange={(e) => setMessage(e.target.value)} />
          </label>
        </div>
      </>
    )

  return (
    <Modal {...frame} footer={footer} className="github-modal">
      <div className="import-pane">
        {body}
        {error ? <pre className="banner error">{error}</pre> : null}
      </div>
    </Modal>
  )
}
