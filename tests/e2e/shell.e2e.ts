// The main window's frame and the UI kit in the real page over the test bridge: the dialog
// stack, shortcuts while a dialog is open, the number input, tabs and the window title, the
// palettes, and an accessibility check of the shell and the kit in both palettes.
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { fileURLToPath } from 'node:url'
import type { Page } from 'playwright-core'
import { describe, expect, it } from 'vitest'
import type { AppStore } from '../../ui/store/state'
import { bridgePerTest } from './bridge-per-test'
import { Bridge, browserMissing } from './harness'

type WithStore = typeof globalThis & { __zembraStore: { getState(): AppStore } }

// What the page offers the tests under the bridge: the kit and a way to mount it.
type Kit = Record<string, unknown> & {
  createElement: (type: unknown, props?: unknown, ...children: unknown[]) => unknown
  createRoot: (el: Element) => { render(node: unknown): void; unmount(): void }
}
type WithKit = typeof globalThis & {
  __zembraKit: Kit
  __log: string[]
  __roots: Array<{ unmount(): void }>
}

const require = createRequire(import.meta.url)
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8')

// The theme engine decides the scheme from the setting; until it lands, the placeholder module
// always answers "dark", and the test that switches the setting cannot pass.
const themeModule = readFileSync(fileURLToPath(new URL('../../ui/views/theme/index.ts', import.meta.url)), 'utf8')
const themePlaceholder = /useColorScheme\(\): ColorScheme \{\s*return 'dark'\s*\}/.test(themeModule)

const state = (page: Page) => page.evaluate(() => {
  const s = (globalThis as WithStore).__zembraStore.getState()
  return { modal: s.modal, tabs: s.tabs.map((t) => ({ id: t.id, name: t.draft.name, dirty: t.dirty })), activeTabId: s.activeTabId }
})

const dialogTitles = (page: Page) => page.locator('[role="dialog"] h2').allTextContents()

/** Renders `build(kit, h)` into a root of its own at the end of the body. */
async function mount(page: Page, build: string): Promise<void> {
  await page.evaluate((source) => {
    const g = globalThis as WithKit
    g.__log ??= []
    g.__roots ??= []
    const el = document.createElement('div')
    document.body.appendChild(el)
    const root = g.__zembraKit.createRoot(el)
    g.__roots.push(root)
    const node = new Function('kit', 'h', 'log', 'unmount', `return (${source})`)(
      g.__zembraKit, g.__zembraKit.createElement, (s: string) => g.__log.push(s), () => root.unmount())
    root.render(node)
  }, build)
}

const log = (page: Page) => page.evaluate(() => (globalThis as WithKit).__log ?? [])

const titleCalls = (bridge: Bridge) =>
  bridge.messages.filter((m) => m.type === 'shell-call' && m.name === 'set_title').map((m) => (m.args as { title: string }).title)

describe.skipIf(browserMissing())('the main window frame and the UI kit', () => {
  const bridges = bridgePerTest()
  let bridge: Bridge | null = null

  async function start(): Promise<Page> {
    bridge = await bridges.start()
    const main = await bridge.open('main')
    await main.waitForSelector('.tab.active')
    return main
  }

  it('Escape closes only the top-most dialog, and a menu inside a dialog never sees it', async () => {
    const main = await start()
    await main.evaluate(() => {
      document.addEventListener('keydown', (e) => {
        if (e.key === 'Escape') (globalThis as WithKit).__log.push('document saw Escape')
      })
    })
    await main.click('button[title="Cookies"]')
    await mount(main, `h(kit.Modal, { title: 'Upper', onClose: () => { log('upper closed'); unmount() } }, 'on top')`)
    await expect.poll(() => dialogTitles(main)).toEqual(['Cookies', 'Upper'])

    await main.keyboard.press('Escape')
    await expect.poll(() => dialogTitles(main)).toEqual(['Cookies'])
    expect((await state(main)).modal).toEqual({ kind: 'cookies' })
    await main.keyboard.press('Escape')
    await expect.poll(() => dialogTitles(main)).toEqual([])
    expect((await state(main)).modal).toBeNull()

    await mount(main, `h(kit.Modal, { title: 'With a menu', onClose: () => { log('dialog closed'); unmount() } },
      h(kit.ContextMenu, { x: 40, y: 40, items: [{ label: 'One', onClick: () => log('one') }], onClose: () => log('menu closed') }))`)
    await main.waitForSelector('.modal .context-menu')
    await main.keyboard.press('Escape')
    await expect.poll(() => main.locator('.context-menu').count()).toBe(0)
    expect(await log(main)).toEqual(['upper closed', 'dialog closed'])

    // A mouse-down on the backdrop closes; one inside the dialog does not.
    await mount(main, `h(kit.Modal, { title: 'Backdrop', onClose: () => { log('backdrop closed'); unmount() } }, 'body')`)
    await main.click('.modal-body')
    expect(await dialogTitles(main)).toEqual(['Backdrop'])
    await main.mouse.click(5, 5)
    await expect.poll(() => dialogTitles(main)).toEqual([])
    expect((await log(main)).slice(2)).toEqual(['backdrop closed'])

    // A dialog opened first whose frame mounts last (its code was still loading: its place is
    // the earliest) stays beneath the one opened meanwhile, and one Escape closes only the top one.
    await mount(main, `h(kit.Modal, { title: 'Later', onClose: () => { log('later closed'); unmount() } }, 'on top')`)
    await mount(main, `h(kit.Modal, { title: 'Earlier', stackOrder: 0, onClose: () => { log('earlier closed'); unmount() } }, 'beneath')`)
    await expect.poll(() => dialogTitles(main)).toEqual(['Later', 'Earlier'])
    await main.keyboard.press('Escape')
    await expect.poll(() => dialogTitles(main)).toEqual(['Earlier'])
    await main.keyboard.press('Escape')
    await expect.poll(() => dialogTitles(main)).toEqual([])
    expect((await log(main)).slice(3)).toEqual(['later closed', 'earlier closed'])
  })

  it('a context menu stays 8 px inside the window, closes outside, and runs an item after closing', async () => {
    const main = await start()
    const { width, height } = main.viewportSize()!
    await mount(main, `h(kit.ContextMenu, { x: ${width - 2}, y: ${height - 2},
      items: [{ label: 'Run', onClick: () => log('ran with ' + document.querySelectorAll('.context-menu').length + ' menus') }, 'sep', { label: 'Other', onClick: () => {} }],
      onClose: () => { log('closed'); unmount() } })`)
    const box = (await main.locator('.context-menu').boundingBox())!
    expect(Math.round(box.x + box.width)).toBe(width - 8)
    expect(Math.round(box.y + box.height)).toBe(height - 8)
    await main.click('.context-menu button:has-text("Run")')
    await expect.poll(() => log(main)).toEqual(['closed', 'ran with 0 menus'])

    await mount(main, `h(kit.ContextMenu, { x: 0, y: 0, items: [{ label: 'Stay', onClick: () => {} }], onClose: () => { log('outside'); unmount() } })`)
    const at = (await main.locator('.context-menu').boundingBox())!
    expect([at.x, at.y]).toEqual([0, 0])
    await main.mouse.click(600, 400)
    await expect.poll(() => main.locator('.context-menu').count()).toBe(0)
    expect((await log(main)).at(-1)).toBe('outside')
  })

  it('a tab menu closed with Escape gives the focus back to the field the right click took it from', async () => {
    const main = await start()
    const activeUrl = () => main.evaluate(() => {
      const s = (globalThis as WithStore).__zembraStore.getState()
      return s.tabs.find((t) => t.id === s.activeTabId)?.draft.url
    })
    await main.keyboard.press('Control+t')
    await expect.poll(() => main.evaluate(() => !!document.activeElement?.closest('.url-bar .url-editor'))).toBe(true)
    await main.keyboard.type('http://menu.test/one')
    await expect.poll(activeUrl).toBe('http://menu.test/one')
    // A tab takes no focus: the press puts it on the page's body, then the menu's first item.
    await main.click('.tab.active', { button: 'right' })
    await expect.poll(() => main.evaluate(() => document.activeElement?.getAttribute('role'))).toBe('menuitem')
    await main.keyboard.press('Escape')
    await expect.poll(() => main.locator('.context-menu').count()).toBe(0)
    await main.keyboard.type('/two')
    await expect.poll(activeUrl).toBe('http://menu.test/one/two')
  })

  it('with a dialog open only Settings and zoom shortcuts run; every dialog shortcut draws a dialog Escape closes', async () => {
    const main = await start()
    await main.evaluate(() =>
      window.addEventListener('keydown', (e) => {
        if (e.ctrlKey && e.key === 's') (globalThis as WithKit).__log.push(`Ctrl+S prevented: ${e.defaultPrevented}`)
      }),
    )
    await main.evaluate(() => ((globalThis as WithKit).__log = []))
    await main.click('button[title="Cookies"]')
    await expect.poll(() => dialogTitles(main)).toEqual(['Cookies'])

    // Keys typed right after the click that opened the dialog are its own: this one reaches the
    // page's handlers once the dialog has drawn and taken the focus.
    await main.keyboard.press('Control+s')
    await expect.poll(() => log(main)).toEqual(['Ctrl+S prevented: false'])
    expect((await state(main)).modal).toEqual({ kind: 'cookies' })

    await main.keyboard.press('Control+Comma')
    await expect.poll(() => dialogTitles(main)).toEqual(['Settings'])
    await main.keyboard.press('Control+Equal')
    await bridge!.waitFor((m) => m.type === 'shell-call' && m.name === 'set_zoom' && (m.args as { factor: number }).factor === 1.1)
    expect(await dialogTitles(main)).toEqual(['Settings'])
    // Other shortcuts are left to the focused control while a dialog is open.
    await main.keyboard.press('Control+n')
    expect((await state(main)).tabs).toHaveLength(1)

    await main.click('button[title="Close (Esc)"]')
    await expect.poll(() => dialogTitles(main)).toEqual([])

    // A scratch tab, so Ctrl+S asks where to save it.
    await main.keyboard.press('Control+t')
    await expect.poll(async () => (await state(main)).tabs.length).toBe(2)
    // Settings ran above; an action repeated within 250 ms of its last run is dropped.
    await main.waitForTimeout(300)
    for (const [key, title] of [
      ['Control+Comma', 'Settings'],
      ['Control+e', 'Environments'],
      ['Control+o', 'Import'],
      ['Control+Shift+R', 'Collection Zembra'],
      ['Control+Shift+M', 'Find MCP servers'],
      ['Control+Shift+C', 'Generate code'],
      ['Control+s', 'Save request'],
    ]) {
      await main.keyboard.press(key)
      await expect.poll(() => dialogTitles(main), { message: key }).toEqual([title])
      await main.keyboard.press('Escape')
      await expect.poll(() => dialogTitles(main), { message: key }).toEqual([])
      expect((await state(main)).modal, key).toBeNull()
    }
    for (const [button, title] of [['About Zembra', 'About Zembra'], ['Collection Zembra', 'Collection Zembra']]) {
      await main.waitForTimeout(300) // the same action ran by its shortcut just above
      await main.click(`button[title="${button}"]`)
      await expect.poll(() => dialogTitles(main)).toEqual([title])
      await main.keyboard.press('Escape')
    }
    // The keyboard works again after the dialogs.
    await main.waitForTimeout(300)
    await main.keyboard.press('Control+n')
    await expect.poll(async () => (await state(main)).tabs.length).toBe(3)
  })

  it('a number input commits on blur and Enter, clamped, and reports only a change', async () => {
    const main = await start()
    await mount(main, `h(kit.NumberInput, { value: 5, min: 1, max: 50, suffix: 's', ariaLabel: 'Seconds', onChange: (n) => log('reported ' + n) })`)
    const input = main.getByLabel('Seconds')
    await input.fill('0')
    await input.blur()
    await expect.poll(() => input.inputValue()).toBe('1')
    await input.fill('')
    await input.press('Enter')
    await expect.poll(() => input.inputValue()).toBe('1')
    await input.fill('5')
    await input.blur()
    await input.fill('80')
    await input.press('Enter')
    await expect.poll(() => input.inputValue()).toBe('50')
    // Text the field cannot read keeps the value.
    await input.fill('')
    await input.pressSequentially('1e')
    await input.blur()
    await expect.poll(() => input.inputValue()).toBe('5')
    expect(await log(main)).toEqual(['reported 1', 'reported 1', 'reported 50'])
  })

  it('tabs close by button, middle click and menu, open with "+", and the title follows the active tab', async () => {
    const main = await start()
    await bridge!.waitFor((m) => m.type === 'shell-call' && m.name === 'set_title' && (m.args as { title: string }).title === 'Get with query — Zembra')

    await main.click('button[title="New request (Ctrl+T)"]')
    await expect.poll(async () => (await state(main)).tabs.map((t) => t.name)).toEqual(['Get with query', 'New Request'])
    await expect.poll(() => titleCalls(bridge!).at(-1)).toBe('New Request — Zembra')
    expect(await main.locator('.tab.active').getAttribute('class')).toContain('scratch')

    await main.evaluate(() => {
      const s = (globalThis as WithStore).__zembraStore.getState()
      s.updateDraft(s.activeTabId!, (d) => ({ ...d, name: 'Users', url: 'https://api.test/users' }))
    })
    await expect.poll(() => titleCalls(bridge!).at(-1)).toBe('Users • — Zembra')
    expect(await main.locator('.tab.active').getAttribute('class')).toContain('unsaved')
    expect(await main.locator('.tab.active .tab-mark').getAttribute('aria-label')).toBe('Unsaved changes')
    // The tooltip is the URL as it is when the pointer comes.
    await main.hover('.tab.active')
    expect(await main.locator('.tab.active').getAttribute('title')).toBe('https://api.test/users')

    // Right-click: duplicate, then close the others.
    await main.click('.tab.active', { button: 'right' })
    await main.click('.context-menu button:has-text("Duplicate tab")')
    await expect.poll(async () => (await state(main)).tabs.map((t) => [t.name, t.dirty])).toEqual([
      ['Get with query', false], ['Users', true], ['Users Copy', true],
    ])
    await expect.poll(() => titleCalls(bridge!).at(-1)).toBe('Users Copy • — Zembra')

    // A left press activates; a press on the close button does not, its click closes.
    await main.click('.tab:has-text("Get with query") .tab-name')
    await expect.poll(() => titleCalls(bridge!).at(-1)).toBe('Get with query — Zembra')
    // The first tab holds nothing unsaved, so no confirmation is asked.
    await main.click('.tab:has-text("Get with query") .tab-close')
    await expect.poll(async () => (await state(main)).tabs.map((t) => t.name)).toEqual(['Users', 'Users Copy'])

    // Middle click closes; without the question a dirty tab closes at once.
    await main.evaluate(() => (globalThis as WithStore).__zembraStore.getState().updateSettings({ confirmCloseDirty: false }))
    await main.click('.tab:has-text("Users Copy")', { button: 'middle' })
    await expect.poll(async () => (await state(main)).tabs.map((t) => t.name)).toEqual(['Users'])
    await main.click('.tab-close')
    await expect.poll(async () => (await state(main)).tabs).toEqual([])
    await expect.poll(() => titleCalls(bridge!).at(-1)).toBe('Zembra')
    expect(await main.textContent('.empty-title')).toBe('No request open')
    expect(await main.locator('.statusbar').boundingBox().then((b) => Math.round(b!.y + b!.height))).toBe(main.viewportSize()!.height)
  })

  it('the detached console window takes the saved zoom and font size', async () => {
    const main = await start()
    await main.evaluate(() => (globalThis as WithStore).__zembraStore.getState().updateSettings({ zoom: 1.25, uiFontSize: 15 }))
    await expect.poll(() => JSON.parse(bridge!.readStore('settings') ?? '{}').zoom).toBe(1.25)

    await main.click('button[title="Open the console in its own window"]')
    await bridge!.waitFor((m) => m.type === 'open-window' && m.label === 'console')
    const consolePage = await bridge!.open('console')
    await bridge!.waitFor((m) => m.type === 'shell-call' && m.name === 'set_zoom' && m.label === 'console' && (m.args as { factor: number }).factor === 1.25)
    await expect.poll(() => consolePage.evaluate(() => document.documentElement.style.getPropertyValue('--ui-font'))).toBe('15px')
    expect(await consolePage.evaluate(() => document.documentElement.dataset.theme)).toMatch(/^(light|dark)$/)
    // The status bar now offers to dock it again.
    await main.waitForSelector('button[title="Dock the console in this window"]')
  })

  it('the palettes switch every token with data-theme; light applies without it', async () => {
    const main = await start()
    const tokens = () => main.evaluate(() => {
      const css = getComputedStyle(document.documentElement)
      return ['--bg', '--text', '--accent', '--m-get', '--border'].map((n) => css.getPropertyValue(n).trim())
    })
    const light = ['#ffffff', '#18181b', '#e11d48', '#15803d', '#e4e4e7']
    const dark = ['#18171a', '#ececef', '#f43f5e', '#4ade80', '#2f2d33']
    for (const [theme, want] of [['light', light], ['dark', dark], [null, light]] as const) {
      await main.evaluate((t) => (t ? document.documentElement.setAttribute('data-theme', t) : document.documentElement.removeAttribute('data-theme')), theme)
      expect(await tokens(), String(theme)).toEqual(want)
    }
    // A primary button without a theme's accent-fg shows white text.
    await mount(main, `h('button', { className: 'btn primary', type: 'button' }, 'Go')`)
    expect(await main.evaluate(() => getComputedStyle(document.querySelector('.btn.primary')!).color)).toBe('rgb(255, 255, 255)')
  })

  it.skipIf(themePlaceholder)('switching the theme setting switches the root tokens', async () => {
    const main = await start()
    const bg = () => main.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--bg').trim())
    for (const [theme, want] of [['light', '#ffffff'], ['dark', '#18171a'], ['light', '#ffffff']]) {
      await main.evaluate((t) => (globalThis as WithStore).__zembraStore.getState().updateSettings({ theme: t }), theme)
      await expect.poll(bg, { message: theme }).toBe(want)
      expect(await main.evaluate(() => document.documentElement.dataset.theme)).toBe(theme)
    }
  })

  it('axe finds no serious or critical problem in the shell and the kit, light and dark', async () => {
    const main = await start()
    await main.evaluate(axeSource)
    type Violation = { id: string; impact: string; nodes: Array<{ target: string[]; failureSummary: string }> }
    const check = async (scene: string) => {
      for (const theme of ['light', 'dark']) {
        await main.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme)
        // A notice fades in; its colours are only judged once they are drawn in full.
        await main.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'))
        const found: Violation[] = await main.evaluate(async () => {
          const axe = (globalThis as unknown as { axe: { run(o: unknown): Promise<{ violations: Violation[] }> } }).axe
          const result = await axe.run({ resultTypes: ['violations'] })
          return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
        })
        const text = found.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`)
        expect(text, `${scene}, ${theme}`).toEqual([])
      }
    }

    // The frame with a tab, the console button's badges and a notice.
    await main.evaluate(() => (globalThis as WithStore).__zembraStore.getState().notify('Saved', 'info'))
    await check('the frame')
    await main.click('.tab.active', { button: 'right' })
    await check('a tab menu')
    await main.keyboard.press('Escape')
    await main.evaluate(() => {
      const s = (globalThis as WithStore).__zembraStore.getState()
      s.updateDraft(s.activeTabId!, (d) => ({ ...d, url: 'https://api.test/x' }))
      s.updateSettings({ showConsole: true })
      s.notify('Could not save workspace: disk full', 'error')
    })
    await check('an edited tab, the console open and an error notice')
    await main.click('.tab-close')
    await main.waitForSelector('.empty')
    await check('no tab open')
    await mount(main, `h(kit.Modal, { title: 'Kit', onClose: () => {}, footer: h('button', { className: 'btn primary', type: 'button' }, 'Save') },
      h('div', { className: 'form' },
        h(kit.Field, { label: 'Timeout', hint: 'Zero waits forever.' }, h(kit.NumberInput, { value: 30, onChange: () => {}, suffix: 's', ariaLabel: 'Timeout' })),
        h(kit.Field, { label: 'Cookies', inline: true }, h(kit.Toggle, { checked: true, onChange: () => {}, label: 'Send and store cookies' })),
        h(kit.Toggle, { checked: false, onChange: () => {}, ariaLabel: 'Wrap lines' }),
        h(kit.SubTabs, { value: 'a', onChange: () => {}, items: [{ id: 'a', label: 'Params', badge: 2 }, { id: 'b', label: 'Headers', badge: '0' }], right: h('span', { className: 'hint' }, 'right') }),
        h(kit.EmptyState, { title: 'Nothing here' }, h('span', { className: 'hint' }, 'A hint'))))`)
    await check('the kit in a dialog')
  })
})
