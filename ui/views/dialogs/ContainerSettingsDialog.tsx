// The settings of one collection or folder: name and description, authentication, headers,
// scripts and, for collections, variables and environments.
import { useState } from 'react'
import type { Collection, Container } from '../../model/records'
import { countRequests, findNode } from '../../model/tree'
import { useAppStore } from '../app-context'
import { useTransferVariables } from '../environments/TransferVariablesDialog'
import { Field, Modal, SubTabs } from '../kit'
import { AuthEditor } from '../request/AuthEditor'
import { KeyValueEditor } from '../request/KeyValueEditor'
import { ScriptsEditor } from '../scripts-editor/ScriptsEditor'
import { CollectionEnvironments } from './CollectionEnvironments'
import { containerSections, inheritedAuth, type ContainerSection } from './dialog-rules'
import type { DialogFrameProps } from './frame'

/** Properties of `ContainerSettingsDialog`. */
export interface ContainerSettingsDialogProps {
  /** The collection or folder. */
  id: string
  /** The section shown first; "general" by default. */
  initial?: string
  frame: DialogFrameProps
}

function CollectionVariables({ collection }: { collection: Collection }) {
  const updateContainer = useAppStore((s) => s.updateContainer)
  const transfer = useTransferVariables(`coll:${collection.id}`)
  return (
    <>
      <p className="hint">The collection's base variables, available to its requests as {'{{name}}'}. Environments override these.</p>
      <KeyValueEditor items={collection.variables} onChange={(variables) => updateContainer(collection.id, { variables })} keyPlaceholder="Variable" {...transfer.rowProps} />
      {transfer.dialog}
    </>
  )
}

function Section({ section, node }: { section: ContainerSection['id']; node: Container }) {
  const collections = useAppStore((s) => s.workspace.collections)
  const updateContainer = useAppStore((s) => s.updateContainer)
  const owner = findNode(collections, node.id)?.collection
  switch (section) {
    case 'general':
      return (
        <div className="field-block">
          <Field label="Name">
            <input aria-label="Name" value={node.name} onChange={(e) => updateContainer(node.id, { name: e.target.value })} />
          </Field>
          <Field label="Description">
            <textarea aria-label="Description" rows={6} value={node.description} onChange={(e) => updateContainer(node.id, { description: e.target.value })} />
          </Field>
          <p className="muted">{countRequests(node.items)} requests</p>
        </div>
      )
    case 'auth':
      return (
        <>
          <p className="hint">Requests inside set to “Inherit from parent” use this.</p>
          <AuthEditor
            auth={node.auth}
            onChange={(auth) => updateContainer(node.id, { auth })}
            allowInherit={node.kind !== 'collection'}
            inheritedFrom={node.kind === 'collection' ? undefined : inheritedAuth(collections, node.id)}
            collectionId={owner?.id ?? null}
          />
        </>
      )
    case 'headers':
      return (
        <>
          <p className="hint">Sent with every request inside. A request header with the same name replaces it.</p>
          <KeyValueEditor items={node.headers} onChange={(headers) => updateContainer(node.id, { headers })} keyPlaceholder="Header" headerSuggestions />
        </>
      )
    case 'scripts':
      return (
        <div className="container-scripts">
          <ScriptsEditor scripts={node.scripts ?? {}} onChange={(scripts) => updateContainer(node.id, { scripts })} owner={node.kind === 'collection' ? 'collection' : 'folder'} />
        </div>
      )
    case 'variables':
      return node.kind === 'collection' ? <CollectionVariables collection={node} /> : null
    case 'environments':
      return node.kind === 'collection' ? <CollectionEnvironments collection={node} /> : null
  }
}

/** The dialog; nothing when the id names no collection or folder. Every edit goes to the store
 * at once; only the shown section is kept here. */
export function ContainerSettingsDialog({ id, initial = 'general', frame }: ContainerSettingsDialogProps) {
  const node = useAppStore((s) => findNode(s.workspace.collections, id)?.node)
  const [section, setSection] = useState(initial)
  if (!node || node.kind === 'request') return null
  const sections = containerSections(node)
  const shown = sections.find((s) => s.id === section)?.id ?? 'general'
  return (
    <Modal {...frame}>
      <div className="container-body">
        <SubTabs value={shown} onChange={setSection} items={sections} />
        <div className="pad">
          <Section section={shown} node={node} />
        </div>
      </div>
    </Modal>
  )
}
