// The theme picker over the real bridge with a home folder holding real editor extensions: the
// VS Code default "Dark Modern" with its include chain, Dracula in Cursor's folder, and a .vsix.
import { execFileSync } from 'node:child_process'
import { copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Locator, Page } from 'playwright-core'
import { describe, expect, it } from 'vitest'
import { bridgePerTest } from './bridge-per-test'
import { Bridge, browserMissing } from './harness'

const fixtures = join(import.meta.dirname, 'fixtures/editor-themes')
const tmThemes = join(import.meta.dirname, '../../node_modules/tm-themes/themes')
const zip = '/usr/bin/zip'

interface StoredTheme {
  id: string
  name: string
  source?: string
  tokens: Record<string, { color?: string }>
}
const settingsOf = (bridge: Bridge) => JSON.parse(bridge.readStore('settings') ?? '{}') as { theme?: string; customThemes?: StoredTheme[] }

function extension(root: string, folder: string, themes: { label: string; uiTheme: string; file: string }[]) {
  const dir = join(root, folder)
  mkdirSync(join(dir, 'themes'), { recursive: true })
  for (const t of themes) copyFileSync(join(tmThemes, t.file), join(dir, 'themes', t.file))
  writeFileSync(
    join(dir, 'package.json'),
    JSON.stringify({
      name: folder,
      version: '1.0.0',
      contributes: { themes: themes.map((t) => ({ label: t.label, uiTheme: t.uiTheme, path: `./themes/${t.file}` })) },
    }),
  )
  return dir
}

/** A home folder with VS Code's default themes and Dracula installed for Cursor. */
function homeWithEditors(): string {
  const home = mkdtempSync(join(tmpdir(), 'zembra-e2e-themes-'))
  const vscode = join(home, '.vscode/extensions')
  mkdirSync(vscode, { recursive: true })
  cpSync(join(fixtures, 'vscode-theme-defaults'), join(vscode, 'vscode.theme-defaults-1.0.0'), { recursive: true })
  extension(join(home, '.cursor/extensions'), 'dracula-theme.theme-dracula-2.25.1', [{ label: 'Dracula', uiTheme: 'vs-dark', file: 'dracula.json' }])
  return home
}

/** A .vsix with two themes: a zip holding the extension under extension/. */
function vsix(home: string): string {
  const work = join(home, 'pack')
  const dir = extension(work, 'extension', [
    { label: 'Nord', uiTheme: 'vs-dark', file: 'nord.json' },
    { label: 'Solarized Light', uiTheme: 'vs', file: 'solarized-light.json' },
  ])
  writeFileSync(join(work, '[Content_Types].xml'), '<?xml version="1.0" encoding="utf-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="json" ContentType="application/json"/></Types>')
  const out = join(home, 'two-themes.vsix')
  execFileSync(zip, ['-q', '-r', out, '[Content_Types].xml', 'extension'], { cwd: work })
  void dir
  return out
}

async function openAppearance(main: Page): Promise<Locator> {
  await main.keyboard.press('Control+Comma')
  const dialog = main.getByRole('dialog', { name: 'Settings' })
  await dialog.waitFor()
  await dialog.locator('.settings-nav').getByRole('button', { name: 'Appearance', exact: true }).click()
  return dialog
}

const zipMissing = () => {
  if (existsSync(zip)) return false
  if (process.env.CI) throw new Error('zip is missing (run scripts/setup)')
  return true
}

describe.skipIf(browserMissing() || zipMissing())('the theme picker with real editor themes', () => {
  const bridges = bridgePerTest()

  it('imports from the editors grouped by source, re-imports in place, takes a .vsix, and removing the theme in use falls back', async () => {
    const home = homeWithEditors()
    const packed = vsix(home)
    const bridge = await bridges.start({ home })
    const main = await bridge.open('main')
    await main.waitForSelector('.app')
    const dialog = await openAppearance(main)
    expect(await dialog.locator('.theme-group').allTextContents()).toEqual(['Zembra', 'Popular', 'Imported'])
    expect(await dialog.locator('.theme-card.active').getAttribute('data-theme-id')).toBe('system')

    const importFromEditors = async (labels: string[]) => {
      await dialog.getByRole('button', { name: 'Import from VS Code…' }).click()
      const picker = main.getByRole('dialog', { name: 'Import from VS Code' })
      await picker.locator('.theme-installed').waitFor()
      for (const label of labels) await picker.locator('label', { hasText: label }).locator('input').check()
      return picker
    }

    // Sorted by label, grouped by where each first occurs.
    let picker = await importFromEditors([])
    expect(await picker.locator('.theme-installed-group .theme-group').allTextContents()).toEqual(['VS Code', 'Cursor'])
    const listed = (await picker.locator('label').allTextContents()).map((t) => t.trim())
    expect(listed.slice(-1)).toEqual(['Dracula dark'])
    expect([...listed.slice(0, 2)].sort()).toEqual(['Dark Modern dark', 'Dark+ dark'])
    expect(await picker.getByRole('button', { name: /^Import/ }).isDisabled()).toBe(true)
    await picker.locator('label', { hasText: 'Dracula' }).locator('input').check()
    await picker.locator('label', { hasText: 'Dark Modern' }).locator('input').check()
    await picker.getByRole('button', { name: 'Import 2' }).click()
    await picker.waitFor({ state: 'detached' })
    await expect.poll(() => settingsOf(bridge).customThemes?.map((t) => [t.name, t.source])).toEqual([
      ['Dark Modern', 'VS Code'],
      ['Dracula', 'Cursor'],
    ])
    // The first in list order is chosen, not the first clicked.
    expect(settingsOf(bridge).theme).toBe('vscode:dark-modern')
    // Dark Modern's own colours, and the token colours of Dark+, which it includes.
    const modern = settingsOf(bridge).customThemes![0] as StoredTheme & { editor: { background: string } }
    expect(modern.editor.background.toLowerCase()).toBe('#1f1f1f')
    expect(modern.tokens.typeName?.color?.toLowerCase()).toBe('#4ec9b0')

    // Importing Dark Modern again replaces it and moves it to the end.
    picker = await importFromEditors(['Dark Modern'])
    await picker.getByRole('button', { name: 'Import 1' }).click()
    await expect.poll(() => settingsOf(bridge).customThemes?.map((t) => t.name)).toEqual(['Dracula', 'Dark Modern'])

    // A .vsix adds each of its themes.
    await bridge.answerDialogs({ open: [packed] })
    await dialog.getByRole('button', { name: 'Import theme file…' }).click()
    await expect.poll(() => settingsOf(bridge).customThemes?.map((t) => t.name)).toEqual(['Dracula', 'Dark Modern', 'Nord', 'Solarized Light'])
    expect(settingsOf(bridge).theme).toBe('vscode:nord')
    await main.locator('.toast', { hasText: 'Imported 2 themes; now using Nord' }).waitFor()
    expect(await dialog.locator('.theme-card[data-theme-id="vscode:solarized-light"]').getAttribute('title')).toBe('Solarized Light · two-themes.vsix')

    // Removing the theme in use falls back to Match system; removing another leaves it alone.
    await dialog.locator('.theme-card[data-theme-id="vscode:dracula"]').click()
    await expect.poll(() => settingsOf(bridge).theme).toBe('vscode:dracula')
    await dialog.locator('.theme-card[data-theme-id="vscode:nord"]').hover()
    await dialog.getByRole('button', { name: 'Remove Nord' }).click()
    await expect.poll(() => settingsOf(bridge).customThemes?.length).toBe(3)
    expect(settingsOf(bridge).theme).toBe('vscode:dracula')
    await dialog.locator('.theme-card[data-theme-id="vscode:dracula"]').hover()
    await dialog.getByRole('button', { name: 'Remove Dracula' }).click()
    await expect.poll(() => settingsOf(bridge).theme).toBe('system')
    expect(await dialog.locator('.theme-card.active').getAttribute('data-theme-id')).toBe('system')
  })
})
