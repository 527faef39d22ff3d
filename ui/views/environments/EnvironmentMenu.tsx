// The environment selector of the top bar: switches the active environment of the active tab's
// collection and the active global one, and leads to where environments are made and edited.
import { useEffect, useRef, useState, type ReactNode } from 'react'
import type { Workspace } from '../../model/records'
import { useAppStore, useAppStoreShallow } from '../app-context'
import { Icon } from '../kit'
import { environmentButton } from './menu-label'

/** Properties of `EnvironmentMenu`. */
export interface EnvironmentMenuProps {
  /** The active tab's collection; none without one. */
  collectionId?: string | null
}

function Entry(props: { label: ReactNode; ticked?: boolean; color?: string; onClick: () => void }) {
  return (
    <button type="button" role="menuitemradio" aria-checked={!!props.ticked} onClick={props.onClick}>
      <span className="env-check">{props.ticked ? <Icon name="check" size={14} /> : null}</span>
      {props.color ? <span className="env-dot" style={{ background: props.color }} /> : null}
      <span className="label">{props.label}</span>
    </button>
  )
}

function Action(props: { label: string; onClick: () => void }) {
  return (
    <button type="button" role="menuitem" onClick={props.onClick}>
      <span className="env-check" />
      <span className="label">{props.label}</span>
    </button>
  )
}

const collectionOf = (workspace: Workspace, id: string | null | undefined) => (id ? workspace.collections.find((c) => c.id === id) : undefined)

/** The button with the active environments' names and its drop-down. */
export function EnvironmentMenu({ collectionId }: EnvironmentMenuProps) {
  // Only what the button shows: a key typed into a request replaces the workspace, and the
  // button stays as it was. The open menu follows the whole workspace.
  const button = useAppStoreShallow((s) => environmentButton(s.workspace, collectionOf(s.workspace, collectionId)))
  const [open, setOpen] = useState(false)
  const ref = useRef<HTMLDivElement>(null)

  useEffect(() => {
    if (!open) return
    const close = () => setOpen(false)
    const onDown = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) close()
    }
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault()
        close()
      }
    }
    window.addEventListener('mousedown', onDown, true)
    window.addEventListener('keydown', onKey)
    window.addEventListener('blur', close)
    return () => {
      window.removeEventListener('mousedown', onDown, true)
      window.removeEventListener('keydown', onKey)
      window.removeEventListener('blur', close)
    }
  }, [open])

  return (
    <div className="env-selector" ref={ref}>
      <button
        type="button"
        className="btn subtle env-button"
        title={button.title}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <span
          className="env-dot"
          style={button.color ? { background: button.color } : { border: '1px solid var(--border-strong)' }}
        />
        <span className="env-label">{button.label}</span>
        <Icon name="chevronDown" size={14} />
      </button>
      {open ? <EnvironmentList collectionId={collectionId} close={() => setOpen(false)} /> : null}
    </div>
  )
}

/** The open drop-down: the collection's and the global environments, and the actions. */
function EnvironmentList({ collectionId, close }: EnvironmentMenuProps & { close: () => void }) {
  const workspace = useAppStore((s) => s.workspace)
  const setActiveEnvironment = useAppStore((s) => s.setActiveEnvironment)
  const updateContainer = useAppStore((s) => s.updateContainer)
  const createEnvironment = useAppStore((s) => s.createEnvironment)
  const openModal = useAppStore((s) => s.openModal)
  const collection = collectionOf(workspace, collectionId)

  /** Closes the menu first, then runs the entry. */
  const choose = (fn: () => void) => () => {
    close()
    fn()
  }

  const activeLocal = collection?.activeEnvironmentId ?? null
  const localNames = collection ? collection.environments ?? [] : []

  return (
    <div className="env-menu" role="menu">
      {collection ? (
        <>
          <div className="env-group">{collection.name}</div>
          <Entry
            label="Base only"
            ticked={!localNames.some((e) => e.id === activeLocal)}
            onClick={choose(() => updateContainer(collection.id, { activeEnvironmentId: null }))}
          />
          {localNames.map((e) => (
            <Entry
              key={e.id}
              label={e.name}
              color={e.color}
              ticked={e.id === activeLocal}
              onClick={choose(() => updateContainer(collection.id, { activeEnvironmentId: e.id }))}
            />
          ))}
          <div className="sep" />
        </>
      ) : null}
      <div className="env-group">Global</div>
      <Entry
        label="None"
        ticked={!workspace.environments.some((e) => e.id === workspace.activeEnvironmentId)}
        onClick={choose(() => setActiveEnvironment(null))}
      />
      {workspace.environments.map((e) => (
        <Entry
          key={e.id}
          label={e.name}
          color={e.color}
          ticked={e.id === workspace.activeEnvironmentId}
          onClick={choose(() => setActiveEnvironment(e.id))}
        />
      ))}
      <div className="sep" />
      {collection ? <Action label={`New ${collection.name} environment…`} onClick={choose(() => createEnvironment(collection.id))} /> : null}
      <Action label="New global environment…" onClick={choose(() => createEnvironment('global'))} />
      {collection ? (
        <Action
          label={`Manage ${collection.name} environments…`}
          onClick={choose(() => openModal({ kind: 'container', id: collection.id, section: 'environments' }))}
        />
      ) : null}
      <Action label="Manage global environments…" onClick={choose(() => openModal({ kind: 'environments' }))} />
    </div>
  )
}
