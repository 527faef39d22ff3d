import { describe, expect, it } from 'vitest'
import { lookAt, type DrawnLook } from './send-press'

describe('lookAt: what the Send button showed when it was pressed', () => {
  const send: DrawnLook<string> = { look: 'send', drawnAt: 100 }
  it.each([
    // The label changed to Cancel at 200 and was drawn at 250.
    ['a press before the change was drawn saw Send', { look: 'cancel', drawnAt: 250 }, send, 240, 'send'],
    ['a press once it was drawn saw Cancel', { look: 'cancel', drawnAt: 250 }, send, 250, 'cancel'],
    ['a press while the change is not drawn yet saw Send', { look: 'cancel', drawnAt: Infinity }, send, 1e9, 'send'],
    ['with no look before, the current one', { look: 'cancel', drawnAt: Infinity }, null, 10, 'cancel'],
    ['a press without a usable time counts as now', { look: 'cancel', drawnAt: 250 }, send, Number.NaN, 'cancel'],
  ] as const)('%s', (_name, current, previous, at, shown) => {
    expect(lookAt<string>(current, previous, at)).toBe(shown)
  })
})
