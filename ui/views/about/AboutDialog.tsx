// The About dialog: the program's details, its updates, and what is new.
import { useAppStore } from '../app-context'
import type { DialogFrameProps } from '../dialogs/frame'
import { Icon, Modal } from '../kit'
import { platformLabel } from './platform-label'
import { releaseNotes } from './release-notes'
import { UpdatePanel } from './UpdatePanel'
import { useUpdateServices } from './update-context'
import type { AppInfo } from '../../api/wire'

/** The webview shell's name, as the version line names it. */
const shellName = 'WebKitGTK'

/** The shell's version without its name in front, when `app_info` reports both. */
const shellVersionOf = (info: AppInfo) => info.shellVersion.replace(/^WebKitGTK\s+/, '')

/** The text "Copy version info" puts on the clipboard. */
export function versionInfoText(info: AppInfo): string {
  const lines = [`Zembra ${info.version} (${info.build})`]
  if (info.commitDate) lines.push(`Commit date: ${info.commitDate}`)
  lines.push(`Platform: ${platformLabel(info.target)} (${info.target})`)
  lines.push(`${shellName} ${shellVersionOf(info)}`)
  return lines.join('\n')
}

export function AboutDialog({ frame }: { frame: DialogFrameProps }) {
  const info = useAppStore((s) => s.appInfo)
  const notify = useAppStore((s) => s.notify)
  const { copyText } = useUpdateServices()
  const copy = () => {
    if (!info) return
    copyText(versionInfoText(info)).then(
      () => notify('Version info copied'),
      (e: unknown) => notify(e instanceof Error ? e.message : String(e), 'error'),
    )
  }
  return (
    <Modal {...frame}>
      <div className="about">
        <img className="about-icon" src="/icon.png" alt="" draggable={false} />
        <h1>Zembra</h1>
        <div className="tagline">A fast, native HTTP API client</div>
        {info ? (
          <dl className="about-meta">
            <dt>Version</dt>
            <dd>{info.version}</dd>
            <dt>Build</dt>
            <dd className="mono">{info.build}</dd>
            {info.commitDate ? (
              <>
                <dt>Committed</dt>
                <dd>{info.commitDate}</dd>
              </>
            ) : null}
            <dt>Platform</dt>
            <dd>{platformLabel(info.target)}</dd>
            <dt>{shellName}</dt>
            <dd>{shellVersionOf(info)}</dd>
          </dl>
        ) : null}
        <UpdatePanel />
        <button type="button" className="btn small subtle" onClick={copy}>
          <Icon name="copy" /> Copy version info
        </button>
        <details className="whats-new">
          <summary>What’s new</summary>
          <ul>
            {releaseNotes.map((note) => (
              <li key={note}>{note}</li>
            ))}
          </ul>
        </details>
        <div className="copyright">{info ? info.copyright : ' '}</div>
      </div>
    </Modal>
  )
}

export default AboutDialog
