import { describe, expect, it } from 'vitest'
import type { HttpResponse } from '../../api/wire'
import type { ConsoleEntry } from '../../send/console-entry'
import { consoleButtonTitle, entrySummary, isFailedEntry, scrollToShow, windowTitle } from './texts'

const response = (status: number, timeMs = 120, size = 1536) => ({ status, timeMs, size }) as HttpResponse
type Entry = Pick<ConsoleEntry, 'state' | 'method' | 'url' | 'response'>
const entry = (state: ConsoleEntry['state'], r?: HttpResponse): Entry => ({ state, method: 'GET', url: 'https://api.test/users', response: r })

describe('window title', () => {
  it.each([
    [null, 'Zembra'],
    [{ name: 'Users', dirty: false }, 'Users — Zembra'],
    [{ name: 'Users', dirty: true }, 'Users • — Zembra'],
    [{ name: '', dirty: false }, ' — Zembra'],
  ])('%j gives %j', (tab, want) => expect(windowTitle(tab)).toBe(want))
})

describe('status bar', () => {
  it.each([
    ['a completed 404', entry('done', response(404)), true],
    ['a completed 500', entry('done', response(500)), true],
    ['a completed 200', entry('done', response(200)), false],
    ['a transport error', entry('error'), true],
    ['a cancelled send', entry('cancelled'), false],
    ['a running send', entry('running'), false],
  ])('%s counts as failed: %s', (_name, e, want) => expect(isFailedEntry(e)).toBe(want))

  it.each([
    [entry('running'), 'GET https://api.test/users …'],
    [entry('done', response(200)), 'GET 200 · 120 ms · 1.50 KB'],
    [entry('error', response(404, 2500, 10)), 'GET 404 · 2.50 s · 10 B'],
    [entry('cancelled'), 'GET cancelled'],
    [entry('error'), 'GET failed'],
    [entry('done'), 'GET done'],
  ])('summarises %j as %j', (e, text) => expect(entrySummary(e)).toEqual({ text, title: 'GET https://api.test/users' }))

  it.each([
    [false, false, false, 'Show console (Ctrl+Alt+C)'],
    [true, false, false, 'Hide console (Ctrl+Alt+C)'],
    [true, true, false, 'Hide console window (Ctrl+Alt+C)'],
    [false, true, true, 'Show console window (⌘⌥C)'],
  ])('console button shown=%s detached=%s mac=%s: %j', (shown, detached, mac, want) =>
    expect(consoleButtonTitle(shown, detached, mac)).toBe(want))
})

describe('tab strip scrolling', () => {
  const view = { scrollLeft: 300, width: 400 }
  it.each([
    ['already visible', { left: 350, width: 150 }, 300],
    ['cut at the left edge', { left: 250, width: 150 }, 242],
    ['cut at the right edge', { left: 600, width: 150 }, 358],
    ['wholly to the right', { left: 900, width: 150 }, 658],
    ['the first tab', { left: 0, width: 150 }, 0],
  ])('%s', (_name, item, want) => expect(scrollToShow(item, view)).toBe(want))
})
