// Shows the one dialog the store's `modal` names.
import { Fragment, lazy, Suspense, type ReactNode } from 'react'
import { shortText } from '../../model/format'
import { findNode } from '../../model/tree'
import type { Modal as ModalRecord } from '../../store/state'
import type { Workspace } from '../../model/records'
import { useAppStore } from '../app-context'
import { Modal, nextModalOrder } from '../kit'
import type { DialogFrameProps } from '../dialogs/frame'
import { linkedDialogs } from './linked-dialogs'

// Each dialog's code loads when it first opens, not with the window.
const ContainerSettingsDialog = lazy(() => import('../dialogs/ContainerSettingsDialog').then((m) => ({ default: m.ContainerSettingsDialog })))
const CookiesDialog = lazy(() => import('../dialogs/CookiesDialog').then((m) => ({ default: m.CookiesDialog })))
const SaveDialog = lazy(() => import('../dialogs/SaveDialog').then((m) => ({ default: m.SaveDialog })))
const EnvironmentsDialog = lazy(() => import('../environments/EnvironmentsDialog').then((m) => ({ default: m.EnvironmentsDialog })))
const CollectionRunDialog = lazy(() => import('../run/CollectionRunDialog').then((m) => ({ default: m.CollectionRunDialog })))
const AboutDialog = lazy(() => import('../about/AboutDialog'))
const SettingsDialog = lazy(() => import('../settings/SettingsDialog'))
const McpFinderDialog = lazy(() => import('../mcp/McpFinderDialog').then((m) => ({ default: m.McpFinderDialog })))

/** How a dialog's frame is drawn: its title, width and class. */
interface DialogFrame {
  title: (modal: ModalRecord, workspace: Workspace) => string
  width?: number
  className?: string
  /** The dialog's content; dialogs not in this build say so. */
  body?: (modal: ModalRecord) => ReactNode
}

const fixed = (title: string) => () => title

/** Every kind of dialog the program opens. Each frame closes on Escape and its close button,
 * so no open dialog ever holds the keyboard without being seen. */
const frames: Record<string, DialogFrame> = {
  settings: { title: fixed('Settings'), width: 860, className: 'settings-modal' },
  about: { title: fixed('About Zembra'), width: 460, className: 'about-modal' },
  environments: { title: fixed('Environments'), width: 900, className: 'env-modal' },
  codegen: { title: fixed('Generate code'), width: 1000, className: 'codegen-modal' },
  import: { title: fixed('Import'), width: 720 },
  cookies: { title: fixed('Cookies'), width: 860 },
  container: {
    title: (m, ws) => {
      const node = typeof m.id === 'string' ? findNode(ws.collections, m.id)?.node : undefined
      if (node?.kind === 'collection') return `Collection: ${shortText(node.name)}`
      if (node?.kind === 'folder') return `Folder: ${shortText(node.name)}`
      return 'Settings'
    },
    width: 780,
    className: 'container-modal',
  },
  save: { title: fixed('Save request'), width: 520 },
  'mcp-finder': { title: fixed('Find MCP servers'), width: 860, className: 'finder-modal' },
  zembra: {
    title: fixed('Collection Zembra'),
    width: 1180,
    className: 'zembra-modal',
    body: (m) => <CollectionRunDialog targetId={typeof m.targetId === 'string' ? m.targetId : undefined} />,
  },
  github: { title: fixed('GitHub'), width: 760 },
}

const text = (v: unknown) => (typeof v === 'string' ? v : undefined)

/** The dialogs drawn in full, each in the frame of its kind (their own body and footer). */
const dialogs: Record<string, (frame: DialogFrameProps, modal: ModalRecord) => ReactNode> = {
  environments: (frame, m) => <EnvironmentsDialog frame={frame} envId={text(m.envId)} />,
  container: (frame, m) => <ContainerSettingsDialog frame={frame} id={text(m.id) ?? ''} initial={text(m.section)} />,
  save: (frame, m) => <SaveDialog frame={frame} tabId={text(m.tabId) ?? ''} />,
  cookies: (frame) => <CookiesDialog frame={frame} />,
  ...linkedDialogs,
  settings: (frame, m) => <SettingsDialog frame={frame} section={text(m.section)} />,
  about: (frame) => <AboutDialog frame={frame} />,
  'mcp-finder': (frame) => <McpFinderDialog frame={frame} />,
}

/** The dialog kinds the router draws. */
export const dialogKinds = Object.keys(frames)

/** The open dialog; a record of a kind not listed shows nothing. */
// Each open dialog's place in the page's dialog order, taken when its record first shows: the
// frame shown while its code loads and the dialog's own frame share it.
const openingOrder = new WeakMap<ModalRecord, number>()

function orderOf(modal: ModalRecord): number {
  let order = openingOrder.get(modal)
  if (order === undefined) openingOrder.set(modal, (order = nextModalOrder()))
  return order
}

export function ModalRouter() {
  const modal = useAppStore((s) => s.modal)
  // The titles read the workspace, which a key typed into a saved request replaces: without a
  // dialog open the router does not follow it.
  const workspace = useAppStore((s) => (s.modal ? s.workspace : null))
  const openModal = useAppStore((s) => s.openModal)
  const frame = modal ? frames[modal.kind] : undefined
  if (!modal || !frame || !workspace) return null
  const draw = dialogs[modal.kind]
  const frameProps = {
    title: frame.title(modal, workspace),
    width: frame.width,
    className: frame.className,
    onClose: () => openModal(null),
    stackOrder: orderOf(modal),
  }
  // While a dialog's code loads (the first time it opens) its frame shows at once, so the
  // dialog is there for Escape and for the eye from the first frame.
  const loading = (
    <Modal {...frameProps} busy>
      <p className="muted">Loading…</p>
    </Modal>
  )
  // Keyed by the whole record, so a dialog that replaces another (the settings of another
  // folder, say) starts afresh.
  if (draw)
    return (
      <Fragment key={JSON.stringify(modal)}>
        <Suspense fallback={loading}>{draw(frameProps, modal)}</Suspense>
      </Fragment>
    )
  return (
    // Keyed by kind, so a dialog that replaces another starts afresh.
    <Modal key={modal.kind} title={frame.title(modal, workspace)} width={frame.width} className={frame.className} onClose={() => openModal(null)}>
      {frame.body ? <Suspense fallback={null}>{frame.body(modal)}</Suspense> : <p className="muted">Not in this build yet.</p>}
    </Modal>
  )
}
