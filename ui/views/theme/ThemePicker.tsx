// The theme section of the Settings dialog: cards in three groups, the imports from the editors
// installed here or from a file, and removing imported themes.
import { useEffect, useState, type CSSProperties, type KeyboardEvent } from 'react'
import type { ThemeEntry } from '../../api/wire'
import { errorText } from '../../model/errors'
import { useAppStore } from '../app-context'
import { Icon, Modal } from '../kit'
import { useSettingsHost } from '../settings/settings-host'
import { bundledThemeList } from '../../themes/bundled'
import { builtInPreviews, groupBySource, importedThemes, importIntoSettings, removeFromSettings, schemeWord, swatchOf, type Swatch } from '../../themes/import-themes'
import type { Theme } from '../../themes/record'

function PreviewBody({ swatch, style }: { swatch: Swatch; style?: CSSProperties }) {
  return (
    <div style={{ display: 'flex', flex: 1, position: 'relative', background: swatch.bg, ...style }}>
      <div className="theme-preview-side" style={{ background: swatch.bg2 }} />
      <div className="theme-preview-body">
        <div className="theme-preview-line" style={{ background: swatch.fg, width: '70%' }} />
        <div className="theme-preview-dots">
          {swatch.dots.map((c, i) => (
            <span key={i} style={{ background: c }} />
          ))}
        </div>
        <div className="theme-preview-accent" style={{ background: swatch.accent, left: '22%' }} />
      </div>
    </div>
  )
}

/** A card's miniature; a pair of swatches shares one frame, half and half. */
export function ThemePreview({ swatch }: { swatch: Swatch | [Swatch, Swatch] }) {
  if (Array.isArray(swatch))
    return (
      <div className="theme-preview-split">
        <PreviewBody swatch={swatch[0]} />
        <PreviewBody swatch={swatch[1]} />
      </div>
    )
  return (
    <div className="theme-preview">
      <PreviewBody swatch={swatch} />
    </div>
  )
}

export function ThemeCard(props: { id: string; name: string; sub?: string; swatch: Swatch | [Swatch, Swatch]; onRemove?: () => void }) {
  const { id, name, sub, swatch, onRemove } = props
  const theme = useAppStore((s) => s.settings.theme)
  const update = useAppStore((s) => s.updateSettings)
  const active = theme === id
  const choose = () => update({ theme: id })
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault()
      choose()
    }
  }
  return (
    <div
      role="button"
      tabIndex={0}
      className={active ? 'theme-card active' : 'theme-card'}
      title={sub ? `${name} · ${sub}` : name}
      data-theme-id={id}
      aria-pressed={active}
      onClick={choose}
      onKeyDown={onKey}
    >
      <ThemePreview swatch={swatch} />
      <div className="theme-card-name">
        {active ? <Icon name="check" size={12} /> : null} {name}
      </div>
      {onRemove ? (
        <button
          type="button"
          className="icon-btn theme-card-remove"
          title={`Remove ${name}`}
          onClick={(e) => {
            e.stopPropagation()
            onRemove()
          }}
          onKeyDown={(e) => e.stopPropagation()}
        >
          <Icon name="x" size={12} />
        </button>
      ) : null}
    </div>
  )
}

/** Converts and stores the entries in one settings update; answers the new records. */
function useImportThemes() {
  const update = useAppStore((s) => s.updateSettings)
  const settingsOf = useAppStore((s) => s.settings)
  return (entries: readonly ThemeEntry[]): Theme[] => {
    const { theme, customThemes, added } = importIntoSettings(settingsOf, entries)
    update({ theme, customThemes })
    return added
  }
}

export function VsCodeImportDialog({ onClose }: { onClose: () => void }) {
  const host = useSettingsHost()
  const notify = useAppStore((s) => s.notify)
  const importThemes = useImportThemes()
  const [entries, setEntries] = useState<ThemeEntry[] | null>(null)
  const [error, setError] = useState<string | null>(null)
  const [selected, setSelected] = useState<ReadonlySet<number>>(() => new Set())

  useEffect(() => {
    let live = true
    host.vscodeThemesInstalled().then(
      (list) => live && setEntries(list),
      (e: unknown) => live && setError(errorText(e)),
    )
    return () => {
      live = false
    }
  }, [host])

  const toggle = (index: number) => {
    const next = new Set(selected)
    if (next.has(index)) next.delete(index)
    else next.add(index)
    setSelected(next)
  }
  const run = () => {
    if (!entries) return
    const chosen = entries.filter((_, i) => selected.has(i))
    let added: Theme[]
    try {
      added = importThemes(chosen)
    } catch (e) {
      setError(errorText(e))
      return
    }
    notify(`Imported ${added.length} theme${added.length === 1 ? '' : 's'}; now using ${added[0]?.name ?? ''}`)
    onClose()
  }
  const footer = (
    <>
      <span className="spacer" />
      <button type="button" className="btn" onClick={onClose}>
        Cancel
      </button>
      <button type="button" className="btn primary" disabled={selected.size === 0} onClick={run}>
        Import {selected.size > 0 ? selected.size : ''}
      </button>
    </>
  )
  let body
  if (error !== null) body = <div className="banner error">{error}</div>
  else if (entries === null)
    body = (
      <p>
        <span className="mini-spinner" /> Looking for VS Code, Cursor, VSCodium and Windsurf themes…
      </p>
    )
  else if (entries.length === 0)
    body = (
      <p className="muted">
        No VS Code themes were found on this computer. Use Import theme file… with a theme’s .json file, or a .vsix downloaded from the VS Code Marketplace or Open VSX.
      </p>
    )
  else
    body = (
      <div className="theme-installed">
        {groupBySource(entries).map((g) => (
          <div key={g.source} className="theme-installed-group">
            <div className="theme-group">{g.source}</div>
            {g.items.map(({ entry, index }) => (
              <label key={index} className="check-row">
                <input type="checkbox" checked={selected.has(index)} onChange={() => toggle(index)} /> {entry.label}{' '}
                <span className="muted">{schemeWord(entry.uiTheme)}</span>
              </label>
            ))}
          </div>
        ))}
      </div>
    )
  return (
    <Modal title="Import from VS Code" width={520} onClose={onClose} footer={footer}>
      {body}
    </Modal>
  )
}

export function ThemePicker() {
  const customThemes = useAppStore((s) => s.settings.customThemes)
  const settings = useAppStore((s) => s.settings)
  const update = useAppStore((s) => s.updateSettings)
  const notify = useAppStore((s) => s.notify)
  const host = useSettingsHost()
  const importThemes = useImportThemes()
  const [dialog, setDialog] = useState(false)
  const imported = importedThemes(customThemes)

  const importFile = async () => {
    try {
      const path = await host.chooseOpenPath({ filters: [{ name: 'VS Code theme', extensions: ['json', 'jsonc', 'vsix'] }] })
      if (path === null) return
      const added = importThemes(await host.vscodeThemeFile(path))
      if (added.length === 1) notify(`Imported ${added[0].name}`)
      else notify(`Imported ${added.length} themes; now using ${added[0]?.name ?? ''}`)
    } catch (e) {
      notify(errorText(e), 'error')
    }
  }

  return (
    <div className="theme-picker">
      <div className="theme-group">Zembra</div>
      <div className="theme-grid">
        {builtInPreviews.map((p) => (
          <ThemeCard key={p.id} id={p.id} name={p.name} swatch={p.swatch} />
        ))}
      </div>
      <div className="theme-group">Popular</div>
      <div className="theme-grid">
        {bundledThemeList().map((t) => (
          <ThemeCard key={t.id} id={t.id} name={t.name} swatch={swatchOf(t)} />
        ))}
      </div>
      <div className="theme-group">Imported</div>
      {imported.length > 0 ? (
        <div className="theme-grid">
          {imported.map((t) => (
            <ThemeCard key={t.id} id={t.id} name={t.name} sub={t.source} swatch={swatchOf(t)} onRemove={() => update(removeFromSettings(settings, t.id))} />
          ))}
        </div>
      ) : null}
      <div className="theme-actions">
        <button type="button" className="btn" onClick={() => setDialog(true)}>
          <Icon name="download" size={14} /> Import from VS Code…
        </button>
        <button type="button" className="btn" onClick={() => void importFile()}>
          <Icon name="folder" size={14} /> Import theme file…
        </button>
        <span className="hint">Any VS Code colour theme: a .json theme file, or a .vsix from the Marketplace or Open VSX.</span>
      </div>
      {dialog ? <VsCodeImportDialog onClose={() => setDialog(false)} /> : null}
    </div>
  )
}
