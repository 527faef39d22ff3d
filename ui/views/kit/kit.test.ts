import { describe, expect, it } from 'vitest'
import { commitNumber } from './NumberInput'
import { menuKeyTarget, menuPosition } from './ContextMenu'
import { showsBadge } from './SubTabs'
import { isTopModal, modalStack, nextModalOrder, pushModal, removeModal } from './modal-stack'

describe('NumberInput commits', () => {
  it.each([
    // text, current value, min, max, committed
    ['0', 5, 1, undefined, 1],
    ['', 5, 1, undefined, 1],
    ['   ', 5, undefined, undefined, 0],
    ['5', 5, 1, undefined, 5],
    ['12', 5, 1, 10, 10],
    ['-3', 5, undefined, undefined, -3],
    [' 2.5 ', 5, undefined, undefined, 2.5],
    ['abc', 5, 1, 10, 5],
    ['NaN', 7, 1, 10, 7],
    ['Infinity', 7, undefined, undefined, 7],
    ['1e3', 5, undefined, 500, 500],
  ])('%j with value %d, min %s, max %s gives %d', (text, current, min, max, want) =>
    expect(commitNumber(text, current, min, max)).toBe(want))
})

describe('SubTabs badges', () => {
  it.each([
    [undefined, false],
    [0, false],
    ['', false],
    ['0', true],
    [3, true],
    ['new', true],
  ])('badge %j is shown: %s', (badge, want) => expect(showsBadge(badge)).toBe(want))
})

describe('ContextMenu placement', () => {
  const viewport = { width: 1000, height: 700 }
  const menu = { width: 200, height: 150 }
  it.each([
    ['top-left opens at the pointer', { x: 0, y: 0 }, { x: 0, y: 0 }],
    ['the middle opens at the pointer', { x: 400, y: 300 }, { x: 400, y: 300 }],
    ['bottom-right stays 8 px inside both edges', { x: 990, y: 695 }, { x: 792, y: 542 }],
    ['right edge moves only sideways', { x: 900, y: 100 }, { x: 792, y: 100 }],
    ['exactly fitting stays', { x: 792, y: 542 }, { x: 792, y: 542 }],
  ])('%s', (_name, at, want) => expect(menuPosition(at, menu, viewport)).toEqual(want))

  it('is not clamped at the left and top, even when the menu is larger than the window', () =>
    expect(menuPosition({ x: 10, y: 10 }, { width: 300, height: 300 }, { width: 200, height: 200 })).toEqual({ x: -108, y: -108 }))
})

describe('ContextMenu keys', () => {
  it.each([
    // [key, from, to] in a menu of four items; -1: no item has the focus yet.
    ['ArrowDown', -1, 0],
    ['ArrowDown', 1, 2],
    ['ArrowDown', 3, 0],
    ['ArrowUp', 0, 3],
    ['ArrowUp', -1, 3],
    ['Home', 2, 0],
    ['End', 0, 3],
    ['Enter', 1, null],
    ['a', 1, null],
  ])('%s from %d goes to %j', (key, at, want) => expect(menuKeyTarget(key, at, 4)).toBe(want))

  it('does nothing in an empty menu', () => expect(menuKeyTarget('ArrowDown', -1, 0)).toBeNull())
})

describe('dialog order', () => {
  it('a frame that replaces the one shown while its dialog loaded keeps that place', () => {
    const cookiesOrder = nextModalOrder()
    const loading = Symbol('cookies, loading')
    pushModal(loading, cookiesOrder)
    const upper = Symbol('upper')
    pushModal(upper)
    // The dialog's code arrives: its stand-in frame goes, its own frame comes.
    removeModal(loading)
    const cookies = Symbol('cookies')
    pushModal(cookies, cookiesOrder)
    expect(modalStack()).toEqual([cookies, upper])
    expect(isTopModal(upper)).toBe(true)
    removeModal(upper)
    expect(isTopModal(cookies)).toBe(true)
    removeModal(cookies)
    expect(modalStack()).toEqual([])
  })
})
