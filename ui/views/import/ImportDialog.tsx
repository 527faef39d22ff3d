// The Import dialog: pasted text, a file, a Postman account or the Insomnia app's data.
import { useState } from 'react'
import { errorText } from '../../model/errors'
import { shortText } from '../../model/format'
import type { ImportJob } from '../../interchange/import-job'
import type { ImportResult } from '../../model/import-result'
import { useAppStore } from '../app-context'
import type { DialogFrameProps } from '../dialogs/frame'
import { Icon, Modal, SubTabs } from '../kit'
import { importedNotice, resultLines } from './import-texts'
import { InsomniaImport } from './InsomniaImport'
import { PostmanImport } from './PostmanImport'
import { useCancellableLoad } from '../use-cancellable-load'
import { useShownAfter } from '../use-shown-after'
import { useModule } from './use-module'

/** The dialog's tabs, in order. */
export type ImportTab = 'paste' | 'file' | 'postman' | 'insomnia'

const tabs: Array<{ id: ImportTab; label: string }> = [
  { id: 'paste', label: 'Paste' },
  { id: 'file', label: 'From file' },
  { id: 'postman', label: 'From Postman' },
  { id: 'insomnia', label: 'From Insomnia' },
]

/** A detection under way: what is read, and the share of the import received (null before). */
/** A detection quicker than this never shows its progress. */
const kShowBusyAfterMs = 250

/** Pasted texts up to this length are detected on the page: quicker than a worker's start. */
const kDetectOnPageUpTo = 256 * 1024

const isTab = (v: unknown): v is ImportTab => tabs.some((t) => t.id === v)

const placeholder = `curl -X GET https://api.example.com/users \\
  -H "Accept: application/json"

…or paste exported JSON`

/** Properties of `ImportDialog`. */
export interface ImportDialogProps {
  frame: DialogFrameProps
  /** The tab shown first; "paste" when missing or unknown. */
  tab?: string
}

/** The Import dialog. Paste and From file share one text, its detection and its error. */
export function ImportDialog({ frame, tab: first }: ImportDialogProps) {
  const applyImport = useAppStore((s) => s.applyImport)
  const notify = useAppStore((s) => s.notify)
  const chooseImportFile = useAppStore((s) => s.chooseImportFile)
  const readFileBase64 = useAppStore((s) => s.readFileBase64)
  const detector = useModule(() => import('../../interchange/own-format'))
  const [tab, setTab] = useState<ImportTab>(isTab(first) ? first : 'paste')
  const [text, setText] = useState('')
  const [result, setResult] = useState<ImportResult | null>(null)
  const [error, setError] = useState<string | null>(null)
  const [fileError, setFileError] = useState(false)

  // A large text, and every file, is read off the page's thread; one that takes a while shows
  // how far it got, with a Cancel. A newer text or file replaces a detection under way.
  const load = useCancellableLoad()
  const busy = load.busy
  const busyShown = useShownAfter(busy?.id, kShowBusyAfterMs)

  /** Detects `job` in the worker; `fromFile` says its failures show although no text is kept. */
  const detectOffPage = (label: string, job: () => Promise<ImportJob>, fromFile: boolean) =>
    load.start(label, async (turn) => {
      setResult(null)
      setError(null)
      try {
        const [input, { detectImportOffPage }] = await Promise.all([job(), import('../../interchange/import-load')])
        if (turn.cancelled) return
        const detection = detectImportOffPage(input, turn.progress)
        turn.onCancel(detection.cancel)
        const found = await detection.result
        if (turn.cancelled) return
        setResult(found)
      } catch (e) {
        // A cancelled detection rejects too; it has nothing to show.
        if (turn.cancelled) return
        setError(errorText(e))
        setFileError(fromFile)
      }
    })

  const detect = async (value: string) => {
    setText(value)
    setFileError(false)
    if (value.length > kDetectOnPageUpTo) return detectOffPage('the text', async () => ({ text: value }), false)
    load.cancel()
    const m = detector ?? (await import('../../interchange/own-format'))
    try {
      setResult(m.detectImport(value))
      setError(null)
    } catch (e) {
      setResult(null)
      setError(errorText(e))
    }
  }

  // A file's text is not kept for the Paste tab: it may be megabytes, and a text area holding
  // them stalls the page.
  const chooseFile = async () => {
    try {
      const path = await chooseImportFile()
      if (!path) return
      setText('')
      await detectOffPage(path, async () => ({ base64: await readFileBase64(path), path }), true)
    } catch (e) {
      setError(errorText(e))
      setFileError(true)
    }
  }

  const doImport = () => {
    if (!result) return
    applyImport(result)
    notify(importedNotice(result))
    frame.onClose()
  }

  const textTab = tab === 'paste' || tab === 'file'
  const footer = textTab ? (
    <>
      <span className="spacer" />
      <button type="button" className="btn" onClick={frame.onClose}>
        Cancel
      </button>
      <button type="button" className="btn primary" disabled={!result || busy !== null} onClick={doImport}>
        Import
      </button>
    </>
  ) : undefined

  return (
    <Modal {...frame} footer={footer} className="import-modal">
      <SubTabs value={tab} onChange={(id) => setTab(id as ImportTab)} items={tabs} />
      {tab === 'paste' ? (
        <div className="import-body">
          <textarea
            className="import-text mono"
            aria-label="Text to import"
            spellCheck={false}
            autoFocus
            placeholder={placeholder}
            value={text}
            onChange={(e) => void detect(e.target.value)}
          />
        </div>
      ) : null}
      {tab === 'file' ? (
        <div className="import-body">
          <button type="button" className="btn" onClick={() => void chooseFile()}>
            <Icon name="file" /> Choose file…
          </button>
        </div>
      ) : null}
      {textTab ? (
        <>
          <p className="hint import-hint">
            cURL commands, Postman collections (v2.0/v2.1), Postman environments and globals, Insomnia v4 exports, HAR files, and
            Zembra exports.
          </p>
          {busy && busyShown ? (
            <div className="import-busy" role="status">
              <span className="import-busy-label">{`Reading ${shortText(busy.label, 120)}…`}</span>
              <progress max={1} value={busy.done ?? undefined} aria-label="Import progress" />
              <button type="button" className="btn subtle small" onClick={load.cancel}>
                Cancel
              </button>
            </div>
          ) : null}
          {error && (text.trim() !== '' || fileError) ? <pre className="banner error">{shortText(error, 2000)}</pre> : null}
          {result ? (
            <div className="banner ok import-summary">
              <div>{result.format}</div>
              {resultLines(result).map((line, i) => (
                <div key={i}>{line}</div>
              ))}
            </div>
          ) : null}
        </>
      ) : null}
      {tab === 'postman' ? <PostmanImport onDone={frame.onClose} /> : null}
      {tab === 'insomnia' ? <InsomniaImport onDone={frame.onClose} /> : null}
    </Modal>
  )
}
