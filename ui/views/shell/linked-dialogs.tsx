// The import, GitHub and generate-code dialogs, each loaded the first time it opens: none is
// needed at start-up.
import { lazy, Suspense, type ReactNode } from 'react'
import type { Modal as ModalRecord } from '../../store/state'
import type { DialogFrameProps } from '../dialogs/frame'
import { Modal } from '../kit'

const ImportDialog = lazy(() => import('../import/ImportDialog').then((m) => ({ default: m.ImportDialog })))
const GithubSyncDialog = lazy(() => import('../github/GithubSyncDialog').then((m) => ({ default: m.GithubSyncDialog })))
const CodegenDialog = lazy(() => import('../codegen/CodegenDialog').then((m) => ({ default: m.CodegenDialog })))

const text = (v: unknown) => (typeof v === 'string' ? v : undefined)

/** The frame alone, while the dialog's code loads. */
const loading = (frame: DialogFrameProps, body: ReactNode) => (
  <Suspense
    fallback={
      <Modal {...frame}>
        <p className="muted">Loading…</p>
      </Modal>
    }
  >
    {body}
  </Suspense>
)

/** The modal router's entries for these dialogs. */
export const linkedDialogs: Record<string, (frame: DialogFrameProps, modal: ModalRecord) => ReactNode> = {
  import: (frame, m) => loading(frame, <ImportDialog frame={frame} tab={text(m.tab)} />),
  github: (frame, m) => loading(frame, <GithubSyncDialog frame={frame} collectionId={text(m.collectionId)} />),
  codegen: (frame, m) => loading(frame, <CodegenDialog frame={frame} tabId={text(m.tabId) ?? ''} />),
}
