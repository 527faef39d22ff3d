// Saves a tab's draft as a new request in a chosen collection or folder.
import { useLayoutEffect, useRef, useState } from 'react'
import { listContainers } from '../../model/tree'
import { useAppStore } from '../app-context'
import { Icon, Modal } from '../kit'
import { canPressSave, canSaveByEnter, proposedContainer } from './dialog-rules'
import type { DialogFrameProps } from './frame'

/** Properties of `SaveDialog`. */
export interface SaveDialogProps {
  tabId: string
  frame: DialogFrameProps
}

/** The save dialog; nothing once the tab is gone. */
export function SaveDialog({ tabId, frame }: SaveDialogProps) {
  const tab = useAppStore((s) => s.tabs.find((t) => t.id === tabId))
  const collections = useAppStore((s) => s.workspace.collections)
  const saveTabAs = useAppStore((s) => s.saveTabAs)
  const addCollection = useAppStore((s) => s.addCollection)
  const [name, setName] = useState(() => tab?.draft.name || 'New Request')
  const [chosen, setChosen] = useState<string | null>(() => (tab ? proposedContainer(collections, tab) : null))
  // The proposed name opens selected: a name typed at once replaces it. Selected as the field
  // takes the focus, before keys typed meanwhile are handed to it.
  const nameField = useRef<HTMLInputElement>(null)
  useLayoutEffect(() => nameField.current?.select(), [])
  if (!tab) return null

  const containers = listContainers(collections)
  // A choice whose container was deleted meanwhile counts as none.
  const target = containers.some((c) => c.container.id === chosen) ? chosen : null
  const save = (into: string | null = target) => {
    if (into) saveTabAs(tabId, into, name)
  }

  const footer = (
    <>
      <button type="button" className="btn subtle" onClick={() => setChosen(addCollection('New Collection'))}>
        <Icon name="plus" /> New collection
      </button>
      <span className="spacer" />
      <button type="button" className="btn" onClick={frame.onClose}>
        Cancel
      </button>
      <button type="button" className="btn primary" disabled={!canPressSave(name, target)} onClick={() => save()}>
        Save
      </button>
    </>
  )

  return (
    <Modal {...frame} footer={footer}>
      <div className="field-block">
        <label className="field-block">
          <span>Name</span>
          <input
            ref={nameField}
            aria-label="Name"
            autoFocus
            value={name}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && canSaveByEnter(target)) {
                e.preventDefault()
                save()
              }
            }}
          />
        </label>
        <span>Save to</span>
        {containers.length === 0 ? (
          <p className="muted">Create a collection to save into.</p>
        ) : (
          <div className="save-targets" role="listbox" aria-label="Save to">
            {containers.map(({ container, depth }) => (
              <button
                key={container.id}
                type="button"
                role="option"
                aria-selected={container.id === target}
                className={container.id === target ? 'save-target active' : 'save-target'}
                style={{ paddingLeft: 10 + 16 * depth }}
                onClick={() => setChosen(container.id)}
                onKeyDown={(e) => {
                  // Enter on a destination saves there, as Enter in the name field does.
                  if (e.key !== 'Enter' || !canSaveByEnter(container.id)) return
                  e.preventDefault()
                  setChosen(container.id)
                  save(container.id)
                }}
              >
                <Icon name={container.kind === 'collection' ? 'box' : 'folder'} />
                {container.name}
              </button>
            ))}
          </div>
        )}
      </div>
    </Modal>
  )
}
