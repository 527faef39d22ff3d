// The import, GitHub and generate-code dialogs, each loaded the first time it opens (the modal
// router shows their frame meanwhile): none is needed at start-up.
import { lazy, type ReactNode } from 'react'
import type { Modal as ModalRecord } from '../../store/state'
import type { DialogFrameProps } from '../dialogs/frame'

const ImportDialog = lazy(() => import('../import/ImportDialog').then((m) => ({ default: m.ImportDialog })))
const GithubSyncDialog = lazy(() => import('../github/GithubSyncDialog').then((m) => ({ default: m.GithubSyncDialog })))
const CodegenDialog = lazy(() => import('../codegen/CodegenDialog').then((m) => ({ default: m.CodegenDialog })))

const text = (v: unknown) => (typeof v === 'string' ? v : undefined)

/** The modal router's entries for these dialogs. */
export const linkedDialogs: Record<string, (frame: DialogFrameProps, modal: ModalRecord) => ReactNode> = {
  import: (frame, m) => <ImportDialog frame={frame} tab={text(m.tab)} />,
  github: (frame, m) => <GithubSyncDialog frame={frame} collectionId={text(m.collectionId)} />,
  codegen: (frame, m) => <CodegenDialog frame={frame} tabId={text(m.tabId) ?? ''} />,
}
