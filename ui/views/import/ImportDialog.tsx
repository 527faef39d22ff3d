// The Import dialog: pasted text, a file, a Postman account or the Insomnia app's data.
import { useState } from 'react'
import { errorText } from '../../model/errors'
import type { ImportResult } from '../../model/import-result'
import { useAppStore } from '../app-context'
import type { DialogFrameProps } from '../dialogs/frame'
import { Icon, Modal, SubTabs } from '../kit'
import { importedNotice, resultLines } from './import-texts'
import { InsomniaImport } from './InsomniaImport'
import { PostmanImport } from './PostmanImport'
import { useModule } from './use-module'

/** The dialog's tabs, in order. */
export type ImportTab = 'paste' | 'file' | 'postman' | 'insomnia'

const tabs: Array<{ id: ImportTab; label: string }> = [
  { id: 'paste', label: 'Paste' },
  { id: 'file', label: 'From file' },
  { id: 'postman', label: 'From Postman' },
  { id: 'insomnia', label: 'From Insomnia' },
]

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
  const readFileBytes = useAppStore((s) => s.readFileBytes)
  const detector = useModule(() => import('../../interchange/own-format'))
  const [tab, setTab] = useState<ImportTab>(isTab(first) ? first : 'paste')
  const [text, setText] = useState('')
  const [result, setResult] = useState<ImportResult | null>(null)
  const [error, setError] = useState<string | null>(null)
  const [fileError, setFileError] = useState(false)

  const detect = async (value: string) => {
    setText(value)
    setFileError(false)
    const m = detector ?? (await import('../../interchange/own-format'))
    try {
      setResult(m.detectImport(value))
      setError(null)
    } catch (e) {
      setResult(null)
      setError(errorText(e))
    }
  }

  const chooseFile = async () => {
    try {
      const path = await chooseImportFile()
      if (!path) return
      const bytes = await readFileBytes(path)
      const m = detector ?? (await import('../../interchange/own-format'))
      let loaded: string
      try {
        loaded = m.importFileText(bytes)
      } catch (e) {
        throw new Error(`Could not read ${path}: ${errorText(e)}`)
      }
      await detect(loaded)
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
      <button type="button" className="btn primary" disabled={!result} onClick={doImport}>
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
          {error && (text.trim() !== '' || fileError) ? <pre className="banner error">{error}</pre> : null}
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
