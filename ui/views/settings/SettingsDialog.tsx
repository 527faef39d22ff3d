// The Settings dialog: one section at a time, each control writing its setting at once.
import { useEffect, useState, type ReactNode } from 'react'
import type { ProxyPasswordStatus } from '../../api/wire'
import { standardMethods } from '../../model/format'
import { isMac, modKeyLabel } from '../../model/platform'
import { splitProxyPassword, proxyPasswordPlace } from '../../model/proxy-url'
import type { Settings } from '../../model/settings'
import { errorText } from '../../model/errors'
import { useAppStore } from '../app-context'
import type { DialogFrameProps } from '../dialogs/frame'
import { Field, Modal, NumberInput, Toggle } from '../kit'
import { KeyValueEditor } from '../request/KeyValueEditor'
import { ThemePicker } from '../theme/ThemePicker'
import { firstSection, settingsSections, shortcutList, zoomOptions, type SettingsSection } from './sections'
import { useSettingsHost } from './settings-host'

function useSettingsState() {
  const settings = useAppStore((s) => s.settings)
  const update = useAppStore((s) => s.updateSettings)
  return { settings, update }
}

function ToggleRow({ label, hint, k }: { label: string; hint?: ReactNode; k: keyof Settings }) {
  const { settings, update } = useSettingsState()
  return (
    <Field label={label} hint={hint} inline>
      <Toggle ariaLabel={label} checked={settings[k] === true} onChange={(v) => update({ [k]: v } as Partial<Settings>)} />
    </Field>
  )
}

function NumberRow(props: { label: string; hint?: string; k: keyof Settings; min?: number; max?: number; step?: number; suffix?: string }) {
  const { settings, update } = useSettingsState()
  const { label, hint, k, min, max, step, suffix } = props
  return (
    <Field label={label} hint={hint}>
      <NumberInput ariaLabel={label} value={Number(settings[k])} min={min} max={max} step={step} suffix={suffix} onChange={(v) => update({ [k]: v } as Partial<Settings>)} />
    </Field>
  )
}

function SelectRow<V extends string | number>(props: { label: string; hint?: string; value: V; options: { value: V; label: string }[]; onChange: (v: V) => void }) {
  const { label, hint, value, options, onChange } = props
  return (
    <Field label={label} hint={hint}>
      <select
        className="select"
        aria-label={label}
        value={String(value)}
        onChange={(e) => {
          const chosen = options.find((o) => String(o.value) === e.target.value)
          if (chosen) onChange(chosen.value)
        }}
      >
        {options.map((o) => (
          <option key={String(o.value)} value={String(o.value)}>
            {o.label}
          </option>
        ))}
      </select>
    </Field>
  )
}

function TextRow(props: { label: string; hint?: string; k: 'userAgent' | 'noProxy'; placeholder?: string; disabled?: boolean }) {
  const { settings, update } = useSettingsState()
  const { label, hint, k, placeholder, disabled } = props
  return (
    <Field label={label} hint={hint}>
      <input className="input mono" aria-label={label} spellCheck={false} placeholder={placeholder} disabled={disabled} value={settings[k]} onChange={(e) => update({ [k]: e.target.value })} />
    </Field>
  )
}

function Appearance() {
  const { settings, update } = useSettingsState()
  const mod = modKeyLabel()
  return (
    <>
      <div className="field-block">
        <div className="field-label">
          <span>Theme</span>
          <span className="hint">Zembra’s own, a popular theme, or any VS Code colour theme.</span>
        </div>
        <ThemePicker />
      </div>
      <NumberRow label="Interface text size" k="uiFontSize" min={10} max={20} suffix="px" />
      <SelectRow
        label="Window zoom"
        hint={`Also ${mod}= and ${mod}\u2212 to zoom, ${mod}0 for actual size.`}
        value={settings.zoom}
        options={zoomOptions(settings.zoom)}
        onChange={(zoom) => update({ zoom })}
      />
      <SelectRow
        label="Layout"
        hint="Where the response appears relative to the request."
        value={settings.layout}
        options={[
          { value: 'horizontal', label: 'Side by side' },
          { value: 'vertical', label: 'Stacked' },
        ]}
        onChange={(layout) => update({ layout })}
      />
      <ToggleRow label="Show sidebar" k="showSidebar" />
    </>
  )
}

function General() {
  const { settings, update } = useSettingsState()
  return (
    <>
      <ToggleRow label="Auto-save requests" hint="Edits to saved requests are written immediately. When off, use Save and unsaved tabs show a dot." k="autoSave" />
      <ToggleRow label="Confirm closing unsaved tabs" k="confirmCloseDirty" />
      <ToggleRow label="Reopen tabs on launch" k="restoreTabs" />
      <ToggleRow
        label="Check for updates automatically"
        hint="Zembra looks for a new version shortly after it opens and every few hours, and asks before installing."
        k="autoUpdate"
      />
      <SelectRow
        label="Method for new requests"
        value={settings.defaultMethod}
        options={standardMethods.map((m) => ({ value: m, label: m }))}
        onChange={(defaultMethod) => update({ defaultMethod })}
      />
    </>
  )
}

function Requests() {
  const { settings, update } = useSettingsState()
  const openModal = useAppStore((s) => s.openModal)
  return (
    <>
      <NumberRow label="Timeout" hint="0 waits indefinitely." k="timeoutMs" min={0} step={1000} suffix="ms" />
      <ToggleRow label="Follow redirects" k="followRedirects" />
      <NumberRow label="Maximum redirects" k="maxRedirects" min={0} max={100} />
      <ToggleRow label="Verify TLS certificates" hint="Turn off for self-signed certificates in development. Keep on otherwise." k="verifyTls" />
      <SelectRow
        label="HTTP version"
        value={settings.httpVersion}
        options={[
          { value: 'auto', label: 'Automatic (negotiate)' },
          { value: 'http1', label: 'HTTP/1.1 only' },
          { value: 'http2', label: 'HTTP/2 (prior knowledge)' },
        ]}
        onChange={(httpVersion) => update({ httpVersion })}
      />
      <ToggleRow
        label="Send and store cookies"
        hint={
          <>
            Keep cookies between requests, like a browser.{' '}
            <button type="button" className="link" onClick={() => openModal({ kind: 'cookies' })}>
              Manage cookies
            </button>
          </>
        }
        k="useCookies"
      />
      <ToggleRow label="Set Content-Type from body type" hint="Adds application/json, application/xml, etc. unless you set the header yourself." k="autoContentType" />
      <ToggleRow label="Send User-Agent" k="sendUserAgent" />
      <TextRow label="User-Agent" hint="{version} becomes Zembra's version." k="userAgent" disabled={!settings.sendUserAgent} />
    </>
  )
}

function DefaultHeaders() {
  const { settings, update } = useSettingsState()
  return (
    <>
      <p className="muted">Sent with every request. A header with the same name on a collection, folder or request replaces these.</p>
      <KeyValueEditor items={settings.defaultHeaders} keyPlaceholder="Header" headerSuggestions onChange={(defaultHeaders) => update({ defaultHeaders })} />
    </>
  )
}

/** The proxy URL, committed on leaving the field: a password typed into it goes to the
 * password field's store (the keyring, or memory for the session), and only the URL without it
 * is kept in the settings. A password that cannot be kept is refused with the URL, never shown
 * on or dropped. */
function ProxyUrlRow({ onPasswordSaved }: { onPasswordSaved: (status: ProxyPasswordStatus | null) => void }) {
  const { settings, update } = useSettingsState()
  const notify = useAppStore((s) => s.notify)
  const host = useSettingsHost()
  const [text, setText] = useState(settings.proxyUrl)
  useEffect(() => setText(settings.proxyUrl), [settings.proxyUrl])
  const commit = async () => {
    const { url, password } = splitProxyPassword(text)
    if (password !== null) {
      // Out of the field at once: it is not shown while the store answers.
      setText(url)
      try {
        const status = await host.saveProxyPassword(password)
        onPasswordSaved(status)
        if (status?.sessionOnly) notify(sessionOnlyNotice)
      } catch (e) {
        setText(settings.proxyUrl)
        notify(`The proxy URL was not changed: its password could not be kept (${errorText(e)}).`, 'error')
        return
      }
    }
    setText(url)
    if (url !== settings.proxyUrl) update({ proxyUrl: url })
  }
  return (
    <Field label="Proxy URL" hint="http://, https:// or socks5:// — credentials as user:pass@host:port.">
      <input
        className="input mono"
        aria-label="Proxy URL"
        spellCheck={false}
        placeholder="http://127.0.0.1:8080"
        disabled={!settings.proxyEnabled}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={() => void commit()}
        onKeyDown={(e) => {
          if (e.key === 'Enter') void commit()
        }}
      />
    </Field>
  )
}

const sessionOnlyNotice = 'No system keyring is available: the proxy password is kept for this session only.'

/** The stored proxy password, shown masked; typing a new one replaces it. Without a keyring it
 * is kept for the session, and the hint says it will not be kept after a restart. */
function ProxyPasswordRow({ stored, refresh }: { stored: ProxyPasswordStatus | null; refresh: () => void }) {
  const { settings } = useSettingsState()
  const notify = useAppStore((s) => s.notify)
  const host = useSettingsHost()
  const [text, setText] = useState('')
  const run = async (work: () => Promise<void>) => {
    try {
      await work()
    } catch (e) {
      notify(errorText(e), 'error')
    }
    refresh()
  }
  const save = () => {
    if (text === '') return
    const password = text
    setText('')
    void run(async () => {
      const status = await host.saveProxyPassword(password)
      if (status?.sessionOnly) notify(sessionOnlyNotice)
    })
  }
  const hint = proxyPasswordPlace(stored, settings.proxyUrl)
  return (
    <Field label="Proxy password" hint={hint}>
      <span className="row">
        <input
          className="input mono"
          type="password"
          aria-label="Proxy password"
          autoComplete="off"
          placeholder={stored?.masked ?? 'None'}
          disabled={!settings.proxyEnabled}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onBlur={save}
          onKeyDown={(e) => {
            if (e.key === 'Enter') save()
          }}
        />
        {stored ? (
          <button type="button" className="link" onClick={() => void run(() => host.removeProxyPassword())}>
            Remove
          </button>
        ) : null}
      </span>
    </Field>
  )
}

function Proxy() {
  const { settings } = useSettingsState()
  const host = useSettingsHost()
  const [stored, setStored] = useState<ProxyPasswordStatus | null>(null)
  const refresh = () => {
    host.proxyPasswordStatus().then(setStored, () => setStored(null))
  }
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(refresh, [host])
  return (
    <>
      <ToggleRow label="Use a proxy" k="proxyEnabled" />
      <ProxyUrlRow onPasswordSaved={setStored} />
      <ProxyPasswordRow stored={stored} refresh={refresh} />
      <TextRow label="Bypass proxy for" hint="Comma-separated hosts, domains or CIDR ranges." k="noProxy" disabled={!settings.proxyEnabled} />
      <p className="hint">When no proxy is set here, Zembra connects directly and ignores system proxy variables.</p>
    </>
  )
}

function Response() {
  return (
    <>
      <NumberRow label="Maximum body size" hint="Larger bodies are cut off. 0 means no limit." k="maxBodyMb" min={0} max={2048} suffix="MB" />
      <ToggleRow label="Pretty-print JSON" k="prettyPrint" />
      <ToggleRow label="Preview HTML responses" hint="Shows rendered HTML first (scripts are disabled)." k="previewHtml" />
      <ToggleRow
        label="Mask secrets in Export formatted"
        hint="Hides auth headers, cookies, API keys and token query parameters when you copy a request and its response for a chat."
        k="exportMaskSecrets"
      />
    </>
  )
}

function Editor() {
  const { settings, update } = useSettingsState()
  return (
    <>
      <NumberRow label="Editor text size" k="editorFontSize" min={9} max={24} suffix="px" />
      <ToggleRow label="Wrap long lines" k="wrapLines" />
      <ToggleRow label="Line numbers" k="lineNumbers" />
      <SelectRow
        label="Indent width"
        hint="Used by Beautify and pretty-printed responses."
        value={settings.indent}
        options={[
          { value: 2, label: '2 spaces' },
          { value: 4, label: '4 spaces' },
        ]}
        onChange={(indent) => update({ indent })}
      />
    </>
  )
}

function HistoryAndCode() {
  const { settings, update } = useSettingsState()
  const confirm = useAppStore((s) => s.confirm)
  const clearHistory = useAppStore((s) => s.clearHistory)
  const [targets, setTargets] = useState<{ id: string; label: string }[]>([])
  useEffect(() => {
    let live = true
    void import('../../interchange/codegen').then((m) => {
      if (live) setTargets(m.codegenTargetLabels.map((t) => ({ id: t.id, label: t.label })))
    })
    return () => {
      live = false
    }
  }, [])
  const clear = async () => {
    if (await confirm({ title: 'Clear history', message: 'Clear all request history?', okLabel: 'Clear', cancelLabel: 'Cancel' })) clearHistory()
  }
  const options = targets.length > 0 ? targets.map((t) => ({ value: t.id, label: t.label })) : [{ value: settings.codegenLanguage, label: settings.codegenLanguage }]
  return (
    <>
      <ToggleRow label="Keep request history" k="saveHistory" />
      <NumberRow label="History size" hint="Oldest entries are dropped beyond this." k="historyLimit" min={1} max={5000} suffix="entries" />
      <Field label="Clear history">
        <button type="button" className="btn" onClick={() => void clear()}>
          Clear history
        </button>
      </Field>
      <ToggleRow
        label="Load GraphQL schemas automatically"
        hint="Introspect the endpoint when a GraphQL request opens, for autocomplete, validation and docs. Turn off for servers that disable or rate-limit introspection."
        k="graphqlAutoFetch"
      />
      <SelectRow label="Default code language" value={settings.codegenLanguage} options={options} onChange={(codegenLanguage) => update({ codegenLanguage })} />
    </>
  )
}

function ConsoleSection() {
  const { settings, update } = useSettingsState()
  const host = useSettingsHost()
  return (
    <>
      <ToggleRow label="Show console" hint="A panel under the request that logs every request live: each step, headers, bodies, timings." k="showConsole" />
      <Field label="Separate window" hint="Show the console in its own window instead of under the request." inline>
        <Toggle
          ariaLabel="Separate window"
          checked={settings.consoleDetached}
          onChange={(consoleDetached) => {
            update({ consoleDetached })
            if (settings.showConsole) (consoleDetached ? host.openConsoleWindow : host.closeConsoleWindow)()
          }}
        />
      </Field>
      <ToggleRow label="Open console on errors" hint="Show the console automatically when a request fails." k="consoleOpenOnError" />
      <ToggleRow label="Keep response bodies" hint="Store each response body in the console. Turn off to save memory with large responses." k="consoleCaptureBodies" />
      <ToggleRow label="Log download progress" k="consoleShowProgress" />
      <NumberRow label="Requests to keep" hint="Older entries are dropped. The console is cleared when Zembra quits." k="consoleLimit" min={10} max={2000} suffix="requests" />
    </>
  )
}

function Data() {
  const appInfo = useAppStore((s) => s.appInfo)
  const notify = useAppStore((s) => s.notify)
  const openModal = useAppStore((s) => s.openModal)
  const confirm = useAppStore((s) => s.confirm)
  const resetSettings = useAppStore((s) => s.resetSettings)
  const workspace = useAppStore((s) => s.workspace)
  const host = useSettingsHost()
  const dataDir = appInfo?.dataDir
  const reveal = () => {
    if (dataDir) host.reveal(`${dataDir}/workspace.json`).catch((e: unknown) => notify(errorText(e), 'error'))
  }
  const exportAll = async () => {
    try {
      const path = await host.chooseSavePath({ title: 'Export workspace', defaultPath: 'zembra-workspace.json' })
      if (path === null) return
      const { exportWorkspaceJson } = await import('../../interchange/own-format')
      await host.writeTextFile(path, exportWorkspaceJson(workspace))
      notify('Workspace exported')
    } catch (e) {
      notify(errorText(e), 'error')
    }
  }
  const reset = async () => {
    if (await confirm({ title: 'Reset settings', message: 'Reset all settings to their defaults?', okLabel: 'Reset', cancelLabel: 'Cancel' })) resetSettings()
  }
  return (
    <>
      <Field label="Data folder" hint="Collections, environments, history, settings and cookies are stored here as JSON.">
        <div className="mono selectable data-dir">{dataDir ?? '—'}</div>
        {dataDir ? (
          <button type="button" className="btn" onClick={reveal}>
            {isMac ? 'Show in Finder' : 'Show in folder'}
          </button>
        ) : null}
      </Field>
      <Field label="Export workspace" hint="All collections, environments and globals as one Zembra JSON file.">
        <button type="button" className="btn" onClick={() => void exportAll()}>
          Export…
        </button>
      </Field>
      <Field label="Import" hint="cURL, Postman collections and environments, Insomnia exports, Zembra exports.">
        <button type="button" className="btn" onClick={() => openModal({ kind: 'import' })}>
          Import…
        </button>
      </Field>
      <Field label="Reset settings" hint="Restores every setting on this screen to its default. Your data is not touched.">
        <button type="button" className="btn danger" onClick={() => void reset()}>
          Reset to defaults
        </button>
      </Field>
    </>
  )
}

function Shortcuts() {
  return (
    <table className="table shortcuts-table shortcuts">
      <tbody>
        {shortcutList().map((s) => (
          <tr key={s.label}>
            <td>{s.label}</td>
            <td>
              <kbd>{s.keys}</kbd>
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  )
}

const bodies: Record<SettingsSection, () => ReactNode> = {
  general: () => <General />,
  appearance: () => <Appearance />,
  requests: () => <Requests />,
  headers: () => <DefaultHeaders />,
  proxy: () => <Proxy />,
  response: () => <Response />,
  editor: () => <Editor />,
  history: () => <HistoryAndCode />,
  console: () => <ConsoleSection />,
  data: () => <Data />,
  shortcuts: () => <Shortcuts />,
}

export function SettingsDialog({ frame, section }: { frame: DialogFrameProps; section?: string }) {
  const openModal = useAppStore((s) => s.openModal)
  const [current, setCurrent] = useState<SettingsSection>(() => firstSection(section))
  return (
    <Modal {...frame}>
      <div className="settings">
        <nav className="settings-nav">
          {settingsSections.map((s) => (
            <button key={s.id} type="button" className={s.id === current ? 'active' : undefined} onClick={() => setCurrent(s.id)}>
              {s.label}
            </button>
          ))}
          <span className="spacer" />
          <button type="button" onClick={() => openModal({ kind: 'about' })}>
            About Zembra
          </button>
        </nav>
        <div className="settings-body form" data-section={current}>
          {bodies[current]()}
        </div>
      </div>
    </Modal>
  )
}

export default SettingsDialog
